// Tasks as coroutines on the UI thread: for loops that wait (polls, retries with backoff), written
// top to bottom instead of as chains of callbacks.
//
//   ui::Task<void> poll(ui::AsyncApp app, ui::WeakEntity<Model> weak) {
//     for (;;) {
//       auto result = co_await app.spawn([] { return fetch(); });  // a background call
//       if (!app.update(weak, [&](Model& m, ui::Context<Model>& cx) { m.apply(result, cx); })) co_return;
//       co_await app.timer(std::chrono::seconds(2));               // the app's clock
//     }
//   }
//   model.poll_task = poll(cx.app().to_async(), cx.weak_entity());
//
// Rules:
// - The first parameter is the ui::AsyncApp: the coroutine runs on that app's UI thread. It starts
//   on the foreground queue after the call that made it has returned, never inside it.
// - Take every other parameter by value. A coroutine must never be a lambda with captures (the
//   captures die with the lambda object, before the coroutine's first step).
// - Hold entities through weak handles and reach them with `app.update(weak, f)`, which says whether
//   the entity still exists. Never keep a Context or a reference into an entity across a co_await.
// - Dropping the Task destroys the coroutine at its current suspension: its locals go, and the task
//   it was awaiting is cancelled with them. A coroutine that drops its own Task (by replacing the
//   field that holds it) ends when it next suspends. A detached one runs until it returns or the
//   app goes away.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "ui/app.h"
#include "ui/task.h"

namespace ui {
namespace detail {

template <class T>
struct PromiseResult {
  std::optional<typename TaskState<T>::Value> result;
  void return_value(T v) { result.emplace(std::move(v)); }
};
template <>
struct PromiseResult<void> {
  std::optional<TaskState<void>::Value> result;
  void return_void() { result.emplace(); }
};

}  // namespace detail

template <class T>
struct Task<T>::promise_type : detail::PromiseResult<T> {
  template <class... A>
  explicit promise_type(AsyncApp& app, A&...) {
    App* a = app.get();
    if (!a) corvane::fatal("ui: a coroutine task was started after its app was gone");
    queue = a->foreground().queue();
  }

  Task get_return_object() {
    auto handle = std::coroutine_handle<promise_type>::from_promise(*this);
    auto owned = std::make_shared<detail::CoroFrame>(handle);
    owned->queue = queue;
    owned->on_done = [this, st = state] {
      if (this->result) st->complete(std::move(*this->result));
    };
    state->on_cancel([f = std::weak_ptr<detail::CoroFrame>(owned)] {
      if (auto fr = f.lock()) fr->cancel();
    });
    frame = owned;
    queue->adopt(std::move(owned));
    return Task(state);
  }

  // Starts on the foreground queue, not inside the caller.
  struct Start {
    std::weak_ptr<detail::CoroFrame> frame;
    std::shared_ptr<detail::ForegroundQueue> queue;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {
      queue->post([f = frame] {
        if (auto fr = f.lock()) fr->resume();
      });
    }
    void await_resume() const noexcept {}
  };
  Start initial_suspend() noexcept { return Start{frame, queue}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { corvane::fatal("ui: a coroutine task threw"); }

  detail::TaskStatePtr<T> state = std::make_shared<detail::TaskState<T>>();
  std::shared_ptr<detail::ForegroundQueue> queue;
  std::weak_ptr<detail::CoroFrame> frame;  // owned by the queue (a strong pointer here would be a cycle)
};

namespace detail {

// Waits for a task inside a coroutine; owns it, so destroying the coroutine cancels it.
template <class R>
struct TaskAwaiter {
  Task<R> task;
  std::shared_ptr<std::optional<typename TaskState<R>::Value>> slot =
      std::make_shared<std::optional<typename TaskState<R>::Value>>();

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& promise = h.promise();
    auto state = task.release_state();
    if (!state) corvane::fatal("ui: co_await on an empty task");
    // The value may arrive on a worker; the coroutine resumes on its UI thread.
    state->set_continuation([slot = slot, queue = promise.queue,
                             frame = promise.frame](typename TaskState<R>::Value v) mutable {
      *slot = std::move(v);
      queue->post([frame] {
        if (auto f = frame.lock()) f->resume();
      });
    });
    task = Task<R>(std::move(state));  // still ours: dropped (and cancelled) with the coroutine
  }
  auto await_resume() {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return std::move(**slot);
    }
  }
};

}  // namespace detail

template <class T>
auto Task<T>::operator co_await() && {
  return detail::TaskAwaiter<T>{std::move(*this)};
}

}  // namespace ui

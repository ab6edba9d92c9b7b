// Task<T>: the handle of one piece of asynchronous work, and the move-only callable the executors
// carry.
//
// Rules:
// - A Task is owned by exactly one place. Dropping it (or assigning another task over it) cancels the
//   work: a background job that has not started is skipped, a timer is removed, a continuation that
//   has not run never runs. A background job that is already running is not interrupted; its result
//   is thrown away. `detach()` gives up ownership and lets the work run to its end.
// - The handle lives on the UI thread: create, move, cancel and drop it there. The work itself may
//   finish on any thread; only the shared state crosses threads, under its own lock.
// - A finished task keeps its value until `take()` or a continuation takes it.
// - Continuations run on the UI thread; `then(weak, fn)` (defined in app.h) is the one idiom that
//   joins a background result to an entity. Loops (polls, backoff) read best as coroutines
//   (task_coro.h).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "result.h"

namespace ui {

template <class T>
class WeakEntity;
template <class T>
class Task;

namespace detail {

// A move-only std::function: lets closures own move-only values (tasks, results, unique handles).
template <class Sig>
class UniqueFunction;

template <class R, class... A>
class UniqueFunction<R(A...)> {
  struct Base {
    virtual ~Base() = default;
    virtual R call(A... a) = 0;
  };
  template <class F>
  struct Impl final : Base {
    template <class G>
    explicit Impl(G&& g) : f(std::forward<G>(g)) {}
    R call(A... a) override { return f(std::forward<A>(a)...); }
    F f;
  };
  std::unique_ptr<Base> impl_;

 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}  // NOLINT: like std::function
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, A...>)
  UniqueFunction(F&& f)  // NOLINT: implicit like std::function
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  R operator()(A... a) { return impl_->call(std::forward<A>(a)...); }
  explicit operator bool() const { return impl_ != nullptr; }
};

using Job = UniqueFunction<void()>;

// What a task needs regardless of its value type.
class TaskCore {
 public:
  virtual ~TaskCore() = default;
  // Owner side (UI thread). Idempotent; a finished task is not affected.
  virtual void cancel() = 0;
  virtual bool cancelled() const = 0;
  virtual bool finished() const = 0;
};

template <class T>
struct Stored {
  using type = T;
};
template <>
struct Stored<void> {
  struct Nothing {};
  using type = Nothing;
};

template <class T>
class TaskState final : public TaskCore {
 public:
  using Value = typename Stored<T>::type;
  using Continuation = UniqueFunction<void(Value)>;

  void cancel() override {
    Job hook;
    Continuation dead;  // destroyed after the lock is released: it may drop handles
    {
      std::lock_guard lock(mutex_);
      if (finished_ || cancelled_) return;
      cancelled_ = true;
      hook = std::move(on_cancel_);
      dead = std::move(continuation_);
    }
    if (hook) hook();
  }
  bool cancelled() const override {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  bool finished() const override {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // Run once if the task is cancelled before it finished (removes a timer, cancels an upstream
  // task). The hook must not own this state.
  void on_cancel(Job hook) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      if (!cancelled_) {
        on_cancel_ = std::move(hook);
        return;
      }
    }
    hook();
  }

  // Worker or UI side: hands the value to the continuation (on this thread) or keeps it.
  void complete(Value v) {
    Continuation next;
    Job dead_hook;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || finished_) return;
      finished_ = true;
      dead_hook = std::move(on_cancel_);
      if (continuation_) next = std::move(continuation_);
      else value_.emplace(std::move(v));
    }
    if (next) next(std::move(v));
  }

  // At most one continuation; it runs on the thread that completes the task, or right here when the
  // task already finished with its value still kept.
  void set_continuation(Continuation next) {
    std::optional<Value> ready;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      if (!finished_) {
        continuation_ = std::move(next);
        return;
      }
      if (!value_) return;
      ready = std::move(value_);
      value_.reset();
    }
    next(std::move(*ready));
  }

  std::optional<Value> take() {
    std::lock_guard lock(mutex_);
    std::optional<Value> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  mutable std::mutex mutex_;
  bool finished_ = false;
  bool cancelled_ = false;
  Job on_cancel_;
  Continuation continuation_;
  std::optional<Value> value_;
};

template <class T>
using TaskStatePtr = std::shared_ptr<TaskState<T>>;

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using Value = typename detail::TaskState<T>::Value;

  Task() = default;
  explicit Task(detail::TaskStatePtr<T> state) : state_(std::move(state)) {}
  Task(Task&& o) noexcept : state_(std::move(o.state_)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      cancel();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  // Gives up ownership: the work runs to its end and nobody can cancel it any more.
  void detach() { state_.reset(); }
  // Cancels the work now (as dropping would) and leaves this handle empty.
  void cancel() {
    if (auto s = std::move(state_)) s->cancel();
  }
  // True while this handle holds a task, finished or not.
  explicit operator bool() const { return state_ != nullptr; }
  bool is_finished() const { return state_ && state_->finished(); }
  bool is_pending() const { return state_ && !state_->finished(); }

  // The finished task's value, once; nullopt while it runs (or after a continuation took it).
  std::optional<Value> take() { return state_ ? state_->take() : std::nullopt; }

  // On the UI thread, once this task finished: upgrade `weak` and, when the entity still exists,
  // run `apply` inside one update of it: apply(E&, T, Context<E>&), or apply(E&, Context<E>&) for a
  // Task<void>. A gone entity drops the result silently. Dropping the returned task cancels both
  // the continuation and this task. Defined in app.h.
  template <class E, class F>
  Task<void> then(const WeakEntity<E>& weak, F&& apply) &&;

  detail::TaskStatePtr<T> release_state() { return std::move(state_); }

  // A Task is also a coroutine on the UI thread whose first parameter is a ui::AsyncApp; inside it,
  // `co_await` a task (a background call, a timer, another coroutine) to wait for its value
  // without blocking. See task_coro.h.
  struct promise_type;
  auto operator co_await() &&;

 private:
  detail::TaskStatePtr<T> state_;
};

// A task that is already finished with the given value.
template <class T>
Task<T> ready_task(T value) {
  auto s = std::make_shared<detail::TaskState<T>>();
  s->complete(std::move(value));
  return Task<T>(std::move(s));
}
inline Task<void> ready_task() {
  auto s = std::make_shared<detail::TaskState<void>>();
  s->complete({});
  return Task<void>(std::move(s));
}

}  // namespace ui

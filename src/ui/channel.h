// Channels: values handed from one thread to another, one sender and one receiver.
//
//   auto [tx, rx] = ui::channel<Message>(2);   // bounded to 2; ui::channel<Message>() unbounded
//   tx.send(m);                                // false once the receiver has gone
//   rx.recv_for(250ms);                        // a thread waits at most that long
//   auto m = co_await rx.recv(app);            // a UI coroutine waits without blocking
//
// Dropping either end closes the channel: the receiver still takes what was sent before and then
// sees the end; a sender sees the end at once. A send on a full bounded channel waits for room (or
// for the receiver to go). Both ends are movable, not copyable, and may live on any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ui/app.h"
#include "ui/clock.h"
#include "ui/task.h"

namespace ui {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::optional<std::size_t> bound;
  bool sender_open = true;
  bool receiver_open = true;
  // A UI coroutine waiting for a value or the end: finished (outside the lock) by the sender.
  TaskStatePtr<void> waiter;

  void wake_waiter(std::unique_lock<std::mutex>& lock) {
    auto w = std::move(waiter);
    lock.unlock();
    changed.notify_all();
    if (w) w->complete({});
  }
};

}  // namespace detail

enum class RecvStatus { Value, Timeout, Closed };

template <class T>
struct Received {
  RecvStatus status = RecvStatus::Closed;
  std::optional<T> value;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // False (and the value dropped) when the receiver has gone.
  bool send(T value) {
    if (!s_) return false;
    std::unique_lock lock(s_->mutex);
    s_->changed.wait(lock, [&] { return !s_->receiver_open || !s_->bound || s_->queue.size() < *s_->bound; });
    if (!s_->receiver_open) return false;
    s_->queue.push_back(std::move(value));
    s_->wake_waiter(lock);
    return true;
  }
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return !s_->receiver_open;
  }
  void close() {
    if (auto s = std::move(s_)) {
      std::unique_lock lock(s->mutex);
      s->sender_open = false;
      s->wake_waiter(lock);
    }
  }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value without waiting; Timeout when there is none yet.
  Received<T> try_recv() {
    if (!s_) return {};
    std::unique_lock lock(s_->mutex);
    return take(lock);
  }

  // Waits at most `timeout` of real time for the next value or the end.
  Received<T> recv_for(Duration timeout) {
    if (!s_) return {};
    std::unique_lock lock(s_->mutex);
    s_->changed.wait_for(lock, timeout, [&] { return !s_->queue.empty() || !s_->sender_open; });
    return take(lock);
  }

  // A UI coroutine's wait: the next value, or none once the channel has ended. Dropping the task
  // gives up the wait; a value sent meanwhile stays for the next receive.
  Task<std::optional<T>> recv(AsyncApp app) { return recv_async(std::move(app), s_); }

  void close() {
    if (auto s = std::move(s_)) {
      std::unique_lock lock(s->mutex);
      s->receiver_open = false;
      s->queue.clear();
      auto dead = std::move(s->waiter);
      lock.unlock();
      s->changed.notify_all();
    }
  }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  Received<T> take(std::unique_lock<std::mutex>& lock) {
    if (!s_->queue.empty()) {
      Received<T> r{RecvStatus::Value, std::move(s_->queue.front())};
      s_->queue.pop_front();
      lock.unlock();
      s_->changed.notify_all();  // room for a waiting sender
      return r;
    }
    return {s_->sender_open ? RecvStatus::Timeout : RecvStatus::Closed, std::nullopt};
  }

  static Task<std::optional<T>> recv_async([[maybe_unused]] AsyncApp app, std::shared_ptr<detail::ChannelState<T>> s) {
    for (;;) {
      if (!s) co_return std::nullopt;
      Task<void> ready;
      {
        std::unique_lock lock(s->mutex);
        if (!s->queue.empty()) {
          std::optional<T> v(std::move(s->queue.front()));
          s->queue.pop_front();
          lock.unlock();
          s->changed.notify_all();
          co_return v;
        }
        if (!s->sender_open) co_return std::nullopt;
        s->waiter = std::make_shared<detail::TaskState<void>>();
        ready = Task<void>(s->waiter);
      }
      co_await std::move(ready);
    }
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A new channel; `bound` values at most in it (none: any number).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::optional<std::size_t> bound = std::nullopt) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->bound = bound;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace ui

// Executors: where work runs.
//
// - ForegroundExecutor: the UI thread's queue. `post` may be called from any thread; posted jobs
//   run on the UI thread in the order they were posted. Timers (`timer(d)`) are scheduled and fire on
//   the UI thread, at the App's Clock; timers with the same deadline fire in the order they were
//   made. In the program, a Dispatcher wakes Qt's event loop for both; under TestApp nothing runs
//   until the test drains the queue or moves the clock.
// - BackgroundExecutor: a pool of worker threads for blocking work (service calls, file writes).
//   Jobs run in any order on any worker and must touch no entity, window or global: they get copies
//   and return values, which a continuation applies on the UI thread (Task::then, app.h).
//
// Shutdown: closing the foreground queue drops every queued job and timer; late posts from workers
// are dropped on arrival. The pool skips queued jobs and waits for running ones when it is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "ui/clock.h"
#include "ui/task.h"

namespace ui {

// How the UI thread is woken. The program's dispatcher drives Qt's event loop; tests use none and
// drain the queue themselves.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Any thread: jobs were posted; arrange for ForegroundExecutor::run_ready() on the UI thread.
  virtual void wake() = 0;
  // UI thread: the earliest timer is now due at `deadline` (nullopt: no timer left); arrange for
  // ForegroundExecutor::fire_due_timers() then.
  virtual void timers_changed(std::optional<Instant> deadline) = 0;
};

namespace detail {

// A coroutine frame running on the UI thread (task_coro.h). The foreground queue owns it until it
// finishes, is cancelled, or the queue closes; everyone else holds weak pointers.
class CoroFrame : public std::enable_shared_from_this<CoroFrame> {
 public:
  explicit CoroFrame(std::coroutine_handle<> h) : handle_(h) {}
  ~CoroFrame() { destroy(); }
  CoroFrame(const CoroFrame&) = delete;
  CoroFrame& operator=(const CoroFrame&) = delete;

  // UI thread. Runs the coroutine to its next suspension; finishes or destroys it as needed.
  void resume();
  // UI thread. Destroys the frame now, or right after the current resumption when it is running.
  void cancel();
  bool alive() const { return static_cast<bool>(handle_); }

  std::function<void()> on_done;             // completes the task with the coroutine's result
  std::weak_ptr<class ForegroundQueue> queue;  // the owner, told when the frame goes

 private:
  void destroy();
  std::coroutine_handle<> handle_;
  bool running_ = false;
  bool cancel_requested_ = false;
};

class ForegroundQueue {
 public:
  using TimerKey = std::pair<Instant, std::uint64_t>;

  // Any thread. Returns false (and drops the job) once the queue is closed.
  bool post(Job job);
  // UI thread: runs the jobs that are queued now (not those they post); returns how many ran.
  std::size_t run_ready();
  bool has_ready() const;

  // UI thread.
  TimerKey schedule(Instant deadline, Job job);
  void cancel_timer(const TimerKey& key);
  std::optional<Instant> next_deadline() const;
  // Fires the earliest timer due at or before `now`; false when there is none.
  bool fire_next_due(Instant now);
  std::size_t timer_count() const;
  // Tells the dispatcher the earliest deadline again (a timer that fired early re-arms).
  void rearm();

  void set_dispatcher(Dispatcher* d);
  void close();

  // UI thread: keeps a coroutine frame alive until forget() or close().
  void adopt(std::shared_ptr<CoroFrame> frame);
  void forget(const CoroFrame* frame);

  // Blocks until a job is queued or `done()` holds; `done` is evaluated under the queue's lock and
  // whoever makes it true must call notify_waiters() afterwards.
  void wait_for_work(const std::function<bool()>& done);
  void notify_waiters();

 private:
  void timers_changed_locked();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> ready_;
  std::map<TimerKey, Job> timers_;
  std::map<const CoroFrame*, std::shared_ptr<CoroFrame>> frames_;
  std::uint64_t next_seq_ = 0;
  bool closed_ = false;
  bool wake_pending_ = false;
  Dispatcher* dispatcher_ = nullptr;
};

// A job that runs `f` unless its task was dropped first, completing the task with f's result.
template <class F>
auto task_job(F&& f) -> std::pair<Job, Task<std::invoke_result_t<std::decay_t<F>&>>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto state = std::make_shared<TaskState<R>>();
  Job job([state, fn = std::forward<F>(f)]() mutable {
    if (state->cancelled()) return;
    if constexpr (std::is_void_v<R>) {
      fn();
      state->complete({});
    } else {
      state->complete(fn());
    }
  });
  return {std::move(job), Task<R>(std::move(state))};
}

}  // namespace detail

class ForegroundExecutor {
 public:
  ForegroundExecutor(std::shared_ptr<detail::ForegroundQueue> queue, const Clock& clock)
      : queue_(std::move(queue)), clock_(&clock) {}

  // Any thread: runs `job` on the UI thread soon, after everything posted before it.
  void post(detail::Job job) const { queue_->post(std::move(job)); }

  // Runs `f` on the UI thread soon; its result completes the task.
  template <class F>
  auto spawn(F&& f) const -> Task<std::invoke_result_t<std::decay_t<F>&>> {
    auto [job, task] = detail::task_job(std::forward<F>(f));
    queue_->post(std::move(job));
    return std::move(task);
  }

  // UI thread: a task that finishes `d` from now on the app's clock. Dropping it removes the timer.
  Task<void> timer(Duration d) const { return timer_at(clock_->now() + d); }
  Task<void> timer_at(Instant deadline) const;

  const Clock& clock() const { return *clock_; }
  const std::shared_ptr<detail::ForegroundQueue>& queue() const { return queue_; }

  // Driven by the dispatcher (or TestApp) on the UI thread.
  std::size_t run_ready() const { return queue_->run_ready(); }
  // Fires every timer due at the clock's current time, earliest first; returns how many fired.
  std::size_t fire_due_timers() const;

 private:
  std::shared_ptr<detail::ForegroundQueue> queue_;
  const Clock* clock_;
};

class BackgroundExecutor {
 public:
  // 0 threads: a size fit for blocking service calls on this machine.
  explicit BackgroundExecutor(std::size_t threads = 0);
  ~BackgroundExecutor();
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  // Any thread.
  void post(detail::Job job);

  // Runs `f` on a worker; its result completes the task (on that worker). Dropping the task before a
  // worker takes the job up skips it.
  template <class F>
  auto spawn(F&& f) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
    auto [job, task] = detail::task_job(std::forward<F>(f));
    post(std::move(job));
    return std::move(task);
  }

  // Jobs queued or running.
  std::size_t in_flight() const { return in_flight_.load(std::memory_order_acquire); }
  std::size_t thread_count() const { return threads_.size(); }
  // Called on the worker after each job has ended (and in_flight() dropped).
  void set_job_done_hook(std::function<void()> hook);

  // Skips queued jobs and waits for running ones. Idempotent; later posts are dropped.
  void shutdown();

 private:
  void worker();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<detail::Job> jobs_;
  bool stopping_ = false;
  std::atomic<std::size_t> in_flight_{0};
  std::function<void()> job_done_;
};

// The program's dispatcher: runs the foreground queue and timers from Qt's event loop. Create it on
// the UI thread after the QCoreApplication.
std::unique_ptr<Dispatcher> make_qt_dispatcher(std::function<void()> run_ready,
                                               std::function<void()> fire_timers);

}  // namespace ui

/*
 * Runs jobs on the UI thread and on a pool of workers. Posting to the foreground queue appends
 * under the mutex and wakes the dispatcher, which calls back from Qt's event loop to drain a
 * batch; timers sit in a map sorted by deadline, and a change to the earliest re-arms one QTimer.
 * Jobs and coroutine frames run and are destroyed with the mutex released, because their code may
 * take that non-recursive lock again. Workers empty their own deque until shutdown discards what
 * is waiting and joins them.
 */
#include "ui/executor.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace ui {
namespace detail {

bool ForegroundQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      // Dropped outside the lock below: destroying the job may post again.
    } else {
      ready_.push_back(std::move(job));
      // One wake covers a burst: five posts before run_ready() takes the batch ask the dispatcher
      // once.
      if (!wake_pending_ && dispatcher_) {
        wake_pending_ = true;
        dispatcher_->wake();
      }
      cv_.notify_all();
      return true;
    }
  }
  return false;
}

std::size_t ForegroundQueue::run_ready() {
  std::deque<Job> batch;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock as the swap, so a job posted from here on, even by this batch,
    // asks for a new wake. Clearing it later could strand a post that arrived in between.
    wake_pending_ = false;
    batch.swap(ready_);
  }
  std::size_t n = 0;
  for (auto& job : batch) {
    job();
    job = nullptr;  // drop its captures now, in order
    ++n;
  }
  return n;
}

bool ForegroundQueue::has_ready() const {
  std::lock_guard lock(mutex_);
  return !ready_.empty();
}

ForegroundQueue::TimerKey ForegroundQueue::schedule(Instant deadline, Job job) {
  std::lock_guard lock(mutex_);
  // The sequence number breaks ties: two timers for instant t get (t, 4) and (t, 5) and fire in
  // that order. It also keeps keys unique, so emplace can't drop a timer.
  TimerKey key{deadline, next_seq_++};
  if (closed_) return key;
  bool earliest = timers_.empty() || key < timers_.begin()->first;
  timers_.emplace(key, std::move(job));
  if (earliest) timers_changed_locked();
  return key;
}

void ForegroundQueue::cancel_timer(const TimerKey& key) {
  Job dead;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(key);
    if (it == timers_.end()) return;
    bool earliest = it == timers_.begin();
    dead = std::move(it->second);
    timers_.erase(it);
    if (earliest) timers_changed_locked();
  }
}

std::optional<Instant> ForegroundQueue::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

bool ForegroundQueue::fire_next_due(Instant now) {
  Job job;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty() || timers_.begin()->first.first > now) return false;
    // The timer leaves the map before its job runs, so a job that cancels its own key finds
    // nothing.
    job = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    timers_changed_locked();
  }
  job();
  return true;
}

std::size_t ForegroundQueue::timer_count() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void ForegroundQueue::rearm() {
  std::lock_guard lock(mutex_);
  timers_changed_locked();
}

// Needs mutex_ held. The dispatcher is called under that lock, so its timers_changed() must not
// call straight back into the queue.
void ForegroundQueue::timers_changed_locked() {
  if (!dispatcher_) return;
  dispatcher_->timers_changed(timers_.empty() ? std::nullopt
                                              : std::optional<Instant>(timers_.begin()->first.first));
}

void ForegroundQueue::set_dispatcher(Dispatcher* d) {
  std::lock_guard lock(mutex_);
  dispatcher_ = d;
  if (d && !ready_.empty() && !wake_pending_) {
    wake_pending_ = true;
    d->wake();
  }
}

void ForegroundQueue::close() {
  std::deque<Job> jobs;
  std::map<TimerKey, Job> timers;
  std::map<const CoroFrame*, std::shared_ptr<CoroFrame>> frames;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dispatcher_ = nullptr;
    jobs.swap(ready_);
    timers.swap(timers_);
    frames.swap(frames_);
    cv_.notify_all();
  }
  // Destroyed here, outside the lock, in posting order.
  for (auto& j : jobs) j = nullptr;
  timers.clear();
  // A frame destroyed here calls forget(), which locks mutex_ and finds frames_ already emptied;
  // clearing under the lock would deadlock.
  frames.clear();
}

void ForegroundQueue::adopt(std::shared_ptr<CoroFrame> frame) {
  std::lock_guard lock(mutex_);
  if (closed_) return;  // destroyed on return
  const CoroFrame* key = frame.get();
  frames_.emplace(key, std::move(frame));
}

void ForegroundQueue::forget(const CoroFrame* frame) {
  std::shared_ptr<CoroFrame> dead;
  {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(frame);
    if (it == frames_.end()) return;
    dead = std::move(it->second);
    frames_.erase(it);
  }
}

void CoroFrame::resume() {
  if (!handle_ || running_) return;
  auto keep = shared_from_this();  // forget() below must not free us mid-call
  running_ = true;
  handle_.resume();
  running_ = false;
  if (handle_.done()) {
    // on_done runs before destroy(), while the coroutine's frame still exists. A cancel() made
    // during the run that finishes the coroutine doesn't stop it.
    auto done = std::move(on_done);
    on_done = nullptr;
    if (done) done();
    destroy();
  } else if (cancel_requested_) {
    destroy();
  }
}

void CoroFrame::cancel() {
  // Destroying a coroutine while it executes is undefined, so a cancel from inside its own run is
  // only recorded; resume() acts on it after the suspension.
  if (running_) {
    cancel_requested_ = true;
    return;
  }
  auto keep = shared_from_this();
  destroy();
}

void CoroFrame::destroy() {
  if (!handle_) return;
  // Nulling handle_ first makes a nested destroy() return at once if the locals' destructors lead
  // back here.
  auto h = std::exchange(handle_, nullptr);
  on_done = nullptr;
  h.destroy();  // the coroutine's locals go here: awaited tasks are cancelled, handles dropped
  if (auto q = queue.lock()) q->forget(this);
}

void ForegroundQueue::wait_for_work(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return closed_ || !ready_.empty() || done(); });
}

void ForegroundQueue::notify_waiters() {
  // Taking the lock keeps the notification from falling between a waiter's check of done() and its
  // sleep, where it would be lost.
  std::lock_guard lock(mutex_);
  cv_.notify_all();
}

}  // namespace detail

Task<void> ForegroundExecutor::timer_at(Instant deadline) const {
  auto state = std::make_shared<detail::TaskState<void>>();
  auto key = queue_->schedule(deadline, [state] { state->complete({}); });
  // Weak, since the queue holds the job, the job holds the state and the state holds this
  // callback; a shared pointer would close a cycle.
  state->on_cancel([q = std::weak_ptr<detail::ForegroundQueue>(queue_), key] {
    if (auto queue = q.lock()) queue->cancel_timer(key);
  });
  return Task<void>(std::move(state));
}

std::size_t ForegroundExecutor::fire_due_timers() const {
  std::size_t n = 0;
  while (queue_->fire_next_due(clock_->now())) ++n;
  return n;
}

// ---- background pool ------------------------------------------------------------------------

BackgroundExecutor::BackgroundExecutor(std::size_t threads) {
  // hardware_concurrency() returns 0 when it can't tell; the clamp turns 0 or 2 into 4, keeps 8
  // and cuts 32 to 16.
  if (threads == 0) {
    // Workers mostly wait on the network; a few more than the cores keeps calls from queueing.
    threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
  }
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

BackgroundExecutor::~BackgroundExecutor() { shutdown(); }

void BackgroundExecutor::set_job_done_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  job_done_ = std::move(hook);
}

void BackgroundExecutor::post(detail::Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the job is destroyed on return
    // Counted before a worker can see the job, so the decrement in worker() can't come first and
    // wrap the unsigned count.
    in_flight_.fetch_add(1, std::memory_order_acq_rel);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void BackgroundExecutor::worker() {
  for (;;) {
    detail::Job job;
    std::function<void()> done;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
      // The captures go before the count drops, so they no longer add to what in_flight() reports.
      job = nullptr;
    } catch (const std::exception& e) {
      std::string what = std::string("a background job threw: ") + e.what();
      corvane::fatal(what.c_str());
    } catch (...) {
      corvane::fatal("a background job threw");
    }
    {
      std::lock_guard lock(mutex_);
      done = job_done_;
    }
    in_flight_.fetch_sub(1, std::memory_order_acq_rel);
    if (done) done();
  }
}

void BackgroundExecutor::shutdown() {
  std::deque<detail::Job> skipped;
  {
    std::lock_guard lock(mutex_);
    // Must not be called from a worker, since the joins below would have that thread wait for
    // itself.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    skipped.swap(jobs_);
    in_flight_.fetch_sub(skipped.size(), std::memory_order_acq_rel);
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  skipped.clear();
}

// ---- Qt dispatcher --------------------------------------------------------------------------

namespace {

class QtDispatcher final : public Dispatcher {
 public:
  QtDispatcher(std::function<void()> run_ready, std::function<void()> fire_timers)
      : run_ready_(std::move(run_ready)), fire_timers_(std::move(fire_timers)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { fire_timers_(); });
  }

  void wake() override {
    // Queues the call to the thread context_ lives on; Qt discards it if context_ is destroyed
    // first.
    QMetaObject::invokeMethod(&context_, [this] { run_ready_(); }, Qt::QueuedConnection);
  }

  void timers_changed(std::optional<Instant> deadline) override {
    // Called on the UI thread, possibly from inside fire_timers_; QTimer is fine with that.
    if (!deadline) {
      timer_.stop();
      return;
    }
    // Rounding up avoids waking before the deadline: 2.3 ms left waits 3 ms, and an overdue timer
    // waits 0. A deadline more than 24 hours off wakes early with nothing due and must be
    // announced again, as rearm() does.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    timer_.start(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
  }

 private:
  std::function<void()> run_ready_;
  std::function<void()> fire_timers_;
  QObject context_;
  QTimer timer_;
};

}  // namespace

std::unique_ptr<Dispatcher> make_qt_dispatcher(std::function<void()> run_ready,
                                               std::function<void()> fire_timers) {
  return std::make_unique<QtDispatcher>(std::move(run_ready), std::move(fire_timers));
}

}  // namespace ui

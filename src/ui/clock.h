// The app's clock. Every timer, poll, backoff and animation of the program takes its time from the
// App's Clock, never from the system directly, so that tests can run on the TestClock: nothing
// sleeps, time moves only when the test says so (TestApp::advance_clock), and a 30 s backoff costs
// microseconds of real time.
//
// Both clocks are monotonic. `now()` may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>

namespace ui {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The system's monotonic clock: what the program runs on.
class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that stands still until it is moved. It starts at a fixed instant, so timings in tests
// are reproducible; it never goes backwards.
class TestClock final : public Clock {
 public:
  TestClock() : ticks_(start().time_since_epoch().count()) {}
  Instant now() const override { return Instant(Duration(ticks_.load(std::memory_order_acquire))); }
  // Moves the clock forward to `t`; an instant in the past leaves it where it is.
  void advance_to(Instant t) {
    auto want = t.time_since_epoch().count();
    auto cur = ticks_.load(std::memory_order_acquire);
    while (want > cur && !ticks_.compare_exchange_weak(cur, want, std::memory_order_acq_rel)) {
    }
  }
  void advance(Duration d) { advance_to(now() + d); }
  static Instant start() { return Instant(std::chrono::hours(1)); }

 private:
  std::atomic<Duration::rep> ticks_;
};

}  // namespace ui

// TestApp: the App as tests run it. No display, no event loop, the test clock.
//
// - Nothing runs by itself: foreground jobs wait until `run_until_parked()`, which runs them and
//   waits for background jobs (real worker threads) until no work is left on either side. Timers
//   never fire there: time stands still.
// - `advance_clock(d)` moves the clock forward by `d`, firing exactly the timers due within it, in
//   deadline order, each at its own instant, and parks after each; timers that the fired ones start
//   fire too when they fall within `d`.
// - Everything else is the program's App: the same entities, effects, executors and ordering.
//
// Use it on one thread, the test's. Destroy it before anything the background work blocks on
// (a stand-in service) goes away.
#pragma once

#include <chrono>
#include <memory>

#include "ui/app.h"
#include "ui/clock.h"

namespace ui {

class TestApp {
 public:
  explicit TestApp(std::size_t background_threads = 4);
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  App& app() { return *app_; }
  operator App&() { return *app_; }  // NOLINT: usable wherever an App is
  App* operator->() { return app_.get(); }

  TestClock& clock() { return *clock_; }
  Instant now() const { return clock_->now(); }

  void run_until_parked();
  void advance_clock(Duration d);
  // Timers not yet fired.
  std::size_t pending_timers() const;

 private:
  TestClock* clock_;
  std::unique_ptr<App> app_;
};

}  // namespace ui

/*
 * Drives an App by hand on a test clock: one loop drains foreground work and waits for the
 * workers, and moving time runs that loop before, between and after the jumps from deadline to
 * deadline.
 */
#include "ui/test_app.h"

namespace ui {

namespace {
App::Options test_options(std::unique_ptr<TestClock> clock, std::size_t threads) {
  App::Options o;
  o.clock = std::move(clock);
  o.qt_event_loop = false;
  o.background_threads = threads;
  return o;
}
}  // namespace

TestApp::TestApp(std::size_t background_threads) {
  auto clock = std::make_unique<TestClock>();
  // Taken before the move below hands the clock's ownership away.
  clock_ = clock.get();
  app_ = std::make_unique<App>(test_options(std::move(clock), background_threads));
  install_fakes();
}

TestApp::~TestApp() = default;

void TestApp::run_until_parked() {
  auto& fg = app_->foreground();
  auto& bg = app_->background();
  auto& blocking = app_->blocking();
  auto idle = [&] { return bg.in_flight() == 0 && blocking.in_flight() == 0; };
  for (;;) {
    if (fg.run_ready() > 0) continue;
    // Idle is tested before the queue: the other way round, a job could post and finish between
    // the two looks, and its post would be missed.
    if (idle() && !fg.queue()->has_ready()) return;
    fg.queue()->wait_for_work(idle);
  }
}

void TestApp::advance_clock(Duration d) {
  const Instant target = clock_->now() + d;
  auto& fg = app_->foreground();
  run_until_parked();
  for (;;) {
    // Read afresh each round, since fired work may add timers: with d = 5 s, a timer rearmed every
    // 2 s fires at 2 and 4, and the clock then ends at 5.
    auto next = fg.queue()->next_deadline();
    if (!next || *next > target) break;
    clock_->advance_to(*next);
    fg.fire_due_timers();
    run_until_parked();
  }
  clock_->advance_to(target);
  run_until_parked();
}

std::size_t TestApp::pending_timers() const { return app_->foreground().queue()->timer_count(); }

}  // namespace ui

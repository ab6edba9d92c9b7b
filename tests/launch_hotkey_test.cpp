// The Quick Ask hot-key task on the test clock, with a fake of the system's hot keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "actions.h"
#include "launch.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

namespace fs = std::filesystem;
namespace app_main = corvane_desktop::main;
using std::chrono::milliseconds;
using State = platform::HotKeyEvent::State;

// Fixture that launches the program on a test app and lets the tests play the system's hot keys.
// options() hands launch() a factory that leaves a borrowed pointer to its latest fake in fake_.
// Tests queue events with push(), move the test clock, and read the effect from the desktop's
// request count. Set refusal_ and unavailable_ before the app runs, because the factory reads them
// when it is called.
class HotKeyTask : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::qt_app();
    ASSERT_TRUE(actions::register_actions(ui::action_registry()));
  }
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    appdata_ = fs::temp_directory_path() / ("launch-hotkey-test-" + std::to_string(::getpid()));
    fs::create_directories(appdata_);
    ::setenv("APPDATA", appdata_.c_str(), 1);
    zoom::set_factor(1.0f);
  }
  void TearDown() override {
    // With an error_code, a failed removal does not throw a filesystem_error out of TearDown.
    std::error_code ec;
    fs::remove_all(appdata_, ec);
  }

  // The factory the program would call; each call makes a fresh fake and counts.
  app_main::LaunchOptions options() {
    app_main::LaunchOptions o;
    o.hotkeys = [this]() -> corvane::Result<std::unique_ptr<platform::HotKeyManager>, std::string> {
      ++factory_calls_;
      // This return comes before any fake is made, so fake_ keeps its earlier value, which is null
      // in a fresh fixture.
      if (unavailable_) return corvane::err(*unavailable_);
      auto fake = std::make_unique<platform_test::FakeHotKeys>();
      fake->refusal = refusal_;
      // Taken before the move below, which leaves the local pointer empty.
      fake_ = fake.get();
      return std::unique_ptr<platform::HotKeyManager>(std::move(fake));
    };
    o.notifier = [] { return std::make_unique<platform_test::FakeNotifier>(); };
    o.credentials = [] { return std::make_shared<platform_test::FakeCredentialStore>(); };
    return o;
  }
  void launch() {
    app_main::launch(app_, options());
    app_.run_until_parked();
  }
  // Returns 0 both when nothing was asked for and when the desktop entity is gone, since the weak
  // handle then upgrades to nothing.
  std::size_t requests() {
    auto desktop = app_->global<app_main::MainWindow>().window.desktop.upgrade();
    return desktop ? app_->read(*desktop).quick_ask_requests() : 0;
  }
  // Needs a launched app: fake_ is null until the factory has run.
  void push(State s) { fake_->events.push_back({1, s}); }

  fs::path appdata_;
  int factory_calls_ = 0;
  std::optional<std::string> refusal_;
  std::optional<std::string> unavailable_;
  platform_test::FakeHotKeys* fake_ = nullptr;
  // Declared last, so it is destroyed first, while the members that the factory reaches through
  // this still exist.
  ui::TestApp app_;
};

TEST_F(HotKeyTask, RegistersOnlyOnceTheMainWindowIsOpen) {
  // Calls the program's launch directly: the fixture's launch() also runs the app until it parks,
  // which would hide the state in between.
  app_main::launch(app_, options());
  EXPECT_EQ(factory_calls_, 0);
  EXPECT_FALSE(app_->has_global<app_main::MainWindow>());
  app_.run_until_parked();
  ASSERT_TRUE(app_->has_global<app_main::MainWindow>());
  EXPECT_EQ(factory_calls_, 1);
  ASSERT_NE(fake_, nullptr);
  EXPECT_EQ(fake_->registered, std::vector<platform::HotKey>{platform::kQuickAskHotKey});
}

TEST_F(HotKeyTask, PressesAreHandledAtTheNextTick) {
  launch();
  struct Case {
    const char* what;
    std::vector<State> events;
    std::size_t requests;
  };
  const Case cases[] = {
      {"a press", {State::Pressed}, 1},
      {"a press and its release", {State::Pressed, State::Released}, 1},
      {"a release alone", {State::Released}, 0},
      {"two presses (a key held down)", {State::Pressed, State::Pressed, State::Released}, 2},
  };
  for (const Case& c : cases) {
    // The count runs on across the cases (up by 1, 1, 0 and 2), so each case measures from its own
    // start.
    const std::size_t before = requests();
    for (State s : c.events) push(s);
    // 79 ms and then 1 ms make exactly one 80 ms tick, so the next case starts on a tick boundary
    // again.
    app_.advance_clock(milliseconds(79));
    EXPECT_EQ(requests(), before) << c.what;
    app_.advance_clock(milliseconds(1));
    EXPECT_EQ(requests(), before + c.requests) << c.what;
    EXPECT_TRUE(fake_->events.empty()) << c.what;
  }
}

TEST_F(HotKeyTask, APressWithoutTheMainWindowIsDropped) {
  launch();
  ui::Window* w = app_->global<app_main::MainWindow>().window.window.get(app_);
  ASSERT_NE(w, nullptr);
  w->close();
  app_.run_until_parked();
  push(State::Pressed);
  app_.advance_clock(milliseconds(80));
  // The event was taken off the queue though no window could act on it, so it can't fire later.
  EXPECT_TRUE(fake_->events.empty());
  EXPECT_EQ(requests(), 0u);
}

TEST_F(HotKeyTask, ARefusedOrMissingHotKeyIsReportedOnceAndNeverRetried) {
  struct Case {
    std::optional<std::string> unavailable;
    std::optional<std::string> refusal;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, "ctrl-shift-space is grabbed by another client",
       "corvane-desktop: quick ask shortcut taken: ctrl-shift-space is grabbed by another client\n"},
      {"no X display", std::nullopt, "corvane-desktop: no global shortcut: no X display\n"},
  };
  for (const Case& c : cases) {
    // A fresh app for each case, because the task registers at launch; the fixture's app_ stays
    // unlaunched here.
    ui::TestApp app;
    factory_calls_ = 0;
    unavailable_ = c.unavailable;
    refusal_ = c.refusal;
    testing::internal::CaptureStderr();
    app_main::launch(app, options());
    app.run_until_parked();
    // At 80 ms a tick this is room for 62 ticks, enough for a retry or a second report to show up.
    app.advance_clock(std::chrono::seconds(5));
    // Only the program's own lines: the offscreen platform adds remarks of its own.
    std::string ours;
    std::istringstream err(testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(err, line);) {
      // rfind with position 0 matches only at the start of the line. getline dropped the newline,
      // so it is put back to compare with the expected text.
      if (line.rfind("corvane-desktop: ", 0) == 0) ours += line + "\n";
    }
    EXPECT_EQ(ours, c.line);
    EXPECT_EQ(factory_calls_, 1);
    EXPECT_EQ(app.pending_timers(), 0u) << "the task polls nothing";
    // The program runs on: the window is there and takes keys.
    ui::Window* w = app->global<app_main::MainWindow>().window.window.get(app);
    ASSERT_NE(w, nullptr);
    // The zoom factor does not belong to one app and the first case changes it, so the expected
    // step starts from the value read here.
    const float before = zoom::factor();
    app.simulate_keystrokes(*w, "ctrl-=");
    EXPECT_FLOAT_EQ(zoom::factor(), zoom::step_target(before, +1));
  }
}

// Stands in for the task that opens the main window and ends at once with an error.
ui::Task<app_main::WindowResult> failed_window(ui::AsyncApp) {
  co_return corvane::err(std::string("the window system refused it"));
}

TEST_F(HotKeyTask, AFailedMainWindowRegistersNothing) {
  // Runs the task on its own, since a normal launch gives no way to make the window fail.
  app_main::hotkey_task(app_->to_async(), failed_window(app_->to_async()), options().hotkeys).detach();
  app_.run_until_parked();
  // Five ticks' worth of time, so a task that carried on regardless would have shown itself.
  app_.advance_clock(milliseconds(400));
  EXPECT_EQ(factory_calls_, 0);
  EXPECT_EQ(app_.pending_timers(), 0u);
}

}  // namespace

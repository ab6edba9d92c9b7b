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

#include <optional>
#include <string_view>

#include "ui/app.h"
#include "ui/clock.h"
#include "ui/element.h"
#include "ui/hitbox.h"

namespace ui {

class FakeClipboard;
class FakePathPrompt;
class FakeUrlOpener;
class Window;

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

  // ---- the platform's services, replaced by fakes (dispatch_testing.cpp) ----
  // No system clipboard, browser, file dialog or desktop colour scheme is reached from a test.
  FakeClipboard& clipboard() { return *clipboard_; }
  FakeUrlOpener& url_opener() { return *url_opener_; }
  FakePathPrompt& path_prompt() { return *path_prompt_; }

  // ---- input (dispatch_testing.cpp) ----
  // Each of these first parks and draws the window when it changed, so that events meet the
  // current frame, and parks and draws again afterwards.
  void draw(Window& window);
  // Key presses in the keymap's notation, separated by spaces ("ctrl-a shift-enter"). A key that
  // types a character without ctrl, alt or cmd types it too ("shift-a" types "A", "space" " ").
  void simulate_keystrokes(Window& window, std::string_view keys);
  // Types `text` one character at a time, as key presses.
  void simulate_input(Window& window, std::string_view text);
  // The input method: composing `text` with the cursor at `cursor` (UTF-16, within it), committing
  // `text` (replacing `replace_length` units from `replace_start`, relative to the composition or
  // cursor), abandoning the composition, and selecting `length` units from `start` (negative:
  // backwards).
  void simulate_ime_compose(Window& window, std::string_view text, std::optional<int> cursor = std::nullopt);
  void simulate_ime_commit(Window& window, std::string_view text, int replace_start = 0, int replace_length = 0);
  void simulate_ime_cancel(Window& window);
  void simulate_ime_select(Window& window, int start, int length);
  // Mouse input at a point, or at the centre of the element with id `id` (false when no such
  // element was drawn).
  void mouse_move(Window& window, Point p, std::optional<MouseButton> pressed = std::nullopt, Modifiers m = {});
  void mouse_down(Window& window, Point p, MouseButton button = MouseButton::Left, Modifiers m = {});
  void mouse_up(Window& window, Point p, MouseButton button = MouseButton::Left, Modifiers m = {});
  void click_at(Window& window, Point p, MouseButton button = MouseButton::Left, Modifiers m = {});
  bool click(Window& window, const ElementId& id, MouseButton button = MouseButton::Left, Modifiers m = {});
  std::optional<Bounds> bounds_of(Window& window, const ElementId& id);

 private:
  void install_fakes();
  FakeClipboard* clipboard_ = nullptr;
  FakeUrlOpener* url_opener_ = nullptr;
  FakePathPrompt* path_prompt_ = nullptr;
  TestClock* clock_;
  std::unique_ptr<App> app_;
};

}  // namespace ui

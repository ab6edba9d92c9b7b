// End-to-end runs of the real program: an X server of the test's own (Xvfb), the stand-in service in
// the test process, a private session bus and a temporary APPDATA, HOME and XDG folders, and the
// program as a child process with that environment. The test drives it as a user would (xdotool
// keys, typing and clicks, the window manager's close request) and watches what a user and the
// system see (windows by title, size hints, screenshots, standard error, the exit status).
//
//   app_test::Harness h;                       // skip the test when !h.unavailable().empty()
//   auto& program = h.start({.env = {{"CORVANE_THEME", "light"}}});
//   auto window = h.wait_window("Corvane");
//   h.key("ctrl+q");
//   EXPECT_EQ(program.wait_exit(), 0);
//
// Every wait polls with a time-out; nothing sleeps a fixed time. The child, the stand-in, the bus and
// the X server stop when the harness goes, also after a failed assertion; the child also dies with
// the thread that started it (the parent-death signal), so start it from the test's own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <nlohmann/json.hpp>

#include "service/service.h"
#include "support/platform_daemons.h"
#include "support/x11_display.h"

namespace app_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The program under test as built beside the tests (CORVANE_DESKTOP_PROGRAM), or empty.
std::filesystem::path default_program();

// One line a child wrote, and when the test process read it.
struct Line {
  std::string text;
  Clock::time_point at;
};

// A child process with its standard output and standard error read line by line as they come, and
// its exit status once it ends. It gets the parent-death signal, so it never outlives the test
// process; the harness ends it (SIGTERM, then SIGKILL) when it goes.
class Process {
 public:
  // `env` replaces or adds variables of this process's environment; a value of none removes one.
  Process(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  Clock::time_point started_at() const { return started_at_; }

  std::vector<Line> stderr_lines() const;
  std::vector<Line> stdout_lines() const;
  // Standard error as one text, for failure messages.
  std::string stderr_text() const;
  // How many lines of standard error so far are exactly `text` (or start with it, with `prefix`).
  int count_stderr(const std::string& text, bool prefix = false) const;
  // The first line of standard error equal to `text` (or starting with it, with `prefix`), waiting
  // up to `timeout` for it; none when it does not come or the process ends first.
  std::optional<Line> wait_stderr(const std::string& text, std::chrono::milliseconds timeout = 10s,
                                  bool prefix = false);

  // The exit status once the process has ended and its output is read: the exit code, or 128 plus
  // the signal's number when a signal ended it. None while it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
  bool running() const;
  // Sends `sig` while the process has not ended (SIGKILL: to its whole process group).
  void signal(int sig);
  // SIGTERM, then SIGKILL after `grace`; waits for the end.
  void stop(std::chrono::milliseconds grace = 2s);

 private:
  void read_loop();

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  Clock::time_point started_at_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> out_lines_, err_lines_;
  bool ended_ = false;  // reaped
  std::optional<int> status_;
  std::thread reader_;
};

// A top-level window as the X server maps it.
struct Window {
  std::uint32_t id = 0;
  Clock::time_point mapped_at;
};

struct Options {
  std::vector<std::string> args = {};
  // Replaces or adds to the environment the harness gives (none removes a variable).
  std::map<std::string, std::optional<std::string>> env = {};
  // Whether CORVANE_URL and CORVANE_API_KEY point the program at the stand-in's sample account.
  bool use_service = true;
};

class Harness {
 public:
  explicit Harness(std::filesystem::path program = default_program());
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Why end-to-end runs cannot happen here (no program, no Xvfb or xdotool, the X server did not
  // start); empty when they can.
  const std::string& unavailable() const { return unavailable_; }

  x11_test::Display& display() { return *display_; }
  service::Service& service() { return *service_; }
  // The stand-in's log of one method ("thread.list" for /xrpc/ai.corvane.thread.list), in order.
  std::vector<service::Request> calls(const std::string& method) {
    std::vector<service::Request> out;
    for (auto& r : service_->log()) {
      if (r.path == "/xrpc/ai.corvane." + method) out.push_back(std::move(r));
    }
    return out;
  }
  // The program's session bus (DBUS_SESSION_BUS_ADDRESS); empty without dbus-daemon.
  std::string bus_address() const { return bus_ && bus_->ok() ? bus_->address() : std::string(); }
  const std::filesystem::path& appdata() const { return appdata_; }
  std::filesystem::path settings_path() const;  // the program's settings file
  // The settings file's JSON; none while it does not exist or does not read as JSON.
  std::optional<nlohmann::ordered_json> settings() const;
  void write_settings(const nlohmann::ordered_json& settings) const;

  // Starts the program (ending a previous run first) with the harness's environment: this X
  // display and xcb, the private bus, the temporary folders, the stand-in's account.
  Process& start(const Options& options = {});
  Process& process() { return *process_; }

  // The first top-level window titled exactly `title` that the X server mapped since the last
  // start() and that is still viewable, waiting up to `timeout`.
  std::optional<Window> wait_window(const std::string& title, std::chrono::milliseconds timeout = 10s);
  // The first override-redirect window (a menu's popup, a tooltip) mapped since the last start()
  // and still viewable.
  std::optional<Window> wait_popup(std::chrono::milliseconds timeout = 10s);
  std::string title_of(std::uint32_t window);

  // Gives the keyboard focus to `window`, as a window manager does when it activates it.
  bool focus(std::uint32_t window);
  // Key presses in xdotool's notation, separated by spaces ("ctrl+equal ctrl+q"), to the window
  // with the focus.
  bool key(const std::string& keys);
  bool type(const std::string& text);
  // A click (or `repeat` clicks) of `button` at (x, y) of `window`.
  bool click(std::uint32_t window, int x, int y, int button = 1, int repeat = 1);
  // Moves the pointer there without a click (away from what would show a tooltip, say).
  bool point(std::uint32_t window, int x, int y);

  // The window's pixels as the X server holds them; a null image when it cannot read them.
  QImage screenshot(std::uint32_t window);
  // The window's picture once it has not changed for `quiet`: an animation frame or a layout still
  // settling (slow in the sanitizer build) never passes for the end state. Gives up after `limit`.
  QImage settled(std::uint32_t window, std::chrono::milliseconds quiet = std::chrono::milliseconds(400),
                 std::chrono::milliseconds limit = 10s);
  std::optional<std::pair<int, int>> min_size_hint(std::uint32_t window) { return display_->min_size_hint(window); }
  bool request_close(std::uint32_t window) { return display_->request_close(window); }

  // Polls `done` every few milliseconds until it holds or `timeout` has passed; whether it holds.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

 private:
  struct Watch;
  std::optional<Window> wait_mapped(const std::function<bool(std::uint32_t)>& match, std::chrono::milliseconds timeout);

  std::filesystem::path program_;
  std::string unavailable_;
  std::unique_ptr<x11_test::Display> display_;
  std::unique_ptr<platform_test::SessionBus> bus_;
  std::unique_ptr<service::Service> service_;
  platform_test::TempDir home_;
  std::filesystem::path appdata_;
  std::unique_ptr<Watch> watch_;
  std::unique_ptr<Process> process_;
};

// The colour (0xRRGGBB) that covers most of `image`, and the share of pixels that have it.
std::pair<std::uint32_t, double> dominant_colour(const QImage& image);
// Where the view begins below a window's menu bar in `image`: its first line in the background
// colour at the right edge.
int view_top(const QImage& image);
// How many pixels of `image` are within `tolerance` of `rgb` (0xRRGGBB) in each channel: text in a
// colour of its own, anti-aliased edges aside.
int count_near(const QImage& image, std::uint32_t rgb, int tolerance = 24);

}  // namespace app_test

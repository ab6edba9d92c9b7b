// An X server of a test's own, large enough for a full-size window, and the few requests a window
// manager or a user would make of a client's window: xdotool for input, and plain xcb for what a
// window manager reads (size hints) and sends (the close request).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/platform_daemons.h"

struct xcb_connection_t;

namespace x11_test {

// Xvfb on a free display with one 1600 × 1000 screen at 24 bits; stopped when the object goes.
class Display {
 public:
  Display();
  bool ok() const { return !display_.empty(); }
  const std::string& name() const { return display_; }  // ":N"

  // Runs xdotool on this display; its exit status (and output when `out` is given).
  int xdotool(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // Runs any program with DISPLAY set to this display.
  int run(std::vector<std::string> argv, std::string* out = nullptr) const;

  // Puts `keysyms` on free key codes of the keyboard map, one each, as a keyboard layout with those
  // characters has them (xdotool then types them without remapping keys while the client reads the
  // map). Call it before a client reads the map. Whether all found a key code.
  bool add_keysyms(const std::vector<std::uint32_t>& keysyms) const;

  // The minimum size a window asks of the window manager (WM_NORMAL_HINTS), if it asks one.
  std::optional<std::pair<int, int>> min_size_hint(std::uint32_t window) const;
  // The window manager's close request (WM_DELETE_WINDOW), as a title bar's close button sends it.
  bool request_close(std::uint32_t window) const;

 private:
  std::optional<platform_test::Child> server_;
  std::string display_;
};

// A plain mapped window of another X client, titled "another program": something else to take the
// focus. Gone with the object.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display);
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  std::uint32_t id() const { return id_; }

 private:
  xcb_connection_t* c_;
  std::uint32_t id_ = 0;
};

}  // namespace x11_test

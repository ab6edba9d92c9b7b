// The window's accessibility tree through the real AT-SPI bus, as a screen reader meets it: an X
// server, a session bus and an accessibility bus of the test's own, the window shown on xcb, and a
// reader in another process (tests/support/atspi_reader.py) that prints the roles, names and text
// it finds, the focus changes it is told of while xdotool presses Tab, and the children that come
// and go.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAccessible>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fonts.h"
#include "input.h"
#include "support/accessible_sample.h"
#include "support/platform_daemons.h"
#include "support/x11_display.h"
#include "theme.h"
#include "ui/app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using namespace std::chrono_literals;
using test_support::AccessibleSample;

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kPython = "/usr/bin/python3";

// The reader's next line, while this process goes on answering its questions.
std::optional<std::string> next_line(platform_test::Child& reader, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto line = reader.read_line(20ms)) return line;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return std::nullopt;
}

// The reader's lines up to one starting with `prefix` (that one included); none when it never came.
std::optional<std::vector<std::string>> lines_until(platform_test::Child& reader, const std::string& prefix,
                                                    std::chrono::milliseconds timeout = 20s) {
  std::vector<std::string> lines;
  while (auto line = next_line(reader, timeout)) {
    std::printf("reader: %s\n", line->c_str());  // what a reader learns, for the log
    lines.push_back(*line);
    if (line->rfind(prefix, 0) == 0) return lines;
  }
  return std::nullopt;
}

TEST(AccessibilityOverAtSpi, AReaderSeesTheWindowsRolesNamesTextAndFocusChanges) {
  for (const char* program : {"Xvfb", "xdotool", "dbus-daemon", "dbus-send"})
    if (!platform_test::have_program(program)) GTEST_SKIP() << "no " << program;
  if (!std::filesystem::exists(kBusLauncher)) GTEST_SKIP() << "no at-spi2-core (" << kBusLauncher << ")";
  if (platform_test::run({kPython, "-c", "import pyatspi"}) != 0) GTEST_SKIP() << "no python3-pyatspi";

  x11_test::Display display;
  if (!display.ok()) GTEST_SKIP() << "Xvfb did not start";
  platform_test::SessionBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no private session bus";
  const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                               {"DISPLAY", display.name()}};
  // The accessibility bus: the launcher has no service activation on a private bus, so it starts it
  // at once and owns org.a11y.Bus.
  platform_test::Child a11y_bus({kBusLauncher, "--launch-immediately"}, env);
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = platform_test::run({"dbus-send", "--bus=" + bus.address(), "--print-reply", "--dest=org.a11y.Bus",
                             "/org/a11y/bus", "org.a11y.Bus.GetAddress"}) == 0;
    if (!up) std::this_thread::sleep_for(100ms);
  }
  if (!up) GTEST_SKIP() << "at-spi-bus-launcher did not come up on the private bus";

  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("NO_AT_BRIDGE");
  ::unsetenv("QT_ACCESSIBILITY");
  static int argc = 1;
  static char name[] = "ui_accessibility_atspi_test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  fonts::load_fonts();
  zoom::set_factor(1.0f);
  {
    ui::App app;
    app.set_global(Theme::dark());
    input::bind_text_input_keys(app);
    AccessibleSample sample(app);
    ui::WindowOptions o;
    o.size = {700, 560};
    o.title = AccessibleSample::kTitle;
    auto& windows = app.extension<ui::Windows>();
    ui::WindowHandle handle =
        windows.open_element(o, [&sample](ui::Window&, ui::App&) { return sample.render(); });
    ASSERT_TRUE(platform_test::process_events_until(
        [&] { return QAccessible::isActive() && windows.get(handle)->frame_number() > 0; }, 10s))
        << "Qt's AT-SPI bridge never came up";

    platform_test::Child reader(
        {kPython, CORVANE_SOURCE_DIR "/tests/support/atspi_reader.py", AccessibleSample::kTitle, "40"}, env);
    auto tree = lines_until(reader, "ready");
    ASSERT_TRUE(tree) << "the reader never read the tree";
    const std::vector<std::string> expected = {
        "node push button|Send|",
        "node push button|Retry|",
        "node push button|Wrap|",
        "node push button|Copy|",
        "node push button|Previous matching message|",
        "node push button|Next matching message|",
        "node push button|Close find|",
        std::string("node text|Message|") + AccessibleSample::kMessage,
        "node text|Find in thread|",
        "ready",
    };
    EXPECT_EQ(*tree, expected);

    // The field takes the focus; Tab moves it on to the next tab stop, the label chip. The registry
    // tells Qt of the reader's new listener by a signal of its own, and until that has arrived Qt
    // sends no focus events: the focus is given again while none came.
    ui::Window& w = *windows.get(handle);
    std::optional<std::vector<std::string>> field;
    for (int attempt = 0; attempt < 5 && !field; ++attempt) {
      platform_test::process_events_until([] { return false; }, 500ms);
      w.blur();
      w.focus(app.read(sample.message).focus_handle());
      field = lines_until(reader, "focused text|", 3s);
    }
    ASSERT_TRUE(field) << "no focus event for the field";
    EXPECT_EQ(field->back(), "focused text|Message");
    ASSERT_EQ(display.xdotool({"key", "Tab"}), 0);
    auto chip = lines_until(reader, "focused push button|");
    ASSERT_TRUE(chip) << "no focus event for the label chip";
    EXPECT_EQ(chip->back(), "focused push button|Wrap");

    // A button that stops appearing leaves the reader's copy of the tree, and comes back to it.
    sample.show_close = false;
    w.refresh();
    ASSERT_TRUE(lines_until(reader, "removed", 5s)) << "the reader was not told of the button gone";
    sample.show_close = true;
    w.refresh();
    auto added = lines_until(reader, "added", 5s);
    ASSERT_TRUE(added) << "the reader was not told of the button back";
    EXPECT_EQ(added->back(), "added push button|Close find");
  }
}

}  // namespace

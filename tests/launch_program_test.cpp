// The program's launch on a test app: key map, precedence, zoom keys, actions by name, the menu bar,
// the first frame, and shutting down while a service call hangs.
#include "launch.h"

#include <QAction>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions.h"
#include "api/methods.h"
#include "input.h"
#include "markdown.h"
#include "service/service.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/dispatch.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

namespace fs = std::filesystem;
namespace app_main = corvane_desktop::main;
using json = nlohmann::ordered_json;

// Gives a launch fakes for the three system services. No pointer to them is kept, so these tests
// can't drive the fakes, only run the program on top of them.
app_main::LaunchOptions fake_platform() {
  app_main::LaunchOptions o;
  o.hotkeys = [] { return std::unique_ptr<platform::HotKeyManager>(std::make_unique<platform_test::FakeHotKeys>()); };
  o.notifier = [] { return std::make_unique<platform_test::FakeNotifier>(); };
  o.credentials = [] { return std::make_shared<platform_test::FakeCredentialStore>(); };
  return o;
}

// A private APPDATA, the default zoom and no theme override for each test.
class Environment {
 public:
  // Has to run before a launch, which reads the settings file and the theme variable.
  Environment() {
    static std::atomic<int> n{0};
    // The process id separates test processes and the counter separates instances within one,
    // giving names that end in -0, -1 and so on.
    root_ = fs::temp_directory_path() / ("launch-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(root_);
    ::setenv("APPDATA", root_.c_str(), 1);
    ::unsetenv("CORVANE_THEME");
    zoom::set_factor(1.0f);
  }
  ~Environment() {
    // The zoom factor is shared by the whole process, so a test that ends at 1.5 must not pass it
    // on to the next.
    zoom::set_factor(1.0f);
    ::unsetenv("CORVANE_THEME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path settings() const { return root_ / "Corvane" / "desktop.json"; }
  // The constructor makes only the root folder, so the parent is made here. The temporary stream
  // closes at the end of its statement, so the text is on disk before a launch reads it.
  void write_settings(const std::string& text) const {
    fs::create_directories(settings().parent_path());
    std::ofstream(settings()) << text;
  }
  json read_settings() const {
    std::ifstream in(settings());
    // The false turns off exceptions: a missing or malformed file gives a discarded value instead
    // of throwing.
    return json::parse(in, nullptr, false);
  }

 private:
  fs::path root_;
};

// Fixture for tests that look at a launched program. Each test calls launch() itself, so that it
// can first write settings or set variables that must be in place by then.
class Launched : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::qt_app();
    // The registry is shared by the process, and the Actions test registers into it too, so
    // registering a second time has to succeed as well.
    ASSERT_TRUE(actions::register_actions(ui::action_registry()));
  }
  void launch() {
    app_main::launch(app_, fake_platform());
    app_.run_until_parked();
  }
  // Call launch() first. With no main window yet, or one already closed, this ends in a fatal
  // message rather than a null reference.
  ui::Window& main_window() {
    auto* main = app_->try_global<app_main::MainWindow>();
    ui::Window* w = main ? main->window.window.get(app_) : nullptr;
    if (!w) corvane::fatal("the main window did not open");
    return *w;
  }

  // Declared before app_, so the folder and variables are there before the app is built and go
  // only after it is destroyed.
  Environment env_;
  ui::TestApp app_;
};

// An empty string stands for a binding without a predicate, one that holds in every context; the
// tables below use the same convention.
std::string context_of(const ui::KeyBinding& b) { return b.predicate() ? b.predicate()->text() : ""; }

TEST_F(Launched, GlobalBindingsFollowTheTextFieldOnesInTableOrder) {
  launch();
  struct Row {
    const char* keys;
    const char* action;
    const char* context;
  };
  // Order counts here, since row i is compared with the binding at before + i. A key may appear
  // twice under different contexts, as escape does, and an action may have several keys, as ZoomIn
  // does.
  const Row table[] = {
      {"ctrl-q", "corvane::Quit", ""},
      {"ctrl-n", "corvane::NewThread", ""},
      {"ctrl-d", "corvane::ToggleSplit", "Corvane"},
      {"ctrl-b", "corvane::ToggleRailLabels", "Corvane"},
      {"ctrl-tab", "corvane::FocusPeer", "Corvane"},
      {"ctrl-f", "corvane::FindInThread", "Corvane"},
      {"ctrl-g", "corvane::FindNext", "Corvane"},
      {"ctrl-shift-g", "corvane::FindPrevious", "Corvane"},
      {"escape", "corvane::Escape", ""},
      {"ctrl-k", "corvane::Palette", ""},
      {"ctrl-c", "corvane::CopySelection", ""},
      {"escape", "corvane::ClosePalette", "Palette"},
      {"ctrl-1", "corvane::Agent1", ""},
      {"ctrl-2", "corvane::Agent2", ""},
      {"ctrl-3", "corvane::Agent3", ""},
      {"ctrl-4", "corvane::Agent4", ""},
      {"ctrl-5", "corvane::Agent5", ""},
      {"ctrl-6", "corvane::Agent6", ""},
      {"ctrl-7", "corvane::Agent7", ""},
      {"ctrl-8", "corvane::Agent8", ""},
      {"ctrl-9", "corvane::Agent9", ""},
      {"ctrl-=", "corvane::ZoomIn", ""},
      {"ctrl-+", "corvane::ZoomIn", ""},
      {"ctrl-shift-=", "corvane::ZoomIn", ""},
      {"ctrl--", "corvane::ZoomOut", ""},
      {"ctrl-0", "corvane::ResetZoom", ""},
  };
  const ui::Keymap& keymap = ui::keymap(app_);
  const auto text_field = input::text_input_bindings();
  const auto wide_blocks = markdown::key_bindings();
  // The key map holds the 27 text field bindings, then those of the wide blocks, then the 26 rows
  // above. This sum is the index of the first row, ctrl-q.
  const std::size_t before = text_field.size() + wide_blocks.size();
  ASSERT_EQ(text_field.size(), 27u);
  // An assertion that stops the test, because the loops below index the key map by these sizes. It
  // also catches a binding that was added without a row in the table.
  ASSERT_EQ(keymap.size(), before + std::size(table));
  for (std::size_t i = 0; i < text_field.size(); ++i) {
    EXPECT_EQ(keymap.binding(i).action().name(), text_field[i].action().name()) << i;
    EXPECT_EQ(context_of(keymap.binding(i)), "TextInput") << i;
  }
  for (std::size_t i = 0; i < wide_blocks.size(); ++i) {
    EXPECT_EQ(keymap.binding(text_field.size() + i).action().name(), wide_blocks[i].action().name());
  }
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const ui::KeyBinding& b = keymap.binding(before + i);
    // Compares parsed keystrokes, not their spelling, so the table is free to write a key in any
    // form the parser takes as equal.
    EXPECT_EQ(b.keystroke(), *ui::Keystroke::parse(table[i].keys)) << table[i].keys;
    EXPECT_EQ(b.action().name(), table[i].action) << table[i].keys;
    EXPECT_EQ(context_of(b), table[i].context) << table[i].keys;
  }
}

TEST_F(Launched, TheDeepestContextWins) {
  launch();
  struct Case {
    ui::Keystroke typed;
    // Runs from the window's root to the innermost element, so the last entry is the deepest.
    std::vector<ui::KeyContext> path;
    const char* winner;
  };
  auto key = [](const char* k) { return *ui::Keystroke::parse(k); };
  const ui::KeyContext corvane{"Corvane"}, palette{"Palette"}, field{"TextInput"}, none{};
  // Built the way Qt reports plus typed with Shift on the equals key: the key is already Plus and
  // Shift is still set. ZoomIn must match this form as well as the parsed ones.
  const ui::Keystroke ctrl_plus = *ui::Keystroke::from_qt(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+");
  // Depth beats table order: in a text field ctrl-c goes to text_input::Copy although
  // CopySelection is bound later without a context. Escape inside the palette's own field still
  // closes the palette, and ctrl-f finds nothing at a bare root because its binding asks for the
  // Corvane context.
  const Case cases[] = {
      {key("escape"), {none, corvane, palette}, "corvane::ClosePalette"},
      {key("escape"), {none, corvane, palette, field}, "corvane::ClosePalette"},
      {key("escape"), {none, corvane}, "corvane::Escape"},
      {key("escape"), {none}, "corvane::Escape"},
      {key("ctrl-c"), {none, corvane, field}, "text_input::Copy"},
      {key("ctrl-c"), {none, corvane}, "corvane::CopySelection"},
      {key("ctrl-f"), {none, corvane, field}, "corvane::FindInThread"},
      {key("ctrl-f"), {none}, ""},
      {key("ctrl-="), {none}, "corvane::ZoomIn"},
      {key("ctrl-shift-="), {none}, "corvane::ZoomIn"},
      {ctrl_plus, {none}, "corvane::ZoomIn"},
      {ctrl_plus, {none, corvane, field}, "corvane::ZoomIn"},
      {key("ctrl--"), {none, corvane, field}, "corvane::ZoomOut"},
      {key("ctrl-0"), {none}, "corvane::ResetZoom"},
  };
  for (const Case& c : cases) {
    auto matches = ui::keymap(app_).match(c.typed, c.path);
    // Matches come best first, so the front one is the action that would run. No match becomes an
    // empty string, which is what the ctrl-f case at the bare root expects.
    std::string winner = matches.empty() ? "" : std::string(matches.front().action->name());
    EXPECT_EQ(winner, c.winner) << c.typed.to_string() << " in a path of " << c.path.size();
  }
}

TEST_F(Launched, ZoomKeysStepFromAWindowWithoutFocusAndSaveTheFactor) {
  launch();
  // A second window with nothing in it, as the Quick Ask window may be.
  ui::WindowOptions o;
  o.size = {200, 100};
  o.show = false;
  // The root element takes no focus, so the keys below have only the window itself to start from.
  ui::Window other(app_, o, [](ui::Window&, ui::App&) -> ui::AnyElement { return ui::div().size_full(); });
  app_.simulate_keystrokes(other, "ctrl-=");
  EXPECT_FLOAT_EQ(zoom::factor(), 1.1f);
  // Sends the keystroke in the form Qt would deliver it, along with its typed text, which the
  // parsed spellings don't cover.
  other.dispatch_keystroke(*ui::Keystroke::from_qt(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+"), "+");
  EXPECT_FLOAT_EQ(zoom::factor(), 1.2f);
  app_.simulate_keystrokes(other, "ctrl-shift-=");
  EXPECT_FLOAT_EQ(zoom::factor(), 1.3f);
  // Steps back in the other window: the factor went 1.0, 1.1, 1.2, 1.3 there and drops to 1.2
  // here, so both windows share one factor.
  app_.simulate_keystrokes(main_window(), "ctrl--");
  EXPECT_FLOAT_EQ(zoom::factor(), 1.2f);
  // 1.2f is not exact and widens to about 1.2000000477, so the expected number goes through the
  // program's own rounding for the file. The 1.0 below is exact and can be written as it is.
  EXPECT_EQ(env_.read_settings()["zoom"], json(zoom::saved_value(1.2f)));
  app_.simulate_keystrokes(main_window(), "ctrl-0");
  EXPECT_FLOAT_EQ(zoom::factor(), 1.0f);
  EXPECT_EQ(env_.read_settings()["zoom"], json(1.0));
}

TEST(Actions, AnyActionBuildsFromItsNameWithAnyValue) {
  ASSERT_TRUE(actions::register_actions(ui::action_registry()));
  const std::vector<std::string_view> names = {
      corvane::Quit::kName,         corvane::ZoomIn::kName,        corvane::ZoomOut::kName,
      corvane::ResetZoom::kName,    corvane::NewThread::kName,     corvane::ToggleSplit::kName,
      corvane::ToggleRailLabels::kName, corvane::FocusPeer::kName, corvane::FindInThread::kName,
      corvane::FindNext::kName,     corvane::FindPrevious::kName,  corvane::Escape::kName,
      corvane::Palette::kName,      corvane::ClosePalette::kName,  corvane::CopySelection::kName,
      corvane::Agent1::kName,       corvane::Agent2::kName,        corvane::Agent3::kName,
      corvane::Agent4::kName,       corvane::Agent5::kName,        corvane::Agent6::kName,
      corvane::Agent7::kName,       corvane::Agent8::kName,        corvane::Agent9::kName,
      corvane::GoHome::kName,       corvane::GoInbox::kName,       corvane::GoThreads::kName,
      corvane::GoMemory::kName,     corvane::GoRoutines::kName,    corvane::OpenSettings::kName,
      corvane::Stop::kName,         quick_ask::Dismiss::kName,     text_input::SelectWordLeft::kName,
      markdown::ScrollRight::kName,
  };
  // Counting through a set shows that the 34 names are all different, so no two actions share a
  // registry entry.
  ASSERT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 34u);
  // One value of each JSON kind: null, number, string, array, object and boolean.
  const json values[] = {json(), json(0), json("x"), json::array({1, 2}), json::object({{"agent", 3}}), json(true)};
  for (std::string_view name : names) {
    std::unique_ptr<ui::Action> plain;
    for (const json& v : values) {
      auto built = ui::action_registry().build(name, v);
      ASSERT_TRUE(built) << name << " " << v.dump();
      EXPECT_EQ((*built)->name(), name);
      // The action built from null is kept as the pattern, and those built from the other five
      // values must equal it: the value is accepted but changes nothing.
      if (!plain) plain = std::move(*built);
      else EXPECT_TRUE(**built == *plain) << name << " " << v.dump();
    }
  }
  auto quit = ui::action_registry().build("corvane::Quit", json::object({{"x", 1}}));
  EXPECT_TRUE((*quit)->is<corvane::Quit>());
  EXPECT_FALSE((*quit)->is<corvane::Stop>());
}

TEST_F(Launched, FiveMenusWithRolesAndKeysOnlyWhereBound) {
  launch();
  const auto menus = app_main::app_menus();
  ASSERT_EQ(menus.size(), 5u);
  // The counts take in the separators, which are skipped only in the loop further down.
  const std::pair<const char*, std::size_t> shape[] = {{"Corvane", 3}, {"File", 2}, {"Edit", 11}, {"View", 12}, {"Agent", 1}};
  for (std::size_t i = 0; i < menus.size(); ++i) {
    EXPECT_EQ(menus[i].name, shape[i].first);
    EXPECT_EQ(menus[i].items.size(), shape[i].second) << menus[i].name;
  }
  // These labels end in the single ellipsis character; the loop below also rejects three separate
  // dots in any label.
  const std::set<std::string> ellipsis = {"Settings\u2026", "Go to\u2026", "Find in Thread\u2026"};
  const std::map<std::string, ui::EditRole> roles = {
      {"Undo", ui::EditRole::Undo}, {"Redo", ui::EditRole::Redo},   {"Cut", ui::EditRole::Cut},
      {"Copy", ui::EditRole::Copy}, {"Paste", ui::EditRole::Paste}, {"Select All", ui::EditRole::SelectAll},
  };
  // Labels whose actions have no row in the key map. The check works both ways: binding a key to
  // one of these fails the test, and so does losing the key of any other item.
  const std::set<std::string> keyless = {"Settings\u2026", "Home", "Inbox", "Threads", "Memory", "Routines", "Stop"};
  // The counters show that the special labels were met at all; otherwise a renamed item would just
  // drop out of its check unnoticed.
  std::size_t seen_ellipsis = 0, seen_roles = 0;
  for (const ui::Menu& m : menus) {
    for (const ui::MenuItem& item : m.items) {
      if (item.is_separator()) continue;
      EXPECT_EQ(item.label.find("..."), std::string::npos) << item.label;
      if (ellipsis.count(item.label)) ++seen_ellipsis;
      auto role = roles.find(item.label);
      EXPECT_EQ(item.role, role == roles.end() ? std::nullopt : std::optional(role->second)) << item.label;
      if (role != roles.end()) ++seen_roles;
      const bool bound = !ui::keymap(app_).bindings_for(item.action->name()).empty();
      EXPECT_EQ(bound, !keyless.count(item.label)) << item.label;
    }
  }
  EXPECT_EQ(seen_ellipsis, 3u);
  EXPECT_EQ(seen_roles, 6u);

  // The main window's menu bar shows a key exactly where the key map has one.
  QMenuBar* bar = main_window().qt_window()->menuBar();
  ASSERT_EQ(bar->actions().size(), 5);
  std::map<std::string, std::string> shown;
  for (QAction* top : bar->actions()) {
    for (QAction* a : top->menu()->actions()) {
      if (a->isSeparator()) continue;
      // Qt keeps the label and the key in one text with a tab between them, so an item without a
      // key splits into a single part.
      const QStringList parts = a->text().split(QLatin1Char('\t'));
      shown[parts[0].toStdString()] = parts.size() > 1 ? parts[1].toStdString() : "";
    }
  }
  EXPECT_EQ(shown["Quit Corvane"], "Ctrl+Q");
  // ZoomIn has three bindings; the menu shows the first of them in key map order.
  EXPECT_EQ(shown["Zoom In"], "Ctrl+=");
  EXPECT_EQ(shown["Find Previous"], "Ctrl+Shift+G");
  EXPECT_EQ(shown["Copy"], "Ctrl+C");
  // at() throws for a label that isn't in the menus, where operator[] would add an empty entry and
  // let a missing item pass as keyless.
  for (const std::string& label : keyless) EXPECT_EQ(shown.at(label), "") << label;
}

TEST_F(Launched, ASavedZoomDrawsTheFirstFrameAtItInAWindowOfFixedSize) {
  // Written before launch(), since the point is that the very first frame already uses the saved
  // value.
  env_.write_settings(R"({"zoom": 1.5})");
  launch();
  ui::Window& w = main_window();
  // Opening the window draws nothing in this setup; the frame counter moves to 1 with the render
  // below.
  EXPECT_EQ(w.frame_number(), 0u);
  QImage first = w.render_image();
  EXPECT_EQ(w.frame_number(), 1u);
  EXPECT_FLOAT_EQ(zoom::factor(), 1.5f);
  // The rem is 16 at a factor of 1, and 16 times 1.5 is 24.
  EXPECT_FLOAT_EQ(w.rem_size(), 24.0f);
  // Zoom scales the content and not the window: the size stays 1100 by 760 rather than growing to
  // 1650 by 1140.
  EXPECT_EQ(w.options().size, (ui::Size{1100, 760}));
  EXPECT_EQ(w.options().min_size, (ui::Size{580, 480}));
  EXPECT_EQ(w.options().title, "Corvane");
  EXPECT_EQ(w.bounds().size, (ui::Size{1100, 760}));
  EXPECT_FALSE(first.isNull());
}

TEST_F(Launched, TheBackgroundAndTheMenusFollowTheThemeVariable) {
  for (const char* name : {"dark", "light"}) {
    ::setenv("CORVANE_THEME", name, 1);
    // The variable is set before each launch and each theme gets its own app, so nothing carries
    // over from the dark run to the light one.
    ui::TestApp app;
    app_main::launch(app, fake_platform());
    app.run_until_parked();
    ui::Window* w = app->global<app_main::MainWindow>().window.window.get(app);
    ASSERT_NE(w, nullptr);
    QImage image = w->render_image();
    const Theme expected = std::string(name) == "dark" ? Theme::dark() : Theme::light();
    const ui::Rgba bg = expected.background;
    // The middle of the window is taken as a spot where only the background shows.
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    // Channels run from 0 to 1 and are rounded, not cut off, to 8 bits: 0.5 times 255 is 127.5,
    // which gives 128.
    EXPECT_EQ(c.red(), static_cast<int>(std::lround(bg.r * 255))) << name;
    EXPECT_EQ(c.green(), static_cast<int>(std::lround(bg.g * 255))) << name;
    EXPECT_EQ(c.blue(), static_cast<int>(std::lround(bg.b * 255))) << name;
    // The menus are windows of their own: each must carry the palette, not only the bar.
    const ui::Rgba surface = expected.surface;
    const QColor want = QColor::fromRgbF(surface.r, surface.g, surface.b);
    QMenuBar* bar = w->qt_window()->menuBar();
    EXPECT_EQ(bar->palette().color(QPalette::Window), want) << name;
    const QList<QMenu*> menus = bar->findChildren<QMenu*>();
    EXPECT_GE(menus.size(), 5) << name;  // the five and the bar's own overflow menu
    for (QMenu* menu : menus) {
      EXPECT_EQ(menu->palette().color(QPalette::Window), want) << name;
      EXPECT_EQ(menu->palette().color(QPalette::WindowText), QColor::fromRgbF(expected.text.r, expected.text.g, expected.text.b)) << name;
    }
  }
}

TEST_F(Launched, TheNoticeBannerDismisses) {
  launch();
  // Dereferenced without a check, so the launch above must have opened the window and left the
  // desktop alive.
  auto desktop = *app_->global<app_main::MainWindow>().window.desktop.upgrade();
  app_->update(desktop, [](Desktop& d, Desktop::Cx& cx) { d.set_notice("Your computer couldn\u2019t save this change.", cx); });
  ui::Window& w = main_window();
  // Bounds come from a drawn frame, so a draw is needed after the notice is set and again after it
  // is dismissed.
  app_.draw(w);
  auto banner = app_.bounds_of(w, "notice");
  auto root = app_.bounds_of(w, "desktop-root");
  ASSERT_TRUE(banner && root);
  // The desktop starts at or below the banner's lower edge: the banner pushes the content down
  // instead of covering it.
  EXPECT_GE(root->origin.y, banner->origin.y + banner->size.height);
  ASSERT_TRUE(app_.click(w, "dismiss-notice"));
  // The click clears the notice in the desktop's state at once; the layout follows with the next
  // draw, when the root is back at 0.
  EXPECT_EQ(app_->read(desktop).notice(), std::nullopt);
  app_.draw(w);
  EXPECT_FALSE(app_.bounds_of(w, "notice"));
  EXPECT_EQ(app_.bounds_of(w, "desktop-root")->origin.y, 0);
}

// Without a display to reach there is no window: the program says why before Qt would abort.
TEST(DisplayProblem, OnlyAReachableXDisplayOrAnotherPlatformPasses) {
  // The optional keeps a variable that was unset apart from one set to an empty string, so each
  // can be put back as it was.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  Saved saved[] = {{"QT_QPA_PLATFORM", {}}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
  for (Saved& s : saved) {
    // Copied into a string, because the pointer from getenv may not survive the setenv calls
    // below.
    if (const char* v = std::getenv(s.name)) s.value = v;
  }
  struct Case {
    const char* platform;
    const char* display;
    const char* wayland;
    std::optional<std::string> problem;
  };
  // An empty DISPLAY counts as unset. Naming xcb demands an X display even when a Wayland one is
  // offered, while with no platform named the Wayland display is enough. The loopback case relies
  // on nothing listening for display 59, which by X convention is TCP port 6059.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "no display (DISPLAY is not set)"},
      {"xcb", "", nullptr, "no display (DISPLAY is not set)"},
      {"xcb", nullptr, "wayland-0", "no display (DISPLAY is not set)"},
      {nullptr, "127.0.0.1:59", nullptr, "can't connect to the display 127.0.0.1:59"},
      {"offscreen", nullptr, nullptr, std::nullopt},
      {nullptr, nullptr, "wayland-0", std::nullopt},
  };
  for (const Case& c : cases) {
    // A null value removes the variable, which is not the same as setting it to an empty string.
    auto put = [](const char* name, const char* value) {
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    };
    put("QT_QPA_PLATFORM", c.platform);
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    // EXPECT rather than ASSERT: a failed case must not leave the test before the variables are
    // restored below.
    EXPECT_EQ(app_main::display_problem(), c.problem) << (c.platform ? c.platform : "-") << " "
                                                       << (c.display ? c.display : "-");
  }
  for (const Saved& s : saved) {
    if (s.value) ::setenv(s.name, s.value->c_str(), 1);
    else ::unsetenv(s.name);
  }
}

// Leaving the event loop never waits for a service call that hangs: the app that started it is let
// go with the call still held by the stand-in (which would hold it for minutes).
TEST(Shutdown, ReturnsWhileACallItStartedIsStillHeld) {
  Environment env;
  test_support::qt_app();
  service::Service svc;
  svc.inject("/xrpc/ai.corvane.session.get", service::Fault::wait(std::chrono::minutes(10)));
  ui::App::Options options;
  options.qt_event_loop = false;
  auto app = std::make_unique<ui::App>(std::move(options));
  app_main::launch(*app, fake_platform());
  api::Client client(service::login_for(svc));
  // The lambda holds its own copy of the client, so the hanging call doesn't depend on this
  // function's variables.
  app->background().spawn([client] { return api::get_session(client); }).detach();
  while (svc.log().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(app_main::shutdown(std::move(app)));
  // With nothing running, the app is destroyed as usual.
  ui::App::Options idle;
  idle.qt_event_loop = false;
  // The counterpart: an app that never launched anything has no work to leave behind, so shutdown
  // returns false.
  EXPECT_FALSE(app_main::shutdown(std::make_unique<ui::App>(std::move(idle))));
}

}  // namespace

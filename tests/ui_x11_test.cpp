// The ui layer in real windows on an X server of the test's own (Xvfb), driven by real X input
// (xdotool): key translation and typed text, focus and Tab, mouse clicks and click counts, hover and
// the pointer's shape, the clipboard as another program reads it, the window manager's requests
// (resize, close), the size hints, and crisp 1 px borders at scale factors 1 and 2.
//
// Set CORVANE_X11_SHOTS to a folder to keep a screenshot of the whole screen for each state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QMainWindow>
#include <atomic>
#include <cstdio>
#include <map>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controls.h"
#include "fonts.h"
#include "input.h"
#include "markdown.h"
#include "markdown/parse.h"
#include "support/x11_display.h"
#include "theme.h"
#include "tooltip.h"
#include "ui/clipboard.h"
#include "ui/dispatch.h"
#include "ui/div.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using namespace std::chrono_literals;
using ui::Point;

// ---- the session: one X server, one Qt application and one App for the whole program ----------

// A child run (the scale factor test) uses its parent's display, named here.
constexpr const char* kChildDisplay = "CORVANE_X11_CHILD_DISPLAY";

struct Session {
  std::unique_ptr<x11_test::Display> display;  // none in a child run
  std::string display_name;
  std::unique_ptr<QApplication> qt;
  std::unique_ptr<ui::App> app;
};

Session* session = nullptr;
std::string session_error;

Session* start_session() {
  if (session || !session_error.empty()) return session;
  auto s = std::make_unique<Session>();
  if (const char* child = std::getenv(kChildDisplay)) {
    s->display_name = child;
  } else {
    if (!platform_test::have_program("Xvfb") || !platform_test::have_program("xdotool")) {
      session_error = "no Xvfb or xdotool";
      return nullptr;
    }
    s->display = std::make_unique<x11_test::Display>();
    if (!s->display->ok()) {
      session_error = "Xvfb did not start";
      return nullptr;
    }
    s->display_name = s->display->name();
    // A keyboard layout with the non-ASCII characters the tests type (ö ✓ 日 本 ß) and a dead key
    // (acute), as a European keyboard has.
    if (!s->display->add_keysyms({0xf6, 0x1002713, 0x10065e5, 0x100672c, 0xdf, 0xfe51})) {
      session_error = "no free key codes";
      return nullptr;
    }
  }
  ::setenv("DISPLAY", s->display_name.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_IM_MODULE");  // no input method runs here: Qt's own key composition
  static int argc = 1;
  static char name[] = "ui_x11_test";
  static char* argv[] = {name, nullptr};
  s->qt = std::make_unique<QApplication>(argc, argv);
  fonts::load_fonts();
  zoom::set_factor(1.0f);
  s->app = std::make_unique<ui::App>();
  s->app->set_global(Theme::dark());
  input::bind_text_input_keys(*s->app);
  ui::bind_keys(*s->app, markdown::key_bindings());
  session = s.release();
  return session;
}

class SessionEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!session) return;
    session->app.reset();
    session->qt.reset();
    session->display.reset();
    delete session;
    session = nullptr;
  }
};
[[maybe_unused]] auto* const kSessionEnd = ::testing::AddGlobalTestEnvironment(new SessionEnd);

// Runs Qt's event loop until `done` holds or `timeout` has passed; whether it holds.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
  return platform_test::process_events_until(done, timeout);
}

// Lets the events already sent arrive and be handled, and the frames they ask for be drawn.
void settle(std::chrono::milliseconds for_ = 120ms) {
  wait_until([] { return false; }, for_);
}

// The whole screen as the X server holds it.
QImage screen_image() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage shot(const std::string& name) {
  QImage image = screen_image();
  if (const char* dir = std::getenv("CORVANE_X11_SHOTS")) {
    std::filesystem::create_directories(dir);
    image.save(QString::fromStdString((std::filesystem::path(dir) / (name + ".png")).string()));
  }
  return image;
}

// ---- the window under test ---------------------------------------------------------------------

constexpr const char* kTitle = "Corvane — real window";
constexpr const char* kCode = "let answer = 42;\nprint(answer)";

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kChildDisplay)) GTEST_SKIP() << "a child run";
    s_ = start_session();
    if (!s_) GTEST_SKIP() << session_error;
    ui::App& app = *s_->app;
    multi_ = TextInput::create(app, "Message");
    single_ = TextInput::create(app, "Ask");
    app.update(single_, [](TextInput& t, auto&) { t.set_single_line(true); });
    // The owner puts both fields in the Tab order.
    for (auto* field : {&multi_, &single_}) app.read(*field).focus_handle().tab_stop(true);
    for (auto* field : {&multi_, &single_}) {
      const bool is_single = field == &single_;
      subs_.push_back(app.subscribe<InputChanged>(*field, [this, is_single](auto&, const InputChanged&, ui::App&) {
        ++(is_single ? single_changed_ : multi_changed_);
      }));
      subs_.push_back(app.subscribe<InputSubmitted>(*field, [this, is_single](auto&, const InputSubmitted&, ui::App&) {
        ++(is_single ? single_submitted_ : multi_submitted_);
      }));
    }
    blocks_ = std::make_shared<const markdown::Blocks>(markdown::parse(std::string("```\n") + kCode + "\n```\n"));
    states_ = std::make_shared<markdown::BlockStates>();

    ui::WindowOptions o;
    o.size = {1100, 760};
    o.min_size = ui::Size{600, 420};
    o.title = kTitle;
    auto& windows = app.extension<ui::Windows>();
    handle_ = windows.open_element(o, [this](ui::Window& w, ui::App& a) { return render(w, a); });
    window_ = windows.get(handle_);
    window_->on_close([this] { ++closed_; });
    ASSERT_TRUE(wait_until([this] { return window_->frame_number() > 0 && host()->isVisible(); }))
        << "the window never showed";
    xid_ = static_cast<std::uint32_t>(host()->winId());
    settle();
  }

  void TearDown() override {
    subs_.clear();
    if (s_ && window()) window()->close();
    if (s_) settle(50ms);
  }

  ui::AnyElement render(ui::Window&, ui::App& app) {
    const Theme& theme = app.global<Theme>();
    markdown::MarkdownContext cx;
    cx.copied = copied_;
    cx.block_states = states_;
    cx.on_copy = std::make_shared<const markdown::CopyFn>([this](const std::string& id, const std::string& text,
                                                                 ui::App& a) {
      ui::clipboard(a).write_text(text);
      copied_ = id;
    });
    return ui::div()
        .id("page")
        .size_full()
        .flex()
        .flex_col()
        .gap(12)
        .p(20)
        .bg(theme.background)
        .text_color(theme.text)
        .line_height(20)
        .child(ui::div().id("multi").w_full().child(ui::ViewElement(ui::AnyView(multi_))))
        .child(ui::div().id("single").w_full().child(ui::ViewElement(ui::AnyView(single_))))
        .child(ui::div().flex().flex_row().gap(8).child(
            controls::pill_button(controls::ButtonKind::Primary, "send", "Send", false, theme)
                .on_click([this](const ui::ClickEvent&, ui::Window&, ui::App&) { ++sent_; })
                .tooltip(ComposerTip::builder("Send it"))))
        .child(ui::div()
                   .id("scroller")
                   .w(200)
                   .h(60)
                   .overflow_y_scroll()
                   .track_scroll(scroll_)
                   .child(ui::div().w(200).h(300).bg(theme.surface)))
        .child(ui::div().id("code").w(600).child(markdown::render_blocks(blocks_, theme, "m", cx)))
        .child(ui::div().id("fill").flex_grow().w_full().border_1().border_color(theme.border));
  }

  // Where the window's content starts on the screen.
  QPoint xid_origin() { return host()->geometry().topLeft(); }
  ui::Window* window() { return s_->app->extension<ui::Windows>().get(handle_); }
  QMainWindow* host() { return window_->qt_window(); }
  const TextInput& field(const ui::Entity<TextInput>& e) { return s_->app->read(e); }
  std::string text(const ui::Entity<TextInput>& e) { return field(e).text(); }
  bool focused(const ui::Entity<TextInput>& e) { return window_->is_focused(field(e).focus_handle()); }

  // Runs xdotool while this program keeps handling events, as a user's input meets a running UI.
  void xdo(const std::vector<std::string>& args) {
    std::atomic<int> status = -2;
    std::thread runner([&] { status = s_->display->xdotool(args); });
    const bool done = wait_until([&] { return status.load() != -2; }, 10s);
    runner.join();
    ASSERT_TRUE(done) << args.front() << " hangs";
    ASSERT_EQ(status.load(), 0) << args.front();
  }
  // Key presses in xdotool's notation, separated by spaces ("ctrl+a shift+Left").
  void key(const std::string& keys) {
    std::vector<std::string> args{"key", "--delay", "15"};
    for (std::size_t at = 0; at < keys.size();) {
      auto end = std::min(keys.find(' ', at), keys.size());
      args.push_back(keys.substr(at, end - at));
      at = end + 1;
    }
    xdo(args);
  }
  void type(const std::string& text) { xdo({"type", "--delay", "15", text}); }
  void move_to(Point p) {
    xdo({"mousemove", "--window", std::to_string(xid_), std::to_string(static_cast<int>(p.x)),
         std::to_string(static_cast<int>(p.y))});
  }
  void click(Point p, int repeat = 1) {
    move_to(p);
    xdo({"click", "--repeat", std::to_string(repeat), "--delay", "40", "1"});
  }
  Point centre_of(const char* id) {
    auto b = window_->bounds_of(id);
    if (!b) {
      ADD_FAILURE() << "no element " << id;
      return {};
    }
    return b->center();
  }
  // A point on the field's first line over the byte at `offset`.
  Point over(const ui::Entity<TextInput>& e, std::size_t offset) {
    const TextInput& t = field(e);
    ui::Bounds b = *t.last_bounds();
    const Point start{b.origin.x + 2, b.origin.y + b.size.height / 2};
    for (ui::Pixels x = b.origin.x; x < b.right(); x += 1) {
      if (t.index_for_mouse_position({x, start.y}) > offset) return {x - 2, start.y};
    }
    ADD_FAILURE() << "no point over offset " << offset;
    return start;
  }

  Session* s_ = nullptr;
  ui::Entity<TextInput> multi_, single_;
  std::vector<ui::Subscription> subs_;
  int multi_changed_ = 0, single_changed_ = 0, multi_submitted_ = 0, single_submitted_ = 0;
  int sent_ = 0, closed_ = 0;
  markdown::SharedBlocks blocks_;
  std::shared_ptr<markdown::BlockStates> states_;
  std::optional<std::string> copied_;
  ui::ScrollHandle scroll_;
  ui::WindowHandle handle_;
  ui::Window* window_ = nullptr;
  std::uint32_t xid_ = 0;
};

TEST_F(RealWindow, OpensWithItsSizeTitleAndMinimumSize) {
  shot("01-opened");
  EXPECT_TRUE(window_->is_active()) << "a new window takes the keyboard";
  EXPECT_EQ(window_->viewport_size(), (ui::Size{1100, 760}));
  std::string out;
  ASSERT_EQ(s_->display->xdotool({"getwindowgeometry", std::to_string(xid_)}, &out), 0);
  EXPECT_NE(out.find("Geometry: 1100x760"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(s_->display->xdotool({"getwindowname", std::to_string(xid_)}, &out), 0);
  EXPECT_EQ(out, std::string(kTitle) + "\n");
  EXPECT_EQ(s_->display->min_size_hint(xid_), (std::pair{600, 420}));
}

// Frames come when something changed, one for a change, and none while nothing does.
TEST_F(RealWindow, FramesAreDrawnOnlyForChanges) {
  click(centre_of("multi"));
  ASSERT_TRUE(wait_until([&] { return focused(multi_); }));
  settle(200ms);
  const std::uint64_t idle = window_->frame_number();
  settle(400ms);
  EXPECT_EQ(window_->frame_number(), idle) << "an idle window keeps drawing";
  type("a");
  ASSERT_TRUE(wait_until([&] { return text(multi_) == "a"; }));
  settle(200ms);
  EXPECT_LE(window_->frame_number() - idle, 2u) << "one typed character, several frames";
}

TEST_F(RealWindow, TheLayoutFollowsAResizeByTheWindowSystem) {
  auto fill = window_->bounds_of("fill");
  ASSERT_TRUE(fill);
  EXPECT_FLOAT_EQ(fill->right(), 1100 - 20);
  EXPECT_FLOAT_EQ(fill->bottom(), 760 - 20);
  xdo({"windowsize", std::to_string(xid_), "800", "600"});
  ASSERT_TRUE(wait_until([&] {
    auto b = window_->bounds_of("fill");
    return b && b->right() == 800 - 20 && b->bottom() == 600 - 20 && !window_->is_dirty();
  })) << "fill ends at " << window_->bounds_of("fill")->right() << "×" << window_->bounds_of("fill")->bottom();
  EXPECT_EQ(window_->viewport_size(), (ui::Size{800, 600}));
  settle();
  QImage image = shot("02-resized");
  // The border of the filler is drawn at the new size: its bottom right corner is lit, and nothing
  // of the old frame is left beyond it.
  const QColor border = image.pixelColor(xid_origin().x() + 800 - 21, xid_origin().y() + 600 - 21);
  EXPECT_GT(border.lightness(), 40) << "no border at the new size";
}

TEST_F(RealWindow, KeysAndTypedTextReachTheFocusedField) {
  click(centre_of("multi"));
  ASSERT_TRUE(wait_until([&] { return focused(multi_); })) << "a click focuses the field";

  // ASCII, Latin with diacritics, a symbol and CJK, each from a key of its own.
  const std::string typed = "Hello wörld! ✓ 日本 ß";
  type(typed);
  EXPECT_TRUE(wait_until([&] { return text(multi_) == typed; })) << text(multi_);
  shot("03-typed");

  key("BackSpace");
  EXPECT_TRUE(wait_until([&] { return text(multi_) == "Hello wörld! ✓ 日本 "; })) << text(multi_);

  // shift-arrows select backwards from the end; typing replaces the selection.
  key("shift+Left shift+Left shift+Left");
  EXPECT_TRUE(wait_until([&] { return field(multi_).selection_start() == std::string("Hello wörld! ✓ ").size(); }));
  EXPECT_TRUE(field(multi_).selection_reversed());
  type("X");
  EXPECT_TRUE(wait_until([&] { return text(multi_) == "Hello wörld! ✓ X"; })) << text(multi_);

  // ctrl-a selects everything; ctrl-z takes back the last edits.
  key("ctrl+a");
  EXPECT_TRUE(wait_until([&] { return field(multi_).selection_end() - field(multi_).selection_start() == text(multi_).size(); }));
  type("y");
  EXPECT_TRUE(wait_until([&] { return text(multi_) == "y"; })) << text(multi_);
  key("ctrl+z");
  EXPECT_TRUE(wait_until([&] { return text(multi_) == "Hello wörld! ✓ X"; })) << text(multi_);

  // shift-Enter breaks the line of the multi-line field.
  key("End shift+Return");
  type("z");
  EXPECT_TRUE(wait_until([&] { return text(multi_) == "Hello wörld! ✓ X\nz"; })) << text(multi_);

  // Tab and shift-Tab move between the fields and never type.
  key("Tab");
  ASSERT_TRUE(wait_until([&] { return focused(single_); })) << "Tab reaches the single-line field";
  type("ask");
  EXPECT_TRUE(wait_until([&] { return text(single_) == "ask"; })) << text(single_);
  key("shift+Tab");
  ASSERT_TRUE(wait_until([&] { return focused(multi_); })) << "shift-Tab goes back";
  key("Tab");
  ASSERT_TRUE(wait_until([&] { return focused(single_); }));

  // Enter submits the single-line field, once, and types nothing.
  const int before = single_submitted_;
  key("Return");
  EXPECT_TRUE(wait_until([&] { return single_submitted_ == before + 1; }));
  settle();
  EXPECT_EQ(single_submitted_, before + 1);
  EXPECT_EQ(multi_submitted_, 0);
  EXPECT_EQ(text(single_), "ask");
  EXPECT_EQ(text(multi_), "Hello wörld! ✓ X\nz");
  shot("04-fields");
}

// Without an input method Qt composes dead keys itself and hands the result over as input-method text.
TEST_F(RealWindow, DeadKeysComposeWithoutAnInputMethod) {
  click(centre_of("multi"));
  ASSERT_TRUE(wait_until([&] { return focused(multi_); }));
  // Each step waits for the one before: Qt hands the composed character over at once while the
  // keys typed just ahead of it may still be queued, so a UI thread that lags behind fast typing
  // could see "é" before "caf" (not fixed here: the queue is Qt's own).
  type("caf");
  ASSERT_TRUE(wait_until([&] { return text(multi_) == "caf"; })) << text(multi_);
  key("dead_acute e");
  ASSERT_TRUE(wait_until([&] { return text(multi_) == "café"; })) << text(multi_);
  type("!");
  EXPECT_TRUE(wait_until([&] { return text(multi_) == "café!"; })) << text(multi_);
  EXPECT_EQ(field(multi_).marked_range(), std::nullopt);
}

TEST_F(RealWindow, ATooltipShowsWithoutTakingTheKeyboard) {
  click(centre_of("single"));
  ASSERT_TRUE(wait_until([&] { return focused(single_); }));
  move_to(centre_of("send"));
  ASSERT_TRUE(wait_until([&] {
    ui::Window* tip = window_->tooltip_window();
    return tip && tip->qt_window()->isVisible() && tip->frame_number() > 0;
  })) << "no tooltip after resting on the button";
  settle();
  const QImage screen = shot("12-tooltip");
  // No compositing manager runs here: the tip is opaque and square, its corners in its border
  // colour rather than black.
  ui::Window* tip = window_->tooltip_window();
  ASSERT_NE(tip, nullptr);
  EXPECT_FALSE(tip->translucent());
  const QRect g = tip->qt_window()->geometry();
  const QColor border(static_cast<QRgb>(Theme::dark().border.to_u32() >> 8));
  for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
    EXPECT_EQ(screen.pixelColor(corner).name().toStdString(), border.name().toStdString()) << corner.x() << "," << corner.y();
  }
  EXPECT_TRUE(window_->is_active()) << "the tooltip took activation";
  type("still here");
  EXPECT_TRUE(wait_until([&] { return text(single_) == "still here"; })) << text(single_);
  move_to({20, 740});
  EXPECT_TRUE(wait_until([&] { return window_->tooltip_window() == nullptr; })) << "the tooltip stays after leaving";
}

TEST_F(RealWindow, ClicksPlaceTheCaretAndSelectWordsLinesAndDrags) {
  s_->app->update(multi_, [](TextInput& t, TextInput::Cx& cx) { t.set_text("alpha beta gamma", cx); });
  settle();
  struct Row {
    const char* name;
    int clicks;
    std::size_t at;
    std::size_t start, end;
  };
  const Row rows[] = {
      {"click", 1, 7, 7, 7},
      {"double click: the word", 2, 7, 6, 10},
      {"triple click: the line", 3, 7, 0, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settle(600ms);  // past the double-click time of the clicks before
    const Point p = over(multi_, row.at);
    click(p, row.clicks);
    EXPECT_TRUE(wait_until([&] {
      return field(multi_).selection_start() == row.start && field(multi_).selection_end() == row.end;
    })) << field(multi_).selection_start() << ".." << field(multi_).selection_end();
    shot(std::string("05-clicks-") + std::to_string(row.clicks));
  }

  // A drag from inside "alpha" to inside "gamma" selects what lies between.
  settle(600ms);
  move_to(over(multi_, 2));
  xdo({"mousedown", "1"});
  move_to(over(multi_, 8));
  move_to(over(multi_, 13));
  xdo({"mouseup", "1"});
  EXPECT_TRUE(wait_until([&] {
    return field(multi_).selection_start() == 2 && field(multi_).selection_end() == 13 && !field(multi_).is_selecting();
  })) << field(multi_).selection_start() << ".." << field(multi_).selection_end();
  shot("06-drag");

  // A drag released outside the window ends there: the window still hears the release.
  settle(600ms);
  move_to(over(multi_, 6));
  xdo({"mousedown", "1"});
  move_to(over(multi_, 8));
  ASSERT_TRUE(wait_until([&] { return field(multi_).is_selecting() && field(multi_).selection_end() == 8; }));
  xdo({"mousemove", "--", std::to_string(xid_origin().x() + 1300), std::to_string(xid_origin().y() + 10)});
  xdo({"mouseup", "1"});
  EXPECT_TRUE(wait_until([&] { return !field(multi_).is_selecting(); })) << "the drag goes on after the release";
  EXPECT_EQ(field(multi_).selection_start(), 6u);
}

// Wheel notches scroll a scroll area, down and back up, and stop at its ends.
TEST_F(RealWindow, TheWheelScrollsAScrollArea) {
  move_to(centre_of("scroller"));
  xdo({"click", "5"});
  EXPECT_TRUE(wait_until([&] { return scroll_.offset().y > 0; })) << "the wheel did not scroll";
  xdo({"click", "--repeat", "20", "--delay", "5", "5"});
  EXPECT_TRUE(wait_until([&] { return scroll_.offset().y == scroll_.max_offset().height; })) << scroll_.offset().y;
  EXPECT_FLOAT_EQ(scroll_.max_offset().height, 240);
  xdo({"click", "--repeat", "20", "--delay", "5", "4"});
  EXPECT_TRUE(wait_until([&] { return scroll_.offset().y == 0; })) << scroll_.offset().y;
}

TEST_F(RealWindow, APillButtonShowsHoverAndThePointingHand) {
  QWidget* canvas = host()->centralWidget();
  const Point button = centre_of("send");
  const auto b = *window_->bounds_of("send");
  move_to({button.x, b.bottom() + 40});
  settle();
  // A point of the pill's face away from its label.
  const QPoint face = xid_origin() + QPoint(static_cast<int>(b.origin.x + 6), static_cast<int>(button.y));
  const QColor plain = shot("07-before-hover").pixelColor(face);
  EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);

  move_to(button);
  EXPECT_TRUE(wait_until([&] { return canvas->cursor().shape() == Qt::PointingHandCursor; }));
  settle();
  const QColor hovered = shot("08-hover").pixelColor(face);
  EXPECT_NE(plain.name(), hovered.name()) << "the hover style shows";

  click(button);
  EXPECT_TRUE(wait_until([&] { return sent_ == 1; }));
  move_to({button.x, b.bottom() + 40});
  EXPECT_TRUE(wait_until([&] { return canvas->cursor().shape() == Qt::ArrowCursor; }));
  settle();
  EXPECT_EQ(shot("09-after-hover").pixelColor(face).name(), plain.name()) << "hover ends when the pointer leaves";

  // Straight from the button out of the window: the window hears the pointer leave.
  move_to(button);
  EXPECT_TRUE(wait_until([&] { return canvas->cursor().shape() == Qt::PointingHandCursor; }));
  xdo({"mousemove", "--", std::to_string(xid_origin().x() - 100), std::to_string(xid_origin().y() + 60)});
  settle(200ms);
  EXPECT_EQ(shot("09-left-window").pixelColor(face).name(), plain.name()) << "hover stays after leaving the window";
}

TEST_F(RealWindow, TheCopyButtonPutsTheCodeOnTheClipboardForOtherPrograms) {
  if (!platform_test::have_program("xclip")) GTEST_SKIP() << "no xclip";
  click(centre_of("copy:m.0"));
  ASSERT_TRUE(wait_until([&] { return copied_ == "m.0"; }));
  settle();
  shot("10-copied");
  // Another client asks this one for the selection: the event loop must keep running meanwhile.
  std::string out;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    s_->display->run({"xclip", "-o", "-selection", "clipboard"}, &out);
    done = true;
  });
  EXPECT_TRUE(wait_until([&] { return done.load(); }, 5s));
  reader.join();
  EXPECT_EQ(out, std::string(kCode) + "\n") << "the fence's contents exactly";
}

TEST_F(RealWindow, TheWindowManagersCloseRequestClosesIt) {
  ASSERT_TRUE(s_->display->request_close(xid_));
  EXPECT_TRUE(wait_until([&] { return window() == nullptr; })) << "the window is still open";
  EXPECT_EQ(closed_, 1);
  std::string out;
  settle();
  s_->display->xdotool({"search", "--name", "real window"}, &out);
  EXPECT_EQ(out, "") << "the X window is gone";
}

// ---- scale factors: a child run per factor, on this display --------------------------------------

// In a child run of ScaleFactor.OnePixelBordersStayCrispAtOneAndTwo (CTest never runs it alone): a
// 1 px border box on a black page, and where its border lands on the screen.
TEST(ScaleChild, DrawsABorderBox) {
  if (!std::getenv(kChildDisplay)) GTEST_SKIP() << "only in a child run";
  Session* s = start_session();
  ASSERT_TRUE(s) << session_error;
  ui::WindowOptions o;
  o.size = {300, 200};
  o.origin = ui::Point{40, 40};
  auto& windows = s->app->extension<ui::Windows>();
  int clicks = 0;
  auto h = windows.open_element(o, [&clicks](ui::Window&, ui::App&) -> ui::AnyElement {
    return ui::div().size_full().bg(ui::Rgba::rgb(0x000000)).child(
        ui::div().id("box").absolute().left(50).top(30).w(100).h(60).border_1().border_color(ui::Rgba::rgb(0xffffff))
            .on_click([&clicks](const ui::ClickEvent&, ui::Window&, ui::App&) { ++clicks; }));
  });
  ui::Window* w = windows.get(h);
  ASSERT_TRUE(wait_until([&] { return w->frame_number() > 0 && w->qt_window()->isVisible(); }));
  settle(300ms);
  const float scale = w->scale_factor();
  QImage image = shot("11-scale-" + std::to_string(static_cast<int>(scale)));
  // In device pixels: the window's content starts at its origin times the scale.
  const QPoint origin = w->qt_window()->geometry().topLeft() * scale;
  const int left = origin.x() + static_cast<int>(50 * scale), top = origin.y() + static_cast<int>(30 * scale);
  const int mid_y = top + static_cast<int>(30 * scale);
  // Across the left border at mid height: black, then `scale` fully white device pixels, then black.
  std::string row;
  for (int x = left - 2; x < left + static_cast<int>(scale) + 2; ++x)
    row += image.pixelColor(x, mid_y).name().toStdString() + " ";
  std::string expected = "#000000 #000000 ";
  for (int i = 0; i < static_cast<int>(scale); ++i) expected += "#ffffff ";
  expected += "#000000 #000000 ";
  EXPECT_EQ(row, expected) << "scale " << scale;
  std::string col;
  const int mid_x = left + static_cast<int>(50 * scale);
  for (int y = top - 2; y < top + static_cast<int>(scale) + 2; ++y)
    col += image.pixelColor(mid_x, y).name().toStdString() + " ";
  EXPECT_EQ(col, expected) << "scale " << scale;

  // The pointer in device pixels meets the layout in logical ones: a click just inside the box's
  // right edge takes, one just outside does not.
  auto click_at = [&](int x, int y) {
    const std::map<std::string, std::string> env{{"DISPLAY", s->display_name}};
    ASSERT_EQ(platform_test::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, env), 0);
    ASSERT_EQ(platform_test::run({"xdotool", "click", "1"}, env), 0);
  };
  const int right = left + static_cast<int>(100 * scale);
  click_at(right + static_cast<int>(3 * scale), mid_y);
  settle(300ms);
  EXPECT_EQ(clicks, 0) << "a click beside the box took";
  click_at(right - static_cast<int>(3 * scale), mid_y);
  EXPECT_TRUE(wait_until([&] { return clicks == 1; })) << "a click inside the box did not take";
  std::printf("scale %g\n", scale);
}

TEST(ScaleFactor, OnePixelBordersStayCrispAtOneAndTwo) {
  if (std::getenv(kChildDisplay)) GTEST_SKIP() << "a child run";
  Session* s = start_session();
  if (!s) GTEST_SKIP() << session_error;
  for (const char* factor : {"1", "2"}) {
    SCOPED_TRACE(factor);
    std::string out;
    std::vector<std::string> argv{"/proc/self/exe", "--gtest_filter=ScaleChild.*"};
    std::map<std::string, std::string> env{{kChildDisplay, s->display_name}, {"QT_SCALE_FACTOR", factor}};
    const int status = platform_test::run(argv, env, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(std::string("scale ") + factor + "\n"), std::string::npos) << out;
  }
}

}  // namespace

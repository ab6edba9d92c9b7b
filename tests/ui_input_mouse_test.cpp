// The mouse on top of hit testing: click counts from the platform's settings, outside listeners and
// the opener rule, keyboard clicks, the held button during a move, drops and activation.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QUrl>

#include "support/ui_input_fixture.h"
#include "ui/anchored.h"

namespace {

using namespace ui;
using ui_test::WindowTest;

// Each test opens a window from a view lambda over the test's own locals, drives it with clicks,
// moves or raw Qt events, and compares what the handlers recorded with the expected list. The
// lambda builds the element tree anew for a draw, so a flag such as `open_menu` changes what is on
// screen only once a refresh or redraw follows it. Some tests go through the fixture's helpers,
// while others send events to the Qt widget or window to cover the translation from Qt types as
// well.
class Mouse : public WindowTest {};

TEST_F(Mouse, ClickCountsFollowThePlatformsInterval) {
  // This setting belongs to the whole application, not to the window. The waits below sit on
  // either side of it: 299 ms continues a run of clicks, 301 ms starts a new one.
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(300);
  // Read from the platform, not fixed, so that the steps land exactly on the limit and one pixel
  // past it wherever the test runs.
  const Pixels distance = static_cast<Pixels>(QGuiApplication::styleHints()->mouseDoubleClickDistance());
  std::vector<int> counts;
  Window& w = open([&] {
    return div().size_full().on_mouse_down(MouseButton::Left, [&](const MouseDownEvent& e, Window&, App&) {
      counts.push_back(e.click_count);
    });
  });
  // The wait passes before the click, so each row is timed from the row above. Row four lies
  // `distance` back from row three and still counts, and only the last row moves further than
  // that.
  struct Step {
    int wait_ms;
    Point at;
    int count;
  } steps[] = {
      {1000, {50, 50}, 1},
      {299, {50, 50}, 2},
      {100, {50 + distance, 50}, 3},  // at the distance still counts
      {100, {50, 50}, 4},            // and on, for the views that treat 3+ alike
      {301, {50, 50}, 1},            // too late
      {10, {50 + distance + 1, 50}, 1},  // too far
  };
  for (const Step& s : steps) {
    app_.advance_clock(std::chrono::milliseconds(s.wait_ms));
    app_.click_at(w, s.at);
  }
  std::vector<int> want;
  for (const Step& s : steps) want.push_back(s.count);
  EXPECT_EQ(counts, want);
}

// A popup opened by the "attach" button: a click on the button closes it and does not reopen it.
TEST_F(Mouse, OutsidePressesCloseAPopupButNotOnItsOpener) {
  // Starts open so that the first click on the button tests closing, the case where a press
  // counted as outside would spoil the toggle.
  bool open_menu = true;
  bool honour_opener = true;
  Window& w = open([&] {
    Div menu = div().id("menu").w(100).h(100).bg(Rgba::rgb(0xeeeeee));
    auto close = [&](const MouseDownEvent&, Window& win, App&) {
      log_.push_back("outside");
      open_menu = false;
      win.refresh();
    };
    // The second argument names the element whose presses this listener ignores. Without it a
    // press on the button is like one anywhere else outside the menu.
    menu = honour_opener ? std::move(menu).on_mouse_down_out(close, "attach")
                         : std::move(menu).on_mouse_down_out(close);
    return div()
        .size_full()
        .flex()
        .flex_col()
        .child(div().id("attach").w(40).h(20).on_click([&](const ClickEvent&, Window& win, App&) {
          log_.push_back("toggle");
          open_menu = !open_menu;
          win.refresh();
        }))
        .when(open_menu, [&](Div d) { return std::move(d).child(std::move(menu)); })
        .child(div().id("elsewhere").w(40).h(20));
  });
  ASSERT_TRUE(app_.click(w, "attach"));
  // No "outside" entry: the listener kept quiet for the press on its opener, so the click handler
  // alone turned `open_menu` from true to false.
  EXPECT_EQ(log_, (std::vector<std::string>{"toggle"}));
  EXPECT_FALSE(open_menu);
  ASSERT_TRUE(app_.click(w, "attach"));
  EXPECT_TRUE(open_menu);
  log_.clear();
  ASSERT_TRUE(app_.click(w, "menu"));
  EXPECT_TRUE(log_.empty());
  ASSERT_TRUE(app_.click(w, "elsewhere"));
  EXPECT_EQ(log_, (std::vector<std::string>{"outside"}));
  EXPECT_FALSE(open_menu);

  // Without the opener the press closes the menu and the click reopens it.
  honour_opener = false;
  open_menu = true;
  // The tree on screen still carries the listener that knows its opener. This draw replaces it and
  // puts the menu back before the click: the press then sets `open_menu` to false and the toggle
  // sets it to true.
  redraw();
  ASSERT_TRUE(app_.click(w, "attach"));
  EXPECT_TRUE(open_menu);
}

// The same view drawn twice (the panes of a split): each popup knows the opener beside it, so a
// click on its own opener closes it once and a press on the other pane's opener closes it too.
TEST_F(Mouse, EachPopupResolvesItsOpenerInItsOwnScope) {
  bool open_menu[2] = {false, false};
  Window& w = open([&] {
    auto pane = [&](int i) {
      Div p = div().id(i == 0 ? "left" : "right").w(200).h_full().flex().flex_col();
      // `i` is captured by value because the handler runs after this call to `pane` has returned,
      // while `open_menu` lives for the whole test.
      Div attach = div().id("attach").w(40).h(20).on_click([&open_menu, i](const ClickEvent&, Window& win, App&) {
        open_menu[i] = !open_menu[i];
        win.refresh();
      });
      // Both panes contain an "attach" and a "menu", so the ids alone are ambiguous. Button and
      // popup share this holder, which puts the right opener next to each popup.
      Div holder = div().child(std::move(attach));
      if (open_menu[i]) {
        // The listener sits below the deferred and anchored wrappers, so the opener has to be
        // found from inside them.
        holder = std::move(holder).child(deferred(AnyElement(anchored().child(
            div().id("menu").w(100).h(100).on_mouse_down_out(
                [&open_menu, i](const MouseDownEvent&, Window& win, App&) {
                  open_menu[i] = false;
                  win.refresh();
                },
                "attach")))));
      }
      return std::move(p).child(std::move(holder));
    };
    return div().size_full().flex().flex_row().child(pane(0)).child(pane(1));
  });
  // Each pane is 200 wide with a 40 by 20 button in its top left corner: x 20 is the middle of the
  // left button, and 200 + 20 that of the right one.
  const Point left{20, 10}, right{220, 10};
  struct Step {
    Point at;
    bool left_open, right_open;
  } steps[] = {
      {left, true, false},   // opens
      {left, false, false},  // its own opener closes it in one click
      {left, true, false},
      {right, false, true},  // the other pane's opener: this one closes, that one opens
      {left, true, false},
      {{300, 300}, false, false},  // elsewhere
  };
  // The rows build on each other. In the fourth, the left popup is open: the press at x 220 clears
  // `open_menu[0]`, then the click toggles `open_menu[1]` to true. The redraw gives the next row a
  // tree that matches the flags.
  for (const Step& s : steps) {
    app_.click_at(w, s.at);
    redraw();
    EXPECT_EQ(open_menu[0], s.left_open) << s.at.x;
    EXPECT_EQ(open_menu[1], s.right_open) << s.at.x;
  }
}

TEST_F(Mouse, AReleaseOutsideEndsADragThatLeftTheBox) {
  Window& w = open([&] {
    return div().size_full().child(div().id("field").w(100).h(20).on_mouse_up_out([&](const MouseUpEvent&, Window&, App&) {
      log_.push_back("up outside");
    }));
  });
  app_.mouse_down(w, {10, 10});
  app_.mouse_move(w, {10, 200}, MouseButton::Left);
  app_.mouse_up(w, {10, 200});
  // Press and release both fall inside the box here, so this click must not add a second entry.
  app_.click_at(w, {10, 10});
  EXPECT_EQ(log_, (std::vector<std::string>{"up outside"}));
}

TEST_F(Mouse, EnterOrSpaceClicksTheFocusedElementFromTheKeyboard) {
  FocusHandle button;
  std::vector<ClickSource> sources;
  Window& w = open([&] {
    return div().size_full().child(div().id("button").w(40).h(20).track_focus(button).on_click(
        [&](const ClickEvent& e, Window&, App&) { sources.push_back(e.source); }));
  });
  // The mouse click also moves focus to the button, which the keys below rely on, as they go to
  // the focused element.
  ASSERT_TRUE(app_.click(w, "button"));
  EXPECT_TRUE(w.is_focused(button));
  // Three keys but two more clicks: enter and space count, while enter with ctrl held does not.
  app_.simulate_keystrokes(w, "enter space ctrl-enter");
  EXPECT_EQ(sources, (std::vector<ClickSource>{ClickSource::Mouse, ClickSource::Keyboard, ClickSource::Keyboard}));
}

TEST_F(Mouse, AMoveReportsTheButtonHeldDown) {
  std::vector<std::optional<MouseButton>> held;
  Window& w = open([&] {
    return div().size_full().on_mouse_move([&](const MouseMoveEvent& e, Window&, App&) { held.push_back(e.pressed_button); });
  });
  QWidget* canvas = w.qt_window()->centralWidget();
  // The empty state comes between two buttons, so a value kept over from the right button would
  // show up in the second entry.
  for (Qt::MouseButtons buttons : {Qt::MouseButtons(Qt::RightButton), Qt::MouseButtons(Qt::NoButton),
                                   Qt::MouseButtons(Qt::MiddleButton)}) {
    // For a move, Qt leaves the single button at NoButton and gives the held ones in the next
    // argument, so that set is where `pressed_button` has to come from.
    QMouseEvent e(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &e);
  }
  EXPECT_EQ(held, (std::vector<std::optional<MouseButton>>{MouseButton::Right, std::nullopt, MouseButton::Middle}));
}

TEST_F(Mouse, DroppedFilesGoToTheTopmostTargetUnderThePointer) {
  Window& w = open([&] {
    auto target = [&](std::string who) {
      // `who` is copied into the handler, since the parameter is gone by the time a drop arrives.
      return [this, who](const std::vector<std::string>& paths, Window&, App&) {
        for (const auto& p : paths) log_.push_back(who + ":" + p);
      };
    };
    return div().size_full().flex().child(div().id("outer").w(200).h(200).on_drop_files(target("outer")).child(
        div().id("inner").w(50).h(50).on_drop_files(target("inner"))));
  });
  // The first point lies in both boxes and only the inner one hears of it, the second is past the
  // inner box's 50 pixels, and the third is past the outer box's 200. The result tells whether a
  // target took the drop.
  EXPECT_TRUE(w.dispatch_drop({10, 10}, {"/tmp/a.png"}));
  EXPECT_TRUE(w.dispatch_drop({100, 100}, {"/tmp/b.png"}));
  EXPECT_FALSE(w.dispatch_drop({300, 100}, {"/tmp/c.png"}));
  EXPECT_EQ(log_, (std::vector<std::string>{"inner:/tmp/a.png", "outer:/tmp/b.png"}));

  // The host's drop event: local files only.
  log_.clear();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/x y.png"), QUrl("https://example.com/z.png")});
  // The event keeps only a pointer to `mime`, which therefore has to live until the event has been
  // handled.
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(w.qt_event(&drop));
  // The web address is dropped from the list, and the space in the file name arrives as a plain
  // space, not percent-encoded.
  EXPECT_EQ(log_, (std::vector<std::string>{"inner:/tmp/x y.png"}));
}

TEST_F(Mouse, ActivationObserversHearEveryChange) {
  Window& w = open([] { return div().size_full(); });
  int changes = 0;
  Subscription sub = w.observe_activation([&](Window&, App&) { ++changes; });
  QEvent e(QEvent::ActivationChange);
  QCoreApplication::sendEvent(w.qt_window(), &e);
  // Nothing about the window differs between the two sends: observers run per event, with no
  // comparison to an earlier state. The third send comes after the unsubscribe and leaves the
  // count at 2.
  QCoreApplication::sendEvent(w.qt_window(), &e);
  sub.unsubscribe();
  QCoreApplication::sendEvent(w.qt_window(), &e);
  EXPECT_EQ(changes, 2);
}

}  // namespace

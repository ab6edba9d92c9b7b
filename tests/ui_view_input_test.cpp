// Mouse input over the last frame: hover and press styles, clicks, capture and bubble, blocking,
// scrolling, per-element state, hover groups, tooltips, animations and redraw on notify.
#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/qt_app.h"
#include "ui/animation.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

using namespace ui;
using namespace std::chrono_literals;

// Opaque colours with distinct channel values, so a pixel read back from the rendered image can be
// compared exactly; kBlue, for instance, is QColor(0x20, 0x40, 0xd0).
constexpr Rgba kPage = Rgba::rgb(0xffffff);
constexpr Rgba kRed = Rgba::rgb(0xd02020);
constexpr Rgba kBlue = Rgba::rgb(0x2040d0);

// One hidden window per test, driven through its dispatch and simulate calls. window_ is declared
// after app_, so it is destroyed first, while the app still exists. Root functions and listeners
// mostly capture test locals by reference, so no frame may be drawn and no event sent once the
// test body has returned.
class Input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::qt_app(); }

  // Draws the first frame before returning, because input is matched against the boxes of the last
  // frame and there would be none to hit. The reference it returns is good until the next call,
  // which replaces window_.
  Window& open(RenderFn root, Size size = {200, 200}) {
    WindowOptions o;
    o.size = size;
    o.show = false;
    window_ = std::make_unique<Window>(app_.app(), o, std::move(root));
    frame();
    return *window_;
  }
  QImage frame() { return window_->render_image(); }
  // Draws a fresh frame on each call, so it shows the current state rather than the last image.
  // Drawing also clears the dirty flag: check is_dirty() before calling this, not after.
  QColor pixel(int x, int y) { return frame().pixelColor(x, y); }
  void move(Point p) { window_->dispatch_mouse_move({p, std::nullopt, {}}); }

  TestApp app_;
  std::unique_ptr<Window> window_;
  std::vector<std::string> log_;
};

// The button covers 0 to 50 on both axes, so (10, 10) is on it and (100, 100) is off. Its colour
// goes blue, red on hover, green while pressed, red on release, blue on leaving; while the button
// is held both styles apply and the pressed one wins.
TEST_F(Input, HoverAndPressStylesFollowThePointerAndAskForAFrame) {
  Window& w = open([](Window&, App&) -> AnyElement {
    return div().size_full().bg(kPage).child(div().id("button").w(50).h(50).bg(kBlue).cursor_pointer()
                                                 .hover([](Style& s) { s.background = kRed; })
                                                 .active([](Style& s) { s.background = Rgba::rgb(0x00ff00); }));
  });
  EXPECT_EQ(pixel(10, 10), QColor(0x20, 0x40, 0xd0));
  move({10, 10});
  EXPECT_TRUE(w.is_dirty());
  EXPECT_EQ(pixel(10, 10), QColor(0xd0, 0x20, 0x20));
  EXPECT_EQ(w.cursor(), Cursor::PointingHand);
  w.dispatch_mouse_down({MouseButton::Left, {10, 10}, {}});
  EXPECT_EQ(pixel(10, 10), QColor(0x00, 0xff, 0x00));
  w.dispatch_mouse_up({MouseButton::Left, {10, 10}, {}});
  EXPECT_EQ(pixel(10, 10), QColor(0xd0, 0x20, 0x20));
  move({100, 100});
  EXPECT_EQ(pixel(10, 10), QColor(0x20, 0x40, 0xd0));
  // Nothing under (100, 100) sets a cursor, so the window reports none rather than keeping the
  // last one.
  EXPECT_EQ(w.cursor(), std::nullopt);
  // Moving within the same boxes changes nothing and needs no frame.
  move({101, 100});
  EXPECT_FALSE(w.is_dirty());
}

TEST_F(Input, ClicksCountRepeatsAndNeedPressAndReleaseOnTheBox) {
  std::vector<int> counts;
  Window& w = open([&](Window&, App&) -> AnyElement {
    return div().size_full().flex()
        .child(div().id("a").w(50).h(50).on_click([&](const ClickEvent& e, Window&, App&) {
          counts.push_back(e.click_count());
        }))
        .child(div().id("b").w(50).h(50));
  });
  w.simulate_click({10, 10});
  // The repeats land a pixel apart, and such a small drift still continues the run.
  w.simulate_click({11, 10});
  w.simulate_click({11, 11});
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
  // The test clock moves only when told to, so the clicks above all fell at one instant. A gap of
  // 600 ms ends the run and the next click counts from 1.
  app_.advance_clock(600ms);
  w.simulate_click({10, 10});
  EXPECT_EQ(counts.back(), 1);
  // Pressed on "a", released on "b": no click.
  counts.clear();
  app_.advance_clock(600ms);
  w.dispatch_mouse_down({MouseButton::Left, {10, 10}, {}});
  // In the flex row "a" spans x 0 to 50 and "b" 50 to 100, so x = 60 is on "b".
  w.dispatch_mouse_up({MouseButton::Left, {60, 10}, {}});
  EXPECT_TRUE(counts.empty());
}

TEST_F(Input, CaptureRunsRootFirstBubbleLeafFirstAndStopPropagationEndsIt) {
  bool stop = false;
  Window& w = open([&](Window&, App&) -> AnyElement {
    auto log = [&](std::string what) {
      // The name is copied because the parameter is gone by the time the listener runs. stop and
      // log_ are held by reference, so setting stop later changes what listeners already built
      // will do.
      return [&, what](const MouseDownEvent&, Window& win, App&) {
        log_.push_back(what);
        if (stop && what == "inner") win.stop_propagation();
      };
    };
    return div().id("outer").size_full()
        .capture_mouse_down(MouseButton::Left, log("outer-capture"))
        .on_mouse_down(MouseButton::Left, log("outer"))
        .child(div().id("inner").w(50).h(50)
                   .capture_mouse_down(MouseButton::Left, log("inner-capture"))
                   .on_mouse_down(MouseButton::Left, log("inner")));
  });
  w.dispatch_mouse_down({MouseButton::Left, {10, 10}, {}});
  EXPECT_EQ(log_, (std::vector<std::string>{"outer-capture", "inner-capture", "inner", "outer"}));
  log_.clear();
  // Outside the 50 × 50 inner box, so only the outer box's two listeners hear it.
  w.dispatch_mouse_down({MouseButton::Left, {100, 100}, {}});
  EXPECT_EQ(log_, (std::vector<std::string>{"outer-capture", "outer"}));
  log_.clear();
  stop = true;
  frame();
  w.dispatch_mouse_down({MouseButton::Left, {10, 10}, {}});
  // Both capture listeners have already run when "inner" stops the event, so the only entry
  // missing is "outer", the last in bubble order.
  EXPECT_EQ(log_, (std::vector<std::string>{"outer-capture", "inner-capture", "inner"}));
}

// The popup covers 0 to 60 on both axes, over a box that covers 0 to 100. A click at (10, 10) is
// inside both, so the popup swallows it and does not count it as outside. At (80, 80) only the
// lower box is hit: "outside" is logged on the press and "under" on the release that completes the
// click, hence their order.
TEST_F(Input, ABlockingOverlayHidesWhatIsBeneathAndHearsPressesOutside) {
  Window& w = open([&](Window&, App&) -> AnyElement {
    return div().size_full()
        .child(div().id("under").w(100).h(100).hover([](Style&) {})
                   .on_click([&](const ClickEvent&, Window&, App&) { log_.push_back("under"); }))
        .child(div().id("popup").absolute().left(0).top(0).w(60).h(60).block_mouse()
                   .on_mouse_down_out([&](const MouseDownEvent&, Window&, App&) { log_.push_back("outside"); }));
  });
  w.simulate_click({10, 10});
  EXPECT_TRUE(log_.empty());
  w.simulate_click({80, 80});
  EXPECT_EQ(log_, (std::vector<std::string>{"outside", "under"}));
}

TEST_F(Input, PressingTheDragRegionMovesTheWindowUnlessAControlTakesThePress) {
  int double_clicks = 0;
  Window& w = open([&](Window&, App&) -> AnyElement {
    return div().size_full().child(
        div().id("titlebar").h(40).flex().window_drag_region()
            .on_click([&](const ClickEvent& e, Window&, App&) {
              if (e.source == ClickSource::Mouse && e.click_count() == 2) ++double_clicks;
            })
            .child(div().w(100))
            .child(div().id("switcher").w(50).h(40).block_mouse()));
  });
  // This lands on the plain 100 px spacer, which does not block the mouse, so the press reaches
  // the drag region behind it.
  w.simulate_click({10, 10});
  EXPECT_EQ(w.window_moves_started(), 1u);
  w.simulate_click({10, 10});  // the second press of a double click starts no move
  EXPECT_EQ(w.window_moves_started(), 1u);
  EXPECT_EQ(double_clicks, 1);
  // Without this pause the next press could count as a repeat, and repeats start no move anyway;
  // the pause leaves the control as the only reason the count stays at 1.
  app_.advance_clock(1s);
  w.simulate_click({120, 10});  // on the control
  EXPECT_EQ(w.window_moves_started(), 1u);
}

// The window is 200 high. The outer content is 100 + 300 = 400, so it can scroll by 200; the inner
// box holds 150 in 100, so it can scroll by 50. flex_shrink_0 matters: without it the children
// would be squeezed to fit and leave nothing to scroll.
TEST_F(Input, WheelScrollsTheInnermostBoxThatCanStillMove) {
  ScrollHandle outer, inner;
  Window& w = open([&](Window&, App&) -> AnyElement {
    return div().id("outer").size_full().flex().flex_col().overflow_y_scroll().track_scroll(outer)
        .child(div().id("inner").h(100).flex_shrink_0().flex().flex_col().overflow_y_scroll().track_scroll(inner)
                   .child(div().h(150).flex_shrink_0()))
        .child(div().h(300).flex_shrink_0());
  });
  EXPECT_EQ(outer.max_offset(), (Size{0, 200}));
  EXPECT_EQ(inner.max_offset(), (Size{0, 50}));
  w.dispatch_scroll({{10, 10}, {0, 30}, {}});
  EXPECT_EQ(inner.offset().y, 30);
  EXPECT_EQ(outer.offset().y, 0);
  // 30 + 100 is cut to 50, and the 80 left over is dropped rather than handed on: after the next
  // event the outer offset is exactly 100.
  w.dispatch_scroll({{10, 10}, {0, 100}, {}});  // the inner box stops at 50 ...
  EXPECT_EQ(inner.offset().y, 50);
  w.dispatch_scroll({{10, 10}, {0, 100}, {}});  // ... then the wheel goes to the outer one
  EXPECT_EQ(outer.offset().y, 100);
  // Offsets change at once, but boxes are found where the last frame put them, so a redraw is
  // needed before the pointer meets the moved content.
  frame();
  // The content moved up by 100: the inner box now ends at 0, so (10, 10) is in the outer content.
  w.dispatch_scroll({{10, 10}, {0, 500}, {}});
  EXPECT_EQ(outer.offset().y, 200);
}

TEST_F(Input, ARowThatBlocksAllButTheWheelLetsItsListScroll) {
  ScrollHandle h;
  Window& w = open([&](Window&, App&) -> AnyElement {
    return div().id("drag").size_full().flex().flex_col().window_drag_region()
        .on_click([&](const ClickEvent&, Window&, App&) { log_.push_back("drag"); })
        .child(div().id("rows").h(100).flex_shrink_0().flex().flex_col().overflow_y_scroll().track_scroll(h)
                   .child(div().id("row").h(60).flex_shrink_0().block_mouse_except_wheel()
                              .on_click([&](const ClickEvent&, Window&, App&) { log_.push_back("row"); }))
                   .child(div().h(200).flex_shrink_0()));
  });
  // The list holds 60 + 200 = 260 in a height of 100, so it has room for the full 40.
  w.dispatch_scroll({{10, 10}, {0, 40}, {}});
  EXPECT_EQ(h.offset().y, 40);
  frame();
  // The row has moved up by 40 and still covers (10, 10): a press there is the row's alone.
  w.simulate_click({10, 10});
  EXPECT_EQ(log_, (std::vector<std::string>{"row"}));
  EXPECT_EQ(w.window_moves_started(), 0u);
}

// The content is 400 wide in a box of 100, which leaves 300 to scroll. The event carries only a
// vertical delta; with shift held it is applied to x.
TEST_F(Input, ShiftWheelScrollsSideways) {
  ScrollHandle h;
  Window& w = open([&](Window&, App&) -> AnyElement {
    return div().id("wide").w(100).h(50).flex().overflow_x_scroll().track_scroll(h).child(div().w(400).h(50).flex_shrink_0());
  });
  EXPECT_EQ(h.max_offset(), (Size{300, 0}));
  Modifiers shift;
  shift.shift = true;
  w.dispatch_scroll({{10, 10}, {0, 40}, shift});
  EXPECT_EQ(h.offset(), (Point{40, 0}));
}

TEST_F(Input, ElementStateLivesWhileTheElementKeepsAppearing) {
  bool shown = true;
  Window& w = open([&](Window&, App&) -> AnyElement {
    // A scrolling box without a handle of its owner: its offset is kept under its id.
    return div().size_full().bg(kPage).when(shown, [](Div d) {
      return std::move(d).child(div().id("list").h(50).flex().flex_col().overflow_y_scroll()
                                    .child(div().h(100).flex_shrink_0().bg(kRed))
                                    .child(div().h(100).flex_shrink_0().bg(kBlue)));
    });
  });
  w.dispatch_scroll({{10, 10}, {0, 70}, {}});
  frame();
  // Adds to the 70 from before the redraw. The total of 80 is reached only if the offset outlived
  // that frame.
  w.dispatch_scroll({{10, 10}, {0, 10}, {}});
  EXPECT_EQ(pixel(10, 25), QColor(0x20, 0x40, 0xd0));  // offset 80: content y 105 is blue
  shown = false;
  // This frame without the list is what drops its state. Flipping shown off and on with no frame
  // between would leave the offset at 80 and the pixel blue.
  frame();
  shown = true;
  EXPECT_EQ(pixel(10, 25), QColor(0xd0, 0x20, 0x20));  // gone for a frame: back at the top
}

TEST_F(Input, IdsAreScopedByTheirParentsIds) {
  // Two blocks, each with a scrolling child named "contents": their offsets are their own.
  auto block = [](const char* id) {
    // Each block is 50 high, so "b" begins at y = 50 and pixel y = 75 is 25 into it. In "a", y =
    // 25 plus the offset of 80 is content y 105, just past the 100 px of red.
    return div().id(id).h(50).flex_shrink_0().child(
        div().id("contents").h(50).flex().flex_col().overflow_y_scroll()
            .child(div().h(100).flex_shrink_0().bg(kRed))
            .child(div().h(100).flex_shrink_0().bg(kBlue)));
  };
  open([&](Window&, App&) -> AnyElement {
    return div().size_full().bg(kPage).flex().flex_col().child(block("a")).child(block("b"));
  });
  window_->dispatch_scroll({{10, 10}, {0, 80}, {}});
  EXPECT_EQ(pixel(10, 25), QColor(0x20, 0x40, 0xd0));  // "a" scrolled
  EXPECT_EQ(pixel(10, 75), QColor(0xd0, 0x20, 0x20));  // "b" did not
}

// justify_end puts the child at x 80 to 100 and y 0 to 20 in a row of 100 × 40. The pointer at
// (10, 30) is therefore in the row but clear of the child, and only the group can cause the change
// of colour.
TEST_F(Input, HoverGroupsRestyleChildrenWhenThePointerIsOverTheGroup) {
  open([](Window&, App&) -> AnyElement {
    return div().size_full().bg(kPage)
        .child(div().group("row").w(100).h(40).flex().justify_end()
                   .child(div().w(20).h(20).bg(kBlue).group_hover("row", [](Style& s) { s.background = kRed; })));
  });
  EXPECT_EQ(pixel(90, 10), QColor(0x20, 0x40, 0xd0));
  move({10, 30});  // over the row, not over the child
  EXPECT_EQ(pixel(90, 10), QColor(0xd0, 0x20, 0x20));
}

TEST_F(Input, TooltipsOpenAfterTheHoverDelayAndCloseOnPressOrLeave) {
  Window& w = open([](Window&, App&) -> AnyElement {
    return div().size_full().child(div().id("tip").w(50).h(50).tooltip([](Window&, App&) -> AnyElement {
      return div().p(4).bg(kPage).child("Copy");
    }));
  });
  move({10, 10});
  // 499 ms and then 1 ms test both sides of a 500 ms delay.
  app_.advance_clock(499ms);
  EXPECT_EQ(w.tooltip_window(), nullptr);
  app_.advance_clock(1ms);
  ASSERT_NE(w.tooltip_window(), nullptr);
  EXPECT_EQ(w.tooltip_window()->options().kind, WindowKind::Tooltip);
  // It fits its content.
  w.tooltip_window()->render_image();
  EXPECT_LT(w.tooltip_window()->viewport_size().width, 100);
  w.dispatch_mouse_down({MouseButton::Left, {10, 10}, {}});
  EXPECT_EQ(w.tooltip_window(), nullptr);
  // Leaving and coming back starts the delay again.
  move({100, 100});
  move({10, 10});
  app_.advance_clock(500ms);
  ASSERT_NE(w.tooltip_window(), nullptr);
  move({100, 100});
  EXPECT_EQ(w.tooltip_window(), nullptr);
}

// At 30 frames a second the interval is 33.3 ms, so 33 ms is too early and 34 ms is enough.
// Progress is elapsed time over duration: 34 / 100 = 0.34, and later 134 / 100 is held at 1. The
// callback runs once for each frame drawn, so seen also records how many there were.
TEST_F(Input, AnimationsRedrawOnlyWhileRunningAtTheirRate) {
  std::vector<float> seen;
  Window& w = open([&](Window&, App&) -> AnyElement {
    return div().size_full().child(with_animation(div().w(10).h(10), "fade", Animation::of(100ms).at_most_fps(30),
                                                  [&](Div d, float t) {
                                                    seen.push_back(t);
                                                    return std::move(d).opacity(t);
                                                  }));
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], 0);
  EXPECT_FALSE(w.is_dirty());
  app_.advance_clock(33ms);  // a frame at most every 1/30 s: not yet
  EXPECT_FALSE(w.is_dirty());
  app_.advance_clock(1ms);
  EXPECT_TRUE(w.is_dirty());
  frame();
  EXPECT_NEAR(seen.back(), 0.34f, 0.01f);
  app_.advance_clock(100ms);
  frame();
  EXPECT_EQ(seen.back(), 1);
  // Finished: no more frames asked for.
  app_.advance_clock(100ms);
  EXPECT_FALSE(w.is_dirty());
}

// The smallest view that has state to change: its text is n. The tests below use it where they
// need an entity with an id.
struct Counter {
  int n = 0;
  AnyElement render(Window&, Context<Counter>&) { return div().size_full().child(std::to_string(n)); }
};

TEST_F(Input, ChildViewsRenderInThePassOfTheirParent) {
  auto counter = app_->make<Counter>();
  // Changes the state without notifying; no window has been opened yet, so the first frame simply
  // reads the new value.
  app_->update(counter, [](Counter& c, Context<Counter>&) { c.n = 7; });
  Window& w = open([&](Window&, App&) -> AnyElement {
    return div().size_full().child(AnyView(counter)).child(div().id("after").h(10));
  });
  EXPECT_TRUE(w.drew(counter.id()));
}

TEST_F(Input, NotifyingADrawnViewRedrawsItsWindow) {
  auto counter = app_->make<Counter>();
  WindowOptions o;
  o.show = false;
  o.size = {100, 50};
  WindowHandle h = open_window(app_, o, [&](Window&, App&) { return AnyView(counter); });
  Window* w = h.get(app_);
  ASSERT_NE(w, nullptr);
  w->render_image();
  EXPECT_TRUE(w->drew(counter.id()));
  // Fixes the starting point: the frame just drawn left the window clean, so the dirty flag
  // checked at the end comes from the notify.
  EXPECT_FALSE(w->is_dirty());
  app_->update(counter, [](Counter& c, Context<Counter>& cx) {
    c.n = 1;
    cx.notify();
  });
  // Lets the work queued by the notify run before the flag is checked.
  app_.run_until_parked();
  EXPECT_TRUE(w->is_dirty());
}

}  // namespace

namespace {

// The handle looks its window up on each get(), so it yields null as soon as close() returns. The
// raw pointer w has no such protection and must not be used after that call. The list of open
// windows is checked only once pending work has run.
TEST_F(Input, ClosingAWindowFromItsOwnClickLeavesAStaleHandle) {
  int appearance_calls = 0;
  WindowOptions o;
  o.show = false;
  o.size = {100, 50};
  WindowHandle h = open_window(app_, o, [&](Window& w, App& a) {
    w.observe_appearance([&](Window&, App&) { ++appearance_calls; });
    return AnyView(a.make<Counter>());
  });
  app_.run_until_parked();
  EXPECT_EQ(appearance_calls, 1);  // once right after opening
  Window* w = h.get(app_);
  ASSERT_NE(w, nullptr);
  w->render_image();
  w->close();
  EXPECT_EQ(h.get(app_), nullptr);
  app_.run_until_parked();
  EXPECT_TRUE(app_->extension<Windows>().all().empty());
}

}  // namespace

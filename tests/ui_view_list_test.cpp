// The virtual list: which rows are built, measurements kept across splices, following the end,
// scrolling to a row, and uniform rows.
#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/qt_app.h"
#include "ui/div.h"
#include "ui/list.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

using namespace ui;

class Lists : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::qt_app(); }

  // A list over `heights_` in a 300 × 200 window; rows render as boxes of their height.
  void open(ListState state, Pixels padding = 0) {
    state_ = std::make_unique<ListState>(state);
    WindowOptions o;
    o.size = {300, 200};
    o.show = false;
    window_ = std::make_unique<Window>(app_.app(), o, [this, padding](Window&, App&) -> AnyElement {
      return div().size_full().flex().flex_col().child(
          list(*state_, [this](std::size_t i, Window&, App&) -> AnyElement {
            ++renders_;
            return div().id(static_cast<std::uint64_t>(i)).h(heights_.at(i));
          }).size_full().p(padding));
    });
    frame();
  }
  void frame() { window_->render_image(); }
  Bounds row(std::size_t i) {
    auto b = state_->bounds_for_item(i);
    EXPECT_TRUE(b.has_value()) << "row " << i << " was not laid out";
    return b.value_or(Bounds{});
  }

  TestApp app_;
  std::vector<Pixels> heights_;
  std::unique_ptr<ListState> state_;
  std::unique_ptr<Window> window_;
  int renders_ = 0;
};

TEST_F(Lists, OnlyRowsNearTheViewportAreBuilt) {
  heights_.assign(10'000, 20);
  open(ListState(10'000, ListAlignment::Top, 100));
  // 200 visible + 100 overdraw below, at the top of the list: 15 rows.
  EXPECT_EQ(state_->rows_built(), 15u);
  EXPECT_EQ(renders_, 15);
  EXPECT_EQ(row(0), (Bounds{{0, 0}, {300, 20}}));
  EXPECT_FALSE(state_->bounds_for_item(20).has_value());
  state_->scroll_to({5000, 10});
  frame();
  EXPECT_EQ(row(5000).top(), -10);
  EXPECT_LE(state_->rows_built(), 22u);  // 100 above, 200 + 10 visible, 100 below
  EXPECT_FALSE(state_->item_height(4000).has_value());  // never near the viewport, never measured
}

TEST_F(Lists, SpliceKeepsTheMeasurementsOutsideTheReplacedRange) {
  heights_ = {10, 20, 30, 40, 50, 60};
  open(ListState(6, ListAlignment::Top, 0));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(state_->item_height(i), heights_[i]);
  // Rows 2 and 3 become one new row.
  heights_ = {10, 20, 35, 50, 60};
  state_->splice(2, 4, 1);
  EXPECT_EQ(state_->item_count(), 5u);
  EXPECT_EQ(state_->item_height(1), 20);
  EXPECT_FALSE(state_->item_height(2).has_value());
  EXPECT_EQ(state_->item_height(3), 50);
  renders_ = 0;
  frame();
  EXPECT_EQ(state_->item_height(2), 35);
  EXPECT_EQ(row(3).top(), 65);
  // A content change inside a kept row shows only after it is marked for measuring again.
  heights_[1] = 25;
  state_->remeasure_items(1, 2);
  EXPECT_FALSE(state_->item_height(1).has_value());
  EXPECT_EQ(state_->item_height(0), 10);
  frame();
  EXPECT_EQ(row(2).top(), 35);
}

TEST_F(Lists, FollowingTheEndKeepsTheLastRowAtTheBottomAsRowsArrive) {
  heights_.assign(30, 20);
  ListState s(30, ListAlignment::Top, 50);
  s.scroll_to_end();
  open(s, 8);
  EXPECT_EQ(row(29).bottom(), 200 - 8);
  heights_.resize(33, 30);
  state_->splice(30, 30, 3);
  frame();
  EXPECT_EQ(row(32).bottom(), 192);
  EXPECT_TRUE(state_->is_following_end());
  // Scrolling up leaves follow mode; the end keeps growing without moving the view.
  window_->dispatch_scroll({{10, 10}, {0, -45}, {}});
  frame();
  EXPECT_FALSE(state_->is_following_end());
  Bounds before = row(25);
  heights_.push_back(40);
  state_->splice(33, 33, 1);
  frame();
  EXPECT_EQ(row(25), before);
  // Scrolling back down to the end follows it again.
  window_->dispatch_scroll({{10, 10}, {0, 1000}, {}});
  frame();
  EXPECT_TRUE(state_->is_following_end());
  EXPECT_EQ(row(33).bottom(), 192);
}

TEST_F(Lists, ScrollToARowAndOffsetEndsFollowing) {
  heights_.assign(100, 30);
  ListState s(100, ListAlignment::Top, 0);
  s.scroll_to_end();
  open(s);
  state_->scroll_to({40, 12});
  EXPECT_FALSE(state_->is_following_end());
  frame();
  EXPECT_EQ(row(40).top(), -12);
  EXPECT_EQ(state_->logical_scroll_top(), (ListOffset{40, 12}));
  // Rows above the top row change height: what is shown stays put.
  heights_[10] = 300;
  state_->remeasure_items(0, 40);
  frame();
  EXPECT_EQ(row(40).top(), -12);
  // A row past the end means the end, without following it.
  state_->scroll_to({500, 0});
  frame();
  EXPECT_EQ(row(99).bottom(), 200);
  EXPECT_FALSE(state_->is_following_end());
  // Scrolling before the first row stops at the top.
  state_->scroll_to({0, 0});
  window_->dispatch_scroll({{10, 10}, {0, -100}, {}});
  frame();
  EXPECT_EQ(row(0).top(), 0);
}

TEST_F(Lists, AtItsEndsTheListLeavesTheWheelToAnEnclosingScroller) {
  heights_.assign(20, 20);
  ScrollHandle page;
  state_ = std::make_unique<ListState>(20, ListAlignment::Top, 0);
  WindowOptions o;
  o.size = {300, 200};
  o.show = false;
  window_ = std::make_unique<Window>(app_.app(), o, [&](Window&, App&) -> AnyElement {
    return div().id("page").size_full().flex().flex_col().overflow_y_scroll().track_scroll(page)
        .child(div().h(100).flex_shrink_0().child(
            list(*state_, [this](std::size_t i, Window&, App&) -> AnyElement { return div().h(heights_.at(i)); })
                .size_full()))
        .child(div().h(400).flex_shrink_0());
  });
  frame();
  window_->dispatch_scroll({{10, 10}, {0, -30}, {}});  // at the list's start: the page can't go up either
  EXPECT_EQ(page.offset().y, 0);
  window_->dispatch_scroll({{10, 10}, {0, 350}, {}});  // the list takes it, to its end ...
  frame();
  EXPECT_EQ(page.offset().y, 0);
  EXPECT_TRUE(state_->is_following_end());
  window_->dispatch_scroll({{10, 10}, {0, 50}, {}});  // ... and at its end the page scrolls
  EXPECT_EQ(page.offset().y, 50);
}

TEST_F(Lists, ShortContentStartsAtTheTopWhenFollowingTheEnd) {
  heights_ = {20, 20};
  ListState s(2, ListAlignment::Top, 0);
  s.scroll_to_end();
  open(s, 10);
  EXPECT_EQ(row(0).top(), 10);
  EXPECT_EQ(row(1).bottom(), 50);
}

TEST_F(Lists, AWidthChangeMeasuresAgain) {
  heights_.assign(5, 20);
  open(ListState(5, ListAlignment::Top, 0));
  renders_ = 0;
  frame();
  EXPECT_EQ(renders_, 5);  // rows are rebuilt every frame ...
  window_->resize({200, 200});
  frame();
  EXPECT_EQ(row(0).size.width, 200);  // ... and laid out at the new width
}

TEST_F(Lists, UniformListBuildsTheVisibleRangeOnly) {
  ScrollHandle scroll;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  WindowOptions o;
  o.size = {100, 100};
  o.show = false;
  Window w(app_.app(), o, [&](Window&, App&) -> AnyElement {
    return uniform_list("rows", 1000, [&](std::size_t start, std::size_t end, Window&, App&) {
             ranges.emplace_back(start, end);
             std::vector<AnyElement> rows;
             for (std::size_t i = start; i < end; ++i) rows.push_back(div().h(25));
             return rows;
           })
        .size_full()
        .track_scroll(scroll);
  });
  w.render_image();
  EXPECT_EQ(scroll.max_offset(), (Size{0, 25'000 - 100}));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], (std::pair<std::size_t, std::size_t>{1, 5}));
  ranges.clear();
  w.dispatch_scroll({{10, 10}, {0, 500}, {}});
  w.render_image();
  EXPECT_EQ(ranges.back(), (std::pair<std::size_t, std::size_t>{20, 25}));
}

}  // namespace

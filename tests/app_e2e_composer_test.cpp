// The program against the stand-in, in a split: each pane's plus button opens that pane's menu,
// closes it again in one click, and a click on the other pane's button closes it.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <memory>
#include <string>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

class ComposerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
  }
  QImage shot() { return h_->screenshot(window_); }
  // The part above a pane's plus button, where its menu opens.
  QImage above(const QImage& image, int x) { return image.copy(x - 16, height_ - 48 - 16 - 8 - 90, 280, 90); }
  bool settles(const std::function<bool()>& done) { return Harness::wait_until(done, 10s); }
  void click(int x) {
    ASSERT_TRUE(h_->click(window_, x, height_ - 48));
    // Away from the buttons, so that neither a hover nor a tooltip shows in what is compared.
    ASSERT_TRUE(h_->point(window_, 20, 20));
  }

  std::unique_ptr<Harness> h_;
  std::uint32_t window_ = 0;
  int height_ = 0;
};

TEST_F(ComposerEndToEnd, EachPanesPlusButtonKeepsToItsOwnMenu) {
  // No agents panel, and a window too narrow for the threads column beside a split: the two panes
  // share the width right of the 64 wide rail.
  h_->service().with_world([](service::World& w) { w.messenger_on = false; });
  auto& program = h_->start();
  ASSERT_TRUE(program.started());
  auto window = h_->wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  window_ = window->id;
  ASSERT_EQ(h_->display().xdotool({"windowsize", std::to_string(window_), "1200", "800"}), 0);
  ASSERT_TRUE(settles([&] { return shot().width() == 1200; }));
  ASSERT_TRUE(Harness::wait_until([&] { return !h_->calls("thread.getItems").empty(); }, 20s)) << program.stderr_text();
  h_->focus(window_);
  ASSERT_TRUE(h_->key("ctrl+d"));
  height_ = shot().height();
  // Each pane 568 wide; its composer box 520 wide, 24 in from the pane's left; the button 8 in.
  const int first = 64 + 24 + 8 + 16;
  const int second = 64 + 568 + 1 + 24 + 8 + 16;
  // The split is drawn once both plus buttons sit on a composer box; before it the single pane's box
  // covers the second button's place too, so both are looked at. The base is then taken once
  // nothing moves any more.
  ASSERT_TRUE(settles([&] {
    const QImage now = shot();
    const auto on_box = [&](int x) { return now.pixel(x, height_ - 48) != now.pixel(x, height_ - 120); };
    return on_box(first) && on_box(second);
  })) << program.stderr_text();
  const QImage base = h_->settled(window_);

  click(first);
  EXPECT_TRUE(settles([&] { return above(shot(), first) != above(base, first); })) << "the first pane's menu opens";
  click(first);
  EXPECT_TRUE(settles([&] { return above(shot(), first) == above(base, first); })) << "and closes in one click";

  click(first);
  ASSERT_TRUE(settles([&] { return above(shot(), first) != above(base, first); }));
  click(second);
  EXPECT_TRUE(settles([&] {
    const QImage now = shot();
    return above(now, first) == above(base, first) && above(now, second) != above(base, second);
  })) << "the other pane's button closes this menu and opens its own";
  click(second);
  EXPECT_TRUE(settles([&] { return above(shot(), second) == above(base, second); })) << "its own button closes it";
}

}  // namespace

// The Bluesky page in the real program: opened from the rail, its first page loaded from the
// stand-in and drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <map>
#include <string>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

const std::string kFeed = "/xrpc/ai.corvane.bluesky.getFeed";

// Right of the rail and the agents column (64 and 272 wide): the pixels of the most common colour
// other than `background`, the largest box drawn on the page.
int largest_other_colour(const QImage& shot, QRgb background) {
  std::map<QRgb, int> count;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 340; x < shot.width(); ++x) {
      const QRgb p = shot.pixel(x, y) & 0xffffff;
      if (p != (background & 0xffffff)) ++count[p];
    }
  }
  int most = 0;
  for (const auto& [colour, n] : count) most = std::max(most, n);
  return most;
}

std::size_t feed_loads(service::Service& svc) {
  std::size_t n = 0;
  for (const auto& r : svc.log()) n += r.path == kFeed;
  return n;
}

TEST(AppEndToEndBluesky, ThePageLoadsItsFirstPageWhenShown) {
  Harness h;
  if (!h.unavailable().empty()) GTEST_SKIP() << h.unavailable();
  service::Service& svc = h.service();
  // The first post holds a large picture.
  svc.with_world([&](service::World& w) { service::add_bluesky_showcase(w, svc.url() + "/"); });
  auto& program = h.start();
  ASSERT_TRUE(program.started());
  auto window = h.wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(h.focus(window->id));
  ASSERT_TRUE(Harness::wait_until([&] { return !h.calls("thread.list").empty(); }));
  EXPECT_EQ(feed_loads(svc), 0u) << "nothing is fetched for a page not shown";
  // The view begins below the window's menu bar, on the first line in the background colour; the
  // rail's rows are 40 high from 62 with gaps of 6, Bluesky the sixth.
  QImage shot;
  ASSERT_TRUE(Harness::wait_until([&] { return !(shot = h.screenshot(window->id)).isNull(); }));
  const auto background = app_test::dominant_colour(shot).first;
  int top = 0;
  while (top < shot.height() && (shot.pixel(shot.width() - 10, top) & 0xffffff) != background) ++top;
  const int before = largest_other_colour(shot, background);
  ASSERT_TRUE(h.click(window->id, 32, top + 62 + 5 * 46 + 20));
  ASSERT_TRUE(Harness::wait_until([&] { return feed_loads(svc) > 0; }, 10s)) << program.stderr_text();
  EXPECT_TRUE(Harness::wait_until([&] { return program.running(); }, 1s));
  const auto loads = [&] {
    for (const auto& r : svc.log()) {
      if (r.path == kFeed) return r;
    }
    return service::Request{};
  }();
  EXPECT_EQ(loads.param("view"), "following");
  EXPECT_EQ(loads.param("cursor"), "");
  // The feed is drawn: its posts, the first one's picture box (its 1200 by 800 picture shown
  // about 576 by 280) the largest box of one colour on the page.
  int drawn = 0;
  EXPECT_TRUE(Harness::wait_until([&] {
    const QImage now = h.screenshot(window->id);
    return !now.isNull() && (drawn = largest_other_colour(now, background)) > 120'000;
  }, 10s)) << drawn << " pixels of one colour, " << before << " before; standard error:\n" << program.stderr_text();
}

}  // namespace

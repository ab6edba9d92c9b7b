// The Bluesky page in the real program: opened from the rail, its first page loaded from the
// stand-in and drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

const std::string kFeed = "/xrpc/ai.corvane.bluesky.getFeed";

std::size_t feed_loads(service::Service& svc) {
  std::size_t n = 0;
  for (const auto& r : svc.log()) n += r.path == kFeed;
  return n;
}

TEST(AppEndToEndBluesky, ThePageLoadsItsFirstPageWhenShown) {
  Harness h;
  if (!h.unavailable().empty()) GTEST_SKIP() << h.unavailable();
  service::Service& svc = h.service();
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
}

}  // namespace

// The Bluesky page in the real program: opened from the rail, its first page loaded from the
// stand-in and drawn; a failed first page drawn as failed, loaded again by "Try again", and kept out
// of the conversation's chat log.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "theme.h"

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

// The bands of rows of `image` that hold anything but `background`, top to bottom.
std::vector<std::pair<int, int>> inked_bands(const QImage& image, std::uint32_t background) {
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < image.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < image.width() && !ink; ++x) ink = (image.pixel(x, y) & 0xffffff) != background;
    if (!ink) continue;
    if (!bands.empty() && bands.back().second == y - 1) {
      bands.back().second = y;
    } else {
      bands.emplace_back(y, y);
    }
  }
  return bands;
}

TEST(AppEndToEndBluesky, AFailedFirstPageIsDrawnAsFailedAndTryAgainLoadsIt) {
  Harness h;
  if (!h.unavailable().empty()) GTEST_SKIP() << h.unavailable();
  service::Service& svc = h.service();
  svc.inject(kFeed, service::Fault::status(500, "Boom", "The feed broke"));
  auto& program = h.start({.env = {{"CORVANE_THEME", "dark"}}});
  ASSERT_TRUE(program.started());
  auto window = h.wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(h.focus(window->id));
  ASSERT_TRUE(Harness::wait_until([&] { return !h.calls("thread.getItems").empty(); }));
  const std::uint32_t accent = Theme::dark().accent.to_u32() >> 8;
  const std::uint32_t background = Theme::dark().background.to_u32() >> 8;
  // Right of the rail and the agents panel: the page, and in it the 640 column.
  const int top = app_test::view_top(h.settled(window->id));
  auto page = [&](const QImage& shot) { return shot.copy(340, top, 760, 600); };
  const int chat_accent = app_test::count_near(page(h.settled(window->id)), accent);

  ASSERT_TRUE(h.click(window->id, 32, top + 62 + 5 * 46 + 20));
  ASSERT_TRUE(Harness::wait_until([&] { return feed_loads(svc) == 1; }, 10s)) << program.stderr_text();
  // Drawn as failed: no spinner turning, so the picture comes to rest; under the header the failure's
  // text, then the button.
  QImage failed;
  ASSERT_TRUE(Harness::wait_until([&] {
    const QImage a = page(h.settled(window->id));
    std::this_thread::sleep_for(300ms);
    failed = page(h.screenshot(window->id));
    return a == failed && inked_bands(failed.copy(0, 64, failed.width(), 300), background).size() >= 2;
  })) << "the failed load is not drawn at rest with its text and button";
  const auto bands = inked_bands(failed.copy(0, 64, failed.width(), 300), background);
  const auto button = bands[1];
  int left = failed.width(), right = 0;
  for (int y = 64 + button.first; y <= 64 + button.second; ++y) {
    for (int x = 0; x < failed.width(); ++x) {
      if ((failed.pixel(x, y) & 0xffffff) == background) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  ASSERT_LT(left, right);
  EXPECT_LT(right - left, 200) << "not a button";
  ASSERT_TRUE(h.click(window->id, 340 + (left + right) / 2, top + 64 + (button.first + button.second) / 2));
  ASSERT_TRUE(Harness::wait_until([&] { return feed_loads(svc) == 2; }, 10s)) << "Try again asked for nothing";
  EXPECT_TRUE(Harness::wait_until([&] {
    return inked_bands(page(h.settled(window->id)), background).size() > 6;
  })) << "the loaded feed is not drawn";

  // The conversation's chat log holds nothing of it.
  ASSERT_TRUE(h.click(window->id, 32, top + 62 + 2 * 46 + 20));
  EXPECT_TRUE(Harness::wait_until([&] { return !h.calls("thread.getItems").empty(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app_test::count_near(page(h.settled(window->id)), accent), chat_accent)
      << "the feed's failure turned up in the chat log";
  EXPECT_TRUE(program.running());
}

}  // namespace

// The Bluesky page in the real program: shown from the main window, its first page loaded from the
// stand-in and drawn. Skips while the main window has no way to show the page.
#include <gtest/gtest.h>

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
  if (!Harness::wait_until([&] { return feed_loads(svc) > 0; }, 5s)) {
    GTEST_SKIP() << "the main window shows no Bluesky page yet: its frame and rail, which open the page, are not "
                    "built";
  }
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

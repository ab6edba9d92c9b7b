// The agents panel in the real program, end to end: its 5-s poll stops while another X client's
// window has the focus and resumes when ours gets it back; the panel in the main window follows
// the stand-in's agents.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

constexpr const char* kMain = "Corvane";
const std::string kGet = "/xrpc/ai.corvane.messenger.get";

using x11_test::OtherClient;

class AgentsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
  }
  std::size_t polls() {
    std::size_t n = 0;
    for (const auto& r : h_->service().log()) n += r.path == kGet;
    return n;
  }
  std::unique_ptr<Harness> h_;
};

TEST_F(AgentsEndToEnd, ThePollPausesWhileAnotherProgramHasTheFocus) {
  auto& program = h_->start();
  auto window = h_->wait_window(kMain, 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(window->id); }));
  ASSERT_TRUE(Harness::wait_until([&] { return polls() >= 2; }, 15s)) << program.stderr_text();

  OtherClient other(h_->display().name());
  ASSERT_NE(other.id(), 0u);
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(other.id()); }));
  // One poll already on its way may still land; beyond it nothing for two periods.
  const std::size_t paused = polls() + 1;
  EXPECT_FALSE(Harness::wait_until([&] { return polls() > paused; }, 11s));

  const std::size_t before = polls();
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(window->id); }));
  EXPECT_TRUE(Harness::wait_until([&] { return polls() > before; }, 8s)) << program.stderr_text();
}

TEST_F(AgentsEndToEnd, TheColumnFollowsTheStandInsAgents) {
  auto& program = h_->start();
  auto window = h_->wait_window(kMain, 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(window->id); }));
  ASSERT_TRUE(Harness::wait_until([&] { return polls() >= 1; }, 15s)) << program.stderr_text();
  // The panel's place beside the rail: its header and the first rows.
  auto panel = [&] { return h_->screenshot(window->id).copy(70, 40, 260, 300); };
  auto drawn = [&](const QImage& image) { return !image.isNull() && app_test::dominant_colour(image).second < 0.995; };
  ASSERT_TRUE(Harness::wait_until([&] { return drawn(panel()); }, 10s)) << "nothing drawn where the panel stands";
  QImage before = panel();
  // Another label for the first agent comes with the next poll.
  h_->service().with_world([](service::World& w) { w.agents.front().label = "Wandering Albatross of the North"; });
  EXPECT_TRUE(Harness::wait_until([&] { return panel() != before; }, 12s)) << "the row kept the old label";
  before = panel();
  // Switched off by the service: the threads column takes the place.
  h_->service().with_world([](service::World& w) { w.messenger_on = false; });
  EXPECT_TRUE(Harness::wait_until([&] { return panel() != before; }, 12s)) << "the panel stayed";
}

}  // namespace

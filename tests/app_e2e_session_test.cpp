// The program's session end to end with the environment account: the session confirmed, the first
// agent's threads and its top thread loaded, the launch record written on the way, and the next
// start fetching that list and those items while the service still holds the session back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

const std::string kXrpc = "/xrpc/ai.corvane.";

class SessionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
  }

  std::vector<service::Request> calls(const std::string& method) { return h_->calls(method); }
  bool asked_for_top_thread() {
    bool list = false, items = false;
    for (const auto& r : h_->service().log()) {
      list = list || (r.path == kXrpc + "thread.list" && r.param("agent") == "scout");
      items = items || (r.path == kXrpc + "thread.getItems" && r.param("agent") == "scout" && r.param("thread") == "t1");
    }
    return list && items;
  }
  void quit() {
    ASSERT_TRUE(h_->key("ctrl+q"));
    auto status = h_->process().wait_exit(10s);
    ASSERT_TRUE(status) << h_->process().stderr_text();
    EXPECT_EQ(*status, 0) << h_->process().stderr_text();
  }
  std::uint32_t open() {
    auto& program = h_->start();
    EXPECT_TRUE(program.started());
    auto window = h_->wait_window("Corvane", 20s);
    if (!window) {
      ADD_FAILURE() << "no main window; standard error:\n" << program.stderr_text();
      return 0;
    }
    EXPECT_TRUE(h_->focus(window->id));
    return window->id;
  }

  std::unique_ptr<Harness> h_;
};

TEST_F(SessionEndToEnd, ConfirmsTheAccountAndStartsWarmFromTheLaunchRecord) {
  const nlohmann::ordered_json record{{service::kDid, {{"agent", "scout"}, {"thread", "t1"}}}};
  ASSERT_NE(open(), 0u);
  ASSERT_TRUE(Harness::wait_until([&] { return asked_for_top_thread(); }, 20s)) << h_->process().stderr_text();
  const auto sessions = calls("session.get");
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions.front().header("Authorization"), std::string("Bearer ") + service::kToken);
  ASSERT_TRUE(Harness::wait_until([&] {
    auto s = h_->settings();
    return s && s->contains("launch") && (*s)["launch"] == record;
  })) << "no launch record; standard error:\n" << h_->process().stderr_text();
  quit();
  if (HasFatalFailure()) return;
  EXPECT_EQ(h_->process().stderr_text().find(service::kToken), std::string::npos) << "the key reached standard error";

  // The next start asks for the recorded list and items while session.get is still held.
  h_->service().clear_log();
  auto gate = std::make_shared<service::Hold>();
  h_->service().inject(kXrpc + "session.get", service::Fault::held(gate));
  ASSERT_NE(open(), 0u);
  ASSERT_TRUE(Harness::wait_until([&] { return asked_for_top_thread() && gate->waiting() == 1; }, 20s))
      << "the recorded thread was not asked for ahead of the session; standard error:\n"
      << h_->process().stderr_text();
  EXPECT_EQ(calls("thread.list").size(), 1u);
  EXPECT_TRUE(calls("home.get").empty()) << "the refresh ran before the session was confirmed";
  gate->release();
  // After the confirmation the only new thread.list is the refresh's, which follows its home.get.
  ASSERT_TRUE(Harness::wait_until([&] { return calls("thread.list").size() >= 2; }, 20s))
      << h_->process().stderr_text();
  std::this_thread::sleep_for(1s);  // room for a stray list of the start's own
  const auto log = h_->service().log();
  std::vector<std::string> order;
  for (const auto& r : log) {
    if (r.path == kXrpc + "home.get" || r.path == kXrpc + "thread.list") order.push_back(r.path.substr(kXrpc.size()));
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"thread.list", "home.get", "thread.list"}));
  EXPECT_EQ(calls("thread.list").size(), 2u);
  quit();
}

}  // namespace

// The program against the stand-in: the thread it opens at start is loaded, and a run in progress
// there is polled as the service's script unfolds, until it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;


class ConversationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
  }
  std::vector<service::Request> calls(const std::string& method) { return h_->calls(method); }
  std::unique_ptr<Harness> h_;
};

TEST_F(ConversationEndToEnd, TheOpenedThreadsRunIsPolledUntilItEnds) {
  // Thread t1 is in the middle of a run: a tool call, its result, a partial reply, the end.
  h_->service().with_world([](service::World& w) {
    service::Run run = w.scripted_run("scout", "t1", "look around");
    w.thread("scout", "t1")->run = run.id;
    w.runs[run.id] = std::move(run);
  });
  auto& program = h_->start();
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(h_->wait_window("Corvane", 20s)) << program.stderr_text();

  ASSERT_TRUE(Harness::wait_until([&] {
    for (const auto& r : calls("thread.getItems")) {
      if (r.param("thread") == "t1") return true;
    }
    return false;
  }, 20s)) << "the first listed thread is opened; standard error:\n" << program.stderr_text();

  // Five stages: five polls, the last one ends the run; then the items are loaded once more.
  ASSERT_TRUE(Harness::wait_until([&] { return calls("agent.getRun").size() >= 5; }, 20s)) << program.stderr_text();
  const auto polls = calls("agent.getRun");
  EXPECT_EQ(polls.front().param("since"), "0");
  EXPECT_EQ(polls[1].param("since"), "1") << "each poll asks from the last one's next";
  ASSERT_TRUE(Harness::wait_until([&] {
    return h_->service().with_world([](service::World& w) { return w.thread("scout", "t1")->run.empty(); });
  }));
  const auto items_after_end = calls("thread.getItems").size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(calls("agent.getRun").size(), 5u) << "polling ends with the run";
  EXPECT_GE(calls("thread.getItems").size(), items_after_end);
  EXPECT_GE(calls("thread.list").size(), 2u) << "the thread list is reloaded when the run ends";

  h_->key("ctrl+q");
  const auto status = program.wait_exit(10s);
  ASSERT_TRUE(status) << program.stderr_text();
  EXPECT_EQ(*status, 0) << program.stderr_text();
}

}  // namespace

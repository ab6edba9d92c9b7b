// The program against the stand-in: the palette finds a thread by a word of an old message, the
// arrow keys reach its row from the search field, and Return opens it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

const std::string kXrpc = "/xrpc/ai.corvane.";

class PaletteEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#if !__has_include("main/frame.h")
    GTEST_SKIP() << "the main window does not draw the account's view, and so the palette, yet";
#endif
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
  }
  std::vector<service::Request> calls(const std::string& method) {
    std::vector<service::Request> out;
    for (auto& r : h_->service().log()) {
      if (r.path == kXrpc + method) out.push_back(std::move(r));
    }
    return out;
  }
  bool opened(const std::string& thread) {
    for (const auto& r : calls("thread.getItems"))
      if (r.param("thread") == thread) return true;
    return false;
  }
  std::unique_ptr<Harness> h_;
};

TEST_F(PaletteEndToEnd, AWordOfAnOldMessageFindsItsThread) {
  h_->service().with_world([](service::World& w) {
    service::Thread notes;
    notes.agent = "scout";
    notes.rkey = "t-notes";
    notes.name = "Ferns and moss";
    notes.items.push_back(service::Json{{"kind", "you"}, {"text", "What grows in the shade?"}});
    w.threads.push_back(notes);
    service::Thread old;
    old.agent = "scout";
    old.rkey = "t-old";
    old.name = "Weekend";
    old.items.push_back(service::Json{{"kind", "you"}, {"text", "Remind me to water the ferns on Friday"}});
    w.threads.push_back(old);
  });
  auto& program = h_->start();
  ASSERT_TRUE(program.started());
  auto window = h_->wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return opened("t1"); }, 20s)) << program.stderr_text();
  h_->focus(window->id);

  // As a fast typist types it: the query follows ctrl+k before the palette's first frame.
  ASSERT_EQ(h_->display().xdotool({"key", "--delay", "0", "ctrl+k", "f", "e", "r", "n", "s"}), 0);
  ASSERT_TRUE(Harness::wait_until([&] {
    for (const auto& r : calls("thread.list"))
      if (r.param("q") == "ferns") return true;
    return false;
  }, 10s)) << "no message search; standard error:\n" << program.stderr_text();
  // "Ferns and moss" by its name first, then "Weekend" through its message. The items the list
  // fetches ahead (its first threads, both of these among them) are asked for before the log is
  // cleared, however late they go out: the first load from here is the open's.
  ASSERT_TRUE(Harness::wait_until([&] { return opened("t-notes") && opened("t-old"); }, 10s)) << program.stderr_text();
  h_->service().clear_log();
  h_->key("Down");
  h_->key("Return");
  ASSERT_TRUE(Harness::wait_until([&] { return opened("t-old"); }, 10s)) << program.stderr_text();
  const auto loads = calls("thread.getItems");
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads.front().param("thread"), "t-old");

  h_->key("ctrl+q");
  const auto status = program.wait_exit(10s);
  ASSERT_TRUE(status) << program.stderr_text();
  EXPECT_EQ(*status, 0) << program.stderr_text();
}

}  // namespace

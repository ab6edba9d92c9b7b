// Quick Ask in the real program, end to end: the hot key pressed while another X client has the
// focus, one message sent to the stand-in, a failure kept for a retry under the same id, the window
// closing when the focus goes elsewhere, and the process living on while Quick Ask is open.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

// Each test brings the program up with start(), summons Quick Ask with hot_key() and works it
// through X keys. The outcome is judged from outside: runs() and calls_to() read the service's
// request log, while quick_visible() and focused_title() ask xdotool about the windows. The
// program works at its own pace, so effects are polled for with wait_until. start() comes first
// because the hot key needs a running program.
constexpr const char* kMain = "Corvane";
constexpr const char* kQuick = "Corvane · Quick Ask";
const std::string kRun = "/xrpc/ai.corvane.agent.run";
const std::string kThreads = "/xrpc/ai.corvane.thread.list";

using x11_test::OtherClient;

class QuickAskEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    // The skip returns from SetUp and gtest then leaves out the test body, so no test has to ask
    // again whether the harness works.
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
  }

  // The program with its main window up and its session loaded (the thread list asked for).
  std::uint32_t start() {
    auto& program = h_->start();
    auto window = h_->wait_window(kMain, 20s);
    if (!window) {
      ADD_FAILURE() << "no main window; standard error:\n" << program.stderr_text();
      // Zero stands for no window. An ASSERT can't be used in a function that returns a value, so
      // callers check for 0 themselves.
      return 0;
    }
    EXPECT_TRUE(Harness::wait_until([&] { return calls_to(kThreads) > 0; }, 15s)) << program.stderr_text();
    return window->id;
  }
  std::size_t calls_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : h_->service().log()) n += r.path == path;
    return n;
  }
  // Bodies of the run requests in log order, failed ones included, which lets a test compare a
  // first attempt with its retry.
  std::vector<service::Json> runs() {
    std::vector<service::Json> out;
    for (const auto& r : h_->service().log()) {
      if (r.path == kRun) out.push_back(r.json());
    }
    return out;
  }
  std::string focused_title() {
    std::string out;
    // A failed xdotool call gives an empty title, which equals no expected one, so a poll simply
    // tries again.
    if (h_->display().xdotool({"getwindowfocus", "getwindowname"}, &out) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  bool quick_visible() {
    std::string out;
    h_->display().xdotool({"search", "--onlyvisible", "--name", "Quick Ask"}, &out);
    // xdotool prints the ids of matching windows as numbers, so one digit in the output means at
    // least one match.
    return out.find_first_of("0123456789") != std::string::npos;
  }
  // Presses the hot key and waits for Quick Ask to have the keyboard.
  bool hot_key() {
    if (!h_->key("ctrl+shift+space")) return false;
    // Being visible is not enough: keys go to the focused window, so text typed before the focus
    // arrives would land elsewhere.
    return Harness::wait_until([&] { return quick_visible() && focused_title() == kQuick; }, 10s);
  }

  std::unique_ptr<Harness> h_;
};

TEST_F(QuickAskEndToEnd, TheHotKeyOverAnotherProgramSendsOneMessageAsANewThread) {
  ASSERT_NE(start(), 0u);
  OtherClient other(h_->display().name());
  ASSERT_NE(other.id(), 0u);
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(other.id()) && focused_title() == "another program"; }));

  ASSERT_TRUE(hot_key()) << h_->process().stderr_text();
  // Counted before sending, because start() has already caused at least one list request.
  const std::size_t lists = calls_to(kThreads);
  ASSERT_TRUE(h_->type(" hi "));
  ASSERT_TRUE(h_->key("Return"));
  ASSERT_TRUE(Harness::wait_until([&] { return !runs().empty(); }));
  const auto body = runs().front();
  // The spaces around the text must reach the service untrimmed.
  EXPECT_EQ(body["prompt"], " hi ");
  EXPECT_EQ(body["via"], "desktop");
  EXPECT_FALSE(body.contains("thread"));
  EXPECT_TRUE(Harness::wait_until([&] { return !quick_visible(); }));
  EXPECT_TRUE(Harness::wait_until([&] { return calls_to(kThreads) > lists; }));
  // Counted again at the end, so that a second send arriving after the first would show.
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(QuickAskEndToEnd, AFailureKeepsTheTextAndRetrySendsItUnderTheSameId) {
  ASSERT_NE(start(), 0u);
  h_->service().inject(kRun, service::Fault::status(400, "InvalidRequest", "not now"), 1);
  ASSERT_TRUE(hot_key()) << h_->process().stderr_text();
  ASSERT_TRUE(h_->type("try again"));
  ASSERT_TRUE(h_->key("Return"));
  ASSERT_TRUE(Harness::wait_until([&] { return runs().size() == 1; }));
  ASSERT_TRUE(quick_visible());
  ASSERT_TRUE(h_->key("Escape"));
  ASSERT_TRUE(Harness::wait_until([&] { return !quick_visible(); }));

  ASSERT_TRUE(hot_key());
  // Nothing is typed here: Return sends the text kept through the failure, the Escape and the
  // reopening.
  ASSERT_TRUE(h_->key("Return"));
  ASSERT_TRUE(Harness::wait_until([&] { return runs().size() == 2; }));
  const auto all = runs();
  EXPECT_EQ(all[1]["prompt"], "try again");
  EXPECT_EQ(all[1]["clientMessageId"], all[0]["clientMessageId"]);
  EXPECT_TRUE(Harness::wait_until([&] { return !quick_visible(); }));
}

TEST_F(QuickAskEndToEnd, FocusingTheMainWindowClosesQuickAskAndKeepsItsText) {
  const std::uint32_t main = start();
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(hot_key()) << h_->process().stderr_text();
  ASSERT_TRUE(h_->type("kept"));
  ASSERT_TRUE(h_->display().xdotool({"windowfocus", std::to_string(main)}) == 0);
  ASSERT_TRUE(Harness::wait_until([&] { return !quick_visible(); }));
  // Losing the focus must close the window without sending what was typed.
  EXPECT_TRUE(runs().empty());

  ASSERT_TRUE(hot_key());
  ASSERT_TRUE(h_->key("Return"));
  ASSERT_TRUE(Harness::wait_until([&] { return runs().size() == 1; }));
  EXPECT_EQ(runs()[0]["prompt"], "kept");
}

TEST_F(QuickAskEndToEnd, ClosingTheMainWindowLeavesTheProcessToQuickAskUntilItCloses) {
  const std::uint32_t main = start();
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(hot_key()) << h_->process().stderr_text();
  auto quick = h_->wait_window(kQuick);
  ASSERT_TRUE(quick);
  ASSERT_TRUE(h_->request_close(main));
  // No status within the time is the result wanted here, so a passing run spends the full 1.5
  // seconds.
  EXPECT_FALSE(h_->process().wait_exit(1500ms)) << "ended with Quick Ask still open";
  // Escape goes to whichever window has the focus, so Quick Ask is given it explicitly once the
  // main window is gone.
  ASSERT_TRUE(h_->focus(quick->id));
  ASSERT_TRUE(h_->key("Escape"));
  auto status = h_->process().wait_exit(10s);
  ASSERT_TRUE(status) << "still running; standard error:\n" << h_->process().stderr_text();
  EXPECT_EQ(*status, 0) << h_->process().stderr_text();
}

}  // namespace

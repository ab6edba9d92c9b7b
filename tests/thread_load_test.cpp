// A thread whose items could not be loaded, in a signed-in window on the test clock against the
// stand-in: its chat log says so with the failure's text and "Try again" instead of looking like an
// empty thread, keeps the messages on their way out, and loads once the service answers again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "chat.h"
#include "refresh.h"
#include "service/service.h"
#include "support/account_window.h"

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;
using service::Fault;

const std::string kXrpc = "/xrpc/ai.corvane.";

class ThreadLoad : public test_support::AccountWindow {
 public:
  void SetUp() override {
    AccountWindow::SetUp();
    svc_->with_world([](service::World& w) {
      service::Thread t;
      t.agent = "scout";
      t.rkey = "t2";
      t.name = "Second";
      w.threads.push_back(t);
    });
  }
  std::size_t rows_of(const ui::Entity<Corvane>& pane, ChatRow::Kind kind) {
    draw();
    const auto& rows = read(pane).chat_log.rows;
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [kind](const ChatRow& r) { return r.kind == kind; }));
  }
  // The service answers again: the next refresh round reaches it.
  void service_back() {
    svc_->clear_faults();
    app_.advance_clock(corvane_desktop::main::kRefreshPeriod);
    app_.run_until_parked();
    draw();
  }
};

// After signing in again, the reopened thread's loads keep failing: its failure is drawn where its
// items would be, above the message sent meanwhile; Try again asks again; once the service answers,
// the thread loads by itself. Unreachable (503) and refused (500) loads alike.
TEST_F(ThreadLoad, AFailedLoadAfterSigningInAgainIsDrawnAsFailedAndLoadsWhenTheServiceIsBack) {
  for (const int status : {503, 500}) {
    SCOPED_TRACE(status);
    ready();
    ASSERT_EQ(read().current_thread, "t1");
    // The sign-in has run out: the send finds it out and signs the account out.
    svc_->inject(kXrpc + "agent.run", Fault::status(401, "ExpiredToken", "expired"));
    change([](Corvane& r, Cx& cx) {
      cx.update(r.composer, [](TextInput& t, TextInput::Cx& tcx) { t.set_text("sent while it ran out", tcx); });
    });
    keys("enter");
    ASSERT_NE(read().sign_in.notice(), nullptr);

    svc_->inject(kXrpc + "thread.getItems", Fault::status(status, "Unavailable", "later"), 12);
    sign_in_again();
    ASSERT_TRUE(read().session_ready);
    ASSERT_EQ(read().current_thread, "t1");
    EXPECT_TRUE(shows("load-failure")) << "a thread that failed to load looks like an empty one";
    EXPECT_TRUE(shows("load-retry"));
    EXPECT_FALSE(shows("error-line")) << "said twice";
    EXPECT_EQ(rows_of(root(), ChatRow::Kind::Empty), 0u);
    EXPECT_EQ(read().chat_log.rows.front().kind, ChatRow::Kind::LoadFailure) << "not where the items would be";

    const auto asked = calls_to("thread.getItems", "t1");
    ASSERT_TRUE(click("load-retry"));
    EXPECT_EQ(calls_to("thread.getItems", "t1"), asked + 1);
    EXPECT_TRUE(shows("load-failure")) << "still failing, still said";
    EXPECT_FALSE(shows("loading")) << "loading without a call";

    service_back();
    EXPECT_TRUE(read().items_cache.count(ConversationKey::of_thread("scout", "t1"))) << "not loaded once the service answered";
    EXPECT_FALSE(shows("load-failure"));
    EXPECT_GT(rows_of(root(), ChatRow::Kind::Item), 1u) << "the thread's own items are not shown";
    desktop_.reset();
    app_.run_until_parked();
  }
}

// The same in the second pane of a split: its thread's failed load is drawn in its own chat log.
TEST_F(ThreadLoad, TheSecondPanesFailedLoadIsDrawnInItsChatLog) {
  ready({1400, 760});
  svc_->inject(kXrpc + "thread.getItems", Fault::status(503, "Unavailable", "later"), 12);
  keys("ctrl-d");
  const auto pane = *read().second_pane;
  ASSERT_EQ(read(pane).current_thread, "t2");
  ASSERT_TRUE(read(pane).items().empty());
  EXPECT_EQ(rows_of(pane, ChatRow::Kind::LoadFailure), 1u) << "the pane's thread looks empty";
  EXPECT_EQ(rows_of(root(), ChatRow::Kind::LoadFailure), 0u) << "the first pane's thread loaded";
  EXPECT_TRUE(shows("load-failure"));
  service_back();
  EXPECT_EQ(rows_of(pane, ChatRow::Kind::LoadFailure), 0u);
  EXPECT_TRUE(read(pane).items_cache.count(ConversationKey::of_thread("scout", "t2")))
      << "the pane's thread not loaded once the service answered";
}

}  // namespace

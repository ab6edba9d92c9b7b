// What the user typed, in a signed-in window on the test clock against the stand-in: the drafts
// moved by the redraws when the agent changes, and everything unsent in both panes of a split
// through an expired sign-in and the same account's next one.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/account_window.h"
#include "support/png_image.h"

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;
const std::string kXrpc = "/xrpc/ai.corvane.";

class Drafts : public test_support::AccountWindow {
 public:
  void SetUp() override {
    AccountWindow::SetUp();
    svc_->with_world([](service::World& w) {
      for (const char* rkey : {"q1", "q2"}) {
        service::Thread t;
        t.agent = "quill";
        t.rkey = rkey;
        t.name = std::string("Notes ") + rkey;
        w.threads.push_back(t);
      }
    });
  }
  std::string text_of(const ui::Entity<TextInput>& input) { return app_->read(input).text(); }
  std::string composer_text() { return text_of(read().composer); }
  void set_text(const std::string& text) {
    change([&](Corvane& r, Cx& cx) { cx.update(r.composer, [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(text, tcx); }); });
  }
  void set_text_of(const ui::Entity<Corvane>& pane, const std::string& text) {
    change(pane, [&](Corvane& r, Cx& cx) { cx.update(r.composer, [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(text, tcx); }); });
  }
  void attach(const ui::Entity<Corvane>& pane, int n) {
    change(pane, [&](Corvane& r, Cx& cx) {
      std::vector<ui::ClipboardImage> images;
      for (int i = 0; i < n; ++i) {
        QImage image(40 + i, 30, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(60 * i, 200, 200));
        images.push_back(test_support::clipboard_png(image));
      }
      r.add_attachments(std::move(images), cx);
    });
  }
  // The next call of `method` is refused for an expired sign-in; `pane` makes one.
  void expire_through(const ui::Entity<Corvane>& pane, const std::string& method = "thread.getItems") {
    svc_->inject(kXrpc + method, service::Fault::status(401, "ExpiredToken", "expired"));
    change(pane, [](Corvane& r, Cx& cx) { r.load_items(false, cx); });
    draw();
  }
  std::size_t attachments() { return read().attachments.size(); }
};

// The agent's remembered thread opens whatever the composer holds for the conversation left.
TEST_F(Drafts, SwitchingAgentsWithADraftOpensTheRememberedThreadEveryWay) {
  struct Way {
    const char* name;
    std::function<void(Drafts&)> to_quill;
  };
  const Way ways[] = {
      {"the agent menu",
       [](Drafts& f) {
         ASSERT_TRUE(f.click(corvane_desktop::main::kSwitcherOpener));
         ASSERT_TRUE(f.click("agent-quill"));
       }},
      {"ctrl-2", [](Drafts& f) { f.keys("ctrl-2"); }},
      {"the palette's Switch to",
       [](Drafts& f) {
         f.keys("ctrl-k");
         f.type("quill");
         f.draw();
         f.keys("enter");
       }},
      {"an agent opened without a thread",
       [](Drafts& f) { f.change([](Corvane& r, Cx& cx) { r.open_agent_thread("quill", std::nullopt, cx); }); }},
  };
  ready();
  // quill's list is cached and q2 is its remembered thread.
  change([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); });
  change([](Corvane& r, Cx& cx) { r.open_thread("q2", false, cx); });
  draw();
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    change([](Corvane& r, Cx& cx) { r.select_agent("scout", cx); });
    draw();
    ASSERT_EQ(read().current_thread, "t1");
    set_text("half a thought");
    draw();
    way.to_quill(*this);
    draw();
    app_.run_until_parked();
    EXPECT_EQ(read().current_agent, "quill");
    EXPECT_EQ(read().current_thread, "q2");
    EXPECT_EQ(composer_text(), "");
    EXPECT_EQ(read().outgoing.drafts.at(ConversationKey::of_thread("scout", "t1")).text, "half a thought");
    // Back on scout the draft is in the composer again, and cleared for the next way.
    change([](Corvane& r, Cx& cx) { r.select_agent("scout", cx); });
    draw();
    EXPECT_EQ(composer_text(), "half a thought");
    set_text("");
  }
}

// The composer's text and images and the Bluesky boxes survive the expiry and come back in place
// with the same account's next sign-in.
TEST_F(Drafts, AnExpiredSignInKeepsTheComposerAndTheBlueskyBoxesForTheSameAccount) {
  struct Case {
    const char* agent;
    const char* thread;
  };
  for (const Case c : {Case{"scout", "t1"}, Case{"quill", "q2"}}) {
    SCOPED_TRACE(c.thread);
    ready();
    change([&](Corvane& r, Cx& cx) { r.open_agent_thread(c.agent, c.thread, cx); });
    draw();
    const auto first = root();
    change([](Corvane& r, Cx& cx) {
      cx.update(r.bluesky.boxes[0], [](TextInput& t, TextInput::Cx& tcx) { t.set_text("a post in progress", tcx); });
      cx.update(r.bluesky.boxes[1], [](TextInput& t, TextInput::Cx& tcx) { t.set_text("a reply", tcx); });
    });
    set_text("words not sent yet");
    attach(root(), 2);
    draw();
    expire_through(root());
    ASSERT_NE(root().id(), first.id()) << "the expiry signed the account out";
    ASSERT_NE(read().sign_in.notice(), nullptr);
    EXPECT_EQ(composer_text(), "");

    sign_in_again();
    ASSERT_TRUE(read().session_ready);
    EXPECT_EQ(read().current_agent, c.agent);
    EXPECT_EQ(read().current_thread, c.thread);
    EXPECT_EQ(composer_text(), "words not sent yet");
    EXPECT_EQ(attachments(), 2u);
    EXPECT_EQ(text_of(read().bluesky.boxes[0]), "a post in progress");
    EXPECT_EQ(text_of(read().bluesky.boxes[1]), "a reply");
    desktop_.reset();
    app_.run_until_parked();
  }
}

// Whichever pane notices the expiry, both panes' drafts and unsent messages come back; a hidden
// second pane's refusal of an older sign-in signs nothing out.
TEST_F(Drafts, BothPanesKeepTheirUnsentWorkAndOnlyTheCurrentSignInIsSignedOut) {
  svc_->with_world([](service::World& w) {
    service::Thread t;
    t.agent = "scout";
    t.rkey = "t2";
    t.name = "Second";
    w.threads.push_back(t);
  });
  for (const bool second_notices : {true, false}) {
    SCOPED_TRACE(second_notices ? "the second pane notices" : "the first pane notices");
    ready({1400, 760});
    keys("ctrl-d");
    const auto pane = *read().second_pane;
    ASSERT_EQ(read(pane).current_thread, "t2");
    set_text("first pane's words");
    attach(root(), 1);
    set_text_of(pane, "second pane's words");
    // A message of the second pane waits behind a failed one.
    svc_->inject(kXrpc + "agent.run", service::Fault::status(400, "Bad", "no"), 10);
    change(pane, [&](Corvane& p, Cx& cx) {
      p.send_composer(window(), cx);
      cx.update(p.composer, [](TextInput& t, TextInput::Cx& tcx) { t.set_text("queued in the second", tcx); });
      p.send_composer(window(), cx);
      cx.update(p.composer, [](TextInput& t, TextInput::Cx& tcx) { t.set_text("second pane's words", tcx); });
    });
    svc_->clear_faults();
    attach(pane, 2);
    draw();
    expire_through(second_notices ? pane : root());
    ASSERT_FALSE(read().session_ready) << "the expiry signed the account out";

    sign_in_again();
    ASSERT_TRUE(read().session_ready);
    EXPECT_EQ(read().current_thread, "t1");
    EXPECT_EQ(composer_text(), "first pane's words");
    EXPECT_EQ(attachments(), 1u);
    const auto t2 = ConversationKey::of_thread("scout", "t2");
    ASSERT_TRUE(read().outgoing.drafts.contains(t2));
    EXPECT_EQ(read().outgoing.drafts.at(t2).text, "second pane's words");
    EXPECT_EQ(read().outgoing.drafts.at(t2).attachments.size(), 2u);
    ASSERT_TRUE(read().outgoing.entries.contains(t2));
    const OutboxEntry& entry = read().outgoing.entries.at(t2);
    EXPECT_TRUE(entry.failure) << "a message refused for itself keeps its Retry";
    ASSERT_EQ(entry.queue.size(), 1u);
    EXPECT_EQ(entry.queue.front().text, "queued in the second");
    desktop_.reset();
    app_.run_until_parked();
  }

  // The split closed, the first pane signs in anew (a new token of the same account) and the
  // hidden pane still holds the old sign-in, which the service now refuses.
  ready({1400, 760});
  keys("ctrl-d");
  keys("ctrl-d");
  const auto hidden = *read().second_pane;
  ASSERT_FALSE(read().split_open);
  api::Login fresh = read().client->login();
  fresh.token = "stand-in-token-fresh";
  svc_->with_world([](service::World& w) {
    w.accounts["stand-in-token-fresh"] = w.accounts.at(service::kToken);
    w.revoke(service::kToken);
  });
  change([&](Corvane& r, Cx& cx) { r.resume_with_login(fresh, cx); });
  change(hidden, [](Corvane& p, Cx& cx) { p.load_items(false, cx); });
  draw();
  EXPECT_TRUE(read().session_ready) << "a refusal of an older sign-in signed the current one out";
  EXPECT_EQ(read().client->login().token, "stand-in-token-fresh");
  EXPECT_EQ(read().sign_in.notice(), nullptr);
}

}  // namespace

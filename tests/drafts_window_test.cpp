// What the user typed, in a signed-in window on the test clock against the stand-in: the drafts
// moved by the redraws when the agent changes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/account_window.h"

namespace {

using Cx = Corvane::Cx;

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
  std::string composer_text() { return app_->read(read().composer).text(); }
  void set_text(const std::string& text) {
    change([&](Corvane& r, Cx& cx) { cx.update(r.composer, [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(text, tcx); }); });
  }
  bool click(const ui::ElementId& id) {
    draw();
    const bool hit = app_.click(window(), id);
    app_.run_until_parked();
    return hit;
  }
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

}  // namespace

// The split view in a signed-in window over the stand-in: which thread a new second pane opens,
// closing and reopening, ctrl-d and ctrl-tab from either pane, the width rules of the side columns,
// and two panes each sending and watching a run of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "api/records_login.h"
#include "support/account_window.h"

namespace {

using namespace std::chrono_literals;

class Split : public test_support::AccountWindow {
 public:
  void SetUp() override {
    AccountWindow::SetUp();
    svc_->with_world([](service::World& w) {
      service::Thread second;
      second.agent = "scout";
      second.rkey = "t2";
      second.name = "Second";
      second.items = {service::Json{{"kind", "you"}, {"text", "Second thread"}, {"clientMessageId", "s-0"}}};
      w.threads.push_back(second);
    });
  }
  // Needs an earlier ctrl-d. The pane outlives the split: after closing, second_pane still holds
  // the same entity and only split_open has turned false.
  ui::Entity<Corvane> pane() {
    EXPECT_TRUE(read().second_pane);
    return *read().second_pane;
  }
};

TEST_F(Split, TheFirstOpeningShowsAnotherListedThreadOrNone) {
  struct Case {
    const char* what;
    std::vector<std::string> listed;
    std::optional<std::string> shown;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"only the shown thread listed", {"t1"}, "t1", std::nullopt},
      {"the first one that is not shown", {"t1", "t2"}, "t1", "t2"},
      {"nothing shown: the first listed", {"t1", "t2"}, std::nullopt, "t1"},
      {"nothing listed", {}, std::nullopt, std::nullopt},
  };
  ready({1400, 760});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Dropping second_pane as well as split_open makes the next ctrl-d a first opening; a kept
    // pane would come back with its earlier thread. The list is written straight into the root, so
    // the case decides what is listed.
    change([&](Corvane& r, Cx& cx) {
      r.second_pane.reset();
      r.split_open = false;
      if (!c.shown) r.reset_conversation(cx);
      std::vector<api::ThreadInfo> list;
      for (const auto& id : c.listed) {
        api::ThreadInfo t;
        t.rkey = id;
        list.push_back(t);
      }
      r.thread_list = list;
    });
    keys("ctrl-d");
    ASSERT_TRUE(read().split_open);
    const Corvane& p = read(pane());
    // With t1 shown and t1, t2 listed the pane takes t2; with nothing shown it takes t1. In the
    // other two cases the split still opens, with no thread in it.
    EXPECT_EQ(p.current_thread, c.opened);
    EXPECT_EQ(p.page, Page::Conversation);
    EXPECT_TRUE(p.client->id() == read().client->id());
    EXPECT_TRUE(p.host);
    EXPECT_TRUE(focused_on(p.composer));
    if (c.opened) {
      EXPECT_TRUE(bounds("side-pane"));
    }
    // A case that showed nothing can leave the root without a thread; t1 is put back so the next
    // case can count on it.
    change([](Corvane& r, Cx& cx) {
      if (!r.current_thread) r.open_thread("t1", false, cx);
    });
  }
}

TEST_F(Split, CtrlDInTheSecondPaneClosesAndReopeningReloadsTheSameThreadWithTheApprovals) {
  ready({1400, 760});
  keys("ctrl-d");
  const auto second = pane();
  ASSERT_EQ(read(second).current_thread, "t2");
  EXPECT_TRUE(bounds("side-pane"));
  keys("ctrl-d");  // the keyboard is in the second pane
  EXPECT_FALSE(read().split_open);
  EXPECT_TRUE(focused_on(read().composer));
  EXPECT_FALSE(bounds("side-pane"));

  // Set on the root while the second pane is closed, so the pane has to pick it up on reopening.
  // It names t1 although the pane shows t2: approvals reach a pane regardless of its thread.
  api::Approval request;
  request.uri = "at://scout/approval/1";
  request.agent = "scout";
  request.thread = "t1";
  request.question = "Run the tests?";
  change([&](Corvane& r, Cx&) { r.approvals = {request}; });
  const std::size_t loads = calls_to("thread.getItems", "t2");
  keys("ctrl-d");
  ASSERT_TRUE(read().split_open);
  EXPECT_EQ(pane(), second);
  EXPECT_EQ(read(second).current_thread, "t2");
  EXPECT_GT(calls_to("thread.getItems", "t2"), loads);
  ASSERT_EQ(read(second).approvals.size(), 1u);
  EXPECT_EQ(read(second).approvals[0].uri, request.uri);
  EXPECT_TRUE(focused_on(read(second).composer));
}

TEST_F(Split, EscapeInTheSecondPanesFindBarClosesItThereAndKeepsTheKeyboardThere) {
  ready({1400, 760});
  keys("ctrl-d");
  const auto second = pane();
  // Opening the split put the keyboard in the second pane, so ctrl-f acts there and the root stays
  // without a find bar.
  keys("ctrl-f");
  ASSERT_TRUE(read(second).find);
  EXPECT_FALSE(read().find);
  EXPECT_TRUE(focused_on(read(second).find->input));
  keys("escape");
  EXPECT_FALSE(read(second).find);
  EXPECT_TRUE(focused_on(read(second).composer));
  EXPECT_FALSE(focused_on(read().composer));
}

TEST_F(Split, FocusPeerGoesToTheOtherPanesPaletteWhenOpenElseItsComposer) {
  ready({1400, 760});
  keys("ctrl-d");
  const auto second = pane();
  keys("ctrl-k");  // the second pane's palette
  ASSERT_TRUE(read(second).palette);
  // Focus is moved directly, because leaving by ctrl-tab closes the palette and this step needs it
  // open behind the other pane.
  app_->update(root(), [&](Corvane& r, Cx& cx) { window().focus(cx.read(r.composer).focus_handle()); });
  keys("ctrl-tab");
  EXPECT_TRUE(focused_on(read(second).palette->input));
  keys("ctrl-tab");  // back: the second pane's palette closes on the way
  EXPECT_FALSE(read(second).palette);
  EXPECT_TRUE(focused_on(read().composer));
  // Off the conversation page nothing moves.
  change([](Corvane& r, Cx&) { r.page = Page::Inbox; });
  keys("ctrl-tab");
  EXPECT_FALSE(focused_on(read(second).composer));
}

TEST_F(Split, TheSidePanelAndTheThreadListFitByWidthZoomLabelsAndSplit) {
  svc_->with_world([](service::World& w) { w.messenger_on = true; });
  struct Case {
    float w, zoom;
    bool labels, panel, split;
    Page page;
    float side;
    bool palette;  // the threads button (toggle false) opens the palette instead of the column
  };
  // The panel is judged by the whole width less any labels, the column by what the panel leaves:
  // at 1000 the panel fits, but the remaining 728 is under 760. Zoom scales the limits, 760 × 1.5
  // = 1140, and the room the panel takes, 272 × 1.5 = 408, while `side` stays in unzoomed units.
  const Case cases[] = {
      {1000, 1, false, true, false, Page::Conversation, 272, true},   // 728 < 760
      {1100, 1, false, true, false, Page::Conversation, 272, false},  // 828
      {1100, 1, true, true, false, Page::Conversation, 272, true},    // 972 − 272 = 700
      {1000, 1, false, false, false, Page::Conversation, 0, false},
      {1100, 1, false, true, true, Page::Conversation, 0, true},      // the split asks 1220
      {1500, 1, false, true, true, Page::Conversation, 272, false},   // 1500 − 272 = 1228
      {1000, 1, false, true, true, Page::Inbox, 272, true},           // off the page 760 is enough
      {1100, 1.5, false, true, false, Page::Conversation, 0, true},   // 1100 < 1140
      {1600, 1.5, false, true, false, Page::Conversation, 272, false},  // 1600 − 408 = 1192
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " at " << c.zoom << (c.split ? " split" : ""));
    zoom::set_factor(c.zoom);
    ready({c.w, 700});
    change([&](Corvane& r, Cx&) {
      r.rail_labels = c.labels;
      r.messenger_on = c.panel;
      r.split_open = c.split;
      r.page = c.page;
      r.threads_column = false;
    });
    // Read before show_thread_list, which switches to the conversation page: in the Inbox row the
    // panel fits at 1000 only because the split's 1220 does not apply there.
    EXPECT_EQ(read().side_panel_width(c.w), c.side);
    change([&](Corvane& r, Cx& cx) { r.show_thread_list(false, window(), cx); });
    EXPECT_EQ(read().page, Page::Conversation);
    EXPECT_EQ(read().palette.has_value(), c.palette);
    EXPECT_EQ(read().threads_column, !c.palette);
    // Each row opens a window of its own, so the previous Desktop goes first and its pending work
    // is run out.
    desktop_.reset();
    app_.run_until_parked();
  }
}

TEST_F(Split, TheThreadsButtonTogglesTheColumnOnlyOnTheConversationPage) {
  ready({1400, 760});
  change([&](Corvane& r, Cx& cx) { r.show_thread_list(true, window(), cx); });
  EXPECT_FALSE(read().threads_column);
  change([&](Corvane& r, Cx& cx) { r.show_thread_list(true, window(), cx); });
  EXPECT_TRUE(read().threads_column);
  // From another page the same toggle returns to the conversation and leaves the column shown
  // instead of hiding it.
  change([&](Corvane& r, Cx& cx) {
    r.page = Page::Home;
    r.show_thread_list(true, window(), cx);
  });
  EXPECT_TRUE(read().threads_column);
  EXPECT_EQ(read().page, Page::Conversation);
  // In the second pane: the palette, and no side panel.
  keys("ctrl-d");
  change(pane(), [&](Corvane& p, Cx& cx) { p.show_thread_list(false, window(), cx); });
  EXPECT_TRUE(read(pane()).palette);
  EXPECT_EQ(read(pane()).side_panel_width(1400), 0);
}

TEST_F(Split, TwoPanesSendAndWatchTheirOwnRunsAtOnce) {
  ready({1400, 760});
  keys("ctrl-d");
  const auto second = pane();
  ASSERT_EQ(read(second).current_thread, "t2");
  // Fills the composer without keystrokes, so sending from a pane does not depend on where the
  // keyboard is.
  auto send = [&](const ui::Entity<Corvane>& p, const std::string& text) {
    change(p, [&](Corvane& r, Cx& cx) {
      cx.update(r.composer, [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(text, tcx); });
      r.send_composer(window(), cx);
    });
  };
  send(root(), "look around here");
  send(second, "look around there");
  ASSERT_TRUE(app_->read(root()).run_watch.watching());
  ASSERT_TRUE(read(second).run_watch.watching());
  EXPECT_NE(app_->read(root()).run_watch.watching()->run, read(second).run_watch.watching()->run);
  // At most 200 steps of 400 ms, which is 80 seconds on the test clock; the loop ends early once
  // neither pane is watching.
  for (int i = 0; i < 200 && (read().run_watch.watching() || read(second).run_watch.watching()); ++i) {
    app_.advance_clock(400ms);
    app_.run_until_parked();
  }
  EXPECT_FALSE(read().run_watch.watching());
  EXPECT_FALSE(read(second).run_watch.watching());
  // A last item that is no reply gives an empty string, so the comparison below fails readably.
  // The expected replies repeat their own prompt, which would expose two crossed runs.
  auto last_reply = [](const Corvane& r) {
    const auto* reply = std::get_if<api::Turn::Reply>(&r.items().back().value);
    return reply ? reply->text : std::string();
  };
  EXPECT_EQ(last_reply(read()), "Done: look around here");
  EXPECT_EQ(last_reply(read(second)), "Done: look around there");
  EXPECT_EQ(read().current_thread, "t1");
  EXPECT_EQ(read(second).current_thread, "t2");
}

}  // namespace

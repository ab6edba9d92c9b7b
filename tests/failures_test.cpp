// Failures drawn where the user met them, in a window whose root is the Desktop, signed in to the
// stand-in on the test clock: a page's failed load with its text and "Try again" (and loaded again
// once the service answers after being unreachable), a Bluesky act's failure beside the box or card
// that made it, and the error line on the page it was raised on, never in the chat log of a
// conversation the user did not act in. Set CORVANE_VIEW_SHOTS to a folder to keep the renders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "bluesky.h"
#include "input.h"
#include "service/service.h"
#include "support/account_window.h"
#include "refresh.h"
#include "support/view_shots.h"
#include "theme.h"
#include "zoom.h"

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;
using service::Fault;

const std::string kXrpc = "/xrpc/ai.corvane.";

class Failures : public test_support::AccountWindow {
 public:
  void show(Page page) {
    change([page](Corvane& r, Cx& cx) { r.show_page(page, cx); });
  }
  // The conversation page holds no error line (its chat log built from the top).
  bool chat_log_clean() {
    show(Page::Conversation);
    return read().page == Page::Conversation && shows("row-0") && !shows("error-line");
  }
  // Renders at zoom 1 and 2 (in a window twice the size), light and dark, only when they are kept.
  void shots(const std::string& name) {
    if (!std::getenv("CORVANE_VIEW_SHOTS")) return;
    for (bool dark : {false, true}) {
      for (float z : {1.0f, 2.0f}) {
        app_->set_global(dark ? Theme::dark() : Theme::light());
        zoom::set_factor(z);
        window().resize({1100 * z, 760 * z});
        app_.run_until_parked();
        draw();
        test_support::keep_render(window(), name + (dark ? "-dark" : "-light") + (z > 1 ? "-2x" : "-1x"));
      }
    }
    app_->set_global(Theme::dark());
    zoom::set_factor(1.0f);
    window().resize({1100, 760});
    app_.run_until_parked();
    draw();
  }
};

struct PageLoad {
  Page page;
  const char* method;
  const char* name;
  std::function<bool(const Corvane&)> loaded;
  std::function<void(Corvane&)> forget;  // what keeps the failure from being drawn in place
};

const PageLoad kLoads[] = {
    {Page::Home, "home.get", "home", [](const Corvane& r) { return r.home.has_value(); },
     [](Corvane& r) { r.home.reset(); }},
    {Page::Memory, "agent.describe", "memory", [](const Corvane& r) { return r.memory_blocks.has_value(); }, {}},
    {Page::Routines, "routines.list", "routines", [](const Corvane& r) { return r.routines.has_value(); }, {}},
    {Page::Bluesky, "bluesky.getFeed", "bluesky", [](const Corvane& r) { return r.bluesky.feed.has_value(); }, {}},
};

TEST_F(Failures, AFailedPageLoadShowsItsTextAndTryAgainLoadsIt) {
  ready();
  for (const auto& c : kLoads) {
    SCOPED_TRACE(c.name);
    if (c.forget) change([&](Corvane& r, Cx&) { c.forget(r); });
    svc_->inject(kXrpc + c.method, Fault::status(500, "Boom", "The service broke"));
    show(c.page);
    EXPECT_FALSE(c.loaded(read()));
    EXPECT_TRUE(shows("load-failure")) << "the failure is not drawn";
    EXPECT_TRUE(shows("load-retry"));
    EXPECT_FALSE(shows("loading")) << "a failed load still shows as loading";
    EXPECT_FALSE(shows("error-line")) << "said twice";
    shots("failure-" + std::string(c.name));
    const auto asked = calls_to(c.method);
    ASSERT_TRUE(click("load-retry"));
    EXPECT_EQ(calls_to(c.method), asked + 1);
    EXPECT_TRUE(c.loaded(read())) << "Try again did not load the page";
    EXPECT_FALSE(shows("load-failure"));
    EXPECT_EQ(read().page, c.page);
    EXPECT_TRUE(chat_log_clean()) << "the page's failure turned up in the conversation";
  }
}

TEST_F(Failures, APageThatFailedWhileTheServiceWasAwayLoadsWhenItAnswersAgain) {
  ready();
  for (const auto& c : kLoads) {
    SCOPED_TRACE(c.name);
    if (c.forget) change([&](Corvane& r, Cx&) { c.forget(r); });
    svc_->inject(kXrpc + c.method, Fault::status(503, "Busy", "later"));
    show(c.page);
    ASSERT_TRUE(read().offline);
    EXPECT_TRUE(shows("load-failure"));
    EXPECT_TRUE(shows("offline")) << "no offline mark on the page";
    shots("offline-" + std::string(c.name));
    // The refresh's next round reaches the service: the page loads again by itself.
    app_.advance_clock(corvane_desktop::main::kRefreshPeriod);
    app_.run_until_parked();
    EXPECT_FALSE(read().offline);
    EXPECT_TRUE(c.loaded(read())) << "not loaded again once the service answered";
    EXPECT_FALSE(shows("load-failure"));
    EXPECT_FALSE(shows("offline"));
  }
}

TEST_F(Failures, EveryPageWithoutATitleBarShowsTheOfflineMark) {
  ready();
  for (Page page : {Page::Home, Page::Inbox, Page::Memory, Page::Routines, Page::Bluesky, Page::Conversation}) {
    SCOPED_TRACE(static_cast<int>(page));
    show(page);
    change([](Corvane& r, Cx&) { r.offline = true; });
    EXPECT_TRUE(shows("offline"));
    change([](Corvane& r, Cx&) { r.offline = false; });
    EXPECT_FALSE(shows("offline"));
  }
}

TEST_F(Failures, AFailedBlueskyActIsDrawnBesideWhatMadeItAndTheBoxKeepsItsText) {
  svc_->with_world([](service::World& w) { w.feed_page = 3; });
  ready();
  show(Page::Bluesky);
  ASSERT_TRUE(read().bluesky.feed);
  auto type_into = [&](int box, const std::string& text) {
    change([&](Corvane& r, Cx& cx) {
      cx.update(r.bluesky.boxes[static_cast<std::size_t>(box)], [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(text, tcx); });
    });
  };
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* drawn;  // the failure's element
    int box;            // the box whose text stays, or -1
  } cases[] = {
      {"post", [&] { type_into(0, "my first post"); ASSERT_TRUE(click("bsky-post")); }, "bsky-post-failure", 0},
      {"reply", [&] {
         ASSERT_TRUE(click("bsky-reply-1"));
         type_into(1, "a reply");
         ASSERT_TRUE(click("bsky-reply-send"));
       }, "bsky-reply-failure", 1},
      {"like", [&] { ASSERT_TRUE(click("bsky-like-0")); }, "bsky-act-failure-0", -1},
      {"repost", [&] { ASSERT_TRUE(click("bsky-repost-2")); }, "bsky-act-failure-2", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_->inject(kXrpc + "bluesky.act", Fault::status(500, "Boom", "Bluesky said no"));
    const auto acts = calls_to("bluesky.act");
    c.act();
    ASSERT_EQ(calls_to("bluesky.act"), acts + 1);
    EXPECT_TRUE(shows(c.drawn)) << "the failure is not beside what made it";
    for (const char* other : {"bsky-post-failure", "bsky-reply-failure", "bsky-act-failure-0", "bsky-act-failure-2"}) {
      if (std::string(other) != c.drawn) { EXPECT_FALSE(shows(other)) << other; }
    }
    EXPECT_FALSE(shows("error-line")) << "said twice";
    if (c.box >= 0) {
      EXPECT_FALSE(app_->read(read().bluesky.boxes[static_cast<std::size_t>(c.box)]).text().empty()) << "the text went";
    }
    shots(std::string("act-failure-") + c.name);
  }
  // The next act starts afresh: the line goes with it.
  ASSERT_TRUE(click("bsky-like-0"));
  EXPECT_FALSE(read().bluesky.act_failure);
  EXPECT_TRUE(chat_log_clean());
}

TEST_F(Failures, TheErrorLineIsDrawnOnThePageItWasRaisedOnOnly) {
  ready();
  struct Case {
    const char* name;
    Page page;
    const char* method;
    std::function<void(Corvane&, Cx&)> act;
  } cases[] = {
      // Home is shown before the refusal comes: the switch flips back on Routines, with its word.
      {"a routine switch", Page::Routines, "routines.update",
       [](Corvane& r, Cx& cx) {
         routines::toggle_routine(r, cx, "r1", true);
         r.show_page(Page::Home, cx);
       }},
      {"a model on Memory", Page::Memory, "agent.setModel",
       [](Corvane& r, Cx& cx) { r.set_model(api::ModelChoice{"openai", "mini"}, std::nullopt, cx); }},
      {"an approval mode on Home", Page::Home, "agent.setApproval",
       [](Corvane& r, Cx& cx) { r.set_approval_mode(api::ApprovalMode(api::ApprovalMode::Auto), cx); }},
      {"a model on the Inbox", Page::Inbox, "agent.setModel",
       [](Corvane& r, Cx& cx) { r.set_model(api::ModelChoice{"openai", "mini"}, std::nullopt, cx); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.page);
    svc_->inject(kXrpc + c.method, Fault::status(500, "Boom", "Not now"));
    change(c.act);
    ASSERT_TRUE(read().error_line);
    EXPECT_EQ(read().page, c.page);
    EXPECT_TRUE(shows("error-line")) << "the error is not on the page where it was raised";
    shots(std::string("error-line-") + c.name);
    EXPECT_TRUE(chat_log_clean()) << "the error turned up in a conversation the user did not act in";
    show(c.page);
    EXPECT_TRUE(shows("error-line")) << "kept until dismissed as before";
    // Dismissed as before: leaving the conversation for a new thread ends it.
    change([this](Corvane& r, Cx& cx) { r.new_thread(window(), cx); });
    EXPECT_FALSE(read().error_line);
    change([](Corvane& r, Cx& cx) { r.open_thread("t1", false, cx); });
  }
  // A failure of the conversation is still drawn in its chat log.
  show(Page::Conversation);
  svc_->inject(kXrpc + "thread.getItems", Fault::status(500, "Boom", "Not now"));
  change([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
  EXPECT_TRUE(shows("error-line"));
}

}  // namespace

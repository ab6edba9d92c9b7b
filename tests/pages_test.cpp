// The Home, Inbox, Memory and Routines pages in a window whose root is the Desktop, signed in to the
// stand-in over loopback HTTP: which load results apply, what each page draws from them, and what
// its clicks send. Set CORVANE_VIEW_SHOTS to a folder to keep renders of every page state.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "desktop.h"
#include "icons.h"
#include "input.h"
#include "launch.h"
#include "pages.h"
#include "service/service.h"
#include "support/account_window.h"
#include "support/own_settings.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "text.h"
#include "theme.h"
#include "ui/accessibility.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "zoom.h"

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;
using service::Fault;
using service::Json;
using service::Reply;

// Prefix of each service path used here. A method name is appended to it both when a fault is
// injected and when the log is searched, so "home.get" stands for "/xrpc/ai.corvane.home.get" in
// both places.
const std::string kXrpc = "/xrpc/ai.corvane.";
const std::string kRequest = "at://did:plc:standin/approval/1";  // scout's waiting request

// A reply of `body` that comes after `delay`.
Fault late(Json body, std::chrono::milliseconds delay) {
  Fault f = Fault::with_reply(Reply::json(body));
  f.delay = delay;
  return f;
}
// The failing counterpart of late: an error status whose reply is held back, so that a test can
// leave the page, switch agent or sign out before the failure arrives.
Fault late_failure(std::chrono::milliseconds delay, int status = 500) {
  Fault f = Fault::status(status, "Broken", "The page broke");
  f.delay = delay;
  return f;
}

// Odd numbers get the sub "bash" and even ones an empty sub, so a run of requests covers both row
// shapes: request(1) has a sub, request(2) has none. The uri is derived from n alone, so the same
// n gives the same key in Corvane's answering map.
api::Approval request(int n) {
  api::Approval a;
  a.uri = "at://x/approval/" + std::to_string(n);
  a.question = "Question " + std::to_string(n);
  a.sub = n % 2 ? "bash" : "";
  a.agent = "scout";
  a.thread = "t1";
  return a;
}

// Fixture for the page tests. A test seeds the service's world, opens a window with ready, changes
// the root through change or show, and then checks three things: the root's state with read, the
// drawn elements with bounds or shows, and the requests sent with calls. Faults are injected
// before the step that sends the request they are meant for.
class Pages : public test_support::AccountWindow {
 public:
  void SetUp() override {
    AccountWindow::SetUp();
    // Seeded before the test body calls ready, so that the window's first loads already find
    // thread q1. The tests that open an idea or a routine's last run expect to land on this
    // thread.
    svc_->with_world([](service::World& w) {
      // The thread that quill's ideas and routines name.
      service::Thread q1;
      q1.agent = "quill";
      q1.rkey = "q1";
      q1.name = "Getting started";
      q1.items.push_back(Json{{"kind", "you"}, {"text", "Hello quill"}, {"clientMessageId", "seed-q1"}});
      w.threads.push_back(std::move(q1));
    });
  }

  // A window signed in as the sample account, its session confirmed and its first loads applied.
  ui::Window& ready(ui::Size size = {1100, 760}) {
    AccountWindow::ready(size);
    // The clock is pinned to 20 December 2026, 10:00 UTC, so that wording such as "Last ran 2 h
    // ago" comes out the same on any day the tests run. It belongs to the root, so a reopened
    // window needs it set again; reopen gets that by going through ready.
    change([](Corvane& r, Cx&) {
      r.page_clock = [] { return std::chrono::sys_days(std::chrono::December / 20 / 2026) + 10h; };
    });
    return window();
  }
  // A new window and Desktop in place of the open ones.
  ui::Window& reopen(ui::Size size = {1100, 760}) {
    // The window may already be gone, hence the null test. The order is close, drop the Desktop,
    // then park, so that work queued by the old window runs out before the new one signs in.
    if (auto* w = handle_.get(app_)) w->close();
    desktop_.reset();
    app_.run_until_parked();
    return ready(size);
  }
  // Changes the root inside an app update and notifies, so the next draw reflects the change. By
  // default it then runs until nothing is pending, which applies the replies to any requests the
  // change sent. With park false it returns while those requests are still out, which is how a
  // test gets in between a request and its reply.
  void change(const std::function<void(Corvane&, Cx&)>& f, bool park = true) {
    app_->update(root(), [&](Corvane& r, Cx& cx) {
      f(r, cx);
      cx.notify();
    });
    if (park) app_.run_until_parked();
  }
  void show(Page page, bool park = true) {
    change([page](Corvane& r, Cx& cx) { r.show_page(page, cx); }, park);
  }
  // Draws first, so the answer reflects the current state and not the last frame. It is empty when
  // no element of that id was drawn, which includes list rows too far from the view to be built.
  // Drawing waits for loads in flight, so a test that wants to see a loading or answering state
  // sets that state by hand through change.
  std::optional<ui::Bounds> bounds(const std::string& id) {
    app_.draw(window());
    return app_.bounds_of(window(), ui::ElementId(id));
  }
  bool shows(const std::string& id) { return bounds(id).has_value(); }
  // Returns whether the click landed on an element, not whether anything came of it: a disabled
  // button still gives true. Parking afterwards applies the replies to whatever the click sent, so
  // the caller can check the outcome at once.
  bool click(const std::string& id) {
    app_.draw(window());
    const bool hit = app_.click(window(), ui::ElementId(id));
    app_.run_until_parked();
    return hit;
  }
  // The button drawn in `id`'s place, as a screen reader sees it.
  const ui::AccessibleNode* button(const std::string& id) {
    auto b = bounds(id);
    if (!b) return nullptr;
    // The id is not compared here. A node matches by its role and by bounds exactly equal to the
    // element's, so the button has to fill the element drawn under that id. The pointer refers to
    // the window's own nodes, so callers use it straight away and do not keep it across another
    // draw.
    for (const auto& n : window().accessibility().nodes()) {
      if (n.role == ui::Role::Button && n.bounds == *b) return &n;
    }
    return nullptr;
  }
  // Gives the logged requests of one method, oldest first, counted from the last clear_log. A test
  // that wants to count what a single step sent clears the log just before that step.
  std::vector<service::Request> calls(const std::string& method) {
    std::vector<service::Request> out;
    for (auto& r : svc_->log()) {
      if (r.path == kXrpc + method) out.push_back(std::move(r));
    }
    return out;
  }
  // Waits until the stand-in holds a request of `method`: the next one cannot overtake it.
  void until_received(const std::string& method) {
    // Polls once a millisecond for up to 5000 rounds, so about five seconds at the least. On
    // running out it returns without a word, and the test's own checks then tell the story.
    for (int i = 0; i < 5000 && svc_->in_flight(kXrpc + method) == 0; ++i) std::this_thread::sleep_for(1ms);
  }
  std::string composer_text() { return app_->read(read().composer).text(); }
  void shot(const std::string& name) { test_support::keep_render(window(), name); }
};

// ---- which results apply ----------------------------------------------------------------------

TEST_F(Pages, PageResultsApplyOnlyToThePageAndAgentStillShown) {
  enum class Then { LeavePage, SwitchAgent, SignOut, LeaveAndReturn };
  struct PageCase {
    Page page;
    const char* method;
    Json good;  // a reply told apart from the stand-in's own
    std::function<bool(const Corvane&)> stored;
  };
  // Each stored check looks for something the service's own data does not give. For Routines that
  // is an empty list, which is distinct because the agents used here do have routines.
  const PageCase pages[] = {
      {Page::Home, "home.get", Json{{"greeting", "Late hello"}},
       [](const Corvane& r) { return r.home && r.home->greeting == "Late hello"; }},
      {Page::Memory, "agent.describe", Json{{"blocks", Json::array({Json{{"label", "late"}}})}},
       [](const Corvane& r) { return r.memory_blocks && !r.memory_blocks->empty() && (*r.memory_blocks)[0].label == "late"; }},
      {Page::Routines, "routines.list", Json{{"machines", Json::array()}},
       [](const Corvane& r) { return r.routines && r.routines->empty(); }},
  };
  struct Case {
    Then then;
    bool success;
    bool applied;
    bool reported;
  };
  // A late result is judged by the page and agent shown when it arrives, not by which request it
  // answers. After leaving or switching it is dropped, and a failure is dropped as silently as a
  // success. After leaving and returning, the first request's answer counts again: a success
  // replaces the newer load's data, and a failure is reported although the newer load succeeded.
  const Case cases[] = {
      {Then::LeavePage, true, false, false},      {Then::LeavePage, false, false, false},
      {Then::SwitchAgent, true, false, false},    {Then::SwitchAgent, false, false, false},
      {Then::SignOut, true, false, false},        {Then::SignOut, false, false, false},
      {Then::LeaveAndReturn, true, true, false},  {Then::LeaveAndReturn, false, false, true},
  };
  ready();
  for (const auto& p : pages) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.method) + " then " + std::to_string(int(c.then)) + (c.success ? " ok" : " failed"));
      // The sign-out cases leave no client behind, so the case after them needs a new signed-in
      // window.
      if (!read().client) reopen();
      // Puts each case at the same start: scout selected, a page other than the one under test, no
      // error line and no Home record. Otherwise an error or a "Late hello" kept from an earlier
      // case could decide this one's checks.
      change([](Corvane& r, Cx& cx) {
        r.select_agent("scout", cx);
        r.show_page(Page::Conversation, cx);
        r.error_line.reset();
        r.home.reset();
      });
      // The fault is used up by the next request of this method. Showing the page without parking
      // and then waiting for the request to be received makes sure that the first load takes it.
      // In LeaveAndReturn the second load then gets the service's ordinary answer well inside the
      // 300 ms.
      svc_->inject(kXrpc + p.method, c.success ? late(p.good, 300ms) : late_failure(300ms));
      show(p.page, false);
      until_received(p.method);
      switch (c.then) {
        case Then::LeavePage:
          show(Page::Conversation, false);
          break;
        case Then::SwitchAgent:
          change([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); }, false);
          break;
        case Then::SignOut:
          change([](Corvane& r, Cx& cx) { r.reset_session(cx); }, false);
          break;
        case Then::LeaveAndReturn:
          show(Page::Inbox, false);
          show(p.page, false);  // answered at once by the stand-in's own, before the late one
          break;
      }
      // Parking lets the delayed reply arrive and be judged, after the page, agent or session has
      // already changed.
      app_.run_until_parked();
      EXPECT_EQ(p.stored(read()), c.applied);
      EXPECT_EQ(read().error_line.has_value(), c.reported) << read().error_line.value_or("");
      if (c.then == Then::SignOut) { EXPECT_FALSE(read().client); }
    }
  }
}

// Loads carry no sequence of their own: what arrives last stands. The first request is answered
// "slow" after 400 ms and the second "quick" after 50 ms, so "quick" comes first and "slow" then
// replaces it, although it was asked for earlier. Page and agent match for both, so neither is
// dropped.
TEST_F(Pages, TwoMemoryLoadsInFlightBothApplyAndTheLaterAnswerWins) {
  ready();
  svc_->inject(kXrpc + "agent.describe", late(Json{{"blocks", Json::array({Json{{"label", "slow"}}})}}, 400ms));
  svc_->inject(kXrpc + "agent.describe", late(Json{{"blocks", Json::array({Json{{"label", "quick"}}})}}, 50ms));
  show(Page::Memory, false);
  until_received("agent.describe");
  show(Page::Home, false);
  show(Page::Memory, false);
  app_.run_until_parked();
  ASSERT_TRUE(read().memory_blocks);
  EXPECT_EQ((*read().memory_blocks)[0].label, "slow");
}

// With no agent selected the pages still load, and they send the agent parameter with an empty
// value instead of leaving it out or skipping the request.
TEST_F(Pages, WithoutAnAgentEveryPageLoadSendsAnEmptyAgent) {
  ready();
  change([](Corvane& r, Cx&) { r.current_agent.reset(); });
  svc_->clear_log();
  for (auto [page, method] : {std::pair{Page::Home, "home.get"}, {Page::Memory, "agent.describe"},
                              {Page::Routines, "routines.list"}}) {
    show(page);
    auto sent = calls(method);
    ASSERT_EQ(sent.size(), 1u) << method;
    // The prefix test is needed besides param, because an empty result from param alone might also
    // mean that the parameter is missing.
    EXPECT_TRUE(sent[0].query.starts_with("agent=") && sent[0].param("agent").empty()) << sent[0].query;
  }
  EXPECT_EQ(pages::composer_placeholder(read()), "Message ");
  // The placeholder takes the agent's label, "Scout", and not its key, "scout". With no agent, as
  // just above, it keeps its trailing space and names nobody.
  change([](Corvane& r, Cx&) { r.current_agent = "scout"; r.agent_labels["scout"] = "Scout"; });
  EXPECT_EQ(pages::composer_placeholder(read()), "Message Scout");
}

// ---- a failed load shows its failure ------------------------------------------------------------

TEST_F(Pages, AFailedLoadShowsItsTextWhereLoadingWasUntilAResultIsStored) {
  ready();
  for (auto [page, method, body] : {std::tuple{Page::Memory, "agent.describe", "memory"},
                                    std::tuple{Page::Routines, "routines.list", "routines"}}) {
    SCOPED_TRACE(method);
    // Without a count the fault answers a single request. This first show fails, and showing the
    // same page again further down gets the service's ordinary answer with nothing to undo.
    svc_->inject(kXrpc + method, Fault::status(500, "Boom", "The service broke"));
    show(page);
    ASSERT_TRUE(shows("load-failure"));
    EXPECT_FALSE(shows("loading"));
    // Memory and Routines keep their failure texts in fields of their own, apart from the shared
    // error_line. That is what lets the text stand in the page's body without being repeated as an
    // error line.
    const auto& failure = page == Page::Memory ? read().memory_failure : read().routines_failure;
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("The service broke"), std::string::npos) << *failure;
    EXPECT_FALSE(shows("error-line")) << "said once, in place";
    EXPECT_TRUE(bounds("load-failure")->size.height > 0);
    // Shown again, the stand-in answers well: the failure goes.
    show(page);
    EXPECT_FALSE(shows("load-failure"));
    EXPECT_TRUE(shows(page == Page::Memory ? "block-0" : "routine-r1")) << body;
  }

  // Home without a record: the failure stands until the 20 s refresh stores one.
  change([](Corvane& r, Cx&) { r.home.reset(); });
  svc_->inject(kXrpc + "home.get", Fault::status(500, "Boom", "The service broke"));
  show(Page::Home);
  ASSERT_TRUE(shows("load-failure"));
  EXPECT_FALSE(shows("loading"));
  // This moves the app's own clock, so the refresh comes due without a real wait. The injected
  // fault is spent by then, so the refresh succeeds, stores a record and clears the failure.
  app_.advance_clock(20s);
  app_.run_until_parked();
  ASSERT_TRUE(read().home);
  EXPECT_FALSE(shows("load-failure"));
  EXPECT_FALSE(shows("loading"));
  // With a record on screen, a failed reload leaves the record and no failure line.
  svc_->inject(kXrpc + "home.get", Fault::status(500, "Boom", "The service broke"));
  show(Page::Home);
  EXPECT_TRUE(read().home);
  EXPECT_FALSE(shows("load-failure"));
}

// ---- Home --------------------------------------------------------------------------------------

TEST_F(Pages, HomeShowsTheFirstFourRequestsAndCountsThemAll) {
  // The header changes to the plural with the count, and the count is that of the whole list: with
  // seven requests it says 7 although four rows are drawn.
  EXPECT_EQ(pages::requests_header(1), "Approval request \u00b7 1");
  EXPECT_EQ(pages::requests_header(7), "Approval requests \u00b7 7");
  ready();
  show(Page::Home);
  ASSERT_EQ(read().approvals.size(), 1u);
  EXPECT_TRUE(shows("home-requests") && shows("open-inbox") && shows("home-q-" + kRequest));
  std::vector<api::Approval> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back(request(i));
  // Replaces the list in the root directly, without the service knowing of these seven. Rows 1 to
  // 4 are drawn and 5 to 7 are not; requests 2 and 4 are the ones with an empty sub.
  change([&](Corvane& r, Cx&) { r.approvals = seven; });
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(shows("home-q-" + seven[i - 1].uri), i <= 4) << i;
    // An empty sub still has its line.
    if (i <= 4) { EXPECT_TRUE(shows("home-sub-" + seven[i - 1].uri)) << i; }
  }
  ASSERT_TRUE(click("open-inbox"));
  EXPECT_EQ(read().page, Page::Inbox);

  // The service still holds its waiting request at this point. The section is expected to stay
  // away after Home is shown again, so showing Home must not fetch the approvals anew.
  change([](Corvane& r, Cx&) { r.approvals.clear(); });
  show(Page::Home);
  EXPECT_FALSE(shows("home-requests"));
}

TEST_F(Pages, TheEmptyGreetingKeepsItsPlaceAndItsMargin) {
  ready();
  // Drawing waits for loads in flight, so the page is set without one.
  change([](Corvane& r, Cx&) {
    r.approvals.clear();
    r.home.reset();
    r.page = Page::Home;
  });
  auto greeting = bounds("home-greeting");
  auto loading = bounds("loading");
  ASSERT_TRUE(greeting && loading);
  EXPECT_GT(greeting->size.height, 30) << "an empty heading of 36 still takes its line";
  // Expects 32 between the heading and the loading line, give or take 1 for rounding. An empty
  // greeting that dropped its line or its margin would pull what follows upwards.
  EXPECT_NEAR(loading->top() - greeting->bottom(), 24 + 8, 1) << "its bottom margin and the column's gap";
  show(Page::Home);
  EXPECT_FALSE(shows("loading"));
}

TEST_F(Pages, IdeasAreNumberedAndFillTheComposerOrOpenTheirThread) {
  ready();
  // The expected greeting and the three ideas below are quill's. Idea 0 names a thread, idea 1 has
  // text without a sub, and idea 2 has a sub.
  change([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); });
  show(Page::Home);
  ASSERT_TRUE(read().home);
  EXPECT_EQ(read().home->greeting, "Good evening, tester");
  ASSERT_EQ(read().home->ideas.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(shows("idea-" + std::to_string(i))) << i;
  EXPECT_FALSE(shows("idea-3"));
  // The idea without a sub is a line shorter than the one with.
  EXPECT_LT(bounds("idea-1")->size.height + 10, bounds("idea-2")->size.height);

  // An idea is added to what the composer holds and does not replace it. An empty composer gets
  // the bare text; anything else is followed by a line break first. A single space counts as
  // content, so " " becomes " \nDraft a reply to Ada".
  struct Case {
    std::string before, after;
  } cases[] = {{"", "Draft a reply to Ada"}, {" ", " \nDraft a reply to Ada"}, {"x", "x\nDraft a reply to Ada"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("composer \"" + c.before + "\"");
    app_->update(read().composer, [&](TextInput& t, TextInput::Cx& cx) { t.set_text(c.before, cx); });
    // Focus is taken away first, so the focus check after the click can pass only if the click
    // itself gave the composer its focus.
    window().blur();
    ASSERT_TRUE(click("idea-1"));
    EXPECT_EQ(composer_text(), c.after);
    // The cursor ends up after the inserted text, ready for typing: at 20 for the empty composer
    // and at 22 when it held "x", since the line break counts too.
    EXPECT_EQ(app_->read(read().composer).cursor_offset(), c.after.size());
    EXPECT_TRUE(window().is_focused(app_->read(read().composer).focus_handle()));
    EXPECT_EQ(read().page, Page::Home);
  }
  EXPECT_TRUE(calls("agent.run").empty()) << "an idea sends nothing";

  // The idea with a thread opens it, the composer untouched.
  ASSERT_TRUE(click("idea-0"));
  EXPECT_EQ(read().page, Page::Conversation);
  EXPECT_EQ(read().current_thread, std::optional<std::string>("q1"));
  EXPECT_EQ(read().current_agent, std::optional<std::string>("quill"));
  EXPECT_FALSE(calls("thread.getItems").empty());
}

TEST_F(Pages, AllowAndDenyAreDisabledWhileTheAnswerIsOutAndSendNothingMore) {
  ready();
  show(Page::Home);
  const std::string allow = "home-allow-" + kRequest, deny = "home-deny-" + kRequest;
  ASSERT_TRUE(button(allow) && button(deny));
  EXPECT_FALSE(button(allow)->disabled);
  // A drawn frame waits for the answer's reply, so the answer is put in flight as it would be.
  change([](Corvane& r, Cx&) { r.answering[kRequest] = std::nullopt; });
  ASSERT_TRUE(button(allow) && button(deny));
  EXPECT_TRUE(button(allow)->disabled);
  EXPECT_TRUE(button(deny)->disabled);
  // Clicks on the disabled buttons still arrive and are refused.
  ASSERT_TRUE(click(allow));
  ASSERT_TRUE(click(deny));
  EXPECT_TRUE(calls("approval.answer").empty());

  // Removing the entry makes the request idle again, so the next click really sends. The injected
  // 409 then fails that one answer, and the Deny click after it reaches the service's ordinary
  // handling.
  change([](Corvane& r, Cx&) { r.answering.erase(kRequest); });
  svc_->inject(kXrpc + "approval.answer", Fault::status(409, "Busy", "Not now"));
  ASSERT_TRUE(click(allow));
  ASSERT_EQ(calls("approval.answer").size(), 1u);
  EXPECT_EQ(calls("approval.answer")[0].json()["approved"], true);

  // The failure shows under the sub line; both buttons work again.
  auto failure = bounds("home-failure-" + kRequest);
  ASSERT_TRUE(failure);
  EXPECT_GE(failure->top(), bounds("home-sub-" + kRequest)->bottom());
  EXPECT_FALSE(button(allow)->disabled);
  EXPECT_FALSE(button(deny)->disabled);
  ASSERT_TRUE(click(deny));
  // The log was not cleared in between, so index 0 is the refused Allow and index 1 the Deny that
  // succeeded. The failed attempt is not sent again by itself.
  ASSERT_EQ(calls("approval.answer").size(), 2u);
  EXPECT_EQ(calls("approval.answer")[1].json()["approved"], false);
  EXPECT_FALSE(shows("home-q-" + kRequest)) << "answered: the row went";
}

TEST_F(Pages, ARequestsQuestionOpensItsThread) {
  ready();
  // Starting from quill shows that the request's own agent decides: the click has to switch to
  // scout before its thread t1 can be the current one.
  change([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); });
  show(Page::Home);
  ASSERT_TRUE(click("home-q-" + kRequest));
  EXPECT_EQ(read().page, Page::Conversation);
  EXPECT_EQ(read().current_agent, std::optional<std::string>("scout"));
  EXPECT_EQ(read().current_thread, std::optional<std::string>("t1"));
}

// ---- Inbox -------------------------------------------------------------------------------------

TEST_F(Pages, InboxShowsTheEmptyStateOrTheFailureOfAListNeverLoadedWithTryAgain) {
  // Every agent's list fails before the first one loads.
  svc_->inject(kXrpc + "approval.list", Fault::status(500, "Boom", "No list"), 2);
  ready();
  // Injected before the page asks, so that the page's own loads meet it.
  svc_->inject(kXrpc + "approval.list", Fault::status(500, "Boom", "No list"), 2);
  show(Page::Inbox);
  EXPECT_TRUE(shows("load-failure"));
  EXPECT_FALSE(shows("inbox-empty"));
  // Try again, while the service still fails: the failure stays, with its button.
  svc_->inject(kXrpc + "approval.list", Fault::status(500, "Boom", "No list"), 2);
  // Counted before the click and compared with greater-than, because one retry asks for the list
  // once per agent and not just once in total.
  const auto asked = calls("approval.list").size();
  ASSERT_TRUE(click("load-retry"));
  EXPECT_GT(calls("approval.list").size(), asked);
  EXPECT_TRUE(shows("load-failure") && shows("load-retry"));
  // Try again when it answers: the waiting request's card.
  ASSERT_TRUE(click("load-retry"));
  EXPECT_FALSE(shows("load-failure"));
  EXPECT_TRUE(shows("inbox-card-0"));
  EXPECT_EQ(read().page, Page::Inbox);
  // The next load lists nothing: the empty state, alone under the top bar.
  svc_->with_world([](service::World& w) { w.agents[0].approvals.clear(); });
  show(Page::Inbox);
  EXPECT_FALSE(shows("load-failure"));
  EXPECT_TRUE(shows("inbox-empty") && shows("inbox-top"));
  EXPECT_FALSE(shows("inbox-card-0"));
  // Once a list has loaded, a failure leaves it standing.
  svc_->inject(kXrpc + "approval.list", Fault::status(500, "Boom", "No list"), 2);
  show(Page::Inbox);
  EXPECT_TRUE(shows("inbox-empty"));
  EXPECT_FALSE(shows("load-failure"));
}

TEST_F(Pages, TenCardsScrollUnderTheTopBar) {
  svc_->with_world([](service::World& w) {
    for (int i = 2; i <= 10; ++i) {
      // The requests alternate between two agents: the five even numbers go to the first and the
      // four odd ones to the second. With the request already waiting that makes ten, so the page
      // has to merge both agents' lists.
      w.agents[i % 2].approvals.push_back(Json{{"uri", "at://x/approval/" + std::to_string(i)}, {"question", "Go?"},
                                               {"sub", "bash"}, {"details", "make " + std::to_string(i)}});
    }
  });
  ready({1100, 760});
  show(Page::Inbox);
  ASSERT_EQ(read().approvals.size(), 10u);
  const auto top = *bounds("inbox-top");
  EXPECT_TRUE(shows("inbox-card-0"));
  EXPECT_FALSE(shows("inbox-card-9")) << "ten cards overflow the window: the last is not built yet";
  // Every card shows on the way down, the top bar staying where it is.
  std::set<int> seen;
  // Cards outside the view may not be built, so one frame cannot show all ten. The loop collects
  // indices while scrolling 200 at a time and stops once it has ten, or after 40 steps so that a
  // stuck list cannot hang the test.
  for (int step = 0; step < 40 && seen.size() < 10; ++step) {
    for (int i = 0; i < 10; ++i) {
      if (shows("inbox-card-" + std::to_string(i))) seen.insert(i);
    }
    window().dispatch_scroll({bounds("inbox")->center(), {0, 200}, {}});
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(*bounds("inbox-top"), top);
  // Scrolls far past the end on purpose, to come to rest at the bottom. The last card must then
  // clear the top bar and leave the 24 of bottom padding, with 1 allowed for rounding.
  window().dispatch_scroll({bounds("inbox")->center(), {0, 2000}, {}});
  EXPECT_GE(bounds("inbox-card-9")->top(), top.bottom());
  EXPECT_LE(bounds("inbox-card-9")->bottom(), window().viewport_size().height - 24 + 1);
}

TEST_F(Pages, ALongInboxBuildsTheCardsNearTheViewAndKeepsThemInPlaceAsRequestsLeave) {
  svc_->with_world([](service::World& w) {
    for (int i = 2; i <= 300; ++i) {
      // Adds 299 requests to the one already waiting, all for one agent, so the cards are in a
      // single agent's order and index 50 can be followed after a removal.
      w.agents[0].approvals.push_back(Json{{"uri", "at://x/approval/" + std::to_string(i)}, {"question", "Go?"},
                                           {"sub", "bash"}, {"details", "make " + std::to_string(i)}});
    }
  });
  ready({1100, 760});
  show(Page::Inbox);
  ASSERT_EQ(read().approvals.size(), 300u);
  EXPECT_TRUE(shows("inbox-card-0") && shows("allow-" + kRequest));
  EXPECT_FALSE(shows("inbox-card-40")) << "cards far below the viewport are not built";
  // The bound is on rows built and not on rows visible: a few beyond the view are fine, but the
  // number must not grow with the 300 requests.
  EXPECT_LT(read().inbox_rows.list().rows_built(), 12u);
  // Halfway down, a request above the view leaves: what is in view stays where it is, and the
  // cards keep the list's order and their ids by index.
  for (int i = 0; i < 5; ++i) window().dispatch_scroll({bounds("inbox")->center(), {0, 2000}, {}});
  const std::string uri = read().approvals[50].uri;
  ASSERT_FALSE(shows("allow-" + kRequest));
  const auto seen = bounds("allow-" + uri);
  ASSERT_TRUE(seen) << "scrolled to request 50";
  const std::string card = "inbox-card-50";
  const auto card_before = bounds(card);
  // Answers the first request through the handler, as its card is out of reach of a click. Request
  // 50 then becomes index 49. For it to stay at the same place on screen, the scroll position has
  // to give up the height of the card that left.
  change([](Corvane& r, Cx& cx) { r.answer_approval(r.approvals[0], true, false, cx); });
  app_.run_until_parked();
  ASSERT_EQ(read().approvals.size(), 299u);
  ASSERT_EQ(read().approvals[49].uri, uri);
  // Both sides are optional bounds, and seen was checked to hold a value. The comparison therefore
  // fails if the card moved and also if it is no longer drawn.
  EXPECT_EQ(bounds("allow-" + uri), seen);
  EXPECT_EQ(bounds("inbox-card-49"), card_before) << "the same request, one index up";
  // The end of the list is reached, with its bottom padding.
  for (int i = 0; i < 100 && !shows("inbox-card-298"); ++i) window().dispatch_scroll({bounds("inbox")->center(), {0, 2000}, {}});
  ASSERT_TRUE(shows("inbox-card-298"));
  EXPECT_LE(bounds("inbox-card-298")->bottom(), window().viewport_size().height - 24 + 1);
}

// Long unbroken runs from the service (an agent's name, a request's texts, an error line) stay
// inside the smallest window: nothing but the page's background along its right edge.
TEST_F(Pages, LongUnbrokenRunsStayInsideTheSmallestWindow) {
  // Eighty emoji of four bytes each, with no spaces between them. Together with the runs of 300
  // letters they offer no word boundary to break at, so the layout has to break or clip inside the
  // run.
  std::string emoji;
  for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::string name(300, 'W'), words(300, 'x');
  for (float z : {1.0f, 2.0f}) {
    for (bool dark : {false, true}) {
      // Zoom and theme are set before the window is reopened, so that it is laid out and drawn
      // with them from its first frame. The window's size is scaled too, which keeps the layout
      // equally tight at both zooms.
      zoom::set_factor(z);
      const Theme theme = dark ? Theme::dark() : Theme::light();
      app_->set_global(theme);
      reopen({580 * z, 900 * z});
      const std::string tag = std::string(dark ? "-dark" : "-light") + "-x" + std::to_string(int(z));
      change([&](Corvane& r, Cx& cx) {
        r.select_agent("scout", cx);
        r.agent_labels["scout"] = name;
      });
      for (Page page : {Page::Home, Page::Inbox, Page::Memory, Page::Routines}) {
        show(page);
        // These values go in after the page has been shown and its loads applied; set earlier, a
        // reply could overwrite them. The list is assigned directly, so its version is raised by
        // hand to mark it as changed. The error line is tied to the page under test through
        // error_page.
        change([&](Corvane& r, Cx&) {
          api::Approval a = request(1);
          a.question = words;
          a.sub = emoji + words;
          r.approvals = {a};
          ++r.approvals_version;
          r.answering[a.uri] = words;
          r.error_line = emoji + words;
          r.error_page = page;
        });
        const std::string what = std::string(page == Page::Home ? "home" : page == Page::Inbox ? "inbox" : page == Page::Memory ? "memory" : "routines");
        SCOPED_TRACE(what + tag);
        shot("long-runs-" + what + tag);
        const QImage image = window().render_image();
        const auto body = bounds("page");
        ASSERT_TRUE(body);
        // Looks at a strip 12 wide along the right edge, starting 64 below the page's top, and
        // expects no pixel that differs from the background. Both measures scale with the zoom: at
        // 2 the strip is 24 wide and starts 128 down.
        EXPECT_EQ(test_support::pixels_in(image, ui::Bounds{{body->right() - 12 * z, body->top() + 64 * z}, {12 * z, body->size.height - 64 * z}},
                                          theme.background, false),
                  0);
        if (page == Page::Inbox) {
          // The card's texts are inside it, not pushed past the window by the agent's name.
          const auto card = bounds("inbox-card-0");
          ASSERT_TRUE(card);
          // The card inset by 4 on each side, to leave out its border, and cut off at the window's
          // bottom, because with texts this long the card may reach below it and there are no
          // pixels to read there.
          const ui::Bounds inside{{card->left() + 4 * z, card->top() + 4 * z}, {card->size.width - 8 * z, std::min(card->size.height, 900 * z - card->top()) - 8 * z}};
          // Guards against passing for the wrong reason: a card whose texts were pushed out of
          // sight would leave the right edge clear as well.
          EXPECT_GT(test_support::ink_in(image, inside, theme.background), 1000);
        }
      }
    }
  }
  // The zoom factor is not part of the window and outlives it, so it goes back to 1 once the loops
  // are done.
  zoom::set_factor(1);
}

// The two rules meet at 688: a card takes the page's width less 24 on each side, and 688 - 48 is
// just the 640 it then keeps. The branch goes by the measured page width and not by the window's,
// as the page need not fill the window.
TEST_F(Pages, InboxCardsNarrowBelow688AndCentreAt640Above) {
  for (float width : {560.0f + 64, 1100.0f}) {
    SCOPED_TRACE(width);
    reopen({width, 760});
    show(Page::Inbox);
    const auto page = *bounds("page");
    const auto card = *bounds("inbox-card-0");
    if (page.size.width < 688) {
      EXPECT_NEAR(card.size.width, page.size.width - 48, 1);
    } else {
      EXPECT_NEAR(card.size.width, 640, 1);
      EXPECT_NEAR(card.left() - page.left(), page.right() - card.right(), 1);
    }
  }
}

// The empty state follows from the answer itself. Nothing shows the page again or reloads the list
// between the click and the checks.
TEST_F(Pages, AnsweringTheLastRequestLeavesTheEmptyState) {
  ready();
  show(Page::Inbox);
  ASSERT_TRUE(shows("inbox-card-0"));
  ASSERT_TRUE(click("allow-" + kRequest));
  EXPECT_TRUE(read().approvals.empty());
  EXPECT_TRUE(shows("inbox-empty"));
  EXPECT_FALSE(shows("inbox-card-0"));
}

// ---- Memory ------------------------------------------------------------------------------------

TEST_F(Pages, MemoryMetaCountsCharactersAndNamesTheMarks) {
  // A limit of 0 means that the block has none, and the meta then gives the count alone: 1,204
  // characters read "1,204" without a limit and "1,204 / 2,000" with one.
  auto block = [](std::string value, std::size_t limit, bool pinned = false, bool read_only = false) {
    return api::MemoryBlock{.label = "b", .value = std::move(value), .limit = limit, .read_only = read_only, .pinned = pinned};
  };
  // A null value leaves memory_value unchecked for that row. Characters are counted, not bytes:
  // five é are ten bytes but give "5". A value of nothing but white space, the non-ASCII kinds
  // included, reads "Empty." while its characters still count, and a value with visible text keeps
  // its outer spaces.
  struct Case {
    api::MemoryBlock block;
    const char* meta;
    const char* value;
  } cases[] = {
      {block(std::string(1204, 'a'), 0), "1,204", nullptr},
      {block(std::string(1204, 'a'), 2000), "1,204 / 2,000", nullptr},
      {block("twelve chars", 100, true, true), "12 / 100 \u00b7 Pinned \u00b7 Read-only", "twelve chars"},
      {block("\u00e9\u00e9\u00e9\u00e9\u00e9", 0), "5", "\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {block(" \n \t", 0, false, true), "4 \u00b7 Read-only", "Empty."},
      {block("", 10), "0 / 10", "Empty."},
      {block("\u00a0\u3000\u2028", 0), "3", "Empty."},
      {block("  kept as stored ", 0), "17", "  kept as stored "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pages::memory_meta(c.block), c.meta);
    if (c.value) { EXPECT_EQ(pages::memory_value(c.block), c.value); }
  }
  // Pinned blocks move to the front and both groups keep their given order: a, P, b, Q becomes P,
  // Q, a, b.
  auto named = [](const char* label, bool pinned) { return api::MemoryBlock{.label = label, .pinned = pinned}; };
  std::vector<std::string> order;
  for (const auto& b : pages::memory_order({named("a", false), named("P", true), named("b", false), named("Q", true)})) {
    order.push_back(b.label);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"P", "Q", "a", "b"}));
}

TEST_F(Pages, MemoryDrawsPinnedFirstWithLabelAndMetaOnOneBaseline) {
  ready();
  change([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); });
  show(Page::Memory);
  ASSERT_TRUE(read().memory_blocks);
  ASSERT_EQ(read().memory_blocks->size(), 4u);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(shows("block-" + std::to_string(i))) << i;
  EXPECT_LT(bounds("block-0")->top(), bounds("block-1")->top());
  const auto label = *bounds("block-label-0");
  const auto meta = *bounds("block-meta-0");
  // Not aligned by their tops, centres or bottoms: by the baseline, which sits lower in the heading.
  EXPECT_GT(meta.top(), label.top() + 2);
  EXPECT_GT(std::abs(meta.center().y - label.center().y), 1);
  EXPECT_LT(meta.bottom(), label.bottom());
  EXPECT_NEAR(meta.right(), bounds("block-0")->right(), 1) << "the meta at the right edge";

  // An empty list of blocks is a loaded result, so the page shows its empty state and neither the
  // loading line nor the blocks it had before.
  svc_->inject(kXrpc + "agent.describe", Fault::with_reply(Reply::json(Json{{"blocks", Json::array()}})));
  show(Page::Memory);
  EXPECT_TRUE(shows("memory-empty"));
  EXPECT_FALSE(shows("block-0"));
}

// ---- Routines ----------------------------------------------------------------------------------

TEST_F(Pages, RoutineRowsShowWhatTheirRecordsHold) {
  ready();
  change([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); });
  show(Page::Routines);
  ASSERT_TRUE(read().routines);
  ASSERT_EQ(read().routines->size(), 4u) << "the unreadable item is left out";
  const auto now = read().page_clock();
  // Four records with different gaps: one that never ran, one waiting, one whose name, goal and
  // run time cannot be used, and one whose run has no thread. The unusable one falls back to the
  // name "Routine" and keeps "Last ran " with nothing after it. An empty last means that no such
  // link is drawn.
  struct Case {
    const char* rkey;
    const char* name;
    std::optional<std::string> last;
    bool waiting;
    const char* goal;
  } cases[] = {
      {"q-none", "Morning brief", std::nullopt, false, "Summarise the news"},
      {"q-wait", "Inbox sweep", "Last ran 2 h ago", true, "Sort the mail"},
      {"q-bad", "Routine", "Last ran ", false, ""},
      {"q-nothread", "Weekly review", "Last ran yesterday", false, "Look back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rkey);
    const auto& routine = *std::find_if(read().routines->begin(), read().routines->end(),
                                        [&](const api::Routine& r) { return r.rkey == c.rkey; });
    EXPECT_EQ(pages::routine_name(routine), c.name);
    EXPECT_EQ(text::preview_line(routine.value.goal), c.goal);
    EXPECT_TRUE(shows(std::string("routine-") + c.rkey) && shows(std::string("on-") + c.rkey));
    EXPECT_EQ(shows(std::string("last-") + c.rkey), c.last.has_value());
    // The wording is compared through last_ran with the page's pinned clock, because the element
    // lookups tell whether something is drawn but not what it says.
    if (c.last) { EXPECT_EQ(pages::last_ran(*routine.last_run, now), *c.last); }
    EXPECT_EQ(shows(std::string("waiting-") + c.rkey), c.waiting);
  }
  // An empty when text keeps its place: the link follows it after the "·".
  EXPECT_GT(bounds("last-q-bad")->left(), bounds("when-q-bad")->right() + 8);

  // A run without a thread is no link.
  svc_->clear_log();
  // The click does land on the text, which is why it returns true. What matters is what follows:
  // the page stays, no error appears and no thread is fetched.
  ASSERT_TRUE(click("last-q-nothread"));
  EXPECT_EQ(read().page, Page::Routines);
  EXPECT_FALSE(read().error_line);
  EXPECT_TRUE(calls("thread.getItems").empty());
  // One with a thread opens it.
  ASSERT_TRUE(click("last-q-wait"));
  EXPECT_EQ(read().page, Page::Conversation);
  EXPECT_EQ(read().current_thread, std::optional<std::string>("q1"));

  svc_->inject(kXrpc + "routines.list", Fault::with_reply(Reply::json(Json{{"machines", Json::array()}})));
  show(Page::Routines);
  EXPECT_TRUE(shows("routines-empty"));
}

TEST_F(Pages, EachSwitchClickSendsTheOppositeOfWhatItShowed) {
  ready();
  show(Page::Routines);
  svc_->clear_log();
  // The switch turns off in the root without a fresh list from the service, so the second click
  // works from the new state and sends true.
  ASSERT_TRUE(click("on-r1"));
  EXPECT_FALSE((*read().routines)[0].value.enabled);
  ASSERT_TRUE(click("on-r1"));
  auto sent = calls("routines.update");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"agent":"scout","rkey":"r1","enabled":false})");
  EXPECT_EQ(sent[1].body, R"({"agent":"scout","rkey":"r1","enabled":true})");
  EXPECT_TRUE(calls("routines.list").empty()) << "a success reloads nothing";

  // Two routines of one rkey: the first one flips.
  change([](Corvane& r, Cx& cx) {
    // Copies the first routine, so two rows share the rkey r1. The true passed to toggle_routine
    // is the state the switch showed, so the first match goes to false and the copy stays as it
    // was.
    r.routines->push_back(r.routines->front());
    routines::toggle_routine(r, cx, "r1", true);
  });
  EXPECT_FALSE((*read().routines)[0].value.enabled);
  EXPECT_TRUE((*read().routines)[1].value.enabled);
}

TEST_F(Pages, ARefusedUpdateBringsRoutinesBackButASignOutEndsOnTheSignInScreen) {
  ready();
  show(Page::Routines);
  ASSERT_TRUE(shows("on-r1"));
  // The switch's handler, then Home before the answer comes (a drawn frame would wait for it).
  auto flip_then_home = [this] {
    // Both steps run in one update, so no reply can be applied between them. By the time the
    // answer comes, Home is the page shown.
    change([](Corvane& r, Cx& cx) {
      routines::toggle_routine(r, cx, "r1", true);
      r.show_page(Page::Home, cx);
    });
  };
  svc_->inject(kXrpc + "routines.update", Fault::status(500, "Boom", "Not now"));
  svc_->clear_log();
  // The switch goes to off in the root, Home is shown, and then the 500 arrives. The failure
  // brings Routines back and loads the list once. As the service never took the change, that load
  // restores enabled to true.
  flip_then_home();
  EXPECT_EQ(read().page, Page::Routines);
  EXPECT_EQ(calls("routines.list").size(), 1u) << "reloaded";
  EXPECT_TRUE(read().error_line);
  ASSERT_TRUE(read().routines);
  EXPECT_TRUE((*read().routines)[0].value.enabled) << "the service's state is back";

  svc_->inject(kXrpc + "routines.update", Fault::status(401, "ExpiredToken", "Sign in again"));
  svc_->clear_log();
  // The same steps with a 401, which ends the session instead. There is then no client to reload
  // with, so no list is requested, and the reason appears as the sign-in screen's notice.
  flip_then_home();
  EXPECT_FALSE(read().client);
  EXPECT_FALSE(read().session_ready);
  EXPECT_NE(read().page, Page::Routines);
  EXPECT_TRUE(calls("routines.list").empty());
  EXPECT_TRUE(read().sign_in.notice());
}

// Copies r1 under the rkeys r2 to r40, which makes forty rows with the same content. The final
// click checks that a row built late, while scrolling, sends its own rkey and not that of a row
// built earlier.
TEST_F(Pages, ALongRoutinesListScrollsToItsLastRowUnderTheTitleBar) {
  svc_->with_world([](service::World& w) {
    for (int i = 2; i <= 40; ++i) {
      Json r = w.agents[0].routines[0];
      r["rkey"] = "r" + std::to_string(i);
      w.agents[0].routines.push_back(std::move(r));
    }
  });
  ready();
  show(Page::Routines);
  ASSERT_EQ(read().routines->size(), 40u);
  EXPECT_TRUE(shows("routine-r1"));
  EXPECT_FALSE(shows("routine-r40")) << "rows far below the viewport are not built";
  const auto bar = *bounds("titlebar");
  for (int i = 0; i < 10 && !shows("routine-r40"); ++i) window().dispatch_scroll({bounds("routines")->center(), {0, 2000}, {}});
  ASSERT_TRUE(shows("routine-r40"));
  EXPECT_EQ(*bounds("titlebar"), bar);
  EXPECT_LE(bounds("routine-r40")->bottom(), window().viewport_size().height - 24 + 1) << "the body's bottom padding";
  EXPECT_TRUE(click("on-r40"));
  EXPECT_EQ(calls("routines.update").back().body, R"({"agent":"scout","rkey":"r40","enabled":false})");
}

// ---- renders -----------------------------------------------------------------------------------

TEST_F(Pages, EveryPageRendersLoadedLoadingFailedAndEmpty) {
  // What each state of each page shows, by the element drawn for it; the others are not drawn.
  struct PageStates {
    Page page;
    const char* body;
    const char* loaded;
    const char* failed;
    const char* empty;  // nothing at all for an empty Home
  };
  const PageStates pages[] = {
      {Page::Home, "home", "home-requests", "load-failure", nullptr},
      {Page::Memory, "memory", "block-0", "load-failure", "memory-empty"},
      {Page::Routines, "routines", "routine-q-none", "load-failure", "routines-empty"},
      {Page::Inbox, "inbox", "inbox-card-0", "load-failure", "inbox-empty"},
  };
  // The state's element, at zoom 1, by page and state: at zoom 2 it is twice as large.
  std::map<std::string, ui::Size> at_one;
  // Zoom 1 has to come first: its sizes are recorded in at_one and the zoom 2 pass is measured
  // against them.
  for (float z : {1.0f, 2.0f}) {
    for (bool dark : {true, false}) {
      zoom::set_factor(z);
      const Theme theme = dark ? Theme::dark() : Theme::light();
      app_->set_global(theme);
      reopen({1100 * z, 760 * z});
      change([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); });
      const std::string tag = std::string(dark ? "-dark" : "-light") + "-x" + std::to_string(int(z));
      for (const PageStates& p : pages) {
        SCOPED_TRACE(std::string(p.body) + tag);
        // The Inbox is last in the table, so this switch to scout does not reach the pages before
        // it, which rely on quill's data such as routine q-none. The next theme or zoom starts
        // again with quill.
        if (p.page == Page::Inbox) change([](Corvane& r, Cx& cx) { r.select_agent("scout", cx); });
        show(p.page);
        if (p.page == Page::Home) {
          // Five requests exceed Home's four rows. The second has its answer on the way and the
          // third a failed one, so a single render holds idle, disabled and failed rows.
          std::vector<api::Approval> five;
          for (int i = 1; i <= 5; ++i) five.push_back(request(i));
          change([&](Corvane& r, Cx&) {
            r.approvals = five;
            r.answering[five[1].uri] = std::nullopt;
            r.answering[five[2].uri] = "Couldn\u2019t confirm your answer. Try again.";
          });
        }
        // The state's element is drawn, and drawn on the page's background; the others are not.
        const auto expect_state = [&](const std::string& state, const char* id) {
          SCOPED_TRACE(state);
          shot(std::string(p.body) + "-" + state + tag);
          // Lists the elements of the other states, which must be absent. Null entries are
          // skipped, and so is the state's own id. Home's ideas join the list for each state but
          // "loaded".
          for (const char* other : {p.loaded, p.failed, p.empty, "loading", p.page == Page::Home && state != "loaded" ? "home-ideas" : nullptr}) {
            if (other && (!id || std::string_view(other) != id)) {
              EXPECT_FALSE(shows(other)) << other;
            }
          }
          const QImage image = window().render_image();
          const auto body = bounds(p.body);
          ASSERT_TRUE(body);
          EXPECT_TRUE(test_support::color_is(image, {body->right() - 4, body->bottom() - 4}, theme.background));
          // A null id means that the state draws nothing of its own, as for an empty Home. The
          // checks above still apply, but no size is recorded for it.
          if (!id) return;
          const auto drawn = bounds(id);
          ASSERT_TRUE(drawn) << id;
          EXPECT_GT(test_support::ink_in(image, *drawn, theme.background), 20) << id << " is blank";
          // The key holds page, state and theme but not the zoom, so that the zoom 2 pass finds
          // the size recorded at zoom 1.
          const std::string key = std::string(p.body) + state + (dark ? "d" : "l");
          if (z == 1) {
            at_one[key] = drawn->size;
          } else if (at_one.count(key)) {
            EXPECT_NEAR(drawn->size.height, 2 * at_one[key].height, 2) << id;
            // Width gets more slack than height, since text does not scale exactly: a tenth of the
            // width at zoom 1, but no less than 4. An element 640 wide at zoom 1 may be off by 64
            // at zoom 2.
            EXPECT_NEAR(drawn->size.width, 2 * at_one[key].width, std::max(4.0f, at_one[key].width * 0.1f)) << id;
          }
        };
        expect_state("loaded", p.loaded);
        if (p.page == Page::Home) {
          EXPECT_TRUE(shows("home-ideas"));
        }
        // Without the requests above it, what stands in for the Home's ideas is in view.
        change([&p](Corvane& r, Cx&) {
          r.approvals.clear();
          r.home.reset();
          r.memory_blocks.reset();
          r.routines.reset();
          r.home_failure.reset();
          r.memory_failure.reset();
          r.routines_failure.reset();
          if (p.page == Page::Inbox) {
            r.approvals_failure = "Couldn\u2019t reach the service.";
          }
        });
        if (p.page != Page::Inbox) {
          expect_state("loading", "loading");
          change([](Corvane& r, Cx&) {
            r.home_failure = r.memory_failure = r.routines_failure = "Refused (500): The page broke";
          });
        }
        expect_state("failed", p.failed);
        change([](Corvane& r, Cx&) {
          // A default record or an emplaced empty list counts as loaded, unlike the reset values
          // before. That difference is what separates the empty state from the loading one.
          r.home = api::Home{};
          r.memory_blocks.emplace();
          r.routines.emplace();
          r.approvals.clear();
          r.approvals_failure.reset();
        });
        expect_state("empty", p.empty);
      }
    }
  }
  // Fourteen sizes per theme: three for Home, whose empty state has no element, four each for
  // Memory and Routines, and three for the Inbox, which has no loading state. Two themes make 28,
  // so a state that was skipped shows up here.
  EXPECT_EQ(at_one.size(), 28u);
}

}  // namespace

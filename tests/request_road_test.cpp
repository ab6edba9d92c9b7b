// The request road of the root state, against the stand-in service over loopback HTTP.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "ui/test_app.h"

namespace api {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in namespace api beside
// ApprovalMode. Failed mode comparisons then print the mode's word instead of its raw bytes.
void PrintTo(const ApprovalMode& m, std::ostream* os) { *os << m.word(); }
}  // namespace api

namespace {

using namespace std::chrono_literals;
using Mode = api::ApprovalMode;
using Cx = Corvane::Cx;

// Prepended to a method name to form the full path, both when a fault is injected and when the log
// is counted; the two match only if they use the same prefix.
const std::string kXrpc = "/xrpc/ai.corvane.";

using test_support::OwnSettings;

// Shared pattern of the tests: requests are started inside with_root, where the immediate state
// can be checked; replies are applied while run_until_parked runs, and the settled state is
// checked after it. An assertion placed before run_until_parked therefore sees the requests still
// in flight.
struct RoadTest : ::testing::Test {
  OwnSettings settings;
  service::Service svc;  // declared first: outlives the app, whose workers may still be talking to it
  ui::TestApp t;
  // Declared after the app, so this handle is released before the app is destroyed.
  ui::Entity<Corvane> root;

  // Puts the root straight into a signed-in state with scout selected and makes no request, so the
  // service log starts empty and call counts cover only what a test does. With the default of four
  // workers replies may overtake each other; tests that depend on arrival order use
  // SerialRoadTest.
  explicit RoadTest(std::size_t workers = 4) : t(workers) {
    root = t->make<Corvane>();
    with_root([&](Corvane& c, Cx&) {
      c.client.emplace(login());
      c.session_ready = true;
      c.agent_names = {"scout", "quill"};
      c.current_agent = "scout";
    });
  }

  api::Login login() const {
    api::Login l;
    l.url = svc.url();
    l.did = service::kDid;
    l.token = service::kToken;
    l.handle = service::kHandle;
    return l;
  }

  // Runs f before returning, so lambdas may capture locals by reference and results can be read on
  // the next line. Everything done in one call happens within a single update, with no reply
  // applied in between.
  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  // Gives a reference into the live root, so read it afresh after each step; copy out anything
  // that must outlive a later update.
  const Corvane& state() { return t->read(root); }

  // Queues a 500 for the next `times` calls of one method; each call uses up one, and later calls
  // get the real answer again. Tests search error texts for this message to prove the service's
  // words reached the user.
  void refuse(const std::string& method, int times = 1) {
    svc.inject(kXrpc + method, service::Fault::status(500, "InternalError", "the stand-in broke"), times);
  }
  // Counts over the whole test, not since the last check, and includes requests answered by an
  // injected fault. Loops must therefore expect running totals.
  std::size_t calls_to(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == kXrpc + method;
    return n;
  }
};

// A load that was in flight at sign-out must leave no trace, whether it succeeds or fails: no
// picker, no error line, no offline mark, no sign-in notice.
TEST_F(RoadTest, SignOutDuringALoadDropsTheResultSilently) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing reply" : "good reply");
    // The first round ends signed out, so the second has to restore the client and the selected
    // agent before it can make a request.
    if (!state().client) with_root([&](Corvane& c, Cx&) {
        c.client.emplace(login());
        c.current_agent = "scout";
      });
    if (fails) refuse("model.picker");
    with_root([](Corvane& c, Cx& cx) {
      c.load_model_picker(cx);
      c.reset_session(cx);  // the reply arrives after this
    });
    t.run_until_parked();
    // The log is cumulative: 1 after the good round, 2 after the failing one. Without this check
    // the test would also pass if sign-out simply stopped the request from being sent.
    EXPECT_EQ(calls_to("model.picker"), fails ? 2u : 1u) << "the call was not made";
    EXPECT_FALSE(state().model_picker);
    EXPECT_FALSE(state().error_line);
    EXPECT_FALSE(state().offline);
    EXPECT_EQ(state().sign_in.notice(), nullptr);
  }
}

// A picker belongs to the agent it was requested for. The agent is changed in the same update that
// starts the load, so the reply is certain to find quill selected.
TEST_F(RoadTest, SwitchingAgentsDropsTheOldPicker) {
  with_root([](Corvane& c, Cx& cx) {
    c.load_model_picker(cx);
    c.current_agent = "quill";
  });
  t.run_until_parked();
  EXPECT_FALSE(state().model_picker) << "scout's picker was applied to quill";

  // A failed load is dropped without a message, whatever the agent.
  refuse("model.picker");
  with_root([](Corvane& c, Cx& cx) { c.load_model_picker(cx); });
  t.run_until_parked();
  EXPECT_FALSE(state().model_picker);
  EXPECT_FALSE(state().error_line);

  // Control step: with the agent unchanged and the single fault used up, the same call does fill
  // the picker, so the earlier absences come from the dropped results.
  with_root([](Corvane& c, Cx& cx) { c.load_model_picker(cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().model_picker);
}

TEST_F(RoadTest, OfTwoLoadMoreRequestsOnlyTheSecondIsApplied) {
  with_root([](Corvane& c, Cx& cx) { c.load_bluesky_feed(std::nullopt, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().bluesky.feed);
  ASSERT_EQ(state().bluesky.feed->posts.size(), 10u);
  // A copy, since the feed it comes from changes when the next page is applied, while both
  // requests must ask for the same page.
  const auto cursor = state().bluesky.feed->cursor;
  ASSERT_TRUE(cursor);

  // The first "load more" is held back so that its page arrives last.
  svc.inject(kXrpc + "bluesky.getFeed", service::Fault::wait(150ms));
  with_root([&](Corvane& c, Cx& cx) {
    c.load_bluesky_feed(cursor, cx);
    c.load_bluesky_feed(cursor, cx);
    EXPECT_TRUE(c.bluesky.loading_more);
  });
  t.run_until_parked();
  // One call for the first page and two for the same second page, so both requests really went
  // out.
  EXPECT_EQ(calls_to("bluesky.getFeed"), 3u);
  // The first page has 10 posts and the second adds 2, giving 12. Applying both replies would give
  // 14.
  EXPECT_EQ(state().bluesky.feed->posts.size(), 12u) << "a page was appended twice";
  EXPECT_FALSE(state().bluesky.feed->cursor);
  EXPECT_FALSE(state().bluesky.loading_more);
}

// Results that arrive after the root is gone must neither crash nor keep it alive. The refused
// home.get puts a failure among the late replies as well as successes.
TEST_F(RoadTest, AReleasedRootDiscardsLateResultsSilently) {
  auto weak = root.downgrade();
  refuse("home.get");
  with_root([](Corvane& c, Cx& cx) {
    c.load_model_picker(cx);
    c.load_approvals(cx);
    c.show_page(Page::Memory, cx);
    c.show_page(Page::Home, cx);
    c.set_approval_mode(Mode::Allow, cx);
  });
  // Drops the last strong handle before any reply is applied. The weak handle then fails to
  // upgrade, which shows that the pending requests hold no strong reference to the root.
  root = ui::Entity<Corvane>();
  EXPECT_FALSE(weak.upgrade());
  t.run_until_parked();  // every reply arrives with nobody to take it
  EXPECT_EQ(t->entity_count(), 0u);
  // Releasing the root does not cancel a change already requested: the new approval mode still
  // reaches the service.
  EXPECT_EQ(calls_to("agent.setApproval"), 1u);
}

// One worker: the requests reach the stand-in, and their replies the root, in the order they were
// made, so each case fixes which reply comes last.
struct SerialRoadTest : RoadTest {
  SerialRoadTest() : RoadTest(1) {}
};

// A mode is shown before the service confirms it, so a refusal has to be undone without disturbing
// a later choice. With Auto refused and Allow chosen after it, the refusal arrives while Allow is
// shown and leaves it there. With Auto accepted and Allow refused, the rollback goes to Auto, not
// to the starting Ask. The error line appears in both cases.
TEST_F(SerialRoadTest, ApprovalModeShowsAtOnceAndRollsBackOnlyItsOwnChange) {
  with_root([](Corvane& c, Cx& cx) { c.load_approval_modes(cx); });
  t.run_until_parked();
  ASSERT_EQ(state().approval_modes.at("scout"), Mode::Ask);

  struct Case {
    const char* name;
    std::vector<Mode> choices;  // chosen one after the other, before any reply arrives
    std::vector<bool> refused;  // per choice
    Mode shown;                 // the mode shown once every reply arrived
    bool error;
  };
  const Case cases[] = {
      {"accepted", {Mode::Auto}, {false}, Mode::Auto, false},
      {"refused", {Mode::Auto}, {true}, Mode::Ask, true},
      {"refused, then a second choice accepted", {Mode::Auto, Mode::Allow}, {true, false}, Mode::Allow, true},
      {"accepted, then a second choice refused", {Mode::Auto, Mode::Allow}, {false, true}, Mode::Auto, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the state the previous case changed. The menu is opened again so that each first
    // choice can be seen to close it.
    with_root([](Corvane& r, Cx&) {
      r.approval_modes["scout"] = Mode::Ask;
      r.error_line.reset();
      r.open_menu = OpenMenu::Agent;
    });
    // Faults left from an earlier case would shift the queue, and the wrong choice would be
    // refused.
    svc.clear_faults();
    for (bool refused : c.refused) {
      // Faults are used in request order, so an accepted choice needs an entry too. A wait of 0 ms
      // fills its slot without changing the reply; otherwise {false, true} would refuse the first
      // choice instead of the second.
      svc.inject(kXrpc + "agent.setApproval", refused ? service::Fault::status(500, "InternalError", "the stand-in broke")
                                                      : service::Fault::wait(0ms));
    }
    // No run_until_parked between the choices, so the second is made while the first is still
    // unanswered.
    for (Mode m : c.choices) {
      with_root([m](Corvane& r, Cx& cx) {
        r.set_approval_mode(m, cx);
        EXPECT_EQ(r.open_menu, OpenMenu::None);
        EXPECT_EQ(r.approval_modes.at("scout"), m) << "the new mode is not shown at once";
      });
    }
    t.run_until_parked();
    EXPECT_EQ(state().approval_modes.at("scout"), c.shown);
    EXPECT_EQ(state().error_line.has_value(), c.error);
    if (c.error) {
      EXPECT_NE(state().error_line->find("the stand-in broke"), std::string::npos) << *state().error_line;
    }
  }
}

// A page's load counts only while that page is shown. agent.describe is the request behind the
// Memory page; its failure arrives after the move to Conversation and is dropped.
TEST_F(RoadTest, LeavingAPageDropsItsLoadAndItsFailure) {
  refuse("agent.describe");
  with_root([](Corvane& c, Cx& cx) {
    c.show_page(Page::Memory, cx);
    EXPECT_FALSE(c.memory_blocks) << "the old blocks stay on screen while loading";
    c.show_page(Page::Conversation, cx);
  });
  t.run_until_parked();
  EXPECT_FALSE(state().error_line) << "a failure of a page that was left was reported";
  EXPECT_FALSE(state().memory_blocks);

  with_root([](Corvane& c, Cx& cx) { c.show_page(Page::Memory, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().memory_blocks);
  EXPECT_EQ(state().memory_blocks->size(), 1u);

  refuse("routines.list");
  with_root([](Corvane& c, Cx& cx) { c.show_page(Page::Routines, cx); });
  t.run_until_parked();
  // For a page still on screen the failure is kept with the page itself, and the general error
  // line stays empty so the user is not told twice.
  EXPECT_TRUE(state().routines_failure) << "a failure of the shown page was not reported";
  EXPECT_FALSE(state().error_line) << "said twice: in place and as the error line";
}

TEST_F(RoadTest, AnAnsweredApprovalLeavesTheList) {
  with_root([](Corvane& c, Cx& cx) { c.load_approvals(cx); });
  t.run_until_parked();
  ASSERT_EQ(state().approvals.size(), 1u);
  EXPECT_EQ(state().approvals[0].agent, "scout");
  // The answer removes the request and loads the list again.
  with_root([](Corvane& c, Cx& cx) { c.answer_approval(c.approvals[0], true, false, cx); });
  // The request is marked as being answered as soon as the call returns, before any reply. The
  // mark has to disappear together with the request once the answer is confirmed.
  EXPECT_EQ(state().answering.size(), 1u);
  t.run_until_parked();
  EXPECT_TRUE(state().approvals.empty());
  EXPECT_TRUE(state().answering.empty());
}

// The switch flips before the service agrees. After a refusal the routines are loaded again, which
// brings back the service's value, true, because the refused update changed nothing there.
TEST_F(RoadTest, ARefusedRoutineToggleShowsTheErrorAndReloads) {
  with_root([](Corvane& c, Cx& cx) { c.show_page(Page::Routines, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().routines && state().routines->size() == 1u);
  ASSERT_TRUE((*state().routines)[0].value.enabled);

  refuse("routines.update");
  with_root([](Corvane& c, Cx& cx) {
    // Passes true, the value the routine holds at this point, and the row reads false directly
    // afterwards.
    routines::toggle_routine(c, cx, "r1", true);
    EXPECT_FALSE((*c.routines)[0].value.enabled) << "the switch did not flip at once";
  });
  t.run_until_parked();
  EXPECT_TRUE(state().error_line);
  ASSERT_TRUE(state().routines);
  EXPECT_TRUE((*state().routines)[0].value.enabled) << "the service's state was not shown again";
}

TEST_F(RoadTest, BlueskyActionsShowTheirMessageAndReloadTheTab) {
  with_root([](Corvane& c, Cx& cx) { c.load_bluesky_feed(std::nullopt, cx); });
  t.run_until_parked();
  with_root([](Corvane& c, Cx& cx) {
    c.send_bluesky_act(api::Json{{"action", "post"}, {"text", "hello"}}, std::nullopt, cx);
    EXPECT_TRUE(c.bluesky.acting);
  });
  t.run_until_parked();
  EXPECT_FALSE(state().bluesky.acting);
  ASSERT_TRUE(state().bluesky.status);
  EXPECT_EQ(*state().bluesky.status, (BlueskyStatus{"Posted.", false}));
  ASSERT_TRUE(state().bluesky.feed);
  // The new post can come only from a fresh load, since the feed was fetched before it was
  // written.
  EXPECT_EQ(state().bluesky.feed->posts.front().text, "hello") << "the tab was not loaded again";

  // An account that must be reconnected: the feed becomes an empty page holding only that value.
  svc.with_world([](service::World& w) { w.bluesky_reconnect = "https://bsky.example/reconnect"; });
  with_root([](Corvane& c, Cx& cx) { c.send_bluesky_act(api::Json{{"action", "like"}, {"uri", "x"}}, std::nullopt, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().bluesky.feed);
  // Compares the whole feed, so posts, cursor or error left over from the earlier page would fail
  // here too.
  EXPECT_EQ(*state().bluesky.feed, (api::Feed{.reconnect = "https://bsky.example/reconnect"}));

  // Once reconnected, the next page shows the lists again and no reconnect value is left.
  svc.with_world([](service::World& w) { w.bluesky_reconnect.reset(); });
  with_root([](Corvane& c, Cx& cx) { c.show_page(Page::Bluesky, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().bluesky.feed);
  EXPECT_FALSE(state().bluesky.feed->reconnect);
  EXPECT_FALSE(state().bluesky.feed->posts.empty());
}

// Loading more appends posts, but the cursor and error come from the newest page. This reply has
// no posts, an error and no cursor: the post count stays as it was, the error appears, and the old
// cursor is gone, so the feed no longer offers another page.
TEST_F(RoadTest, ALoadMorePageReplacesTheFeedsCursorErrorAndReconnect) {
  with_root([](Corvane& c, Cx& cx) { c.load_bluesky_feed(std::nullopt, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().bluesky.feed && state().bluesky.feed->cursor);
  const auto shown = state().bluesky.feed->posts.size();
  svc.inject(kXrpc + "bluesky.getFeed", service::Fault::with_reply(service::Reply::json(
                                            api::Json{{"posts", api::Json::array()}, {"error", "Bluesky is slow."}})));
  with_root([](Corvane& c, Cx& cx) { c.load_bluesky_feed(c.bluesky.feed->cursor, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().bluesky.feed);
  EXPECT_EQ(state().bluesky.feed->posts.size(), shown);
  EXPECT_EQ(state().bluesky.feed->error, std::optional<std::string>("Bluesky is slow.")) << "the page's error was lost";
  EXPECT_FALSE(state().bluesky.feed->cursor);
}

// Only the client is removed; the selected agent stays, so the missing client alone has to stop
// each action. Changing the page still works, because that needs no service.
TEST_F(RoadTest, SignedOutDoesNothingButCloseTheMenu) {
  with_root([](Corvane& c, Cx& cx) {
    c.client.reset();
    c.open_menu = OpenMenu::Agent;
    c.set_approval_mode(Mode::Allow, cx);
    EXPECT_EQ(c.open_menu, OpenMenu::None);
    EXPECT_TRUE(c.approval_modes.empty());
    c.load_model_picker(cx);
    c.load_bluesky_feed(std::nullopt, cx);
    // A generation of 0 shows that the feed load returned before it counted itself as started.
    EXPECT_EQ(c.bluesky.generation, 0u);
    c.send_bluesky_act(api::Json{{"action", "like"}}, std::nullopt, cx);
    EXPECT_FALSE(c.bluesky.acting);
    c.show_page(Page::Memory, cx);
    EXPECT_EQ(c.page, Page::Memory);
  });
  t.run_until_parked();
  EXPECT_TRUE(svc.log().empty());
}

// Only a sign-out carrying the current client's id ends the session. One from another client, or
// without an id, is ignored, so a late reply to an earlier login cannot sign out the present one.
// When the accounts come from the environment, even the own id gives just an error line and keeps
// the client.
TEST_F(RoadTest, ReportErrorSortsFailuresByKind) {
  auto own_id = state().client->id();
  api::ClientId other_id = own_id;
  // Flipping every bit of one byte guarantees an id different from the client's own, whatever that
  // byte was.
  other_id.bytes[0] ^= 0xff;
  struct Case {
    const char* name;
    api::ClientError error;
    bool environment;
    bool offline, error_line, signed_out;
  };
  const Case cases[] = {
      {"unreachable", api::ClientError(api::Unreachable{}), false, true, false, false},
      {"refused", api::ClientError(api::Refused{500, "X", "broke", {}}), false, false, true, false},
      {"another client's sign-out", api::ClientError(api::SignedOut{other_id}), false, false, false, false},
      {"sign-out without an id", api::ClientError(api::SignedOut{}), false, false, false, false},
      {"environment account", api::ClientError(api::SignedOut{own_id}), true, false, true, false},
      {"own sign-out", api::ClientError(api::SignedOut{own_id}), false, false, false, true},  // last: signs out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_root([&](Corvane& r, Cx&) {
      r.offline = false;
      r.error_line.reset();
      r.accounts_from_environment = c.environment;
    });
    with_root([&](Corvane& r, Cx& cx) { r.report_error(c.error, cx); });
    EXPECT_EQ(state().offline, c.offline);
    EXPECT_EQ(state().error_line.has_value(), c.error_line);
    EXPECT_EQ(state().client.has_value(), !c.signed_out);
    if (c.signed_out) {
      ASSERT_NE(state().sign_in.notice(), nullptr);
      EXPECT_EQ(*state().sign_in.notice(), "Your sign-in ran out. Sign in again.");
    }
  }
}

}  // namespace

namespace {

// Approvals load in the background, so their failures do not use the error line. A 503 marks the
// app offline, a 401 signs out, and other refusals go to stderr as one line. The 401 case comes
// last because it removes the client the other cases need.
TEST_F(RoadTest, AFailedApprovalsLoadIsSortedByKind) {
  struct Case {
    const char* name;
    service::Fault fault;
    bool logged, offline, signed_out;
  };
  const Case cases[] = {
      {"refused", service::Fault::status(500, "InternalError", "the stand-in broke"), true, false, false},
      {"unreachable", service::Fault::status(503, "Busy", "later"), false, true, false},
      {"signed out", service::Fault::status(401, "AuthRequired", "token expired"), false, false, true},  // last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_root([](Corvane& r, Cx&) {
      r.offline = false;
      r.error_line.reset();
    });
    svc.inject(kXrpc + "approval.list", c.fault);
    ::testing::internal::CaptureStderr();
    // Both the load and the wait lie inside the stderr capture, because the line is written when
    // the reply is handled, not when the load starts.
    with_root([](Corvane& r, Cx& cx) { r.load_approvals(cx); });
    t.run_until_parked();
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.logged) {
      EXPECT_EQ(log.rfind("corvane-desktop: approvals: ", 0), 0u) << log;
      EXPECT_NE(log.find("the stand-in broke"), std::string::npos) << log;
      // The first newline must also be the last character, which rules out a second line.
      EXPECT_EQ(log.find('\n'), log.size() - 1) << "not one line: " << log;
    } else {
      EXPECT_EQ(log, "");
    }
    EXPECT_FALSE(state().error_line) << "an approvals failure took the error line";
    EXPECT_EQ(state().offline, c.offline);
    EXPECT_EQ(state().client.has_value(), !c.signed_out);
    EXPECT_TRUE(state().approvals.empty());
  }
}

TEST_F(SerialRoadTest, OfTwoApprovalsLoadsOnlyTheNewerIsApplied) {
  // One worker: the older load fails first, after the newer one was started; its failure must
  // not show.
  svc.inject(kXrpc + "approval.list", service::Fault::status(500, "InternalError", "stale"));
  ::testing::internal::CaptureStderr();
  with_root([](Corvane& c, Cx& cx) {
    c.load_approvals(cx);
    c.load_approvals(cx);
  });
  t.run_until_parked();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Four list requests for two loads: both went to the service, and the older one was discarded on
  // arrival rather than prevented.
  EXPECT_EQ(calls_to("approval.list"), 4u);
  EXPECT_EQ(state().approvals.size(), 1u);
}

// After a failed answer the request stays in the list and carries the text to show. A clear
// refusal such as 403 shows the service's own words. A 500 leaves open whether the answer was
// recorded, so the list is consulted first, and the text asks the user to try again when that
// fails as well.
TEST_F(RoadTest, AFailedAnswerMarksTheRequestAndReloads) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, service::Fault>> faults;
    std::string failure;  // the text shown on the request
    bool offline;
  };
  const Case cases[] = {
      {"refused", {{"approval.answer", service::Fault::status(403, "Forbidden", "Only the owner may answer.")}},
       "Only the owner may answer.", false},
      // An unclear outcome is checked against the list, and that check finds the service gone; so
      // does the reload after the answer (a reload that reached it would clear the mark).
      {"unreachable",
       {{"approval.answer", service::Fault::status(500, "InternalError", "the stand-in broke")},
        {"approval.list", service::Fault::status(503, "Busy", "later")},
        {"approval.list", service::Fault::status(503, "Busy", "later")},
        {"approval.list", service::Fault::status(503, "Busy", "later")}},
       "Couldn\u2019t confirm your answer. Try again.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_root([](Corvane& r, Cx& cx) {
      r.offline = false;
      r.answering.clear();
      r.load_approvals(cx);
    });
    t.run_until_parked();
    ASSERT_EQ(state().approvals.size(), 1u);
    // Copies, because the list these come from is loaded again while the answer is being handled.
    const api::Approval request = state().approvals[0];
    const std::string uri = request.uri;
    const auto lists_before = calls_to("approval.list");
    // Injected only after the first load, which would otherwise use up the approval.list faults.
    // Of the three in the unreachable case, one meets the check and two meet the reload.
    for (const auto& [method, fault] : c.faults) svc.inject(kXrpc + method, fault);
    with_root([&](Corvane& r, Cx& cx) { r.answer_approval(request, true, false, cx); });
    t.run_until_parked();
    ASSERT_EQ(state().approvals.size(), 1u) << "a failed answer removed the request";
    ASSERT_TRUE(state().answering.count(uri));
    EXPECT_EQ(state().answering.at(uri), c.failure) << "still in flight, or another text";
    EXPECT_EQ(state().offline, c.offline);
    EXPECT_FALSE(state().error_line);
    EXPECT_GT(calls_to("approval.list"), lists_before) << "the approvals were not loaded again";
  }
}

// A refresh carries two results with different rules: agent activity is always taken, while the
// thread list is taken only if account_generation has not moved since the refresh began. Otherwise
// an older list could overwrite the one a newer load is fetching.
TEST_F(RoadTest, APeriodicRefreshTakesTheThreadListOnlyWhileNoLoadStartedSince) {
  svc.with_world([](service::World& w) { w.agents[0].state = "running"; });
  for (bool overtaken : {true, false}) {
    SCOPED_TRACE(overtaken ? "a thread-list load started since" : "nothing started since");
    with_root([&](Corvane& c, Cx& cx) {
      // Emptied each round, so whatever is found afterwards came from this round's refresh.
      c.thread_list.clear();
      c.agent_activity.clear();
      c.periodic_refresh(cx);
      if (overtaken) ++c.account_generation;  // what a thread-list load does when it starts
    });
    t.run_until_parked();
    EXPECT_EQ(state().agent_activity.at("scout").value, api::Activity::Running) << "activity is always taken";
    EXPECT_EQ(state().thread_list.empty(), overtaken);
  }
  // A failure is dropped without a message.
  refuse("home.get");
  with_root([](Corvane& c, Cx& cx) { c.periodic_refresh(cx); });
  t.run_until_parked();
  EXPECT_FALSE(state().error_line);
  EXPECT_FALSE(state().offline);
  // Two calls from the two good rounds, including the overtaken one, whose list was fetched and
  // then dropped. The third refresh stops at home.get, which is therefore asked first.
  EXPECT_EQ(calls_to("thread.list"), 2u) << "the thread list was asked for after a failed home.get";
}

// Choosing a model finishes the menu's work, while a reasoning level leaves it open. The picker is
// fetched again only after the service accepts the change.
TEST_F(RoadTest, AModelChangeClosesTheMenuOnlyForAModelAndFetchesThePickerAgain) {
  with_root([](Corvane& c, Cx& cx) {
    c.open_menu = OpenMenu::Agent;
    c.set_model(std::nullopt, std::string("high"), cx);
    EXPECT_EQ(c.open_menu, OpenMenu::Agent) << "a reasoning level closed the menu";
  });
  t.run_until_parked();
  EXPECT_EQ(calls_to("agent.setModel"), 1u);
  EXPECT_EQ(calls_to("model.picker"), 1u) << "the picker was not fetched again after the change";
  EXPECT_TRUE(state().model_picker);

  refuse("agent.setModel");
  with_root([](Corvane& c, Cx& cx) {
    c.set_model(api::ModelChoice{"openai", "mini"}, std::nullopt, cx);
    EXPECT_EQ(c.open_menu, OpenMenu::None);
  });
  t.run_until_parked();
  // Still the one call from the successful change above.
  EXPECT_EQ(calls_to("model.picker"), 1u) << "a failed change fetched the picker";
  ASSERT_TRUE(state().error_line);
  EXPECT_NE(state().error_line->find("the stand-in broke"), std::string::npos);
}

// The expected text comes from running the same parser on the same bad value, so rewording the
// message does not break the test, while anything added around it does.
TEST_F(RoadTest, AnUnreadableReplyShowsTheReadingMessageBare) {
  const api::Json bad{{"posts", 5}};
  auto expected = api::Feed::from_json(bad);
  ASSERT_FALSE(expected);
  svc.inject(kXrpc + "bluesky.getFeed", service::Fault::with_reply(service::Reply::json(bad)));
  with_root([](Corvane& c, Cx& cx) {
    c.load_bluesky_feed(std::string("cursor-1"), cx);
    EXPECT_TRUE(c.bluesky.loading_more);
  });
  t.run_until_parked();
  // A failed page must clear this flag too, or the feed would look as if it were loading for good.
  EXPECT_FALSE(state().bluesky.loading_more);
  ASSERT_TRUE(state().bluesky.failure);
  EXPECT_EQ(*state().bluesky.failure, expected.error().message);
}

TEST_F(RoadTest, ShowingTheBlueskyPageStartsItsTabAfresh) {
  with_root([](Corvane& c, Cx& cx) { c.load_bluesky_feed(std::nullopt, cx); });
  t.run_until_parked();
  with_root([](Corvane& c, Cx& cx) { c.send_bluesky_act(api::Json{{"action", "like"}, {"uri", "x"}}, std::nullopt, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().bluesky.status);
  with_root([](Corvane& c, Cx& cx) {
    const auto& post = c.bluesky.feed->posts.front();
    // Filled in while the feed is still there, since opening the page below drops the feed that
    // `post` refers to.
    c.bluesky.reply_target = ReplyTarget{post.uri, {post.uri, post.cid}, post.root, post.author.handle};
    c.show_page(Page::Conversation, cx);
    c.show_page(Page::Bluesky, cx);
    // Checked within the same update, before the new page's reply can arrive, so it shows that the
    // old feed is cleared on opening rather than replaced later.
    EXPECT_FALSE(c.bluesky.feed);
    EXPECT_FALSE(c.bluesky.status) << "an old action's message came back with the page";
    EXPECT_FALSE(c.bluesky.reply_target) << "an old reply target came back with the page";
  });
  t.run_until_parked();
  EXPECT_TRUE(state().bluesky.feed);
}

// The agent at request time is compared with the agent on arrival, and either may be absent.
// Absent against absent matches, so the failure is shown; absent against scout does not, so it is
// dropped.
TEST_F(RoadTest, APageLoadWithoutAnAgentIsCheckedAgainstNoAgent) {
  struct Case {
    const char* name;
    std::optional<std::string> agent_on_arrival;
    bool reported;
  };
  const Case cases[] = {
      {"still no agent", std::nullopt, true},  // two absent agents are equal
      {"an agent selected meanwhile", std::string("scout"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_root([&](Corvane& r, Cx& cx) {
      r.current_agent.reset();
      r.show_page(Page::Memory, cx);  // asks for the empty agent, which the service does not know
      r.current_agent = c.agent_on_arrival;
    });
    t.run_until_parked();
    // The first case leaves a failure behind, so the second passes only if showing the page again
    // clears it.
    EXPECT_EQ(state().memory_failure.has_value(), c.reported);
  }
  ASSERT_FALSE(svc.log().empty());
  EXPECT_EQ(svc.log().back().param("agent"), "");
}

}  // namespace

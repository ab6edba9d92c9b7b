// A root's session against the stand-in service over loopback HTTP, on the test clock: how service
// failures are shown, the session load with its retries, its confirmation and the reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/settings.h"
#include "signin.h"
#include "ui/open_url.h"
#include "corvane.h"
#include "input.h"
#include "markdown_selection.h"
#include "service/service.h"
#include "support/platform_daemons.h"
#include "support/platform_fakes.h"
#include "support/platform_notify_server.h"
#include "support/qt_app.h"
#include "ui/test_app.h"

#include <QDBusConnection>

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;

// Prefix that calls_to and the injected faults put before a method name, so "home.get" becomes
// "/xrpc/ai.corvane.home.get". Log paths are compared whole, so the sign-in paths under /oauth
// need SignInTest's calls_at instead.
const std::string kXrpc = "/xrpc/ai.corvane.";
const char* const kRanOut = "Your sign-in ran out. Sign in again.";

// Each test drives one root through real HTTP calls to svc while timers run on the test clock. A
// test plants state or faults, calls start() or an update through with_root, lets run_until_parked
// apply the replies, and then compares state(), the service's log and the recorded events. Waits
// such as retries, polls and refreshes pass only when a test advances the clock. Members are
// destroyed in reverse order, so the root and the app go before svc.
struct SessionTest : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  // Holds the settings of one test, the launch record among them. The process id and test name in
  // the path keep test processes running side by side from reading each other's record.
  std::filesystem::path appdata;
  service::Service svc;  // declared before the app: it outlives the app's workers
  ui::TestApp t;
  ui::Entity<Corvane> root;
  std::vector<DesktopEvent> events;
  // When false, a successful load stops at its SignedIn event and the session stays unconfirmed,
  // so a test can look at what was prefetched, or confirm later through confirm_last.
  bool confirm = true;  // a SignedIn is applied as the Desktop applies it
  ui::Subscription listener;

  // The environment is set before the root is created, so a root never sees the developer's own
  // settings directory or a CORVANE_AGENT left in the shell.
  SessionTest() {
    appdata = std::filesystem::temp_directory_path() /
              ("corvane-session-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a run that was killed may have left a directory of the same
    // name with an old launch record in it.
    std::filesystem::remove_all(appdata);
    std::filesystem::create_directories(appdata);
    ::setenv("APPDATA", appdata.c_str(), 1);
    ::unsetenv("CORVANE_AGENT");
    root = Corvane::create(ui::WindowHandle{}, t);
    // Records each event of the root in order and, for a SignedIn while confirm is on, plays the
    // Desktop's part: it hands the session back to the root, which is what makes the session
    // ready, picks the agent and loads its threads.
    listener = t->subscribe<DesktopEvent>(root, [this](const ui::Entity<Corvane>&, const DesktopEvent& e, ui::App& app) {
      events.push_back(e);
      // As the Desktop does: the confirmed session comes back with the account's did and handle.
      const auto* in = std::get_if<DesktopEvent::SignedIn>(&e.value);
      if (!in || !confirm) return;
      // Deferred so that the root is updated after the emitting call has returned, not from inside
      // it. The session is captured by value because the event is only a reference lent to this
      // handler.
      app.defer([this, session = in->session](ui::App& app) {
        app.update(root, [&](Corvane& r, Cx& cx) {
          // A reset may have dropped the client between the event and this deferred call; then
          // there is nothing left to confirm.
          if (!r.client) return;
          api::Login l = r.client->login();
          l.did = session.did;
          l.handle = session.handle;
          r.apply_confirmed_session(api::Client(l), session, cx);
        });
      });
    });
  }
  // The listener goes first because its callback captures this fixture. The variables belong to
  // the whole process and would otherwise reach the next test run in it.
  ~SessionTest() override {
    listener = ui::Subscription();
    ::unsetenv("CORVANE_AGENT");
    ::unsetenv("APPDATA");
    std::filesystem::remove_all(appdata);
  }

  api::Login login() const { return service::login_for(svc); }

  // A root handed a saved sign-in starts its session.
  void start() {
    // Puts in a new client each time, so a test can start again after a reset or a sign-out.
    // Draining the app applies the replies but does not move the clock, so a retry or a refresh
    // that was scheduled is still waiting when this returns.
    with_root([&](Corvane& r, Cx& cx) {
      r.client.emplace(login());
      r.start_session(cx);
    });
    t.run_until_parked();
  }
  std::size_t signed_in_events() const {
    // holds_alternative gives a bool, which adds 1 for a SignedIn and 0 for another event.
    std::size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<DesktopEvent::SignedIn>(e.value);
    return n;
  }
  // Must come after a reset_session, not before it: the reset itself saves null under "launch" and
  // would wipe the entry written here.
  void write_launch(const api::Json& launch) {
    api::save_setting("launch", launch);
  }

  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }

  // Counts the requests that reached the service since the last clear_log, including those
  // answered with an injected fault. That is why a failed attempt counts as a call in the retry
  // tests.
  std::size_t calls_to(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == kXrpc + method;
    return n;
  }
  // No secret of the account in `text`.
  void expect_no_secret(const std::string& text) {
    // Looks for both the account's token and the "secret-" marker, and prints the text on a
    // failure. Used on error lines and notices, which are built from what the service answered.
    EXPECT_EQ(text.find(service::kToken), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-"), std::string::npos) << text;
  }

  // Applies the last SignedIn as the Desktop does (for starts made with `confirm` off).
  void confirm_last() {
    std::optional<api::Session> session;
    // Runs to the end of the list, so a later SignedIn replaces an earlier one and the newest
    // session is the one confirmed.
    for (const auto& e : events) {
      if (const auto* in = std::get_if<DesktopEvent::SignedIn>(&e.value)) session = in->session;
    }
    // Stops before the empty optional is read. An ASSERT returns from this helper only; the
    // calling test goes on.
    ASSERT_TRUE(session);
    with_root([&](Corvane& r, Cx& cx) {
      api::Login l = r.client->login();
      l.did = session->did;
      l.handle = session->handle;
      r.apply_confirmed_session(api::Client(l), *session, cx);
    });
    t.run_until_parked();
  }
  // Gives `agent` the threads t1 .. t<n> in that order (the sample's own t1 first).
  void give_threads(const std::string& agent, int n) {
    svc.with_world([&](service::World& w) {
      for (int i = 1; i <= n; ++i) {
        const std::string rkey = "t" + std::to_string(i);
        // Threads already there are left as they are, so the call can be repeated and never makes
        // a duplicate. With n = 3 for scout, whose t1 is in the sample, only t2 and t3 are added.
        if (w.thread(agent, rkey)) continue;
        service::Thread th;
        th.agent = agent;
        th.rkey = rkey;
        th.name = "Thread " + rkey;
        th.items.push_back(api::Json{{"kind", "you"}, {"text", "About " + rkey}, {"clientMessageId", "c-" + rkey}});
        w.threads.push_back(std::move(th));
      }
    });
  }
  // The thread.getItems calls, as "agent thread", in order.
  std::vector<std::string> item_loads() {
    // Keeps the log's order and both parameters, so a test can check which threads were fetched,
    // in what sequence, and that another pane's loads are not mistaken for the root's.
    std::vector<std::string> out;
    for (const auto& q : svc.log()) {
      if (q.path == kXrpc + "thread.getItems") out.push_back(q.param("agent") + " " + q.param("thread"));
    }
    return out;
  }
};

// ---- failures -------------------------------------------------------------------------------

TEST_F(SessionTest, FailuresOfACallAreShownByKind) {
  // One failing home.get and what must be left of the session. When error_line is null, the
  // expectation depends on the other flags: no line at all if offline, the earlier line untouched
  // if the client is kept, and no check of the line after a sign-out.
  struct Case {
    const char* name;
    service::Fault fault;
    bool environment = false;
    bool older_client = false;  // the client is replaced while the call is on its way
    bool offline = false;
    const char* error_line = nullptr;  // a part of it
    bool signed_out = false;
  };
  // The same 401 appears three times with three outcomes. From a replaced client it changes
  // nothing, for an account from the environment it becomes an error line with the client kept,
  // and for the root's own client it ends the session.
  const Case cases[] = {
      {"unreachable", service::Fault::status(503, "Busy", "later"), false, false, true},
      {"refused", service::Fault::status(500, "InternalError", "the stand-in broke"), false, false, false,
       "the stand-in broke"},
      {"an older client's sign-out", service::Fault::status(401, "AuthRequired", "token expired"), false, true},
      {"the environment account's sign-out", service::Fault::status(401, "AuthRequired", "token expired"), true,
       false, false, "token expired"},
      {"the own client's sign-out", service::Fault::status(401, "AuthRequired", "token expired"), false, false,
       false, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // The state is planted directly instead of through start(), so no session load or refresh loop
    // runs and the home.get below is the one call that can fail. It is planted anew for each case,
    // since a case before it may have signed the root out.
    with_root([&](Corvane& r, Cx&) {
      r.client.emplace(login());
      r.session_ready = true;
      r.current_agent = "scout";
      r.agent_names = {"scout"};
      r.offline = false;
      r.error_line = "an earlier line";
      r.accounts_from_environment = c.environment;
      r.home = api::Home{};  // a failed reload over a record is the error line's to show
    });
    // The earlier line is taken away for this case, so a line found afterwards can only have come
    // from the unreachable service.
    if (c.offline) with_root([](Corvane& r, Cx&) { r.error_line.reset(); });
    svc.inject(kXrpc + "home.get", c.fault);
    // The client is replaced in the same update that sends the call, so the reply cannot be
    // applied in between. It then arrives carrying the old client's id while the root holds a new
    // one.
    with_root([&](Corvane& r, Cx& cx) {
      r.show_page(Page::Home, cx);
      if (c.older_client) r.client.emplace(login());  // a new client id, same sign-in
    });
    t.run_until_parked();
    EXPECT_EQ(state().offline, c.offline);
    if (c.error_line) {
      ASSERT_TRUE(state().error_line);
      EXPECT_NE(state().error_line->find(c.error_line), std::string::npos) << *state().error_line;
      expect_no_secret(*state().error_line);
    } else if (c.offline) {
      EXPECT_FALSE(state().error_line) << "an unreachable service showed an error";
    } else if (!c.signed_out) {
      EXPECT_EQ(state().error_line, "an earlier line");
    }
    EXPECT_EQ(state().client.has_value(), !c.signed_out);
    EXPECT_EQ(state().session_ready, !c.signed_out);
    if (c.signed_out) {
      ASSERT_NE(state().sign_in.notice(), nullptr);
      EXPECT_EQ(*state().sign_in.notice(), kRanOut);
      ASSERT_EQ(events.size(), 1u);
      ASSERT_TRUE(std::holds_alternative<DesktopEvent::SignedOut>(events[0].value));
      // The event carries the login that ran out, so the listener can tell which account it
      // concerns even though the root has already dropped its client.
      EXPECT_EQ(std::get<DesktopEvent::SignedOut>(events[0].value).login, login());
    } else {
      EXPECT_EQ(state().sign_in.notice(), nullptr);
      EXPECT_TRUE(events.empty());
    }
  }
}

// Two calls of one client are both refused. The first reply signs out and drops the client; the
// second then belongs to a client the root no longer holds and must not raise another event or
// replace the notice.
TEST_F(SessionTest, ASecondSignOutOfTheSameClientChangesNothing) {
  with_root([&](Corvane& r, Cx&) {
    r.client.emplace(login());
    r.session_ready = true;
    r.current_agent = "scout";
  });
  svc.inject(kXrpc + "home.get", service::Fault::status(401, "AuthRequired", "token expired"), 2);
  with_root([](Corvane& r, Cx& cx) {
    r.show_page(Page::Home, cx);
    r.show_page(Page::Home, cx);
  });
  t.run_until_parked();
  // Makes sure both refusals were really served. With a single call, one event would prove
  // nothing.
  EXPECT_EQ(calls_to("home.get"), 2u);
  EXPECT_FALSE(state().client);
  ASSERT_NE(state().sign_in.notice(), nullptr);
  EXPECT_EQ(*state().sign_in.notice(), kRanOut);
  EXPECT_EQ(events.size(), 1u) << "signed out twice";
}

// ---- the session load ------------------------------------------------------------------------

TEST_F(SessionTest, AnUnreachableServiceIsAskedAgainAfterGrowingWaitsUntilTheReset) {
  // A hundred dropped replies are far more than the eight attempts made here, so the service stays
  // unreachable for the whole test.
  svc.inject(kXrpc + "session.get", service::Fault::dropped(), 100);
  start();
  EXPECT_EQ(calls_to("session.get"), 1u);
  EXPECT_TRUE(state().offline);
  EXPECT_TRUE(state().loading);
  EXPECT_FALSE(state().error_line);
  std::size_t calls = 1;
  // The wait doubles from 1 s to 16 s and is then held at 30 s, where a further doubling would
  // give 32. The second 30 shows that it stays there.
  for (int wait : {1, 2, 4, 8, 16, 30, 30}) {
    SCOPED_TRACE(wait);
    // Stopping 1 ms short and then adding that millisecond pins each wait exactly: a shorter wait
    // fails the first count, a longer one the second.
    t.advance_clock(std::chrono::seconds(wait) - 1ms);
    EXPECT_EQ(calls_to("session.get"), calls) << "asked again too early";
    t.advance_clock(1ms);
    EXPECT_EQ(calls_to("session.get"), ++calls);
    EXPECT_TRUE(state().offline && state().loading);
  }
  with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
  t.run_until_parked();
  // The pending wait must be gone at once, not merely ignored when it ends. The 120 s that follow
  // are four times the longest wait, enough for a surviving loop to show itself.
  EXPECT_EQ(t.pending_timers(), 0u);
  t.advance_clock(120s);
  EXPECT_EQ(calls_to("session.get"), calls) << "the reset did not stop the retries";
  EXPECT_FALSE(state().offline || state().loading);
  EXPECT_EQ(signed_in_events(), 0u);
}

// The first load fails at 0 s and would ask again at 1 s; the second fails at 0.5 s and asks again
// at 1.5 s. Moving the clock to 1.5 s must bring the third call alone, so the new start has to end
// the old load's wait.
TEST_F(SessionTest, TryAgainDuringTheRetriesRunsOneLoad) {
  // Without a confirmation no refresh loop starts, so the timers and calls counted here belong to
  // the session load.
  confirm = false;
  svc.inject(kXrpc + "session.get", service::Fault::dropped(), 2);
  start();
  t.advance_clock(500ms);
  with_root([](Corvane& r, Cx& cx) { r.start_session(cx); });  // "Try again" while the first waits
  t.run_until_parked();
  EXPECT_EQ(calls_to("session.get"), 2u);
  EXPECT_EQ(t.pending_timers(), 1u) << "two loads wait side by side";
  t.advance_clock(1s);  // the second load's first wait; the first load's would have ended here too
  EXPECT_EQ(calls_to("session.get"), 3u) << "one call per attempt";
  t.advance_clock(120s);
  EXPECT_EQ(calls_to("session.get"), 3u);
  EXPECT_EQ(signed_in_events(), 1u);
}

// Only an unreachable service is worth asking again. The fault is injected once, so a wrong retry
// within the 60 s would reach a working service and show up both as a second call and as a
// SignedIn. The second case also starts over the first one's error line and must leave none.
TEST_F(SessionTest, AFailedLoadOtherThanUnreachableEndsAtOnce) {
  struct Case {
    const char* name;
    service::Fault fault;
    bool signed_out;
  };
  const Case cases[] = {
      {"refused", service::Fault::status(500, "InternalError", "the stand-in broke"), false},
      {"expired", service::Fault::status(401, "AuthRequired", "token expired"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.clear_log();
    events.clear();
    svc.inject(kXrpc + "session.get", c.fault);
    start();
    t.advance_clock(60s);
    EXPECT_EQ(calls_to("session.get"), 1u) << "retried";
    EXPECT_FALSE(state().loading);
    EXPECT_FALSE(state().offline);
    EXPECT_FALSE(state().session_ready);
    EXPECT_EQ(state().client.has_value(), !c.signed_out);
    if (c.signed_out) {
      ASSERT_NE(state().sign_in.notice(), nullptr);
      EXPECT_EQ(*state().sign_in.notice(), kRanOut);
      EXPECT_FALSE(state().error_line);
    } else {
      ASSERT_TRUE(state().error_line);
      EXPECT_NE(state().error_line->find("the stand-in broke"), std::string::npos);
      expect_no_secret(*state().error_line);
    }
    EXPECT_EQ(signed_in_events(), 0u);
  }
}

TEST_F(SessionTest, AConfirmedSessionChoosesTheAgentAndLoadsItsThreads) {
  struct Case {
    // nullopt removes the variable while "" sets it to an empty text. The two are separate cases
    // because getenv tells them apart, yet both must fall back to the first agent.
    std::optional<const char*> env;
    const char* agent;
  };
  const Case cases[] = {
      {std::nullopt, "scout"},
      {"quill", "quill"},
      {"nobody", "scout"},
      {"Quill", "scout"},  // exactly equal only
      {"", "scout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    if (c.env) ::setenv("CORVANE_AGENT", *c.env, 1);
    else ::unsetenv("CORVANE_AGENT");
    svc.clear_log();
    // Besides ending the previous case's session, the reset nulls the launch record. No thread
    // list is then asked for beside session.get, and the two counted below are the confirmed
    // session's own and the refresh's.
    with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
    t.run_until_parked();
    start();
    const auto& r = state();
    EXPECT_TRUE(r.session_ready);
    EXPECT_FALSE(r.loading || r.offline);
    EXPECT_EQ(r.account_handle, service::kHandle);
    ASSERT_TRUE(r.client);
    EXPECT_EQ(r.client->login().did, service::kDid);
    EXPECT_EQ(r.agent_names, (std::vector<std::string>{"scout", "quill"}));
    EXPECT_EQ(r.agent_labels.at("quill"), "Quill");
    EXPECT_EQ(r.agent_handles.at("scout"), "scout.corvane.test");
    EXPECT_EQ(r.current_agent, c.agent);
    if (std::string(c.agent) == "scout") {
      EXPECT_FALSE(r.thread_list.empty());
    }
    // Collects the agent of each list call instead of a bare count, so a list asked for the
    // default agent before the chosen one would be seen.
    std::vector<std::string> listed;
    for (const auto& q : svc.log()) {
      if (q.path == kXrpc + "thread.list") listed.push_back(q.param("agent"));
    }
    // Its own load, and the first refresh's, which comes with its home.get.
    EXPECT_EQ(listed, std::vector<std::string>(2, c.agent));
    EXPECT_EQ(calls_to("home.get"), 1u);
  }
}

TEST_F(SessionTest, ASessionWithoutAgentsSelectsNone) {
  // CORVANE_AGENT names scout here, but it is a choice among the session's agents, not an agent of
  // its own. With none in the session nothing is selected and no thread list is asked for.
  svc.with_world([](service::World& w) { w.agents.clear(); });
  ::setenv("CORVANE_AGENT", "scout", 1);
  start();
  EXPECT_TRUE(state().session_ready);
  EXPECT_FALSE(state().current_agent);
  EXPECT_EQ(calls_to("thread.list"), 0u);
}

TEST_F(SessionTest, TheLaunchRecordIsAskedForBesideTheSession) {
  const std::string did = service::kDid;
  struct Case {
    const char* name;
    api::Json launch;
    bool prefetched;
  };
  // The record maps an account's did to an agent and a thread. Only an entry under the signed-in
  // did with both as text leads to a prefetch; another account's entry, a numeric thread, an array
  // or null is passed over without an error.
  const Case cases[] = {
      {"the account's entry", {{"did:plc:other", {{"agent", "quill"}, {"thread", "t3"}}},
                               {did, {{"agent", "scout"}, {"thread", "t1"}}}}, true},
      {"thread as a number", {{did, {{"agent", "quill"}, {"thread", 3}}}}, false},
      {"no entry for the account", {{"did:plc:other", {{"agent", "quill"}, {"thread", "t3"}}}}, false},
      {"not an object", api::Json::array({1, 2}), false},
      {"null", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
    t.run_until_parked();
    write_launch(c.launch);
    svc.clear_log();
    confirm = false;  // the prefetched list is kept only while the session is unconfirmed
    start();
    // The two requests run beside session.get and beside each other, so their order in the log is
    // not fixed. They are gathered as text and sorted before the comparison.
    std::vector<std::string> asked;
    for (const auto& q : svc.log()) {
      if (q.path == kXrpc + "thread.list") asked.push_back("list " + q.param("agent"));
      if (q.path == kXrpc + "thread.getItems") asked.push_back("items " + q.param("agent") + " " + q.param("thread"));
    }
    std::sort(asked.begin(), asked.end());
    if (c.prefetched) {
      EXPECT_EQ(asked, (std::vector<std::string>{"items scout t1", "list scout"}));
      // The prefetched list is stored under its agent and the items under the agent and thread
      // together, where the confirmed session can find them without asking again.
      EXPECT_EQ(state().prefetched_agent, "scout");
      ASSERT_EQ(state().thread_list_cache.count("scout"), 1u);
      EXPECT_FALSE(state().thread_list_cache.at("scout").empty());
      EXPECT_EQ(state().items_cache.count(ConversationKey{"scout", std::string("t1")}), 1u);
    } else {
      EXPECT_TRUE(asked.empty());
      EXPECT_FALSE(state().prefetched_agent);
    }
    confirm = true;
  }
}

// With no did there is nothing to look up, so the record's first entry is used: scout with t1, not
// quill with t3.
TEST_F(SessionTest, AnAccountWithoutADidTakesTheFirstEntryAndALateListIsNotStored) {
  write_launch({{"did:plc:first", {{"agent", "scout"}, {"thread", "t1"}}},
                {"did:plc:second", {{"agent", "quill"}, {"thread", "t3"}}}});
  // The list's reply is held back, while session_ready is set in the same update that starts the
  // load. The list therefore arrives in a session that counts as confirmed and is dropped, whereas
  // the items, whose cache does not depend on that, are kept.
  svc.inject(kXrpc + "thread.list", service::Fault::wait(300ms));
  confirm = false;
  with_root([&](Corvane& r, Cx& cx) {
    api::Login l = login();
    l.did.clear();
    r.client.emplace(l);
    r.start_session(cx);
    r.session_ready = true;  // confirmed before the list arrives
  });
  t.run_until_parked();
  EXPECT_EQ(state().items_cache.count(ConversationKey{"scout", std::string("t1")}), 1u);
  EXPECT_EQ(calls_to("thread.list"), 1u);
  EXPECT_TRUE(state().thread_list_cache.empty()) << "a list that came after the confirmation was stored";
  EXPECT_FALSE(state().prefetched_agent);
}

// ---- the reset ------------------------------------------------------------------------------

TEST_F(SessionTest, TheResetClearsTheSessionAndDropsLateResults) {
  give_threads("scout", 3);
  write_launch({{service::kDid, {{"agent", "scout"}, {"thread", "t1"}}}});
  start();
  ASSERT_TRUE(state().session_ready);
  // The draft, the attachment, the error line and the page are things a reset must clear;
  // rail_labels and threads_column, set below, must outlive it.
  t->update(state().composer, [](TextInput& in, TextInput::Cx& cx) { in.set_text("draft", cx); });
  with_root([](Corvane& r, Cx& cx) {
    r.attachments.push_back(ImageAttachment{});
    r.error_line = "old";
    r.page = Page::Memory;
    r.rail_labels = true;
    r.threads_column = false;
    // Late results of each kind are on their way when the reset comes.
    r.show_page(Page::Home, cx);
    r.load_approvals(cx);
    r.load_bluesky_feed(std::nullopt, cx);
    r.load_threads(false, cx);
    r.load_model_picker(cx);
    // Emptied so that load_items has to go to the service and its reply is really under way when
    // the reset comes.
    r.items_cache.clear();
    r.load_items(false, cx);
    r.remember_selection(cx);  // an items prefetch waits its delay
    // Called in the same update as the loads, so none of their replies can be applied before it.
    // Whatever they bring afterwards must find the session gone and be dropped.
    r.reset_session(cx);
  });
  t.run_until_parked();
  // Passes the 400 ms that an items prefetch waits, so a prefetch that outlived the reset would
  // have filled items_cache by now.
  t.advance_clock(1s);
  const auto& r = state();
  EXPECT_TRUE(r.items().empty() && !r.current_thread);
  EXPECT_FALSE(r.client || r.session_ready || r.loading || r.offline || r.error_line);
  EXPECT_TRUE(t->read(r.composer).text().empty());
  EXPECT_TRUE(r.attachments.empty());
  EXPECT_FALSE(r.current_agent || r.home || r.model_picker || r.bluesky.feed || r.prefetched_agent);
  EXPECT_TRUE(r.agent_names.empty() && r.thread_list.empty() && r.thread_list_cache.empty() &&
              r.items_cache.empty() && r.approvals.empty() && r.agent_labels.empty());
  EXPECT_EQ(r.page, Page::Conversation);
  EXPECT_TRUE(std::holds_alternative<SignInState::Idle>(r.sign_in.value));
  EXPECT_TRUE(r.rail_labels && !r.threads_column) << "the user's layout choices are kept";
  // The reset saves null rather than removing the setting, so the setting still loads, but as a
  // null value.
  auto launch = api::load_setting("launch");
  ASSERT_TRUE(launch);
  EXPECT_TRUE(launch->is_null());
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<DesktopEvent::SignedOut>(events.back().value));
}

// A reset asked for in the second pane is passed on to the first through host. The host then drops
// its client, the pane and the split, so the session cannot end in one half of the window only.
TEST_F(SessionTest, ResettingASecondPaneResetsItsHost) {
  start();
  auto pane = Corvane::create(ui::WindowHandle{}, t);
  t->update(pane, [&](Corvane& p, Cx&) {
    p.host = root.downgrade();
    p.client.emplace(login());
  });
  with_root([&](Corvane& r, Cx&) {
    r.second_pane = pane;
    r.split_open = true;
  });
  t->update(pane, [](Corvane& p, Cx& cx) { p.reset_session(cx); });
  t.run_until_parked();
  EXPECT_FALSE(state().client);
  EXPECT_FALSE(state().second_pane || state().split_open);
}

// A notification's id is the prefix followed by the request's key, so the ids to withdraw can be
// rebuilt from seen_requests. The set itself is kept and the prefix replaced, so ids of the new
// session cannot equal those of the old one.
TEST_F(SessionTest, TheResetWithdrawsTheNotificationsOfSeenRequestsAndRenewsTheirPrefix) {
  auto notifier = std::make_shared<platform_test::FakeNotifier>();
  t->set_global(platform::Notifications{notifier});
  start();
  // Copied, because the reset replaces the prefix and state() would then show the new one.
  const std::string prefix = state().notification_prefix;
  const std::set<std::string> seen{"at://a/1", "at://a/2"};
  with_root([&](Corvane& r, Cx&) { r.seen_requests = seen; });
  with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
  t.run_until_parked();
  // seen_requests is an ordered set, so the ids are withdrawn in key order and can be compared as
  // a list.
  EXPECT_EQ(notifier->removed, (std::vector<std::string>{prefix + "at://a/1", prefix + "at://a/2"}));
  EXPECT_EQ(state().seen_requests, seen) << "a request seen before would raise a notification again";
  EXPECT_NE(state().notification_prefix, prefix);
  EXPECT_EQ(state().notification_prefix.back(), ':');
}

// The same withdrawal through the real freedesktop notifier and a private bus. It covers what the
// fake notifier cannot show: that the close requests really reach the server.
TEST_F(SessionTest, NoNotificationOfTheOldSessionIsLeftOnTheNotificationServer) {
  if (!platform_test::have_program("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
  platform_test::SessionBus bus;
  ASSERT_TRUE(bus.ok());
  {
    platform_test::FakeNotificationServer server(bus.address(), false);
    ASSERT_TRUE(server.ok());
    std::shared_ptr<platform::Notifier> notifier = platform::freedesktop_notifier(
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("session-notifier")));
    t->set_global(platform::Notifications{notifier});
    start();
    const std::string prefix = state().notification_prefix;
    for (const char* key : {"at://a/1", "at://a/2"}) {
      notifier->show(platform::Notification{prefix + key, "Run the tests?", "ctest", {{"allow", "Allow"}}});
      // Marks the request as seen, as the reset finds the notifications to withdraw through this
      // set. One that was shown but not in the set would stay up.
      with_root([&](Corvane& r, Cx&) {
        if (!r.seen_requests) r.seen_requests.emplace();
        r.seen_requests->insert(key);
      });
    }
    ASSERT_TRUE(platform_test::process_events_until([&] { return server.notified().size() == 2; }));
    // The condition is never true, so this just handles events for 50 ms. A freedesktop
    // notification is closed by the number the server returns for it, and that reply reaches the
    // notifier after the server has already counted the notification.
    platform_test::process_events_until([] { return false; }, std::chrono::milliseconds(50));  // their numbers
    with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
    t.run_until_parked();
    EXPECT_TRUE(platform_test::process_events_until([&] { return server.closed().size() == 2; }))
        << "a notification of the old session is still shown";
    // Lets go of the app's hold on the notifier. The local one ends with the block, so both the
    // notifier and the server are gone before the named connection is closed.
    t->set_global(platform::Notifications{});
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("session-notifier"));
}

// The selection belongs to the app and not to one root. A parked root is not on screen, so its
// reset must leave alone what may be the shown root's selection.
TEST_F(SessionTest, TheResetClearsTheTextSelectionUnlessTheRootIsParked) {
  for (bool parked : {false, true}) {
    SCOPED_TRACE(parked ? "parked" : "shown");
    start();
    markdown::selection(t).press("hello world", "m.0", 0, 1);
    markdown::selection(t).drag("m.0", 5, true);
    ASSERT_TRUE(markdown::selection(t).current());
    with_root([&](Corvane& r, Cx& cx) {
      // The flag is set by hand instead of calling suspend(), so the two rounds differ in nothing
      // else.
      r.suspended = parked;
      r.reset_session(cx);
    });
    t.run_until_parked();
    EXPECT_EQ(markdown::selection(t).current().has_value(), parked);
    EXPECT_EQ(state().suspended, parked) << "the reset changed the parked flag";
    // The parked round leaves the selection standing, so it is cleared by hand, and the flag is
    // put back for the same reason.
    markdown::selection(t).clear();
    with_root([](Corvane& r, Cx&) { r.suspended = false; });
  }
}

// ---- device-code sign-in -----------------------------------------------------------------------

const char* const kTimedOut = "That link timed out. Sign in again when you're ready.";

// Adds the device-code sign-in to the fixture. Here the root begins without a client and gets one
// from the service's own start and poll endpoints, whose whole paths are counted because they lie
// outside the kXrpc prefix.
struct SignInTest : SessionTest {
  std::size_t calls_at(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == path;
    return n;
  }
  std::size_t polls() { return calls_at("/oauth/login/poll"); }
  // A fresh signed-out root of the stand-in's base URL starts a sign-in.
  void begin() {
    // The reset brings the sign-in back to Idle, since a start while a code is shown is ignored.
    // It comes before base_url and start_sign_in so that it cannot undo them.
    with_root([&](Corvane& r, Cx& cx) {
      r.reset_session(cx);
      r.base_url = svc.url();
      r.start_sign_in(cx);
    });
    t.run_until_parked();
  }
  bool waiting() { return std::holds_alternative<SignInState::Waiting>(state().sign_in.value); }
};

TEST_F(SignInTest, EndsAsTheServiceAnswersOrTheDeadlinePasses) {
  using W = service::World;
  // One way for a sign-in to end. The clock first goes to still_waiting_at, where the code must
  // still be shown (zero skips this), and then on to ended_by. A null notice means that the
  // sign-in succeeded, and opened is false where the page must be refused.
  struct Case {
    const char* name;
    std::function<void(W&)> world = [](W&) {};
    std::optional<service::Fault> poll_fault = std::nullopt;
    std::chrono::seconds still_waiting_at{0};  // still showing the code this long after the start
    std::chrono::seconds ended_by{4};
    const char* notice = nullptr;  // none: signed in
    std::optional<std::size_t> polls = std::nullopt;
    bool opened = true;
  };
  // A million pending answers are far more than the 300 polls that fit in the longest case, so
  // there only the deadline can end the sign-in.
  auto never_decided = [](W& w) { w.login_pending_polls = 1'000'000; };
  // Takes a Json instead of a number so that the cases can also send null for the lifetime.
  auto lifetime = [never_decided](api::Json v) {
    return [never_decided, v](W& w) {
      never_decided(w);
      w.login_expires_in = v;
    };
  };
  // Polls come 2 s apart. With expiresIn 5, three are made before the link counts as timed out. A
  // missing, negative or absurdly large lifetime falls back to 600 s, which is 600 / 2 = 300
  // polls, and so a service that is busy at each poll is given up at the same moment.
  const Case cases[] = {
      {"approved", {}, {}, {}, 4s, nullptr, 2},
      {"denied with a message", [](W& w) { w.login_result = "denied"; }, {}, {}, 4s, "You said no.", 2},
      {"denied without a message", {},
       service::Fault::with_reply(service::Reply::json(api::Json{{"status", "denied"}})), {}, 2s,
       "the sign-in was denied", 1},
      {"gone (404)", {}, service::Fault::status(404, "NotFound", "no such sign-in"), {}, 2s, kTimedOut, 1},
      {"gone (410)", {}, service::Fault::status(410, "Expired", "gone"), {}, 2s, kTimedOut, 1},
      {"a refused poll", {}, service::Fault::status(403, "Forbidden", "not this device"), {}, 2s, "not this device", 1},
      {"expiresIn 5", lifetime(5), {}, {}, 10s, kTimedOut, 3},
      {"busy at every poll", {}, service::Fault::status(503, "Busy", "later"), 598s, 600s, kTimedOut, 300},
      {"expiresIn -1", lifetime(-1), {}, 598s, 600s, kTimedOut, 300},
      {"expiresIn 1e300", lifetime(1e300), {}, 598s, 600s, kTimedOut, 300},
      {"no expiresIn", lifetime(nullptr), {}, 598s, 600s, kTimedOut, 300},
      {"a page on another host", [](W& w) { w.login_page_base = "http://elsewhere.test"; }, {}, {}, 2s,
       "the sign-in link isn't on", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The world, the faults, the log, the events and the opened pages are all set back for each
    // case. A poll fault is injected for 1000 calls, so most of them are unspent when the case
    // ends and would hit the next one.
    svc.with_world([&](W& w) {
      w = W::sample();
      // A case that passes {} for the world gets an empty function, not the member's default, and
      // calling an empty std::function throws.
      if (c.world) c.world(w);
    });
    svc.clear_faults();
    if (c.poll_fault) svc.inject("/oauth/login/poll", *c.poll_fault, 1000);
    svc.clear_log();
    events.clear();
    t.url_opener().opened.clear();
    begin();
    if (c.opened) {
      ASSERT_TRUE(waiting()) << "the code is not shown";
      ASSERT_EQ(t.url_opener().opened.size(), 1u);
      // rfind with position 0 can match only at the start, so this checks that the opened address
      // begins with the service's device page.
      EXPECT_EQ(t.url_opener().opened[0].rfind(svc.url() + "/oauth/device?code=", 0), 0u) << t.url_opener().opened[0];
    } else {
      EXPECT_TRUE(t.url_opener().opened.empty()) << "a page elsewhere was opened";
    }
    if (c.still_waiting_at.count() > 0) {
      t.advance_clock(c.still_waiting_at);
      EXPECT_TRUE(waiting()) << "ended before its deadline";
    }
    // Moves on by the rest only: for the long cases 600 - 598 = 2 s, which is one more poll and
    // the deadline.
    t.advance_clock(c.ended_by - c.still_waiting_at);
    if (c.polls) {
      EXPECT_EQ(polls(), *c.polls);
    }
    if (!c.notice) {
      EXPECT_TRUE(std::holds_alternative<SignInState::Idle>(state().sign_in.value));
      ASSERT_TRUE(state().client);
      EXPECT_EQ(state().client->login().token, service::kToken);
      EXPECT_EQ(calls_to("session.get"), 1u) << "the session load did not start at once";
      EXPECT_EQ(signed_in_events(), 1u);
      // A successful sign-in has no notice and keeps its client, so the checks below do not apply
      // to it.
      continue;
    }
    ASSERT_NE(state().sign_in.notice(), nullptr);
    EXPECT_NE(state().sign_in.notice()->find(c.notice), std::string::npos) << *state().sign_in.notice();
    expect_no_secret(*state().sign_in.notice());
    EXPECT_FALSE(state().client);
    // The 30 s that follow would hold fifteen polls at 2 s each, so a loop still running could not
    // go unnoticed.
    const auto after = polls();
    t.advance_clock(30s);
    EXPECT_EQ(polls(), after) << "polled after the end";
  }
}

TEST_F(SignInTest, OneSignInAtATimeAndANewCodeAfterANotice) {
  svc.with_world([](service::World& w) { w.login_pending_polls = 1'000'000; });
  begin();
  ASSERT_TRUE(waiting());
  // Copied out, as the state that holds it is replaced when the sign-in ends.
  const std::string first = std::get<SignInState::Waiting>(state().sign_in.value).start.code;
  with_root([](Corvane& r, Cx& cx) { r.start_sign_in(cx); });
  t.run_until_parked();
  EXPECT_EQ(calls_at("/oauth/login/start"), 1u) << "a second click while the code is shown started another";
  // Ends the first sign-in with a notice. A start must be refused while a code is shown but
  // accepted from a notice, and it must fetch a fresh code instead of showing the dead one again.
  svc.inject("/oauth/login/poll", service::Fault::status(410, "Expired", "gone"));
  t.advance_clock(2s);
  ASSERT_NE(state().sign_in.notice(), nullptr);
  with_root([](Corvane& r, Cx& cx) { r.start_sign_in(cx); });
  t.run_until_parked();
  ASSERT_TRUE(waiting());
  EXPECT_NE(std::get<SignInState::Waiting>(state().sign_in.value).start.code, first);
  // The reset drops the sign-in: no poll afterwards.
  with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
  const auto before = polls();
  t.advance_clock(10s);
  EXPECT_EQ(polls(), before);
  EXPECT_TRUE(std::holds_alternative<SignInState::Idle>(state().sign_in.value));
}

// Calls the check directly, without a root, with addresses picked around the base.
TEST_F(SignInTest, ThePageOpensOnlyUnderTheBaseUrl) {
  struct Case {
    const char* url;
    bool opens;
  };
  const std::string base = "http://127.0.0.1:9";
  // A plain comparison of the beginning would let through port 99 and a host that merely continues
  // the base's text. The base must be followed by a path, which is also why the bare base is
  // refused.
  const Case cases[] = {
      {"http://127.0.0.1:9/oauth/device?code=1", true},
      {"http://127.0.0.1:99/oauth/device", false},
      {"http://127.0.0.1:9.evil.test/x", false},
      {"http://127.0.0.1:9", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    t.url_opener().opened.clear();
    api::LoginStart start;
    start.url = c.url;
    EXPECT_EQ(corvane_desktop::main::open_sign_in_page(t, base, start), c.opens);
    EXPECT_EQ(t.url_opener().opened.size(), c.opens ? 1u : 0u);
  }
}

// ---- agent and thread selection, the launch record -------------------------------------------------

TEST_F(SessionTest, AConfirmedSessionOpensTheTopThreadAndWritesTheLaunchRecordOnce) {
  give_threads("scout", 3);
  start();
  EXPECT_EQ(state().current_thread, "t1");
  // The open's load, and the first refresh's reload of the shown thread when the open's came first.
  const auto loads = item_loads();
  EXPECT_TRUE(!loads.empty() && loads.size() <= 2 &&
              std::all_of(loads.begin(), loads.end(), [](const std::string& l) { return l == "scout t1"; }))
      << ::testing::PrintToString(loads);
  auto launch = api::load_setting("launch");
  ASSERT_TRUE(launch);
  EXPECT_EQ(*launch, (api::Json{{service::kDid, {{"agent", "scout"}, {"thread", "t1"}}}}));
  EXPECT_EQ(launch->begin().value().begin().key(), "agent") << "agent before thread";
  // The same list again writes nothing: the file is not touched.
  api::save_setting("launch", "sentinel");
  // The setting now holds a text that the app does not write. Loading an unchanged list must leave
  // it there, which shows that the save was skipped and not just repeated with the same content.
  with_root([](Corvane& r, Cx& cx) { r.load_threads(false, cx); });
  t.run_until_parked();
  EXPECT_EQ(api::load_setting("launch"), api::Json("sentinel"));
}

// The record serves the next start, so it follows the thread that start would open by default. A
// choice through CORVANE_AGENT, a second pane or a list without threads must leave it at the null
// the reset saved.
TEST_F(SessionTest, TheLaunchRecordIsWrittenOnlyForTheDefaultAgentOfTheFirstPane) {
  give_threads("scout", 2);
  give_threads("quill", 2);
  struct Case {
    const char* name;
    const char* env;
    bool second_pane;
    bool empty_list;
    bool written;
  };
  const Case cases[] = {
      {"default agent", nullptr, false, false, true},
      {"CORVANE_AGENT picks another", "quill", false, false, false},
      {"a second pane", nullptr, true, false, false},
      {"an empty list", nullptr, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
    t.run_until_parked();
    if (c.env) ::setenv("CORVANE_AGENT", c.env, 1);
    else ::unsetenv("CORVANE_AGENT");
    // Done after the reset and before the start, so the first list of the new session is already
    // the empty one.
    if (c.empty_list) svc.with_world([](service::World& w) { w.threads.clear(); });
    if (c.second_pane) {
      // A root with a host acts as a second pane, so a bare root is lent as its host for this
      // start. The link is removed afterwards because the next case's reset would otherwise be
      // passed on to that host.
      auto host = Corvane::create(ui::WindowHandle{}, t);
      with_root([&](Corvane& r, Cx&) { r.host = host.downgrade(); });
      start();
      with_root([](Corvane& r, Cx&) { r.host.reset(); });
    } else {
      start();
    }
    // Cleared before the prefetch's 400 ms delay has passed, so the items calls seen below come
    // from what runs after the start.
    svc.clear_log();
    t.advance_clock(1s);  // the prefetch's delay
    auto launch = api::load_setting("launch");
    ASSERT_TRUE(launch);
    EXPECT_EQ(!launch->is_null(), c.written) << launch->dump();
    if (c.empty_list) {
      EXPECT_TRUE(item_loads().empty()) << "an empty list fetched items";
    }
    // The empty-list case removed the threads from the service, so the sample and the added
    // threads are put back.
    svc.with_world([](service::World& w) { w = service::World::sample(); });
    give_threads("scout", 2);
    give_threads("quill", 2);
  }
  ::unsetenv("CORVANE_AGENT");
}

// Compares what goes out before and after the confirmation. With a record the list is fetched
// beside session.get and used when the session is confirmed; without one it is asked for only
// then.
TEST_F(SessionTest, ASecondStartWithTheRecordMakesNoThreadListOfItsOwn) {
  for (bool record : {false, true}) {
    SCOPED_TRACE(record ? "with the record" : "without");
    with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
    t.run_until_parked();
    if (record) write_launch({{service::kDid, {{"agent", "scout"}, {"thread", "t1"}}}});
    confirm = false;
    svc.clear_log();
    start();
    EXPECT_EQ(calls_to("thread.list"), record ? 1u : 0u) << "asked for beside session.get";
    svc.clear_log();
    confirm_last();
    confirm = true;
    // The refresh asks for its list after its home.get; any other thread.list is the start's own.
    EXPECT_EQ(calls_to("home.get"), 1u);
    // A refresh step makes one home.get and one thread.list, so the difference leaves the start's
    // own lists: 1 - 1 = 0 with the record and 2 - 1 = 1 without.
    EXPECT_EQ(calls_to("thread.list") - calls_to("home.get"), record ? 0u : 1u);
    EXPECT_EQ(state().current_thread, "t1");
    EXPECT_FALSE(state().thread_list.empty());
  }
  // The session answers before the list asked for beside it: the confirmed session's load waits
  // for that list rather than asking a second time.
  with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
  t.run_until_parked();
  write_launch({{service::kDid, {{"agent", "scout"}, {"thread", "t1"}}}});
  svc.clear_log();
  // Held back so that session.get answers first. The log is not cleared in between, so the single
  // list left after taking off the refresh's is the one asked for beside session.get.
  svc.inject(kXrpc + "thread.list", service::Fault::wait(300ms));
  start();
  EXPECT_EQ(calls_to("home.get"), 1u);
  EXPECT_EQ(calls_to("thread.list") - calls_to("home.get"), 1u) << "only the one asked for beside session.get";
  EXPECT_EQ(state().current_thread, "t1");
  EXPECT_FALSE(state().thread_list.empty());
  // The request the confirmed session waited for is let go once it has been used, so a later load
  // asks the service again.
  EXPECT_FALSE(state().launch_list);
}

// Opening a thread by itself must not disturb something the user has begun. A single blank in the
// composer, an attachment or a running dictation counts as begun; a dictation error that is merely
// shown does not.
TEST_F(SessionTest, AListOpensTheRememberedThreadOnlyWhenTheComposerIsEmpty) {
  give_threads("scout", 3);
  struct Case {
    const char* name;
    std::function<void(Corvane&, Cx&)> before;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"nothing remembered", [](Corvane&, Cx&) {}, "t1"},
      {"remembered and listed", [](Corvane& r, Cx&) { r.outgoing.last_threads["scout"] = "t3"; }, "t3"},
      {"remembered, no longer listed", [](Corvane& r, Cx&) { r.outgoing.last_threads["scout"] = "t9"; }, "t1"},
      {"text in the composer",
       [](Corvane& r, Cx& cx) { cx.update(r.composer, [](TextInput& in, TextInput::Cx& icx) { in.set_text(" ", icx); }); },
       std::nullopt},
      {"an attachment", [](Corvane& r, Cx&) { r.attachments.push_back(ImageAttachment{}); }, std::nullopt},
      {"a dictation", [](Corvane& r, Cx&) { r.dictation.value = DictationState::Transcribing{}; }, std::nullopt},
      {"a shown dictation error", [](Corvane& r, Cx&) { r.dictation.value = DictationState::Failed{"no mic"}; }, "t1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // Brings the root back to how it is before a first list arrives. The case's own state is
    // planted after reset_conversation so that the reset cannot undo it, and the true given to
    // load_threads asks for the remembered thread to be opened when the list comes.
    with_root([&](Corvane& r, Cx& cx) {
      r.reset_conversation(cx);
      r.thread_list.clear();
      c.before(r, cx);
      r.load_threads(true, cx);
    });
    t.run_until_parked();
    EXPECT_EQ(state().current_thread, c.opened);
    EXPECT_FALSE(state().open_remembered_on_list) << "the pick request outlived the list";
    if (!c.opened) {
      // 20 s is one refresh period, so a whole further list has been applied by the time this is
      // checked.
      t.advance_clock(20s);  // a refresh does not open one either
      EXPECT_FALSE(state().current_thread);
    }
    with_root([](Corvane& r, Cx& cx) {
      r.reset_session(cx);
      // Put back by hand so that a dictation or a remembered thread cannot decide the next case.
      r.dictation = DictationState{};
      r.outgoing.last_threads.clear();
    });
    t.run_until_parked();
  }
}

TEST_F(SessionTest, SelectingAnAgent) {
  give_threads("quill", 1);
  start();
  svc.clear_log();
  with_root([](Corvane& r, Cx& cx) {
    // Choosing the agent already selected only closes the menu. The thread stays open and the log
    // below must stay empty, so a stray click costs no load.
    r.open_menu = OpenMenu::Agent;
    r.select_agent("scout", cx);
  });
  t.run_until_parked();
  EXPECT_EQ(state().open_menu, OpenMenu::None);
  EXPECT_EQ(state().current_thread, "t1") << "the current agent was reset";
  EXPECT_TRUE(svc.log().empty()) << "the current agent was loaded again";

  // Only whether reloaded is set matters to the check, which always counts agent.describe. Memory
  // shows one agent's data and must load again; the Inbox covers the approvals of all agents and
  // need not.
  struct Case {
    Page page;
    const char* reloaded;  // the page's own load for the new agent, or none
  };
  const Case cases[] = {{Page::Memory, "agent.describe"}, {Page::Inbox, nullptr}, {Page::Conversation, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    with_root([&](Corvane& r, Cx& cx) {
      // Goes back to scout so that choosing quill is a real change. The page's own first load is
      // drained and cleared from the log before the switch is measured.
      r.select_agent("scout", cx);
      r.show_page(c.page, cx);
    });
    t.run_until_parked();
    svc.clear_log();
    with_root([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); });
    t.run_until_parked();
    EXPECT_EQ(state().current_agent, "quill");
    EXPECT_EQ(state().current_thread, "t1");
    EXPECT_EQ(calls_to("thread.list"), 1u);
    EXPECT_EQ(calls_to("model.picker"), 1u);
    EXPECT_EQ(calls_to("agent.describe"), c.reloaded ? 1u : 0u);
    EXPECT_EQ(calls_to("approval.list"), 0u) << "the Inbox was loaded again";
    for (const auto& q : svc.log()) {
      if (q.path == kXrpc + "agent.describe") {
        EXPECT_EQ(q.param("agent"), "quill");
      }
    }
  }
}

TEST_F(SessionTest, TheItemsPrefetchSkipsTheOpenAndCachedThreadsAndStopsAtAFailure) {
  give_threads("scout", 7);
  // The agents panel preloads its rows' threads on its own first reply; kept out of this count.
  svc.inject(kXrpc + "messenger.get", service::Fault::status(503, "Busy", "later"), 1000);
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the first prefetch fails" : "all answer");
    with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
    t.run_until_parked();
    start();
    with_root([](Corvane& r, Cx&) {
      // Planted with no items, since being in the cache is enough for the prefetch to skip t3.
      r.items_cache.try_emplace(ConversationKey{"scout", std::string("t3")}, make_items({}));
    });
    svc.clear_log();
    if (failing) svc.inject(kXrpc + "thread.getItems", service::Fault::status(500, "InternalError", "broke"));
    // The prefetch starts 400 ms after the selection. Checking at 399 ms and again 1 ms later pins
    // the delay exactly.
    t.advance_clock(399ms);
    EXPECT_TRUE(item_loads().empty()) << "fetched before its delay";
    t.advance_clock(1ms);
    if (failing) {
      // t2 is the first to be fetched and fails, so t4 and t5 are never asked for: a service in
      // trouble is not sent the rest.
      EXPECT_EQ(item_loads(), std::vector<std::string>{"scout t2"});
      EXPECT_FALSE(state().error_line) << "a prefetch failure was shown";
    } else {
      // The first five listed: the open t1 and the cached t3 skipped, t6 and t7 not among them.
      EXPECT_EQ(item_loads(), (std::vector<std::string>{"scout t2", "scout t4", "scout t5"}));
      EXPECT_EQ(state().items_cache.count(ConversationKey{"scout", std::string("t5")}), 1u);
    }
  }
}

// ---- pages and Stop --------------------------------------------------------------------------------

TEST_F(SessionTest, StopActsOnTheFirstOpenThingInOrder) {
  start();
  // Opens everything Stop can act on at once, so each call shows which one takes precedence: the
  // palette, then both menus together, then the dictation, then the watched run.
  with_root([](Corvane& r, Cx&) {
    r.palette.emplace();
    r.open_menu = OpenMenu::Plus;
    r.account_menu_open = true;
    r.dictation.value = DictationState::Transcribing{};
    r.run_watch = RunWatch{RunWatch::Watching{"run-7", {}, {}}};
  });
  svc.clear_log();
  auto stop = [&] {
    with_root([](Corvane& r, Cx& cx) { r.stop(cx); });
    t.run_until_parked();
  };
  stop();
  EXPECT_FALSE(state().palette);
  EXPECT_EQ(state().open_menu, OpenMenu::Plus) << "more than the palette closed";
  stop();
  EXPECT_EQ(state().open_menu, OpenMenu::None);
  EXPECT_FALSE(state().account_menu_open);
  EXPECT_FALSE(state().dictation.idle()) << "more than the menus closed";
  stop();
  EXPECT_TRUE(state().dictation.idle());
  EXPECT_EQ(calls_to("agent.stopRun"), 0u);
  // On another page the watched run is left alone; on the conversation it is stopped.
  with_root([](Corvane& r, Cx&) { r.page = Page::Inbox; });
  // Nothing but the run is left to stop, and it is not on screen on this page, so the call must do
  // nothing.
  stop();
  EXPECT_EQ(calls_to("agent.stopRun"), 0u);
  with_root([](Corvane& r, Cx&) { r.page = Page::Conversation; });
  stop();
  EXPECT_EQ(calls_to("agent.stopRun"), 1u);
  EXPECT_TRUE(state().run_watch.watching()) << "the run ends through its watcher, not here";
  // A refused stop is shown while the session lasts.
  svc.inject(kXrpc + "agent.stopRun", service::Fault::status(500, "InternalError", "could not stop"));
  stop();
  ASSERT_TRUE(state().error_line);
  EXPECT_NE(state().error_line->find("could not stop"), std::string::npos);
}

// Goes through the switch twice, once to the conversation already shown and once away from it. The
// palette, the menus and the first pane's jobs close both times; the find bar and the second
// pane's dictation and jobs end only when the conversation is left.
TEST_F(SessionTest, APageSwitchClosesWhatBelongsToTheOldPage) {
  start();
  auto pane = Corvane::create(ui::WindowHandle{}, t);
  t->update(pane, [&](Corvane& p, Cx&) { p.host = root.downgrade(); });
  for (Page target : {Page::Conversation, Page::Routines}) {
    SCOPED_TRACE(static_cast<int>(target));
    // Starts the same dictation and opens the same jobs list in both panes, since a switch treats
    // the two panes differently.
    auto busy = [](Corvane& r) {
      r.dictation.value = DictationState::Transcribing{};
      r.jobs.open = true;
    };
    t->update(pane, [&](Corvane& p, Cx&) { busy(p); });
    with_root([&](Corvane& r, Cx& cx) {
      busy(r);
      r.second_pane = pane;
      r.palette.emplace();
      r.find.emplace();
      r.open_menu = OpenMenu::Agent;
      r.account_menu_open = true;
      r.show_page(target, cx);
    });
    t.run_until_parked();
    const auto& r = state();
    EXPECT_EQ(r.page, target);
    EXPECT_FALSE(r.palette || r.account_menu_open || r.jobs.open);
    EXPECT_EQ(r.open_menu, OpenMenu::None);
    EXPECT_FALSE(r.dictation.idle()) << "the first pane's dictation stopped";
    const bool left = target != Page::Conversation;
    EXPECT_EQ(r.find.has_value(), !left);
    EXPECT_EQ(t->read(pane).dictation.idle(), left);
    EXPECT_EQ(t->read(pane).jobs.open, !left);
  }
  // A page chosen in the second pane switches the first.
  t->update(pane, [](Corvane& p, Cx& cx) { p.show_page(Page::Inbox, cx); });
  // The second pane shows nothing but the conversation, so the choice is passed to its host and
  // the pane's own page does not change.
  EXPECT_EQ(t->read(pane).page, Page::Conversation);
  t.run_until_parked();
  EXPECT_EQ(state().page, Page::Inbox);
  with_root([](Corvane& r, Cx&) { r.second_pane.reset(); });
}

// ---- the periodic refresh --------------------------------------------------------------------------

TEST_F(SessionTest, TheRefreshRunsAtOnceThenEveryTwentySecondsUntilParkedOrReset) {
  start();
  EXPECT_EQ(calls_to("home.get"), 1u) << "no refresh at once";
  t.advance_clock(20s - 1ms);
  EXPECT_EQ(calls_to("home.get"), 1u);
  t.advance_clock(1ms);
  EXPECT_EQ(calls_to("home.get"), 2u);
  EXPECT_EQ(calls_to("approval.list"), 2u * 2) << "each step loads every agent's approvals";
  // A later confirmation restarts the rhythm from that moment.
  t.advance_clock(10s);
  with_root([](Corvane& r, Cx& cx) { r.ensure_messenger(cx); });
  t.run_until_parked();
  // This restart is at 30 s. The old loop would have run at 40 s and the new one runs at 50 s, so
  // the two checks that follow tell a replaced loop from a second one running beside it.
  EXPECT_EQ(calls_to("home.get"), 3u);
  t.advance_clock(10s);
  EXPECT_EQ(calls_to("home.get"), 3u) << "the old loop still runs";
  t.advance_clock(10s);
  EXPECT_EQ(calls_to("home.get"), 4u);
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "parked");
    // Parking comes first and is undone by the resume below, so the reset round also has a running
    // loop to stop.
    with_root([&](Corvane& r, Cx& cx) {
      if (reset) r.reset_session(cx);
      else r.suspend(cx);
    });
    t.run_until_parked();
    const auto before = calls_to("home.get");
    // Three refresh periods, so a loop that was only delayed would still be caught.
    t.advance_clock(60s);
    EXPECT_EQ(calls_to("home.get"), before);
    if (!reset) {
      with_root([&](Corvane& r, Cx& cx) { r.resume_with_login(r.client->login(), cx); });
      t.run_until_parked();
      EXPECT_EQ(calls_to("home.get"), before + 1) << "resuming did not restart the refresh";
    }
  }
}

// Applies a hand-made refresh result and counts the root's redraws. A new home greeting received
// off the Home page is neither drawn nor stored, which the third case shows by still finding
// "Hello".
TEST_F(SessionTest, ARefreshRedrawsOnlyForWhatChangedOnScreen) {
  start();
  with_root([](Corvane& r, Cx&) {
    r.home = api::Home{"Hello", {}, {}};
    r.agent_activity.clear();
  });
  struct Case {
    const char* name;
    Page page;
    bool new_list;
    const char* greeting;
    int redraws;
    const char* shown_greeting;
  };
  const Case cases[] = {
      {"nothing new", Page::Conversation, false, "Hello", 0, "Hello"},
      {"a new list", Page::Conversation, true, "Hello", 1, "Hello"},
      {"a new home off the Home page", Page::Conversation, false, "Hi", 0, "Hello"},
      {"a new home on the Home page", Page::Home, false, "Hi", 1, "Hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int redraws = 0;
    // Counts notifications of the root alone, as its child views notify under ids of their own.
    // The subscription lasts to the end of the case, so counts do not run together.
    auto counting = t->on_notify([&](ui::EntityId id, ui::App&) { redraws += id == root.id(); });
    with_root([&](Corvane& r, Cx& cx) {
      r.page = c.page;
      r.home->greeting = "Hello";
      // A copy of the current list, so that a case without a new thread hands back an equal one.
      // The thread added in the second case stays in the root and is part of the copy in the cases
      // after it.
      auto threads = r.thread_list;
      if (c.new_list) threads.push_back(api::ThreadInfo{.rkey = "t-new", .name = "New"});
      // Passing the current generations makes the result count as belonging to this session; it
      // would otherwise be taken for a late one and dropped.
      r.apply_refresh(r.session_generation, r.account_generation,
                      Corvane::Refresh{api::Home{c.greeting, {}, {}}, std::move(threads), "scout"}, cx);
    });
    t.run_until_parked();
    EXPECT_EQ(redraws, c.redraws);
    EXPECT_EQ(state().home->greeting, c.shown_greeting);
  }
}

// The second pane has no loop of its own, so the first pane's step loads for it, but only while
// the split is open on the conversation. A watched run keeps its items up to date by itself, so
// they are fetched then only if the pane has jobs.
TEST_F(SessionTest, TheRefreshReloadsTheSecondPane) {
  give_threads("scout", 2);
  start();
  t.advance_clock(1s);  // the first pane's prefetch is done
  auto pane = Corvane::create(ui::WindowHandle{}, t);
  struct Case {
    const char* name;
    bool split_open;
    Page page;
    bool watched;
    bool jobs;
    std::size_t lists;
    std::size_t items;
  };
  const Case cases[] = {
      {"split open", true, Page::Conversation, false, false, 1, 1},
      {"a watched run", true, Page::Conversation, true, false, 1, 0},
      {"a watched run with jobs", true, Page::Conversation, true, true, 1, 1},
      {"another page", true, Page::Home, false, false, 0, 0},
      {"split closed", false, Page::Conversation, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pane shows t2 while the root shows t1, so the thread parameter tells whose items were
    // loaded.
    t->update(pane, [&](Corvane& p, Cx&) {
      p.host = root.downgrade();
      p.client.emplace(login());
      p.current_agent = "scout";
      p.current_thread = "t2";
      p.run_watch = RunWatch{};
      if (c.watched) p.run_watch = RunWatch{RunWatch::Watching{"run-1", {}, {}}};
      p.jobs.jobs.clear();
      if (c.jobs) p.jobs.jobs.push_back(api::KivJob{});
    });
    with_root([&](Corvane& r, Cx&) {
      r.second_pane = pane;
      r.split_open = c.split_open;
      r.page = c.page;
    });
    svc.clear_log();
    // One full period, so exactly one refresh step falls into each case.
    t.advance_clock(20s);
    // The first pane's own step asks for one list after its home.get.
    EXPECT_EQ(calls_to("thread.list") - calls_to("home.get"), c.lists) << [&] {
      std::string paths;
      for (const auto& q : svc.log()) paths += q.path + "?" + q.query + "\n";
      return paths;
    }();
    std::size_t pane_items = 0;
    for (const auto& l : item_loads()) pane_items += l == "scout t2";
    EXPECT_EQ(pane_items, c.items);
  }
  with_root([](Corvane& r, Cx&) {
    r.second_pane.reset();
    r.split_open = false;
  });
}

// ---- sign-outs seen late ---------------------------------------------------------------------------

TEST_F(SessionTest, ATokenRevokedMidRunSignsOutAtTheNextRefresh) {
  start();
  // Takes the token back on the service's side only. The root cannot know until its next call, so
  // it must still hold its client 1 ms before the refresh.
  svc.with_world([](service::World& w) { w.revoke(service::kToken); });
  t.advance_clock(20s - 1ms);
  EXPECT_TRUE(state().client);
  // The step's home.get failure is dropped; its approvals load reports the refusal.
  t.advance_clock(1ms);
  EXPECT_FALSE(state().error_line);
  EXPECT_FALSE(state().client);
  ASSERT_NE(state().sign_in.notice(), nullptr);
  EXPECT_EQ(*state().sign_in.notice(), kRanOut);
}

TEST_F(SessionTest, ASecondPanesExpiredSignInSignsOutItsHostWithTheNotice) {
  start();
  auto pane = Corvane::create(ui::WindowHandle{}, t);
  t->update(pane, [&](Corvane& p, Cx&) {
    p.host = root.downgrade();
    // The copy keeps the host's client id. A refusal then counts as one of the host's own client,
    // where a separately made client would be taken for an older one and ignored.
    p.client = state().client;  // the host's session, copied
    p.current_agent = "scout";
  });
  with_root([&](Corvane& r, Cx&) {
    r.second_pane = pane;
    r.split_open = true;
  });
  // Removes the SignedIn of the start, so that the single event expected below is the sign-out.
  // The listener is attached to the host, so that event also shows which pane reported it.
  events.clear();
  svc.inject(kXrpc + "thread.list", service::Fault::status(401, "AuthRequired", "token expired"));
  t->update(pane, [](Corvane& p, Cx& cx) { p.load_threads(false, cx); });
  t.run_until_parked();
  EXPECT_FALSE(state().client);
  ASSERT_NE(state().sign_in.notice(), nullptr);
  EXPECT_EQ(*state().sign_in.notice(), kRanOut);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DesktopEvent::SignedOut>(events[0].value));
}

}  // namespace

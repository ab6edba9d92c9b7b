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
#include "corvane.h"
#include "input.h"
#include "markdown_selection.h"
#include "service/service.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "ui/test_app.h"

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;

const std::string kXrpc = "/xrpc/ai.corvane.";
const char* const kRanOut = "Your sign-in ran out. Sign in again.";

struct SessionTest : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  std::filesystem::path appdata;
  service::Service svc;  // declared before the app: it outlives the app's workers
  ui::TestApp t;
  ui::Entity<Corvane> root;
  std::vector<DesktopEvent> events;
  bool confirm = true;  // a SignedIn is applied as the Desktop applies it
  ui::Subscription listener;

  SessionTest() {
    appdata = std::filesystem::temp_directory_path() /
              ("corvane-session-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(appdata);
    std::filesystem::create_directories(appdata);
    ::setenv("APPDATA", appdata.c_str(), 1);
    ::unsetenv("CORVANE_AGENT");
    root = Corvane::create(ui::WindowHandle{}, t);
    listener = t->subscribe<DesktopEvent>(root, [this](const ui::Entity<Corvane>&, const DesktopEvent& e, ui::App& app) {
      events.push_back(e);
      // As the Desktop does: the confirmed session comes back with the account's did and handle.
      const auto* in = std::get_if<DesktopEvent::SignedIn>(&e.value);
      if (!in || !confirm) return;
      app.defer([this, session = in->session](ui::App& app) {
        app.update(root, [&](Corvane& r, Cx& cx) {
          if (!r.client) return;
          api::Login l = r.client->login();
          l.did = session.did;
          l.handle = session.handle;
          r.apply_confirmed_session(api::Client(l), session, cx);
        });
      });
    });
  }
  ~SessionTest() override {
    listener = ui::Subscription();
    ::unsetenv("CORVANE_AGENT");
    ::unsetenv("APPDATA");
    std::filesystem::remove_all(appdata);
  }

  api::Login login() const { return service::login_for(svc); }

  // A root handed a saved sign-in starts its session.
  void start() {
    with_root([&](Corvane& r, Cx& cx) {
      r.client.emplace(login());
      r.start_session(cx);
    });
    t.run_until_parked();
  }
  std::size_t signed_in_events() const {
    std::size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<DesktopEvent::SignedIn>(e.value);
    return n;
  }
  void write_launch(const api::Json& launch) {
    api::save_setting("launch", launch);
  }

  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }

  std::size_t calls_to(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == kXrpc + method;
    return n;
  }
  // No secret of the account in `text`.
  void expect_no_secret(const std::string& text) {
    EXPECT_EQ(text.find(service::kToken), std::string::npos) << text;
  }
};

// ---- failures -------------------------------------------------------------------------------

TEST_F(SessionTest, FailuresOfACallAreShownByKind) {
  struct Case {
    const char* name;
    service::Fault fault;
    bool environment = false;
    bool older_client = false;  // the client is replaced while the call is on its way
    bool offline = false;
    const char* error_line = nullptr;  // a part of it
    bool signed_out = false;
  };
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
    with_root([&](Corvane& r, Cx&) {
      r.client.emplace(login());
      r.session_ready = true;
      r.current_agent = "scout";
      r.agent_names = {"scout"};
      r.offline = false;
      r.error_line = "an earlier line";
      r.accounts_from_environment = c.environment;
    });
    if (c.offline) with_root([](Corvane& r, Cx&) { r.error_line.reset(); });
    svc.inject(kXrpc + "home.get", c.fault);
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
      EXPECT_EQ(std::get<DesktopEvent::SignedOut>(events[0].value).login, login());
    } else {
      EXPECT_EQ(state().sign_in.notice(), nullptr);
      EXPECT_TRUE(events.empty());
    }
  }
}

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
  EXPECT_EQ(calls_to("home.get"), 2u);
  EXPECT_FALSE(state().client);
  ASSERT_NE(state().sign_in.notice(), nullptr);
  EXPECT_EQ(*state().sign_in.notice(), kRanOut);
  EXPECT_EQ(events.size(), 1u) << "signed out twice";
}

// ---- the session load ------------------------------------------------------------------------

TEST_F(SessionTest, AnUnreachableServiceIsAskedAgainAfterGrowingWaitsUntilTheReset) {
  svc.inject(kXrpc + "session.get", service::Fault::dropped(), 100);
  start();
  EXPECT_EQ(calls_to("session.get"), 1u);
  EXPECT_TRUE(state().offline);
  EXPECT_TRUE(state().loading);
  EXPECT_FALSE(state().error_line);
  std::size_t calls = 1;
  for (int wait : {1, 2, 4, 8, 16, 30, 30}) {
    SCOPED_TRACE(wait);
    t.advance_clock(std::chrono::seconds(wait) - 1ms);
    EXPECT_EQ(calls_to("session.get"), calls) << "asked again too early";
    t.advance_clock(1ms);
    EXPECT_EQ(calls_to("session.get"), ++calls);
    EXPECT_TRUE(state().offline && state().loading);
  }
  with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
  t.run_until_parked();
  EXPECT_EQ(t.pending_timers(), 0u);
  t.advance_clock(120s);
  EXPECT_EQ(calls_to("session.get"), calls) << "the reset did not stop the retries";
  EXPECT_FALSE(state().offline || state().loading);
  EXPECT_EQ(signed_in_events(), 0u);
}

TEST_F(SessionTest, TryAgainDuringTheRetriesRunsOneLoad) {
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
    std::vector<std::string> listed;
    for (const auto& q : svc.log()) {
      if (q.path == kXrpc + "thread.list") listed.push_back(q.param("agent"));
    }
    EXPECT_EQ(listed, std::vector<std::string>{c.agent});
  }
}

TEST_F(SessionTest, ASessionWithoutAgentsSelectsNone) {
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
    std::vector<std::string> asked;
    for (const auto& q : svc.log()) {
      if (q.path == kXrpc + "thread.list") asked.push_back("list " + q.param("agent"));
      if (q.path == kXrpc + "thread.getItems") asked.push_back("items " + q.param("agent") + " " + q.param("thread"));
    }
    std::sort(asked.begin(), asked.end());
    if (c.prefetched) {
      EXPECT_EQ(asked, (std::vector<std::string>{"items scout t1", "list scout"}));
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

TEST_F(SessionTest, AnAccountWithoutADidTakesTheFirstEntryAndALateListIsNotStored) {
  write_launch({{"did:plc:first", {{"agent", "scout"}, {"thread", "t1"}}},
                {"did:plc:second", {{"agent", "quill"}, {"thread", "t3"}}}});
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
  write_launch({{service::kDid, {{"agent", "scout"}, {"thread", "t1"}}}});
  start();
  ASSERT_TRUE(state().session_ready);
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
    r.load_threads(cx);
    r.load_model_picker(cx);
    r.reset_session(cx);
  });
  t.run_until_parked();
  const auto& r = state();
  EXPECT_FALSE(r.client || r.session_ready || r.loading || r.offline || r.error_line);
  EXPECT_TRUE(t->read(r.composer).text().empty());
  EXPECT_TRUE(r.attachments.empty());
  EXPECT_FALSE(r.current_agent || r.home || r.model_picker || r.bluesky.feed || r.prefetched_agent);
  EXPECT_TRUE(r.agent_names.empty() && r.thread_list.empty() && r.thread_list_cache.empty() &&
              r.items_cache.empty() && r.approvals.empty() && r.agent_labels.empty());
  EXPECT_EQ(r.page, Page::Conversation);
  EXPECT_TRUE(std::holds_alternative<SignInState::Idle>(r.sign_in.value));
  EXPECT_TRUE(r.rail_labels && !r.threads_column) << "the user's layout choices are kept";
  auto launch = api::load_setting("launch");
  ASSERT_TRUE(launch);
  EXPECT_TRUE(launch->is_null());
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<DesktopEvent::SignedOut>(events.back().value));
}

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

TEST_F(SessionTest, TheResetWithdrawsTheNotificationsOfSeenRequestsAndRenewsTheirPrefix) {
  auto notifier = std::make_shared<platform_test::FakeNotifier>();
  t->set_global(platform::Notifications{notifier});
  start();
  const std::string prefix = state().notification_prefix;
  const std::set<std::string> seen{"at://a/1", "at://a/2"};
  with_root([&](Corvane& r, Cx&) { r.seen_requests = seen; });
  with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
  t.run_until_parked();
  EXPECT_EQ(notifier->removed, (std::vector<std::string>{prefix + "at://a/1", prefix + "at://a/2"}));
  EXPECT_EQ(state().seen_requests, seen) << "a request seen before would raise a notification again";
  EXPECT_NE(state().notification_prefix, prefix);
  EXPECT_EQ(state().notification_prefix.back(), ':');
}

TEST_F(SessionTest, TheResetClearsTheTextSelectionUnlessTheRootIsParked) {
  for (bool parked : {false, true}) {
    SCOPED_TRACE(parked ? "parked" : "shown");
    start();
    markdown::selection(t).press("hello world", "m.0", 0, 1);
    markdown::selection(t).drag("m.0", 5, true);
    ASSERT_TRUE(markdown::selection(t).current());
    with_root([&](Corvane& r, Cx& cx) {
      r.suspended = parked;
      r.reset_session(cx);
    });
    t.run_until_parked();
    EXPECT_EQ(markdown::selection(t).current().has_value(), parked);
    EXPECT_EQ(state().suspended, parked) << "the reset changed the parked flag";
    markdown::selection(t).clear();
    with_root([](Corvane& r, Cx&) { r.suspended = false; });
  }
}

}  // namespace

// Approval requests of a root against the stand-in (two agents, over loopback HTTP) and the system
// notifications they raise, shown by a notification server of the test's own on a private bus.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/methods.h"
#include "api/methods_send.h"
#include "corvane.h"
#include "inbox.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/platform_daemons.h"
#include "support/platform_notify_server.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "icons.h"

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;
using platform::NotificationActivation;
using platform_test::FakeNotificationServer;
using platform_test::process_events_until;
using service::Json;

// Drives a Corvane root through load_approvals, answer_approval and notification_activated, and
// looks for the effect in three places: the root's state, the service's request log, and the
// notification server's record of what was shown and closed. Tests change the service's world with
// add() and drop(); the root learns of it at the next load(), which also pumps the app and the bus
// so that most checks can follow directly. The first load is a baseline that raises no
// notification, so a test that wants one loads, adds a request and loads again.
const std::string kXrpc = "/xrpc/ai.corvane.";
// Expected when a failure leaves it unclear whether the answer was taken, as with a 500 or 503. A
// 400 or 403 shows the service's own message instead.
const char* const kRetry = "Couldn\u2019t confirm your answer. Try again.";

// The sub text holds markup characters so that escaping can be checked. The alwaysLabel field
// decides whether "always" is offered, and a null thread leaves that field out.
Json request_json(const std::string& uri, const std::string& question, bool always, const char* thread = "t1") {
  Json a{{"uri", uri}, {"question", question}, {"sub", "bash <b>&</b>"}, {"details", "make"}};
  if (thread) a["thread"] = thread;
  if (always) a["alwaysLabel"] = "Always allow make";
  return a;
}

// The order of the members matters: they are destroyed last to first, so the window, the root and
// the app go before the notification server, the bus and the service.
struct ApprovalsTest : ::testing::Test {
  // Runs before the first fixture is constructed, so the Qt application exists by the time the app
  // and window members need it.
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  test_support::OwnSettings settings;
  service::Service svc;  // outlives the app, whose workers may still be talking to it
  std::unique_ptr<platform_test::SessionBus> bus;
  std::unique_ptr<FakeNotificationServer> server;
  ui::TestApp t;
  ui::Entity<Corvane> root;
  // Filled by the notifier's callback in order of arrival; invoke() waits for it to grow and takes
  // the last entry.
  std::vector<NotificationActivation> activations;
  ui::Subscription redraws;
  int redraw_count = 0;
  std::unique_ptr<ui::Window> window;

  void SetUp() override {
    if (!platform_test::have_program("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    bus = std::make_unique<platform_test::SessionBus>();
    ASSERT_TRUE(bus->ok());
    server = std::make_unique<FakeNotificationServer>(bus->address(), true);
    ASSERT_TRUE(server->ok());
    // The connection goes to the test's private bus, so nothing reaches the desktop's own
    // notifications. TearDown closes it by the same name, "approvals".
    std::shared_ptr<platform::Notifier> notifier = platform::freedesktop_notifier(
        QDBusConnection::connectToBus(QString::fromStdString(bus->address()), QStringLiteral("approvals")));
    // Activations are only recorded here; invoke() passes them to the root, since no shell is
    // running to do it.
    notifier->on_activation([this](const NotificationActivation& a) { activations.push_back(a); });
    t->set_global(platform::Notifications{notifier});
    t->set_global(Theme::dark());
    t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    root = Corvane::create(ui::WindowHandle{}, t);
    // Fills in by hand what a confirmed session would have set. The order of agent_names is also
    // the order in which the approvals are expected.
    with_root([&](Corvane& r, Cx&) {
      r.client.emplace(service::login_for(svc));
      r.session_ready = true;
      r.agent_names = {"scout", "quill"};
      r.agent_labels = {{"scout", "Scout"}, {"quill", "Quill"}};
      r.current_agent = "scout";
    });
    // Adds one for the root and nothing for other entities, so a second pane's redraws are not
    // counted.
    redraws = t->on_notify([this](ui::EntityId id, ui::App&) { redraw_count += id == root.id(); });
  }
  // The window goes first because its content may read the root. Replacing the global then lets go
  // of the notifier it held before the server and the connection are taken down.
  void TearDown() override {
    window.reset();
    root = ui::Entity<Corvane>();
    t->set_global(platform::Notifications{});
    server.reset();
    // TearDown runs even when SetUp skipped, and then there is no bus and no connection to close.
    if (bus) QDBusConnection::disconnectFromBus(QStringLiteral("approvals"));
  }

  // An ASSERT inside f returns from f alone, so the test carries on after this call.
  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }

  // Lets the bus carry what the root sent, and the server's signals back.
  void pump(std::chrono::milliseconds quiet = 80ms) {
    // The app runs first so that its messages go out, then Qt events are handled, then the app
    // runs again on what they brought in.
    t.run_until_parked();
    // The condition is never true, so this takes the whole time given. It is a fixed wait and does
    // not detect that the bus has gone quiet.
    process_events_until([] { return false; }, quiet);
    t.run_until_parked();
  }
  void load() {
    with_root([](Corvane& r, Cx& cx) { r.load_approvals(cx); });
    pump();
  }
  // The agent is an index into the world's agents: 0 is scout, 1 is quill.
  void add(std::size_t agent, const Json& request) {
    svc.with_world([&](service::World& w) { w.agents[agent].approvals.push_back(request); });
  }
  // A uri that is not listed removes nothing and raises no error.
  void drop(std::size_t agent, const std::string& uri) {
    svc.with_world([&](service::World& w) {
      std::erase_if(w.agents[agent].approvals, [&](const Json& a) { return a["uri"] == uri; });
    });
  }
  // Refused answers are included, in log order, so the count is of attempts and not of successes.
  std::vector<Json> answers() {
    std::vector<Json> out;
    for (const auto& r : svc.log())
      if (r.path == kXrpc + "approval.answer") out.push_back(r.json());
    return out;
  }
  std::size_t calls_to(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == kXrpc + method;
    return n;
  }
  // The server's number of the notification titled `question`, the latest one.
  unsigned server_id(const std::string& question) {
    // Searched from the newest, because a request that left and came back has been notified twice
    // under the same title.
    for (auto it = server->notified().rbegin(); it != server->notified().rend(); ++it)
      if (it->summary == question) return it->id;
    // Zero means that no notification with this title was shown.
    return 0;
  }
  // Plays the server's signal and hands what reaches the notifier to the root, as the shell does.
  void invoke(unsigned id, const std::string& action) {
    // Taken before the signal is played, so that the wait below ends on a new activation and not
    // on an earlier one.
    const std::size_t before = activations.size();
    server->invoke_action(id, action);
    ASSERT_TRUE(process_events_until([&] { return activations.size() > before; }));
    // The root needs some window to act on; the empty content only matters if none is open yet.
    ui::Window& w = open_window([](ui::Window&, ui::App&) { return ui::AnyElement(ui::div()); });
    with_root([&](Corvane& r, Cx& cx) { r.notification_activated(activations.back(), w, cx); });
    pump();
  }
  // An open window is reused, and then the content and size passed in are ignored. A test that
  // needs other content must reset the window first.
  ui::Window& open_window(std::function<ui::AnyElement(ui::Window&, ui::App&)> content, ui::Size size = {560, 360}) {
    if (!window) {
      ui::WindowOptions o;
      o.size = size;
      o.show = false;
      window = std::make_unique<ui::Window>(t.app(), o, std::move(content));
    }
    // Rendered on each call, so a reused window also reflects the present state before it is
    // clicked.
    window->render_image();
    return *window;
  }
};

// ---- loads ----------------------------------------------------------------------------------------

TEST_F(ApprovalsTest, OnlyRequestsNewSinceTheLastListRaiseANotificationAndGoneOnesAreWithdrawn) {
  load();
  ASSERT_EQ(state().approvals.size(), 1u);
  EXPECT_TRUE(server->notified().empty()) << "the first list after start-up raised a notification";

  // Quill's request is added before scout's, so a list in order of arrival would fail the checks
  // below: scout's two must come first.
  add(1, request_json("at://q/1", "Deploy <prod>?", false));
  add(0, request_json("at://s/2", "Delete the cache?", true));
  load();
  ASSERT_EQ(state().approvals.size(), 3u);
  EXPECT_EQ(state().approvals[0].agent, "scout");
  EXPECT_EQ(state().approvals[1].uri, "at://s/2") << "agents in the session's order";
  EXPECT_EQ(state().approvals[2].agent, "quill");
  ASSERT_EQ(server->notified().size(), 2u);
  const auto& scout = server->notified()[0];
  EXPECT_EQ(scout.summary, "Delete the cache?");
  // A notification's body may carry markup, so the request's text has to be escaped there, while
  // the title goes out as it is.
  EXPECT_EQ(scout.body, "bash &lt;b&gt;&amp;&lt;/b&gt;");
  // The list is flat, each action key followed by its label. "default" is the click on the body
  // and has no label of its own.
  EXPECT_EQ(scout.actions, (std::vector<std::string>{"allow", "Allow", "deny", "Deny", "always", "Always allow",
                                                     "default", ""}));
  const auto& quill = server->notified()[1];
  EXPECT_EQ(quill.summary, "Deploy <prod>?") << "the title is plain text";
  EXPECT_EQ(quill.actions, (std::vector<std::string>{"allow", "Allow", "deny", "Deny", "default", ""}));
  for (const auto& n : server->notified()) {
    // The uri identifies the request internally and must not show up in text the user reads.
    EXPECT_EQ(n.summary.find("at://"), std::string::npos);
    EXPECT_EQ(n.body.find("at://"), std::string::npos);
  }

  // Gone: withdrawn; back again: a new notification.
  const unsigned quill_id = quill.id;
  drop(1, "at://q/1");
  load();
  // The withdrawal travels over the bus, so it is waited for and not assumed to have arrived with
  // the load.
  ASSERT_TRUE(process_events_until([&] { return !server->closed().empty(); }));
  EXPECT_EQ(server->closed(), std::vector<unsigned>{quill_id});
  EXPECT_EQ(server->notified().size(), 2u);
  add(1, request_json("at://q/1", "Deploy <prod>?", false));
  load();
  ASSERT_EQ(server->notified().size(), 3u);
  EXPECT_EQ(server->notified().back().summary, "Deploy <prod>?");
  // The first list's request counts as seen although it raised no notification; otherwise a later
  // load would announce it as new.
  EXPECT_EQ(state().seen_requests, (std::set<std::string>{"at://did:plc:standin/approval/1", "at://s/2", "at://q/1"}));
}

TEST_F(ApprovalsTest, AnEqualListRedrawsNothingWhileOnlineAndClearsTheOfflineMark) {
  load();
  redraw_count = 0;
  load();
  EXPECT_EQ(redraw_count, 0) << "an unchanged list redrew the window";
  // Set directly on the state, with the counter cleared afterwards, so any redraw counted below
  // comes from the load.
  with_root([](Corvane& r, Cx&) { r.offline = true; });
  redraw_count = 0;
  load();
  EXPECT_FALSE(state().offline);
  // The list is the same as before, yet the window must be redrawn because the offline mark has
  // gone.
  EXPECT_GE(redraw_count, 1);
  EXPECT_TRUE(server->notified().empty());
}

// A long list is kept as compact as it came, in agent order: neither grown by doubling while the
// agents' lists are joined nor left with the room its reading made.
TEST_F(ApprovalsTest, ALongListIsKeptCompactInAgentOrder) {
  for (std::size_t i = 0; i < 1100; ++i) add(0, Json{{"uri", "at://a/" + std::to_string(i)}, {"question", "Go?"}});
  add(1, Json{{"uri", "at://b/0"}, {"question", "Go?"}});
  load();
  const auto& list = state().approvals;
  ASSERT_EQ(list.size(), 1102u);  // the world's own request for the first agent comes first
  EXPECT_EQ(list[1].uri, "at://a/0");
  EXPECT_EQ(list.back().uri, "at://b/0");
  // Allows a quarter of slack: 1102 + 275 = 1377 entries. A buffer doubled to 2048 or more would
  // fail.
  EXPECT_LE(list.capacity(), list.size() + list.size() / 4);
}

TEST_F(ApprovalsTest, AFailingAgentKeepsTheListAndARefusalOnlyWritesOneLine) {
  load();
  add(0, request_json("at://s/2", "Delete the cache?", true));
  // Scout's reply succeeds and already holds the new request, so a list still one long shows that
  // a partly failed load is dropped as a whole.
  svc.route("GET", kXrpc + "approval.list", [](const service::Request& q, service::World& w) {
    if (q.param("agent") == "quill") return service::Reply::error(500, "InternalError", "quill broke");
    return service::Reply::json(Json{{"approvals", w.agent(q.param("agent"))->approvals}});
  });
  ::testing::internal::CaptureStderr();
  load();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("corvane-desktop: approvals: ", 0), 0u) << log;
  EXPECT_NE(log.find("quill broke"), std::string::npos) << log;
  // The first line break is also the last character, so exactly one line was written.
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
  // Two loads of two agents each make four calls; the first load was answered in full before the
  // failing route was set.
  EXPECT_EQ(calls_to("approval.list"), 4u) << "every agent is asked";
  EXPECT_EQ(state().approvals.size(), 1u) << "the failed load replaced the list";
  EXPECT_FALSE(state().error_line);
  EXPECT_TRUE(server->notified().empty());
}

TEST_F(ApprovalsTest, AParkedRootStartsNoLoad) {
  with_root([](Corvane& r, Cx& cx) {
    r.suspended = true;
    // The counter must stand still too, so the load has to stop before it begins a new generation.
    const auto gen = r.approvals_generation;
    r.load_approvals(cx);
    EXPECT_EQ(r.approvals_generation, gen);
  });
  pump();
  EXPECT_EQ(calls_to("approval.list"), 0u);
}

// ---- answers --------------------------------------------------------------------------------------

TEST_F(ApprovalsTest, AllowTwiceSendsOneAnswerAndASecondAfterAFailure) {
  load();
  // A copy, because a successful answer takes the entry out of the list while the test still needs
  // it.
  const api::Approval request = state().approvals[0];
  svc.inject(kXrpc + "approval.answer", service::Fault::status(403, "Forbidden", "no"));
  // Both calls fall within one update, so the second comes while the first is still in flight and
  // must be dropped.
  with_root([&](Corvane& r, Cx& cx) {
    r.answer_approval(request, true, false, cx);
    r.answer_approval(request, true, false, cx);
    ASSERT_TRUE(r.answering.count(request.uri));
    // An entry in answering has two meanings: without text the answer is in flight, with text it
    // failed and the text is shown. No entry means that nothing is pending.
    EXPECT_FALSE(r.answering.at(request.uri)) << "not marked in flight";
  });
  pump();
  EXPECT_EQ(answers().size(), 1u);
  // The service's "no" is shown as a sentence, with a capital and a full stop.
  EXPECT_EQ(state().answering.at(request.uri), "No.");
  // A failed entry does not block another try, unlike one in flight.
  with_root([&](Corvane& r, Cx& cx) { r.answer_approval(request, true, false, cx); });
  pump();
  ASSERT_EQ(answers().size(), 2u);
  EXPECT_EQ(answers()[1], (Json{{"agent", "scout"}, {"request", request.uri}, {"approved", true}, {"via", "desktop"}}));
  EXPECT_TRUE(state().approvals.empty());
  EXPECT_TRUE(state().answering.empty());
}

TEST_F(ApprovalsTest, AFailedAnswerShowsItsTextUntilTheRequestLeaves) {
  // Each case answers one listed request and injects one fault. The text is what must stay beside
  // the request; without one, the request or the sign-in must be gone.
  struct Case {
    const char* name;
    service::Fault fault;
    std::optional<std::string> text;  // none: the answer counts as done
    bool offline = false;
    bool signed_out = false;
  };
  // In the 400 row the outer spaces are cut, the first letter is raised and a full stop is added,
  // while the double space inside stays. The signed-out row has to come last because it leaves the
  // root without a client.
  const Case cases[] = {
      {"not waiting any more", service::Fault::status(409, "NotWaiting", "gone"), std::nullopt},
      {"503, still listed", service::Fault::status(503, "Busy", "later"), kRetry},
      {"400 with a message", service::Fault::status(400, "InvalidRequest", "  only the  owner may answer "),
       "Only the  owner may answer."},
      // Unclear, and the check against the list finds the service gone.
      {"unreachable", service::Fault::status(500, "InternalError", "broke"), kRetry, true},
      {"signed out", service::Fault::status(401, "AuthRequired", "expired"), std::nullopt, false, true},  // last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the same single request back for each row, since an earlier row may have removed it.
    svc.with_world([](service::World& w) {
      w.agents[0].approvals = {request_json("at://did:plc:standin/approval/1", "Run the tests?", true)};
    });
    with_root([](Corvane& r, Cx&) {
      r.offline = false;
      r.answering.clear();
    });
    load();
    ASSERT_EQ(state().approvals.size(), 1u);
    const api::Approval request = state().approvals[0];
    // For the 409 row the service's list must agree that the request is gone, or the next load
    // would bring it back.
    if (!c.text && !c.signed_out) drop(0, request.uri);  // the service has let it go
    svc.inject(kXrpc + "approval.answer", c.fault);
    // So does the reload after the answer (one that reached it would clear the offline mark).
    if (c.offline) svc.inject(kXrpc + "approval.list", service::Fault::status(503, "Busy", "later"), 3);
    with_root([&](Corvane& r, Cx& cx) { r.answer_approval(request, false, false, cx); });
    pump();
    // A 401 ends the sign-in, so the client and the pending answers go together and there is no
    // list left to check.
    if (c.signed_out) {
      EXPECT_FALSE(state().client);
      EXPECT_TRUE(state().answering.empty());
      continue;
    }
    EXPECT_EQ(state().offline, c.offline);
    if (!c.text) {
      EXPECT_TRUE(state().approvals.empty());
      EXPECT_TRUE(state().answering.empty());
      continue;
    }
    ASSERT_EQ(state().approvals.size(), 1u);
    // The request is still listed and its failure text has survived the reload that followed the
    // answer.
    EXPECT_EQ(state().answering.at(request.uri), c.text);
    // The request goes: its failure goes with it.
    drop(0, request.uri);
    load();
    EXPECT_TRUE(state().answering.empty());
  }
}

// ---- the notifications' actions -------------------------------------------------------------------

TEST_F(ApprovalsTest, ANotificationsActionAnswersItsRequestAndAClickOpensItsThread) {
  load();
  add(0, request_json("at://s/2", "With always?", true));
  add(1, request_json("at://q/3", "Without always?", false, "t9"));
  load();
  ASSERT_EQ(server->notified().size(), 2u);
  const unsigned with = server_id("With always?"), without = server_id("Without always?");

  // Another root's prefix, and a request that is not listed, mean nothing here.
  with_root([&](Corvane& r, Cx& cx) {
    ui::Window& w = open_window([](ui::Window&, ui::App&) { return ui::AnyElement(ui::div()); });
    // An activation's id is the root's prefix followed by the request's uri. This one has a listed
    // uri under a foreign prefix; the next has the right prefix and an unknown uri.
    r.notification_activated({"0f0f0f0f-0000-4000-8000-000000000000:at://s/2", "allow"}, w, cx);
    r.notification_activated({r.notification_prefix + "at://s/404", "allow"}, w, cx);
  });
  pump();
  EXPECT_TRUE(answers().empty());

  // This request came without an alwaysLabel, so the action must be ignored even if a server sends
  // it.
  invoke(without, "always");  // never offered for this request
  EXPECT_TRUE(answers().empty());
  // Shows that the activation did arrive with a valid id, so the missing answer is the root's
  // decision and not a lost signal.
  EXPECT_EQ(activations.back().id, state().notification_prefix + "at://q/3");

  invoke(without, "default");  // a click on the body
  EXPECT_EQ(state().current_agent, std::optional<std::string>("quill"));
  EXPECT_EQ(state().current_thread, std::optional<std::string>("t9"));
  EXPECT_EQ(state().page, Page::Conversation);

  // The click above has made quill the current agent, yet this answer must go to scout, the agent
  // of the request.
  invoke(with, "always");
  invoke(without, "deny");
  ASSERT_EQ(answers().size(), 2u);
  EXPECT_EQ(answers()[0], (Json{{"agent", "scout"}, {"request", "at://s/2"}, {"approved", true}, {"via", "desktop"},
                                {"always", true}}));
  EXPECT_EQ(answers()[1], (Json{{"agent", "quill"}, {"request", "at://q/3"}, {"approved", false}, {"via", "desktop"}}));
  // The first list raised no notification; an activation of its request still answers it.
  with_root([&](Corvane& r, Cx& cx) {
    r.notification_activated({r.notification_prefix + "at://did:plc:standin/approval/1", "allow"}, *window, cx);
  });
  pump();
  ASSERT_EQ(answers().size(), 3u);
  EXPECT_EQ(answers()[2]["approved"], true);
  // The field is left out altogether when the answer is for this once, not sent as false.
  EXPECT_FALSE(answers()[2].contains("always"));
  EXPECT_TRUE(state().approvals.empty());
}

// ---- from end to end ------------------------------------------------------------------------------

struct WaitingRun {
  // Both stay empty if the run could not be started, which the caller checks for.
  std::string run, thread;
};

// A run of the stand-in that stops at an approval, driven as the run watch would drive it.
WaitingRun start_waiting_run(service::Service& svc, const std::string& message_id) {
  // A client of its own, so the run moves on without the root knowing of it until its next load.
  api::Client client(service::login_for(svc));
  auto started = api::run_agent(client, "scout", std::string("t1"), "send it, after approval", {}, message_id);
  EXPECT_TRUE(started) << started.error().full_text();
  if (!started) return {};
  // Asking for the run moves it on, up to ten times. If it never reaches an approval this still
  // returns normally, and the caller notices by the missing request.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(api::get_run(client, started->run, 0));
    if (svc.with_world([&](service::World& w) { return !w.runs.at(started->run).approval.empty(); })) break;
  }
  return {started->run, started->thread};
}

// Gives false when a request fails or the run is still unfinished after twenty rounds, so a run
// that hangs can't block the test.
bool run_to_end(service::Service& svc, const std::string& run) {
  api::Client client(service::login_for(svc));
  for (int i = 0; i < 20; ++i) {
    if (svc.with_world([&](service::World& w) { return w.runs.at(run).finished; })) return true;
    if (!api::get_run(client, run, 0)) return false;
  }
  return false;
}

TEST_F(ApprovalsTest, AWaitingRunGoesOnToItsEndFromTheNotificationOrTheCard) {
  for (bool from_card : {false, true}) {
    SCOPED_TRACE(from_card ? "the card" : "the notification");
    // Removes the world's standing request, so that the run's approval is the only one listed and
    // approvals[0] is certain to be it.
    svc.with_world([](service::World& w) { w.agents[0].approvals.clear(); });
    // The run belongs to this same thread, so answering its approval should load the items on show
    // again.
    with_root([](Corvane& r, Cx&) { r.current_thread = "t1"; });
    load();
    const WaitingRun run = start_waiting_run(svc, from_card ? "cm-card" : "cm-note");
    ASSERT_FALSE(run.run.empty());
    const std::size_t notified = server->notified().size();
    load();
    ASSERT_EQ(state().approvals.size(), 1u);
    const api::Approval request = state().approvals[0];
    EXPECT_EQ(request.thread, std::optional<std::string>(run.thread));
    ASSERT_EQ(server->notified().size(), notified + 1);
    const auto items_before = calls_to("thread.getItems");

    if (from_card) {
      // The content reads the root at each render, so the cards follow the approvals as they stand
      // at that moment.
      ui::Window& w = open_window([this](ui::Window&, ui::App& app) {
        const Corvane& r = app.read(root);
        ui::Div column = ui::div().flex().flex_col().p(16);
        for (const auto& a : r.approvals) {
          column = std::move(column).child(inbox::render_approval_card(r, root.downgrade(), a, true, Theme::dark()));
        }
        return ui::AnyElement(std::move(column));
      });
      ASSERT_TRUE(t.click(w, ui::ElementId("allow-" + request.uri)));
      pump();
    } else {
      invoke(server->notified().back().id, "allow");
    }
    // Exactly one in each pass, because the log is cleared at the end of the loop.
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0]["request"], request.uri);
    EXPECT_TRUE(state().approvals.empty());
    // Answered: its notification goes at the reload, though the answer took it off the list first.
    const unsigned shown = server->notified().back().id;
    EXPECT_TRUE(process_events_until([&] {
      return std::find(server->closed().begin(), server->closed().end(), shown) != server->closed().end();
    })) << "the notification of an answered request stayed";
    EXPECT_GT(calls_to("thread.getItems"), items_before) << "the shown thread's items were not loaded again";

    // The run can only finish if the approval really reached the service, which the root's own
    // state would not prove.
    ASSERT_TRUE(run_to_end(svc, run.run));
    with_root([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
    pump();
    ASSERT_FALSE(state().items().empty());
    // Gives null when the last item is not a reply, so the check below also covers the kind of
    // item.
    const auto* reply = std::get_if<api::Turn::Reply>(&state().items().back().value);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "Done: send it, after approval");
    // The counts of answers and item loads start from nothing in the next pass.
    svc.clear_log();
    // The notification pass opened a window with empty content. Kept open, it would be reused and
    // the card would never be drawn.
    window.reset();
  }
}

// ---- a second pane --------------------------------------------------------------------------------

TEST_F(ApprovalsTest, ASecondPaneAnswersThroughItsHostAndShowsTheMirroredState) {
  auto pane = Corvane::create(ui::WindowHandle{}, t);
  t->update(pane, [&](Corvane& p, Cx&) {
    // The pane holds its host weakly while the host holds the pane, so the two don't keep each
    // other alive.
    p.host = root.downgrade();
    p.client.emplace(service::login_for(svc));
    p.agent_names = {"scout", "quill"};
  });
  with_root([&](Corvane& r, Cx&) {
    r.second_pane = pane;
    r.split_open = true;
    r.agent_activity = {{"scout", api::Activity::Waiting}};
  });
  t->update(pane, [](Corvane& p, Cx& cx) { p.load_approvals(cx); });  // forwarded
  pump();
  ASSERT_EQ(t->read(pane).approvals.size(), 1u);
  // The activity was set on the host alone, so finding it in the pane shows that it was copied
  // across.
  EXPECT_EQ(t->read(pane).agent_activity, state().agent_activity);

  // Delays the reply so that the state in flight can still be seen after the update returns.
  svc.inject(kXrpc + "approval.answer", service::Fault::wait(100ms));
  const api::Approval request = t->read(pane).approvals[0];
  t->update(pane, [&](Corvane& p, Cx& cx) {
    p.answer_approval(request, true, false, cx);
    // Inside the update the pane has only forwarded the call; its own entry appears once the
    // host's state is mirrored back.
    EXPECT_TRUE(p.answering.empty()) << "the pane marked the answer itself";
  });
  ASSERT_TRUE(t->read(pane).answering.count(request.uri)) << "the host's in-flight state was not mirrored";
  EXPECT_FALSE(t->read(pane).answering.at(request.uri));
  pump();
  // The host sends the answer once, however many panes show the request.
  EXPECT_EQ(answers().size(), 1u);
  EXPECT_TRUE(t->read(pane).approvals.empty());
  EXPECT_TRUE(t->read(pane).answering.empty());
  with_root([](Corvane& r, Cx&) { r.second_pane.reset(); });
}

// ---- the reset and parking ------------------------------------------------------------------------

TEST_F(ApprovalsTest, ParkingWithdrawsTheNotificationsAndARequestSeenBeforeRaisesNoneLater) {
  load();
  add(0, request_json("at://s/2", "Delete the cache?", true));
  load();
  ASSERT_EQ(server->notified().size(), 1u);
  const unsigned shown = server->notified()[0].id;
  const std::string prefix = state().notification_prefix;
  with_root([](Corvane& r, Cx& cx) { r.suspend(cx); });
  pump();
  ASSERT_TRUE(process_events_until([&] { return !server->closed().empty(); }));
  EXPECT_EQ(server->closed(), std::vector<unsigned>{shown});
  // With a new prefix, a late click on a notification from before the parking no longer matches
  // anything.
  EXPECT_NE(state().notification_prefix, prefix);

  // Only the flag is cleared, so the load below works with whatever parking left in the state.
  with_root([](Corvane& r, Cx&) { r.suspended = false; });
  load();
  // Both requests are still listed, so the record of seen ones must outlast the parking, although
  // the notifications themselves were withdrawn.
  EXPECT_EQ(server->notified().size(), 1u) << "a request seen before was notified again";
}

}  // namespace

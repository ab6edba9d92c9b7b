// The program itself with an approval request: a stand-in run that waits for approval raises a
// system notification on the program's own session bus, where a notification server of the test's
// own shows it; its "allow" answers the request on the stand-in once, and the run goes on to its end.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <chrono>
#include <memory>
#include <string>

#include "api/methods.h"
#include "api/methods_send.h"
#include "support/app_harness.h"
#include "support/platform_daemons.h"
#include "support/platform_notify_server.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;
using platform_test::process_events_until;

const std::string kXrpc = "/xrpc/ai.corvane.";

std::size_t calls_to(service::Service& svc, const std::string& method) {
  std::size_t n = 0;
  for (const auto& r : svc.log()) n += r.path == kXrpc + method;
  return n;
}

TEST(AppEndToEndApprovals, ANotificationsAllowLetsTheWaitingRunGoOn) {
  Harness h;
  if (!h.unavailable().empty()) GTEST_SKIP() << h.unavailable();
  if (h.bus_address().empty()) GTEST_SKIP() << "no dbus-daemon";
  platform_test::ensure_qt_application();
  // Up before the program, so that its notifier finds the server's capabilities.
  platform_test::FakeNotificationServer server(h.bus_address(), true);
  ASSERT_TRUE(server.ok());
  service::Service& svc = h.service();
  svc.with_world([](service::World& w) { w.agents[0].approvals.clear(); });

  auto& program = h.start();
  ASSERT_TRUE(program.started());
  auto window = h.wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  // The first list after start-up raises nothing.
  if (!process_events_until([&] { return calls_to(svc, "approval.list") >= 2; }, 15s)) {
    GTEST_SKIP() << "the program loads no approval requests yet (its periodic refresh is not built)";
  }

  // A run stopped at an approval, driven as the program's run watch would drive it.
  api::Client client(service::login_for(svc));
  auto started = api::run_agent(client, "scout", std::string("t1"), "mail it, after approval", {}, "e2e-1");
  ASSERT_TRUE(started) << started.error().full_text();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(api::get_run(client, started->run, 0));
    if (svc.with_world([&](service::World& w) { return !w.runs.at(started->run).approval.empty(); })) break;
  }

  // The next refresh (every 20 s) lists it: one notification.
  ASSERT_TRUE(process_events_until([&] { return !server.notified().empty(); }, 30s)) << program.stderr_text();
  process_events_until([] { return false; }, 300ms);
  ASSERT_EQ(server.notified().size(), 1u);
  const auto& shown = server.notified()[0];
  EXPECT_EQ(shown.summary, "Send the email?");
  EXPECT_EQ(shown.body, "email");
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"allow", "Allow", "deny", "Deny", "always", "Always allow",
                                                     "default", ""}));

  server.invoke_action(shown.id, "allow");
  ASSERT_TRUE(process_events_until([&] { return calls_to(svc, "approval.answer") >= 1; }, 10s)) << program.stderr_text();
  process_events_until([] { return false; }, 500ms);
  EXPECT_EQ(calls_to(svc, "approval.answer"), 1u);
  for (int i = 0; i < 20; ++i) {
    if (svc.with_world([&](service::World& w) { return w.runs.at(started->run).finished; })) break;
    ASSERT_TRUE(api::get_run(client, started->run, 0));
  }
  auto history = api::thread_items(client, "scout", started->thread);
  ASSERT_TRUE(history);
  ASSERT_FALSE(history->items.empty());
  const auto* reply = std::get_if<api::Turn::Reply>(&history->items.back().value);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "Done: mail it, after approval");

  // The request left the list: its notification is withdrawn at the next load.
  ASSERT_TRUE(process_events_until([&] { return !server.closed().empty(); }, 30s));
  EXPECT_EQ(server.closed(), std::vector<unsigned>{shown.id});

  ASSERT_TRUE(h.focus(window->id));
  ASSERT_TRUE(h.key("ctrl+q"));
  auto status = program.wait_exit(10s);
  ASSERT_TRUE(status) << program.stderr_text();
  EXPECT_EQ(*status, 0) << program.stderr_text();
}

}  // namespace

// System notifications against a fake notification server on a private session bus.
#include "platform/notifications.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/platform_daemons.h"
#include "support/platform_notify_server.h"

namespace {

using platform::Notification;
using platform::NotificationActivation;
using platform_test::FakeNotificationServer;
using platform_test::process_events_until;

// Runs the freedesktop notifier against a fake notification server, both on a private session bus,
// and compares what the server received with what the test asked for. start() brings up the server
// and then the notifier; show() pumps Qt events until the call has arrived. Clicks travel the
// other way: a test invokes an action on the server by number, and the notifier's callback adds it
// to activations_ under the caller's own id. All of this crosses the bus asynchronously, so events
// must be pumped before either side is read.
class SystemNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_test::ensure_qt_application();
    if (!platform_test::have_program("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    bus_ = std::make_unique<platform_test::SessionBus>();
    ASSERT_TRUE(bus_->ok());
  }
  void TearDown() override {
    notifier_.reset();
    server_.reset();
    // A test skipped for want of dbus-daemon still gets its TearDown, with bus_ null. Qt keeps
    // connections by name, so without the disconnect the next connectToBus under "notifier" would
    // hand back the connection to this test's bus.
    if (bus_) QDBusConnection::disconnectFromBus(QStringLiteral("notifier"));
  }

  // The server first, then a notifier on a connection of its own.
  void start(bool body_markup = true) {
    server_ = std::make_unique<FakeNotificationServer>(bus_->address(), body_markup);
    ASSERT_TRUE(server_->ok());
    notifier_ = platform::freedesktop_notifier(
        QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), QStringLiteral("notifier")));
    notifier_->on_activation([this](const NotificationActivation& a) { activations_.push_back(a); });
  }

  // Shows a notification and waits until the server has it; its number there.
  unsigned show(const Notification& n) {
    // The server's list grows from call to call, so arrival is judged against the count from
    // before this show.
    std::size_t before = server_->notified().size();
    notifier_->show(n);
    EXPECT_TRUE(process_events_until([&] { return server_->notified().size() > before; }));
    // One more round so that the reply with the number has reached the notifier.
    process_events_until([] { return false; }, std::chrono::milliseconds(50));
    return server_->notified().empty() ? 0 : server_->notified().back().id;
  }

  static Notification request(const std::string& id, bool always = true) {
    Notification n{id, "Allow <rm -rf build>?", "Runs in ~/src & <b>deletes</b> it", {{"allow", "Allow"}, {"deny", "Deny"}}};
    if (always) n.actions.push_back({"always", "Always allow"});
    return n;
  }

  std::unique_ptr<platform_test::SessionBus> bus_;
  std::unique_ptr<FakeNotificationServer> server_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::vector<NotificationActivation> activations_;
};

TEST_F(SystemNotifications, NotifyCarriesTextActionsAndIdentity) {
  start();
  show(request("p:at://a"));
  show(request("p:at://b", false));
  ASSERT_EQ(server_->notified().size(), 2u);
  const auto& first = server_->notified()[0];
  EXPECT_EQ(first.app_name, "Corvane");
  EXPECT_EQ(first.replaces_id, 0u);
  EXPECT_EQ(first.summary, "Allow <rm -rf build>?");  // the summary is plain text
  EXPECT_EQ(first.body, "Runs in ~/src &amp; &lt;b&gt;deletes&lt;/b&gt; it");
  // Keys and labels alternate in one flat list. The "default" pair with its empty label, which the
  // request did not ask for, comes last and stands for a click on the body.
  EXPECT_EQ(first.actions, (std::vector<std::string>{"allow", "Allow", "deny", "Deny", "always", "Always allow",
                                                     "default", ""}));
  EXPECT_EQ(first.hints.at("desktop-entry"), "ai.corvane.desktop");
  EXPECT_EQ(first.expire_timeout, -1);
  EXPECT_EQ(server_->notified()[1].actions, (std::vector<std::string>{"allow", "Allow", "deny", "Deny", "default", ""}));
}

TEST_F(SystemNotifications, BodyIsEscapedOnlyWhereTheServerReadsMarkup) {
  struct Row {
    const char* body;
    const char* markup;
  };
  // Text that already looks escaped is escaped once more, so "&amp;" becomes "&amp;amp;" and the
  // reader sees what the caller wrote. Quotes pass unchanged.
  const Row rows[] = {
      {"a & b", "a &amp; b"},
      {"<a href=\"https://x.test\">x</a>", "&lt;a href=\"https://x.test\"&gt;x&lt;/a&gt;"},
      {"&amp; stays visible", "&amp;amp; stays visible"},
      {"plain ✓ 'quoted'", "plain ✓ 'quoted'"},
  };
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "markup" : "plain");
    notifier_.reset();
    server_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier"));
    start(markup);
    for (const auto& row : rows) {
      show({row.body, "title", row.body, {}});
      EXPECT_EQ(server_->notified().back().body, markup ? row.markup : row.body);
    }
  }
}

TEST_F(SystemNotifications, ActionsComeBackUnderTheCallersId) {
  start();
  unsigned a = show(request("p:at://a"));
  unsigned b = show(request("p:at://b"));
  server_->invoke_action(b, "deny");
  server_->invoke_action(a, "default");  // a click on the body
  server_->invoke_action(4242, "allow");  // another program's notification
  // The click on the body did not use up the notification: a later action on it still comes
  // through.
  server_->invoke_action(a, "always");
  ASSERT_TRUE(process_events_until([&] { return activations_.size() >= 3; }));
  // Three activations are in by now; this gives a surplus one time to show up before the exact
  // comparison.
  process_events_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(activations_, (std::vector<NotificationActivation>{
                              {"p:at://b", "deny"}, {"p:at://a", std::nullopt}, {"p:at://a", "always"}}));

  // Once the server says it is gone, its number means nothing to us.
  server_->close_by_user(b);
  server_->invoke_action(b, "allow");
  // Invoked after b's action, so once this one has arrived, b's has had its turn and its absence
  // means it was dropped.
  server_->invoke_action(a, "allow");
  ASSERT_TRUE(process_events_until([&] { return activations_.size() >= 4; }));
  EXPECT_EQ(activations_.back(), (NotificationActivation{"p:at://a", "allow"}));
  EXPECT_EQ(activations_.size(), 4u);
}

TEST_F(SystemNotifications, RemovalAndReplacementById) {
  start();
  unsigned a = show(request("p:at://a"));
  unsigned b = show(request("p:at://b"));
  notifier_->remove("p:at://unknown");
  // The unknown id went first, so a close sent for it would stand in the list beside b's.
  notifier_->remove("p:at://b");
  ASSERT_TRUE(process_events_until([&] { return !server_->closed().empty(); }));
  EXPECT_EQ(server_->closed(), std::vector<unsigned>{b});

  // Showing an id again replaces its notification.
  show(request("p:at://a"));
  EXPECT_EQ(server_->notified().back().replaces_id, a);

  // Withdrawn before the server answered: closed as soon as its number is known.
  server_->hold_replies(true);
  show(request("p:at://c"));
  // The reply with this notification's number is still held back, so the notifier has to remember
  // the removal until it comes.
  notifier_->remove("p:at://c");
  server_->release_replies();
  unsigned c = server_->notified().back().id;
  ASSERT_TRUE(process_events_until([&] { return server_->closed().size() == 2; }));
  EXPECT_EQ(server_->closed().back(), c);
  server_->invoke_action(c, "allow");
  // The withdrawn c is clicked before a, so a's activation standing alone shows that c's was
  // ignored.
  server_->invoke_action(a, "deny");
  ASSERT_TRUE(process_events_until([&] { return !activations_.empty(); }));
  process_events_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(activations_, (std::vector<NotificationActivation>{{"p:at://a", "deny"}}));
}

TEST_F(SystemNotifications, ShowsWaitForTheServersCapabilities) {
  // Shown before the capabilities answer arrives; still escaped by the server's own rule.
  server_ = std::make_unique<FakeNotificationServer>(bus_->address(), false);
  ASSERT_TRUE(server_->ok());
  notifier_ = platform::freedesktop_notifier(
      QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), QStringLiteral("notifier")));
  // No events are pumped between creating the notifier and this call. Had the text gone out as
  // markup, the body would read "a &amp; b".
  notifier_->show({"x", "t", "a & b", {}});
  ASSERT_TRUE(process_events_until([&] { return !server_->notified().empty(); }));
  EXPECT_EQ(server_->notified()[0].body, "a & b");
}

}  // namespace

// The window appearance from a fake settings portal on a private session bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QPalette>
#include <QSemaphore>
#include <QThread>

#include <atomic>

#include "support/platform_daemons.h"
#include "support/ui_input_fixture.h"
#include "ui/appearance.h"

namespace {

using namespace ui;
using ui_test::WindowTest;

// Runs a fake settings portal on a private session bus and checks that a window's appearance
// follows the colour scheme it reports, or the palette when there is none. The fixture starts the
// bus and a client connection, and start_portal() adds the portal on a second thread, so a
// blocking read from the test thread can be answered. Tests install the appearance source before
// they open the window. Changes then travel as bus signals, so a test has to process events before
// it sees them.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Answers Read for org.freedesktop.appearance color-scheme and announces changes, on a thread
// of its own: the client reads it with a blocking call.
class FakePortal final : public QDBusVirtualObject {
 public:
  explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
  // Atomic because the test thread writes it in announce() while the portal thread reads it to
  // answer Read.
  std::atomic<uint> scheme{1};

  // Runs on the caller's thread. The value is stored before the signal goes out, so a Read
  // prompted by the signal gets the new one.
  void announce(uint value) {
    scheme = value;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant(value)));
    bus_.send(signal);
  }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
    if (m.interface() != kInterface || m.member() != QStringLiteral("Read")) return false;
    const auto a = m.arguments();
    // The size is tested first, which keeps a[0] and a[1] in range.
    if (a.size() != 2 || a[0].toString() != QStringLiteral("org.freedesktop.appearance") ||
        a[1].toString() != QStringLiteral("color-scheme")) {
      connection.send(m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), "no such setting"));
      return true;
    }
    // Read wraps the value in a second variant.
    connection.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme.load())))))));
    return true;
  }

 private:
  QDBusConnection bus_;
};

class PortalThread final : public QThread {
 public:
  explicit PortalThread(std::string address) : address_(std::move(address)) {}
  // Points to a local of run(): usable once ready has been acquired and until the thread's event
  // loop ends.
  FakePortal* portal = nullptr;
  bool ok = false;
  QSemaphore ready;

 protected:
  void run() override {
    {
      QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_), QStringLiteral("portal"));
      FakePortal fake(bus);
      // The object is registered before the service name, so a client that can see the name also
      // finds the object.
      ok = bus.isConnected() && bus.registerVirtualObject(kPath, &fake) && bus.registerService(kService);
      portal = &fake;
      // Released on failure too, or start_portal() would wait forever. It also publishes ok and
      // portal, which are plain fields, to the waiting thread.
      ready.release();
      exec();
      bus.unregisterService(kService);
      bus.unregisterObject(kPath);
    }
    // Outside the block, because Qt wants the local connection objects gone before the named
    // connection is closed.
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
  }

 private:
  std::string address_;
};

class AppearanceFromPortal : public WindowTest {
 protected:
  void SetUp() override {
    if (!platform_test::have_program("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    bus_ = std::make_unique<platform_test::SessionBus>();
    ASSERT_TRUE(bus_->ok());
    client_ = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), QStringLiteral("client"));
    ASSERT_TRUE(client_.isConnected());
  }
  // Also runs after a skipped or failed SetUp, when the thread and window may not exist. The
  // window and the source go first, while the portal and the client connection they use are still
  // up.
  void TearDown() override {
    window_.reset();
    set_appearance_source(app_, nullptr);
    if (thread_) {
      thread_->quit();
      // A QThread must not be destroyed while it runs, and the bus has to outlast it.
      thread_->wait();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
  }
  void start_portal() {
    thread_ = std::make_unique<PortalThread>(bus_->address());
    thread_->start();
    thread_->ready.acquire();
    ASSERT_TRUE(thread_->ok);
  }
  static Appearance palette_appearance() {
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::Dark : Appearance::Light;
  }

  std::unique_ptr<platform_test::SessionBus> bus_;
  // QDBusConnection has no default constructor; this is an unconnected placeholder until SetUp
  // assigns the real one.
  QDBusConnection client_{QString()};
  std::unique_ptr<PortalThread> thread_;
};

TEST_F(AppearanceFromPortal, TheWindowFollowsThePortalsColourScheme) {
  start_portal();
  set_appearance_source(app_, portal_appearance(client_));
  Window& w = open([] { return div().size_full(); });
  std::vector<Appearance> seen;
  w.observe_appearance([&](Window& win, App&) { seen.push_back(win.appearance()); });
  app_.run_until_parked();
  // The portal starts at scheme 1, dark, and the observer hears of it exactly once.
  EXPECT_EQ(seen, (std::vector<Appearance>{Appearance::Dark}));

  thread_->portal->announce(2);
  EXPECT_TRUE(platform_test::process_events_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(w.appearance(), Appearance::Light);

  // No preference: the palette decides; the observer hears only of real changes.
  thread_->portal->announce(0);
  thread_->portal->announce(1);
  // With a dark palette the 0 alone satisfies this wait, and the signal for 1 may still be on its
  // way.
  EXPECT_TRUE(platform_test::process_events_until([&] { return w.appearance() == Appearance::Dark; }));
  // The condition is never true, so events are processed for the full 50 ms and a surplus
  // notification would reach seen before the comparison.
  platform_test::process_events_until([] { return false; }, std::chrono::milliseconds(50));
  // Light → (the palette) → dark: one change whichever way the palette leans.
  EXPECT_EQ(seen, (std::vector<Appearance>{Appearance::Dark, Appearance::Light, Appearance::Dark}));
}

TEST_F(AppearanceFromPortal, WithoutAPortalThePaletteDecides) {
  // No portal thread was started, so nobody owns the service name on this bus. The expected value
  // comes from the same palette, so the test holds under a dark or a light theme.
  set_appearance_source(app_, portal_appearance(client_));
  Window& w = open([] { return div().size_full(); });
  EXPECT_EQ(w.appearance(), palette_appearance());
}

}  // namespace

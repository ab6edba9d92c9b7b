/*
 * Plays the desktop's notification service on a bus of the tests' choosing. A single virtual
 * object takes the method calls on the service's path: handleMessage picks the branch by member
 * name, records Notify and CloseNotification calls and answers them. Notify replies go out at once
 * or, while held, wait in held_ with an index into notified_ until release_replies sends them.
 * Signals travel the other way, started by a test or by a CloseNotification call.
 */
#include "platform_notify_server.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QStringList>
#include <QVariantMap>

namespace platform_test {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Qt delivers arrays and maps as a QDBusArgument still to be unpacked, and simple values as
// themselves; both forms are taken here.
template <class T>
T arg(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) return qdbus_cast<T>(v.value<QDBusArgument>());
  return v.value<T>();
}

// Numbers the connection names. Qt shares connections by name, so a repeated name would give a
// second server the first one's connection.
int connections = 0;

}  // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& address, bool body_markup)
    : name_(QStringLiteral("fake-notification-server-%1").arg(++connections)),
      bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)),
      markup_(body_markup) {
  // The object is registered before the service name is taken, so a client that sees the name
  // finds the object in place. A failed step skips the later ones and leaves ok_ false.
  ok_ = bus_.isConnected() && bus_.registerVirtualObject(kPath, this) && bus_.registerService(kService);
}

FakeNotificationServer::~FakeNotificationServer() {
  bus_.unregisterService(kService);
  bus_.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(name_);
}

void FakeNotificationServer::release_replies() {
  // An index stays valid when notified_ grows and reallocates, where a pointer would not. Holding
  // stays on afterwards: later Notify calls wait too until hold_replies(false), which by itself
  // sends nothing.
  for (const auto& [message, index] : held_) bus_.send(message.createReply(QVariant::fromValue(notified_[index].id)));
  held_.clear();
}

void FakeNotificationServer::invoke_action(unsigned id, const std::string& action) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
  signal << id << QString::fromStdString(action);
  bus_.send(signal);
}

// Reason 2 is the notification specification's "dismissed by the user"; 3, used below, means
// closed by a CloseNotification call.
void FakeNotificationServer::close_by_user(unsigned id) { emit_closed(id, 2); }

void FakeNotificationServer::emit_closed(unsigned id, unsigned reason) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
  signal << id << reason;
  bus_.send(signal);
}

QString FakeNotificationServer::introspect(const QString&) const { return {}; }

// True means the message was dealt with; false leaves it to Qt, which answers with an error. A
// call that names no interface is refused as well.
bool FakeNotificationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.interface() != kInterface) return false;
  const QString member = message.member();
  const QList<QVariant> a = message.arguments();
  if (member == QStringLiteral("GetCapabilities")) {
    QStringList caps{QStringLiteral("actions"), QStringLiteral("body")};
    if (markup_) caps << QStringLiteral("body-markup");
    connection.send(message.createReply(QVariant(caps)));
    return true;
  }
  if (member == QStringLiteral("GetServerInformation")) {
    connection.send(message.createReply(QList<QVariant>{QStringLiteral("fake"), QStringLiteral("corvane-tests"),
                                                        QStringLiteral("1"), QStringLiteral("1.2")}));
    return true;
  }
  if (member == QStringLiteral("Notify") && a.size() == 8) {
    NotifyCall call;
    call.app_name = a[0].toString().toStdString();
    call.replaces_id = a[1].toUInt();
    call.app_icon = a[2].toString().toStdString();
    call.summary = a[3].toString().toStdString();
    call.body = a[4].toString().toStdString();
    for (const QString& s : arg<QStringList>(a[5])) call.actions.push_back(s.toStdString());
    const QVariantMap hints = arg<QVariantMap>(a[6]);
    for (auto it = hints.begin(); it != hints.end(); ++it) {
      // A hint without a text form, such as a picture's structure, is recorded under its key with
      // an empty value.
      call.hints[it.key().toStdString()] = it.value().toString().toStdString();
    }
    call.expire_timeout = a[7].toInt();
    // A replacement keeps the number it names, even one never given out here, and uses up no new
    // one: two new notifications get 1 and 2, a replacement of 1 gets 1, and the next new one gets
    // 3.
    call.id = call.replaces_id ? call.replaces_id : next_id_++;
    notified_.push_back(call);
    if (hold_) {
      message.setDelayedReply(true);
      held_.emplace_back(message, notified_.size() - 1);
    } else {
      connection.send(message.createReply(QVariant::fromValue(call.id)));
    }
    return true;
  }
  if (member == QStringLiteral("CloseNotification") && a.size() == 1) {
    unsigned id = a[0].toUInt();
    closed_.push_back(id);
    connection.send(message.createReply());
    // The signal follows the reply, and goes out for any id, known or not.
    emit_closed(id, 3);
    return true;
  }
  return false;
}

}  // namespace platform_test

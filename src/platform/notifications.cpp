#include "platform/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <map>

#include "platform/identity.h"

namespace platform {

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

QString q(const std::string& s) { return QString::fromStdString(s); }

// The server hands out its own numbers; this keeps them apart from the caller's ids. A Notify
// whose reply is still out may already be superseded (shown again) or withdrawn: its number is
// then closed as soon as it arrives, so no notification outlives its removal.
class FreedesktopNotifier final : public QObject, public Notifier {
  Q_OBJECT

 public:
  explicit FreedesktopNotifier(const QDBusConnection& bus) : bus_(bus) {
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(action_invoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notification_closed(uint, uint)));
    // Whether the body is markup decides its escaping; shows wait for the answer.
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      QDBusPendingReply<QStringList> reply = *w;
      // Without an answer, escape: a stray entity is better than markup from the service.
      markup_ = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
      capabilities_known_ = true;
      w->deleteLater();
      while (!waiting_.empty()) {
        Notification n = std::move(waiting_.front());
        waiting_.pop_front();
        send(n);
      }
    });
  }

  void show(const Notification& n) override {
    if (!capabilities_known_) {
      waiting_.push_back(n);
      return;
    }
    send(n);
  }

  void remove(const std::string& id) override {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      it = it->id == id ? waiting_.erase(it) : it + 1;
    }
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.server_id) close(it->second.server_id);
    by_server_.erase(it->second.server_id);
    entries_.erase(it);
  }

  void on_activation(std::function<void(const NotificationActivation&)> handler) override {
    handler_ = std::move(handler);
  }

 private Q_SLOTS:
  void action_invoked(uint server_id, const QString& action) {
    auto it = by_server_.find(server_id);
    if (it == by_server_.end() || !handler_) return;
    NotificationActivation activation{it->second, std::nullopt};
    if (action != kDefaultAction) activation.action = action.toStdString();
    auto handler = handler_;  // the handler may replace itself
    handler(activation);
  }

  void notification_closed(uint server_id, uint /*reason*/) {
    auto it = by_server_.find(server_id);
    if (it == by_server_.end()) return;
    auto entry = entries_.find(it->second);
    by_server_.erase(it);
    if (entry == entries_.end()) return;
    if (entry->second.answered == entry->second.ticket) {
      entries_.erase(entry);
    } else {
      entry->second.server_id = 0;  // a replacement is on its way and stays
    }
  }

 private:
  struct Entry {
    uint server_id = 0;       // 0 while the first Notify is out
    std::uint64_t ticket = 0;  // the latest Notify for this id
    std::uint64_t answered = 0;  // the latest Notify whose number came back
  };

  void send(const Notification& n) {
    Entry& entry = entries_[n.id];
    std::uint64_t ticket = ++tickets_;
    entry.ticket = ticket;
    QStringList actions;
    for (const auto& a : n.actions) actions << q(a.id) << q(a.label);
    actions << kDefaultAction << QString();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kAppId));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QString::fromLatin1(kAppDisplayName) << entry.server_id << QString() << q(n.title)
         << q(markup_ ? escape_markup(n.body) : n.body) << actions << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id = n.id, ticket](QDBusPendingCallWatcher* w) {
              QDBusPendingReply<uint> reply = *w;
              w->deleteLater();
              auto it = entries_.find(id);
              if (reply.isError()) {
                // Not shown; an earlier notification of this id stays as it was.
                if (it != entries_.end() && it->second.ticket == ticket) {
                  if (it->second.server_id == 0) entries_.erase(it);
                  else it->second.answered = ticket;
                }
                return;
              }
              uint server_id = reply.value();
              if (it == entries_.end() || it->second.ticket != ticket) {
                // Withdrawn or shown again meanwhile; a replacement that got the same number stays.
                if (it == entries_.end() || it->second.server_id != server_id) close(server_id);
                return;
              }
              if (it->second.server_id && it->second.server_id != server_id) {
                by_server_.erase(it->second.server_id);
              }
              it->second.server_id = server_id;
              it->second.answered = ticket;
              by_server_[server_id] = id;
            });
  }

  void close(uint server_id) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << server_id;
    bus_.send(call);
  }

  QDBusConnection bus_;
  bool capabilities_known_ = false;
  bool markup_ = true;
  std::deque<Notification> waiting_;
  std::map<std::string, Entry> entries_;
  std::map<uint, std::string> by_server_;
  std::uint64_t tickets_ = 0;
  std::function<void(const NotificationActivation&)> handler_;
};

}  // namespace

std::unique_ptr<Notifier> system_notifier() { return freedesktop_notifier(QDBusConnection::sessionBus()); }

std::unique_ptr<Notifier> freedesktop_notifier(const QDBusConnection& bus) {
  return std::make_unique<FreedesktopNotifier>(bus);
}

}  // namespace platform

#include "notifications.moc"

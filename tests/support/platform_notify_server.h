// A small notification server for tests: serves org.freedesktop.Notifications on a given bus,
// records what it is asked and sends the signals a desktop's server would send.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace platform_test {

struct NotifyCall {
  std::string app_name;
  unsigned replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // the text hints
  int expire_timeout = 0;
  unsigned id = 0;  // the number this server gave it
};

class FakeNotificationServer : public QDBusVirtualObject {
 public:
  // Connects to the bus at `address` under a connection of its own and takes the service name.
  FakeNotificationServer(const std::string& address, bool body_markup);
  ~FakeNotificationServer() override;
  bool ok() const { return ok_; }

  // While held, Notify calls get their reply only at release_replies().
  void hold_replies(bool hold) { hold_ = hold; }
  void release_replies();

  // The server's own signals, as if the user clicked an action or the notification went away.
  void invoke_action(unsigned id, const std::string& action);
  void close_by_user(unsigned id);

  const std::vector<NotifyCall>& notified() const { return notified_; }
  const std::vector<unsigned>& closed() const { return closed_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  void emit_closed(unsigned id, unsigned reason);

  QString name_;
  QDBusConnection bus_;
  bool ok_ = false;
  bool markup_;
  bool hold_ = false;
  unsigned next_id_ = 1;
  std::vector<std::pair<QDBusMessage, std::size_t>> held_;  // with the index of its call
  std::vector<NotifyCall> notified_;
  std::vector<unsigned> closed_;
};

}  // namespace platform_test

// System notifications with action buttons, withdrawn by the caller's own id.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QDBusConnection;

namespace platform {

struct NotificationAction {
  std::string id;
  std::string label;
  bool operator==(const NotificationAction&) const = default;
};

struct Notification {
  std::string id;     // the caller's; showing an id again replaces that notification
  std::string title;  // plain text
  std::string body;   // plain text; escaped here where the platform reads markup
  std::vector<NotificationAction> actions;  // the id "default" is taken by a click on the body
};

// A click on an action button (`action` its id) or on the body (no action).
struct NotificationActivation {
  std::string id;
  std::optional<std::string> action;
  bool operator==(const NotificationActivation&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const Notification& notification) = 0;
  // Withdraws the notification; runs on its own, nothing waits for it.
  virtual void remove(const std::string& id) = 0;
  // Called on the thread that made the notifier, for notifications it showed.
  virtual void on_activation(std::function<void(const NotificationActivation&)> handler) = 0;
};

// The desktop's notification server (org.freedesktop.Notifications) on the session bus, or on
// `bus`. Made and used on one Qt thread; needs the application object.
// The app's one notifier, held as an app-wide global; roots withdraw their notifications through it.
struct Notifications {
  std::shared_ptr<Notifier> notifier;
};

std::unique_ptr<Notifier> system_notifier();
std::unique_ptr<Notifier> freedesktop_notifier(const QDBusConnection& bus);

// Text made safe for the notification markup: "&", "<" and ">" as entities.
std::string escape_markup(std::string_view text);

}  // namespace platform

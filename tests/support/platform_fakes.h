// Test doubles of the platform services, for tests of the code that uses them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.h"
#include "platform/hotkey.h"
#include "platform/notifications.h"

namespace platform_test {

// Credentials in memory. `failure`, when set, makes every call fail with it; `writes` and
// `removes` count the calls that reached the store.
class FakeCredentialStore : public platform::CredentialStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::optional<platform::CredentialError> failure;
  int writes = 0;
  int removes = 0;

  corvane::Result<std::string, platform::CredentialError> read(const std::string& service,
                                                               const std::string& user) override {
    if (failure) return corvane::err(*failure);
    auto it = entries.find({service, user});
    if (it == entries.end()) {
      return corvane::err(platform::CredentialError{platform::CredentialError::Kind::NotFound, "no such credential"});
    }
    return it->second;
  }
  corvane::Result<void, platform::CredentialError> write(const std::string& service, const std::string& user,
                                                         const std::string& secret) override {
    ++writes;
    if (failure) return corvane::err(*failure);
    entries[{service, user}] = secret;
    return {};
  }
  corvane::Result<void, platform::CredentialError> remove(const std::string& service,
                                                          const std::string& user) override {
    ++removes;
    if (failure) return corvane::err(*failure);
    entries.erase({service, user});
    return {};
  }
};

// Hot keys whose events the test pushes; `refusal`, when set, makes registration fail with it.
class FakeHotKeys : public platform::HotKeyManager {
 public:
  std::vector<platform::HotKey> registered;
  std::optional<std::string> refusal;
  std::deque<platform::HotKeyEvent> events;

  corvane::Result<std::uint32_t, std::string> register_hotkey(platform::HotKey key) override {
    if (refusal) return corvane::err(*refusal);
    registered.push_back(key);
    return static_cast<std::uint32_t>(registered.size());
  }
  std::optional<platform::HotKeyEvent> next_event() override {
    if (events.empty()) return std::nullopt;
    auto e = events.front();
    events.pop_front();
    return e;
  }
};

// Notifications kept in a list; activate() plays a click as the system would deliver it.
class FakeNotifier : public platform::Notifier {
 public:
  std::vector<platform::Notification> shown;  // in order, replaced ones included
  std::vector<std::string> removed;

  void show(const platform::Notification& n) override { shown.push_back(n); }
  void remove(const std::string& id) override { removed.push_back(id); }
  void on_activation(std::function<void(const platform::NotificationActivation&)> handler) override {
    handler_ = std::move(handler);
  }
  void activate(const std::string& id, std::optional<std::string> action) {
    if (handler_) handler_({id, std::move(action)});
  }

 private:
  std::function<void(const platform::NotificationActivation&)> handler_;
};

}  // namespace platform_test

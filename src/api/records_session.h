// The records an account sees before a conversation opens: its session and an agent's threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/read.h"
#include "api/records_words.h"

namespace api {

// The session.get reply.
struct Session {
  std::string did{};
  std::string handle{};
  std::vector<std::string> agents{};
  std::map<std::string, std::string> agent_handles{};
  // An agent without a label is shown by its name.
  std::map<std::string, std::string> agent_labels{};

  static Read<Session> from_json(Json value);
  static const read::Table<Session>& table();
  bool operator==(const Session&) const = default;
};

// One thread of an agent's thread list.
struct ThreadInfo {
  std::optional<std::string> excerpt{};
  std::string rkey{};
  std::string name{};
  std::optional<Activity> state{};
  std::optional<std::string> when{};

  static Read<ThreadInfo> from_json(Json value);
  // The list keeps the service's order; one unreadable entry fails the whole list.
  static Read<std::vector<ThreadInfo>> list_from_json(Json value);
  static const read::Table<ThreadInfo>& table();
  bool operator==(const ThreadInfo&) const = default;
};

}  // namespace api

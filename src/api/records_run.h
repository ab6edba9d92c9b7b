// The records of a run: the agent.run reply, and each agent.getRun poll with its events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/read.h"
#include "api/records_thread.h"
#include "api/records_words.h"

namespace api {

// The agent.run reply: the message was taken and a run began.
struct Started {
  std::string accepted{};  // "duplicate" when the service had this message already
  std::string run{};
  std::string thread{};
  std::uint64_t since = 0;  // where the first poll of the run asks from

  static Read<Started> from_json(Json value);
  static const read::Table<Started>& table();
  bool operator==(const Started&) const = default;
};

// One event of a run.
struct RunEvent {
  std::string type{};
  std::string id{};
  std::optional<Step> step{};
  std::optional<std::string> tool{};
  std::optional<std::string> arguments{};  // JSON text, not a JSON object
  std::optional<std::string> computer{};
  std::optional<std::string> output{};
  bool is_error = false;

  static Read<RunEvent> from_json(Json value);
  static const read::Table<RunEvent>& table();
  bool operator==(const RunEvent&) const = default;
};

// One agent.getRun poll.
struct RunStatus {
  Activity status{};
  std::vector<RunEvent> events{};
  std::uint64_t next = 0;  // the next poll's "since"
  std::optional<std::string> partial{};

  static Read<RunStatus> from_json(Json value);
  static const read::Table<RunStatus>& table();
  bool operator==(const RunStatus&) const = default;
};

}  // namespace api

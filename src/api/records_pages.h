// The records of the main window's pages: home, agents panel, model picker, memory, routines and
// approval requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/read.h"
#include "api/records_words.h"

namespace api {

// ---- home page ----------------------------------------------------------------------------------

// A suggestion of the home page.
struct Idea {
  std::string text{};
  std::string sub{};
  std::optional<std::string> thread{};  // opens that thread instead of filling the composer

  static Read<Idea> from_json(Json value);
  static const read::Table<Idea>& table();
  bool operator==(const Idea&) const = default;
};

// An agent and what it is doing now.
struct AgentState {
  std::string name{};
  Activity state{};

  static Read<AgentState> from_json(Json value);
  static const read::Table<AgentState>& table();
  bool operator==(const AgentState&) const = default;
};

// The home.get reply.
struct Home {
  std::string greeting{};
  std::vector<Idea> ideas{};
  std::vector<AgentState> agents{};

  static Read<Home> from_json(Json value);
  static const read::Table<Home>& table();
  bool operator==(const Home&) const = default;
};

// ---- agents panel -------------------------------------------------------------------------------

struct MessengerThread {
  std::string rkey{};
  std::string name{};
  std::string when{};

  static Read<MessengerThread> from_json(Json value);
  static const read::Table<MessengerThread>& table();
  bool operator==(const MessengerThread&) const = default;
};

// One agent of the panel.
struct MessengerRow {
  std::string name{};
  std::string label{};
  std::string handle{};
  Activity state{};
  std::string line{};
  std::optional<std::string> when{};
  std::optional<std::string> avatar{};  // a path under the service's base address
  // With "incoming", the row's read mark: thread, "/", incoming.
  std::optional<std::string> thread{};
  std::optional<std::string> incoming{};
  std::vector<MessengerThread> threads{};

  static Read<MessengerRow> from_json(Json value);
  static const read::Table<MessengerRow>& table();
  bool operator==(const MessengerRow&) const = default;
};

// The messenger.get reply (the reply record, not the panel's state).
struct Messenger {
  bool on = false;
  std::vector<MessengerRow> rows{};

  static Read<Messenger> from_json(Json value);
  static const read::Table<Messenger>& table();
  bool operator==(const Messenger&) const = default;
};

// ---- model picker -------------------------------------------------------------------------------

struct PickerModel {
  std::string provider{};
  std::string id{};
  std::string name{};
  std::optional<std::string> reasoning{};
  std::vector<std::string> levels{};

  static Read<PickerModel> from_json(Json value);
  static const read::Table<PickerModel>& table();
  bool operator==(const PickerModel&) const = default;
};

struct PickerGroup {
  std::string label{};
  std::vector<PickerModel> models{};

  static Read<PickerGroup> from_json(Json value);
  static const read::Table<PickerGroup>& table();
  bool operator==(const PickerGroup&) const = default;
};

// The model.picker reply.
struct Picker {
  PickerModel current{};
  std::vector<PickerGroup> groups{};

  static Read<Picker> from_json(Json value);
  static const read::Table<Picker>& table();
  bool operator==(const Picker&) const = default;
};

// ---- memory, routines, approvals ----------------------------------------------------------------

struct MemoryBlock {
  std::string label{};
  std::string description{};
  std::string value{};
  std::size_t limit = 0;  // in characters; 0 when the service gives none
  bool read_only = false;
  bool pinned = false;

  static Read<MemoryBlock> from_json(Json value);
  static Read<std::vector<MemoryBlock>> list_from_json(Json value);
  static const read::Table<MemoryBlock>& table();
  bool operator==(const MemoryBlock&) const = default;
};

// The body of a routine.
struct RoutineValue {
  std::string name{};
  std::string goal{};
  bool enabled = false;
  std::optional<Json> trigger{};  // as the service gives it

  static Read<RoutineValue> from_json(Json value);
  static const read::Table<RoutineValue>& table();
  bool operator==(const RoutineValue&) const = default;
};

// The latest run of a routine.
struct LastRun {
  std::string thread{};
  std::string created_at{};
  Activity status{};

  static Read<LastRun> from_json(Json value);
  static const read::Table<LastRun>& table();
  bool operator==(const LastRun&) const = default;
};

struct Routine {
  std::string rkey{};
  std::string when{};
  RoutineValue value{};
  std::optional<LastRun> last_run{};

  static Read<Routine> from_json(Json value);
  // The routines list: what cannot be read, and routines without a trigger, are left out.
  static std::vector<Routine> list_from_values(std::vector<Json> values);
  static const read::Table<Routine>& table();
  bool operator==(const Routine&) const = default;
};

// A request that waits for the user's answer.
struct Approval {
  std::string uri{};
  std::optional<std::string> thread{};
  std::string question{};
  std::string sub{};
  std::string details{};
  std::optional<std::string> always_label{};
  // Not read from the reply: the agent whose approval list held the request, set by the caller.
  std::string agent{};

  static Read<Approval> from_json(Json value);
  static Read<std::vector<Approval>> list_from_json(Json value);
  static const read::Table<Approval>& table();
  bool operator==(const Approval&) const = default;
};

}  // namespace api

// A thread's items and history: the thread.getItems reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/read.h"
#include "api/records_words.h"

namespace api {

// One step of a run: in a reply's "calls", or in a run event's "step".
struct Step {
  // Never read from the service (empty after reading): the thread view keys the steps it builds
  // from run events by the event's id, so that a later event finds its step.
  std::string id{};
  std::string what{};
  std::string call{};
  std::string where{};
  StepState status = StepState::Done;
  std::optional<std::string> output{};

  static Read<Step> from_json(Json value);
  static const read::Table<Step>& table();
  bool operator==(const Step&) const = default;
};

// The four kinds of thread item (see Turn).
struct TurnYou {  // a message written to the agent
  std::string text{};
  std::optional<std::string> client_message_id{};
  std::optional<std::string> from{};
  std::size_t images = 0;  // the count only

  static const read::Table<TurnYou>& table();
  bool operator==(const TurnYou&) const = default;
};

struct TurnReply {  // the agent's reply, with the steps of its run
  std::string text{};
  std::size_t steps = 0;
  std::vector<Step> calls{};
  std::optional<std::string> error{};
  std::optional<std::string> error_tone{};

  static const read::Table<TurnReply>& table();
  bool operator==(const TurnReply&) const = default;
};

struct TurnRoutine {  // a routine that ran in the thread
  std::string name{};
  std::string goal{};

  static const read::Table<TurnRoutine>& table();
  bool operator==(const TurnRoutine&) const = default;
};

struct TurnTask {  // a task that ran
  std::string title{};
  std::string outcome{};
  std::string reply{};

  static const read::Table<TurnTask>& table();
  bool operator==(const TurnTask&) const = default;
};

// One item of a thread: tagged by "kind", which may stand at any place of an object, or first in
// an array.
struct Turn {
  using You = TurnYou;
  using Reply = TurnReply;
  using Routine = TurnRoutine;
  using Task = TurnTask;

  std::variant<You, Reply, Routine, Task> value{};

  static Read<Turn> from_json(Json value);
  static Read<std::vector<Turn>> list_from_json(Json value);
  static bool read_json(Json& value, Turn& out, read::Ctx& ctx);
  bool operator==(const Turn&) const = default;
};

// What a thread waits for; shown as the tag, " · " and the label.
struct Waiting {
  std::string label{};
  std::string tag{};

  static Read<Waiting> from_json(Json value);
  static const read::Table<Waiting>& table();
  bool operator==(const Waiting&) const = default;
};

// One job of the thread in the job runner.
struct KivJob {
  std::string job{};
  std::string computer{};
  std::string label{};
  bool interactive = false;
  bool running = false;

  static Read<KivJob> from_json(Json value);
  static Read<std::vector<KivJob>> list_from_json(Json value);
  static const read::Table<KivJob>& table();
  bool operator==(const KivJob&) const = default;
};

// The thread.getItems reply.
struct History {
  std::vector<Turn> items{};
  std::optional<std::string> run{};  // the run in progress; present but empty starts no watch
  std::optional<Waiting> waiting{};
  std::vector<KivJob> kiv_jobs{};

  static Read<History> from_json(Json value);
  static const read::Table<History>& table();
  bool operator==(const History&) const = default;
};

}  // namespace api

/*
 * Ties each JSON key of the page records to a struct member, with the rule that holds when the key
 * is missing, and reads the service's values by those tables. Each from_json hands its value to
 * whole for the record type, and nested records such as the ideas in Home are read as their own
 * types. The tables are compile-time constants, so they may be asked for in any order.
 * Routine::list_from_values is the exception to plain reading: it also filters what was read.
 */
#include "api/records_pages.h"

namespace api {

using namespace read;

const Table<Idea>& Idea::table() {
  static constexpr Field<Idea> fields[] = {
      field<&Idea::text>("text", Required),
      field<&Idea::sub>("sub", Default),
      field<&Idea::thread>("thread", OptionalNone),
  };
  // Static, because the reference returned below must outlive the call.
  static constexpr Table<Idea> table{"struct Idea", fields};
  return table;
}

// Without a "state" key the agent reads as Quiet, the initial value of Activity, which is also
// what an unknown word gives.
const Table<AgentState>& AgentState::table() {
  static constexpr Field<AgentState> fields[] = {
      field<&AgentState::name>("name", Required),
      field<&AgentState::state>("state", Default),
  };
  static constexpr Table<AgentState> table{"struct AgentState", fields};
  return table;
}

// No key is required, so {} reads as a home page with an empty greeting and no ideas or agents. An
// idea that is present still needs its "text".
const Table<Home>& Home::table() {
  static constexpr Field<Home> fields[] = {
      field<&Home::greeting>("greeting", Default),
      field<&Home::ideas>("ideas", Default),
      field<&Home::agents>("agents", Default),
  };
  static constexpr Table<Home> table{"struct Home", fields};
  return table;
}

const Table<MessengerThread>& MessengerThread::table() {
  static constexpr Field<MessengerThread> fields[] = {
      field<&MessengerThread::rkey>("rkey", Required),
      field<&MessengerThread::name>("name", Required),
      field<&MessengerThread::when>("when", Required),
  };
  static constexpr Table<MessengerThread> table{"struct MessengerThread", fields};
  return table;
}

// Unlike in AgentState, "state" must be present here, though an unknown word in it still reads as
// Quiet. A missing "threads" leaves an empty list.
const Table<MessengerRow>& MessengerRow::table() {
  static constexpr Field<MessengerRow> fields[] = {
      field<&MessengerRow::name>("name", Required),
      field<&MessengerRow::label>("label", Required),
      field<&MessengerRow::handle>("handle", Required),
      field<&MessengerRow::state>("state", Required),
      field<&MessengerRow::line>("line", Required),
      field<&MessengerRow::when>("when", Optional),
      field<&MessengerRow::avatar>("avatar", Optional),
      field<&MessengerRow::thread>("thread", Optional),
      field<&MessengerRow::incoming>("incoming", Optional),
      field<&MessengerRow::threads>("threads", Default),
  };
  static constexpr Table<MessengerRow> table{"struct MessengerRow", fields};
  return table;
}

// Both keys must be present, so a panel without agents needs an explicit "rows": [] in the reply.
const Table<Messenger>& Messenger::table() {
  static constexpr Field<Messenger> fields[] = {
      field<&Messenger::on>("on", Required),
      field<&Messenger::rows>("rows", Required),
  };
  static constexpr Table<Messenger> table{"struct Messenger", fields};
  return table;
}

// No key is required, so {} reads as a model with empty provider, id and name. Code that needs an
// id has to test for the empty text.
const Table<PickerModel>& PickerModel::table() {
  static constexpr Field<PickerModel> fields[] = {
      field<&PickerModel::provider>("provider", Default),
      field<&PickerModel::id>("id", Default),
      field<&PickerModel::name>("name", Default),
      field<&PickerModel::reasoning>("reasoning", OptionalNone),
      field<&PickerModel::levels>("levels", Default),
  };
  static constexpr Table<PickerModel> table{"struct PickerModel", fields};
  return table;
}

const Table<PickerGroup>& PickerGroup::table() {
  static constexpr Field<PickerGroup> fields[] = {
      field<&PickerGroup::label>("label", Required),
      field<&PickerGroup::models>("models", Required),
  };
  static constexpr Table<PickerGroup> table{"struct PickerGroup", fields};
  return table;
}

// "current" must be present, but PickerModel requires nothing of its own, so "current": {} is
// enough. A missing "groups" leaves the list empty.
const Table<Picker>& Picker::table() {
  static constexpr Field<Picker> fields[] = {
      field<&Picker::current>("current", Required),
      field<&Picker::groups>("groups", Default),
  };
  static constexpr Table<Picker> table{"struct Picker", fields};
  return table;
}

// A missing "limit" leaves 0, which means that no limit was given, not that the block has room for
// nothing. A missing "readOnly" reads as writable.
const Table<MemoryBlock>& MemoryBlock::table() {
  static constexpr Field<MemoryBlock> fields[] = {
      field<&MemoryBlock::label>("label", Required),
      field<&MemoryBlock::description>("description", Default),
      field<&MemoryBlock::value>("value", Default),
      field<&MemoryBlock::limit, USize>("limit", Default),
      field<&MemoryBlock::read_only>("readOnly", Default),
      field<&MemoryBlock::pinned>("pinned", Default),
  };
  static constexpr Table<MemoryBlock> table{"struct MemoryBlock", fields};
  return table;
}

// A missing "enabled" reads as false. The trigger stays raw Json, and its presence decides whether
// list_from_values keeps the routine.
const Table<RoutineValue>& RoutineValue::table() {
  static constexpr Field<RoutineValue> fields[] = {
      field<&RoutineValue::name>("name", Default),
      field<&RoutineValue::goal>("goal", Default),
      field<&RoutineValue::enabled>("enabled", Default),
      field<&RoutineValue::trigger>("trigger", OptionalNone),
  };
  static constexpr Table<RoutineValue> table{"struct RoutineValue", fields};
  return table;
}

// No key is required, so "lastRun": {} gives a LastRun with empty texts and Quiet status. That
// differs from a Routine whose last_run is unset.
const Table<LastRun>& LastRun::table() {
  static constexpr Field<LastRun> fields[] = {
      field<&LastRun::thread>("thread", Default),
      field<&LastRun::created_at>("createdAt", Default),
      field<&LastRun::status>("status", Default),
  };
  static constexpr Table<LastRun> table{"struct LastRun", fields};
  return table;
}

// "value" must be present, but RoutineValue requires none of its keys, so {"rkey": "r1", "value":
// {}} reads as a routine without a trigger.
const Table<Routine>& Routine::table() {
  static constexpr Field<Routine> fields[] = {
      field<&Routine::rkey>("rkey", Required),
      field<&Routine::when>("when", Default),
      field<&Routine::value>("value", Required),
      field<&Routine::last_run>("lastRun", OptionalNone),
  };
  static constexpr Table<Routine> table{"struct Routine", fields};
  return table;
}

// Just "uri" must be present. Missing "question", "sub" or "details" read as empty texts, while
// thread and always_label stay unset.
const Table<Approval>& Approval::table() {
  static constexpr Field<Approval> fields[] = {
      field<&Approval::uri>("uri", Required),
      field<&Approval::thread>("thread", OptionalNone),
      field<&Approval::question>("question", Default),
      field<&Approval::sub>("sub", Default),
      field<&Approval::details>("details", Default),
      field<&Approval::always_label>("alwaysLabel", OptionalNone),
  };
  static constexpr Table<Approval> table{"struct Approval", fields};
  return table;
}

// Reads the values one at a time, so an unreadable entry costs only itself, and the kept routines
// stay in the order given. For example, of three values, one without "rkey", one {"rkey": "r1",
// "value": {}} and one complete with a trigger, just the last is returned.
std::vector<Routine> Routine::list_from_values(std::vector<Json> values) {
  std::vector<Routine> routines;
  for (Json& value : values) {
    // The elements belong to this call, so each is moved rather than copying its JSON tree.
    auto routine = Routine::from_json(std::move(value));
    // The success test has to come first, since routine holds a record only when the read
    // succeeded. The trigger is tested for presence, not content, and enabled is not looked at, so
    // a disabled routine with a trigger stays in the list.
    if (routine && routine->value.trigger) routines.push_back(std::move(*routine));
  }
  return routines;
}

Read<Idea> Idea::from_json(Json value) { return whole<Idea>(value); }
Read<AgentState> AgentState::from_json(Json value) { return whole<AgentState>(value); }
Read<Home> Home::from_json(Json value) { return whole<Home>(value); }
Read<MessengerThread> MessengerThread::from_json(Json value) {
  return whole<MessengerThread>(value);
}
Read<MessengerRow> MessengerRow::from_json(Json value) { return whole<MessengerRow>(value); }
Read<Messenger> Messenger::from_json(Json value) { return whole<Messenger>(value); }
Read<PickerModel> PickerModel::from_json(Json value) { return whole<PickerModel>(value); }
Read<PickerGroup> PickerGroup::from_json(Json value) { return whole<PickerGroup>(value); }
Read<Picker> Picker::from_json(Json value) { return whole<Picker>(value); }
Read<MemoryBlock> MemoryBlock::from_json(Json value) { return whole<MemoryBlock>(value); }
// One Read covers the whole list: the caller gets the blocks or an error, not the readable part as
// in Routine::list_from_values.
Read<std::vector<MemoryBlock>> MemoryBlock::list_from_json(Json value) {
  return whole<std::vector<MemoryBlock>>(value);
}
Read<RoutineValue> RoutineValue::from_json(Json value) { return whole<RoutineValue>(value); }
Read<LastRun> LastRun::from_json(Json value) { return whole<LastRun>(value); }
Read<Routine> Routine::from_json(Json value) { return whole<Routine>(value); }
Read<Approval> Approval::from_json(Json value) { return whole<Approval>(value); }
// The returned approvals still have an empty agent, because the table has no row for it. The
// caller must set it before relying on it.
Read<std::vector<Approval>> Approval::list_from_json(Json value) {
  return whole<std::vector<Approval>>(value);
}

}  // namespace api

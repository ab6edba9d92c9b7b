/*
 * Reads the replies that follow a run from its start through its polls, each by a table of keys
 * and missing-key rules. The position passes from Started::since to the first poll, and from then
 * on from each RunStatus::next to the poll after it.
 */
#include "api/records_run.h"

namespace api {

using namespace read;

// A reply without "run" or "thread" fails. A missing "since" leaves 0, and a missing "accepted"
// leaves an empty text, which does not count as "duplicate".
const Table<Started>& Started::table() {
  static constexpr Field<Started> fields[] = {
      field<&Started::accepted>("accepted", Default),
      field<&Started::run>("run", Required),
      field<&Started::thread>("thread", Required),
      field<&Started::since>("since", Default),
  };
  static constexpr Table<Started> table{"struct Started", fields};
  return table;
}

// "type" is the one key an event must have. The step is read by Step's own rules, so its id stays
// empty and the event's id is not copied into it here.
const Table<RunEvent>& RunEvent::table() {
  static constexpr Field<RunEvent> fields[] = {
      field<&RunEvent::type>("type", Required),
      field<&RunEvent::id>("id", Default),
      field<&RunEvent::step>("step", Optional),
      field<&RunEvent::tool>("tool", Optional),
      field<&RunEvent::arguments>("arguments", Optional),
      field<&RunEvent::computer>("computer", Optional),
      field<&RunEvent::output>("output", Optional),
      field<&RunEvent::is_error>("isError", Default),
  };
  static constexpr Table<RunEvent> table{"struct RunEvent", fields};
  return table;
}

// A missing "next" reads as 0, not as the position of the poll before. "status" must be present,
// but an unknown word in it gives Quiet instead of an error.
const Table<RunStatus>& RunStatus::table() {
  static constexpr Field<RunStatus> fields[] = {
      field<&RunStatus::status>("status", Required),
      field<&RunStatus::events>("events", Default),
      field<&RunStatus::next>("next", Default),
      field<&RunStatus::partial>("partial", OptionalNone),
  };
  static constexpr Table<RunStatus> table{"struct RunStatus", fields};
  return table;
}

Read<Started> Started::from_json(Json value) { return whole<Started>(value); }
Read<RunEvent> RunEvent::from_json(Json value) { return whole<RunEvent>(value); }
Read<RunStatus> RunStatus::from_json(Json value) { return whole<RunStatus>(value); }

}  // namespace api

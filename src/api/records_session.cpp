/*
 * Reads an account's session and the thread lists of its agents, by tables that give each key its
 * member and its missing-key rule.
 */
#include "api/records_session.h"

namespace api {

using namespace read;

// Just "did" must be present. Handles and labels are maps beside the agents list and are not
// matched against it here, so a lookup by agent name must allow for no entry.
const Table<Session>& Session::table() {
  static constexpr Field<Session> fields[] = {
      field<&Session::did>("did", Required),
      field<&Session::handle>("handle", Default),
      field<&Session::agents>("agents", Default),
      field<&Session::agent_handles>("agentHandles", Default),
      field<&Session::agent_labels>("agentLabels", Default),
  };
  static constexpr Table<Session> table{"struct Session", fields};
  return table;
}

// A thread without "name" reads with an empty one, but a thread without "rkey" fails, and
// list_from_json fails with it.
const Table<ThreadInfo>& ThreadInfo::table() {
  static constexpr Field<ThreadInfo> fields[] = {
      field<&ThreadInfo::excerpt>("excerpt", Optional),
      field<&ThreadInfo::rkey>("rkey", Required),
      field<&ThreadInfo::name>("name", Default),
      field<&ThreadInfo::state>("state", OptionalNone),
      field<&ThreadInfo::when>("when", OptionalNone),
  };
  static constexpr Table<ThreadInfo> table{"struct ThreadInfo", fields};
  return table;
}

Read<Session> Session::from_json(Json value) { return whole<Session>(value); }
Read<ThreadInfo> ThreadInfo::from_json(Json value) { return whole<ThreadInfo>(value); }
Read<std::vector<ThreadInfo>> ThreadInfo::list_from_json(Json value) {
  return whole<std::vector<ThreadInfo>>(value);
}

}  // namespace api

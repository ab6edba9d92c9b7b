/*
 * Turns typed calls into service requests and their JSON replies into records. The reading calls
 * share one path: `get_json` does the exchange, a failure is handed back unchanged, and the reply
 * moves into a record's reader, through `member` first when one list is wanted. `from_read` then
 * turns an unreadable record into a `ClientError`, so callers meet a single kind of failure.
 */
#include "api/methods.h"

#include "api/texts.h"

namespace api {

namespace detail {

// Moves the value out of `reply` rather than copying it, so take each key once: a second call for
// the same key finds only what the move left.
Json member(Json& reply, const char* key) {
  if (!reply.is_object()) return Json();
  auto it = reply.find(key);
  return it == reply.end() ? Json() : std::move(*it);
}

Call<void> ignore_reply(Call<Json> reply) {
  if (!reply) return corvane::err(std::move(reply).error());
  return {};
}

}  // namespace detail

using detail::from_read;
using detail::ignore_reply;
using detail::member;

ClientError read_failure(const ReadError& error) { return ClientError(error.message); }

// ---- conversation ----------------------------------------------------------------------------

Call<Session> get_session(const Client& client) {
  auto reply = get_json(client, "ai.corvane.session.get");
  if (!reply) return corvane::err(std::move(reply).error());
  auto session = from_read(Session::from_json(std::move(reply).value()));
  if (!session) return session;
  const std::string& expected = client.login().did;
  // An empty `did` is refused even when the client's login has none to compare with. With an empty
  // expected `did`, any non-empty one passes; otherwise the two must be equal.
  if (session->did.empty() || (!expected.empty() && expected != session->did))
    return corvane::err(ClientError("The account didn\u2019t match. Sign in again."));
  return session;
}

Call<std::vector<ThreadInfo>> list_threads(const Client& client, const std::string& agent) {
  auto reply = get_json(client, "ai.corvane.thread.list", {{"agent", agent}, {"zone", time_zone_name()}});
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(ThreadInfo::list_from_json(member(*reply, "threads")));
}

Call<std::vector<ThreadInfo>> search_threads(const Client& client, const std::string& agent, const std::string& query) {
  auto reply = get_json(client, "ai.corvane.thread.list", {{"agent", agent}, {"q", query}});
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(ThreadInfo::list_from_json(member(*reply, "threads")));
}

Call<History> thread_items(const Client& client, const std::string& agent, const std::string& thread) {
  auto reply = get_json(client, "ai.corvane.thread.getItems", {{"agent", agent}, {"thread", thread}});
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(History::from_json(std::move(reply).value()));
}

Call<RunStatus> get_run(const Client& client, const std::string& run, std::uint64_t since) {
  auto reply = get_json(client, "ai.corvane.agent.getRun", {{"run", run}, {"since", std::to_string(since)}});
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(RunStatus::from_json(std::move(reply).value()));
}

// Success means that the exchange worked and the reply was JSON; what it says about the run is not
// looked at.
Call<void> stop_run(const Client& client, const std::string& run) {
  return ignore_reply(post_json(client, "ai.corvane.agent.stopRun", Json{{"run", run}}));
}

}  // namespace api

// TEMPORARY: the shapes of the service client that the request road uses, until the client and
// the remaining records land. Never land this file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/errors.h"
#include "api/fanout.h"
#include "api/records.h"
#include "api/texts.h"
#include "result.h"

namespace api {

// Nothing here overrides copying, so a copy keeps its source's login and id_ and shares its agent.
// The prefetch in selection.cpp and the second pane in split.cpp both work on such copies, which
// still count as the same client.
class Client {
 public:
  explicit Client(Login l);
  const Login& login() const { return login_; }
  std::shared_ptr<void> agent;
  const ClientId& id() const { return id_; }
  // True only when the error carries a SignedOut whose client is set and equals id_. One that
  // names no client, or another one, gives false.
  bool is_own_sign_out(const ClientError& e) const {
    auto* s = e.find<SignedOut>();
    return s && s->client && *s->client == id_;
  }
 private:
  Login login_;
  ClientId id_;
};

struct Picker {
  std::string current;
  bool operator==(const Picker&) const = default;
};
struct AgentState {
  std::string name;
  // Has no initialiser, so a plain local AgentState leaves it indeterminate; set it when building
  // one.
  Activity state;
  bool operator==(const AgentState&) const = default;
};
struct Home {
  std::string greeting;
  std::vector<AgentState> agents;
  bool operator==(const Home&) const = default;
};
struct MemoryBlock {
  std::string label;
  bool operator==(const MemoryBlock&) const = default;
};
struct RoutineValue {
  std::string name;
  bool enabled = false;
  bool operator==(const RoutineValue&) const = default;
};
struct Routine {
  std::string rkey;
  RoutineValue value;
  bool operator==(const Routine&) const = default;
};
struct Approval {
  std::string uri;
  std::string agent;
  bool operator==(const Approval&) const = default;
};
struct Feed {
  std::vector<Json> posts;
  std::vector<Json> notices;
  std::optional<std::string> cursor;
  static Read<Feed> from_json(Json value);
};

// Call<void> picks the specialisation that stores only an optional error, so a default-constructed
// one means success.
template <class T>
using Call = corvane::Result<T, ClientError>;

Call<ApprovalMode> approval_mode(const Client&, const std::string& agent);
Call<Picker> model_picker(const Client&, const std::string& agent);
Call<void> set_approval(const Client&, const std::string& agent, ApprovalMode mode);
// The three optional settings share one type, so swapped arguments still compile.
Call<void> set_model(const Client&, const std::string& agent, const std::optional<std::string>& provider,
                     const std::optional<std::string>& model, const std::optional<std::string>& reasoning);
Call<Json> bluesky_act(const Client&, const Json& body);
Call<Json> bluesky_feed(const Client&, const std::string& view, const std::optional<std::string>& cursor);
Call<std::vector<MemoryBlock>> memory_blocks(const Client&, const std::string& agent);
Call<std::vector<Routine>> routines(const Client&, const std::string& agent);
Call<Home> home(const Client&, const std::string& agent);
Call<std::vector<Approval>> approvals(const Client&, const std::string& agent);
// The order of the list matters: open_remembered_thread falls back to its front entry,
// remember_selection prefetches from its start, and a new second pane takes the first thread not
// already shown.
Call<std::vector<ThreadInfo>> list_threads(const Client&, const std::string& agent);
Call<void> update_routine(const Client&, const std::string& agent, const std::string& rkey, bool enabled);
Call<void> stop_run(const Client&, const std::string& run);
Call<void> answer_approval(const Client&, const std::string& agent, const std::string& uri, bool approved, bool always);

}  // namespace api

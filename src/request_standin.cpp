// TEMPORARY: never land.
#include "request_standin.h"

#include "api/http.h"

namespace api {
// Each client built from a login gets its own agent. Copies share it through the shared pointer,
// which is how a request's copy reuses the same agent.
Client::Client(Login l) : agent(std::make_shared<HttpAgent>()), login_(std::move(l)) {}
namespace {
// The one path for all calls: it adds the token, sends, and turns each failure into an error
// value. A failed transfer, a status from 400 up and a body that isn't JSON all end up in the
// returned Call.
Call<Json> exchange(const Client& c, HttpRequest r) {
  r.headers.push_back(HttpHeader{"Authorization", "Bearer " + c.login().token});
  // The agent is held without its type, so this cast relies on the constructor being what puts an
  // HttpAgent there.
  auto out = static_cast<HttpAgent*>(c.agent.get())->send(r);
  if (!out) return corvane::err(status_error(out.error()));
  if (out->status >= 400) {
    auto e = status_error(*out);
    // The error made from the status doesn't know who sent the request. The client's id is added
    // so that the receiver can tell which sign-in has ended.
    if (auto* s = e.find<SignedOut>()) s->client = c.id();
    return corvane::err(std::move(e));
  }
  try {
    // An empty body doesn't parse, so a successful reply must carry JSON even for calls whose
    // result none drops.
    return Json::parse(out->body);
  } catch (const std::exception& e) {
    return corvane::err(ClientError(e.what()));
  }
}
// Takes the method name without its common prefix and leaves the escaping of the parameters to
// form_encode. The login's url is joined as it is, so it should not end in a slash.
Call<Json> get(const Client& c, const std::string& m, std::vector<std::pair<std::string, std::string>> q) {
  HttpRequest r;
  r.url = c.login().url + "/xrpc/ai.corvane." + m + "?" + form_encode(q);
  return exchange(c, r);
}
Call<Json> post(const Client& c, const std::string& m, const Json& body) {
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = c.login().url + "/xrpc/ai.corvane." + m;
  r.body = body.dump();
  r.headers.push_back(HttpHeader{"Content-Type", "application/json"});
  return exchange(c, r);
}
// Keeps the error and drops the JSON, for calls where only success matters.
Call<void> none(Call<Json> r) {
  if (!r) return corvane::err(r.error());
  return {};
}
}  // namespace

// Every field is optional: missing lists stay empty, and without a cursor the field keeps its
// default.
Read<Feed> Feed::from_json(Json v) {
  Feed f;
  if (v.contains("posts")) for (auto& p : v["posts"]) f.posts.push_back(p);
  if (v.contains("notices")) for (auto& p : v["notices"]) f.notices.push_back(p);
  if (v.contains("cursor")) f.cursor = v["cursor"].get<std::string>();
  return f;
}

Call<ApprovalMode> approval_mode(const Client& c, const std::string& agent) {
  auto r = get(c, "agent.describe", {{"agent", agent}});
  if (!r) return corvane::err(r.error());
  return ApprovalMode::from_word(r->value("approval", std::string()));
}
Call<Picker> model_picker(const Client& c, const std::string& agent) {
  auto r = get(c, "model.picker", {{"agent", agent}});
  if (!r) return corvane::err(r.error());
  // Keeps the current choice as serialized JSON, so a plain string keeps its quotes and a missing
  // entry becomes the text null.
  return Picker{(*r)["current"].dump()};
}
Call<void> set_approval(const Client& c, const std::string& agent, ApprovalMode mode) {
  return none(post(c, "agent.setApproval", Json{{"agent", agent}, {"approval", std::string(mode.word())}}));
}
Call<void> set_model(const Client& c, const std::string& agent, const std::optional<std::string>& provider,
                     const std::optional<std::string>& model, const std::optional<std::string>& reasoning) {
  // An absent value is left out of the body and not sent as null, whereas an empty string is sent
  // like any other.
  Json b{{"agent", agent}};
  if (provider) b["provider"] = *provider;
  if (model) b["model"] = *model;
  if (reasoning) b["reasoning"] = *reasoning;
  return none(post(c, "agent.setModel", b));
}
Call<Json> bluesky_act(const Client& c, const Json& body) { return post(c, "bluesky.act", body); }
Call<Json> bluesky_feed(const Client& c, const std::string& view, const std::optional<std::string>& cursor) {
  std::vector<std::pair<std::string, std::string>> q{{"view", view}};
  // The first page is asked for without a cursor; later ones pass on the cursor of the feed
  // before.
  if (cursor) q.emplace_back("cursor", *cursor);
  return get(c, "bluesky.getFeed", q);
}
Call<std::vector<MemoryBlock>> memory_blocks(const Client& c, const std::string& agent) {
  auto r = get(c, "agent.describe", {{"agent", agent}});
  if (!r) return corvane::err(r.error());
  std::vector<MemoryBlock> out;
  // Indexing a missing key yields null, and looping over null runs zero times, so a reply without
  // blocks gives an empty list and no error.
  for (auto& b : (*r)["blocks"]) out.push_back(MemoryBlock{b.value("label", std::string())});
  return out;
}
Call<std::vector<Routine>> routines(const Client& c, const std::string& agent) {
  auto r = get(c, "routines.list", {{"agent", agent}});
  if (!r) return corvane::err(r.error());
  std::vector<Routine> out;
  for (auto& b : (*r)["machines"]) out.push_back(Routine{b.value("rkey", std::string()), RoutineValue{"", b["value"].value("enabled", false)}});
  return out;
}
Call<Home> home(const Client& c, const std::string& agent) {
  auto r = get(c, "home.get", {{"agent", agent}});
  if (!r) return corvane::err(r.error());
  Home h;
  h.greeting = r->value("greeting", std::string());
  // Only the name comes from the reply; each agent's activity starts at its default.
  for (auto& a : (*r)["agents"]) h.agents.push_back(AgentState{a.value("name", std::string()), Activity{}});
  return h;
}
Call<std::vector<Approval>> approvals(const Client& c, const std::string& agent) {
  auto r = get(c, "approval.list", {{"agent", agent}});
  if (!r) return corvane::err(r.error());
  std::vector<Approval> out;
  // The agent is the one asked about, not a value read from the reply, so each approval can be
  // answered under the same agent.
  for (auto& a : (*r)["approvals"]) out.push_back(Approval{a.value("uri", std::string()), agent});
  return out;
}
Call<std::vector<ThreadInfo>> list_threads(const Client& c, const std::string& agent) {
  auto r = get(c, "thread.list", {{"agent", agent}, {"zone", "UTC"}});
  if (!r) return corvane::err(r.error());
  auto t = ThreadInfo::list_from_json((*r)["threads"]);
  // The list parser has its own error type, so its message is carried over into the client error
  // that callers expect.
  if (!t) return corvane::err(ClientError(t.error().message));
  return *t;
}
Call<void> update_routine(const Client& c, const std::string& agent, const std::string& rkey, bool enabled) {
  return none(post(c, "routines.update", Json{{"agent", agent}, {"rkey", rkey}, {"enabled", enabled}}));
}
Call<void> stop_run(const Client& c, const std::string& run) { return none(post(c, "agent.stopRun", Json{{"run", run}})); }
Call<void> answer_approval(const Client& c, const std::string& agent, const std::string& uri, bool approved, bool always) {
  Json b{{"agent", agent}, {"request", uri}, {"approved", approved}, {"via", "desktop"}};
  // Sent only when true, so an answer for this one request carries no such key at all.
  if (always) b["always"] = true;
  return none(post(c, "approval.answer", b));
}
}  // namespace api

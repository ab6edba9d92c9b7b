/*
 * Calls behind the client's pages: settings of an agent, its home and routines, approvals, voice
 * and the feed. Each builds a query or a JSON body, sends it through the client and returns a
 * record, plain text or raw JSON, passing a failed exchange on as a `ClientError`. Two calls do
 * more than that: `approvals` reads its list while the reply is still being parsed, and
 * `answer_approval` calls `approvals` to settle an answer whose outcome is unclear.
 */
#include "api/methods_pages.h"

#include <algorithm>

#include "api/base64.h"
#include "api/json_text.h"
#include "api/texts.h"

namespace api {

using detail::from_read;
using detail::ignore_reply;
using detail::member;

namespace {

// Plain ASCII ranges, so the result does not depend on the locale; `open_kiv` applies it to what
// follows the session's prefix.
bool is_session_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

Call<ApprovalMode> approval_mode(const Client& client, const std::string& agent) {
  auto reply = get_json(client, "ai.corvane.agent.describe", {{"agent", agent}});
  if (!reply) return corvane::err(std::move(reply).error());
  const Json word = member(*reply, "approval");
  // A missing or non-text word is not a failure of the call: `from_word` picks the mode for "no
  // word given".
  if (!word.is_string()) return ApprovalMode::from_word(std::nullopt);
  return ApprovalMode::from_word(word.get_ref<const std::string&>());
}

Call<std::vector<MemoryBlock>> memory_blocks(const Client& client, const std::string& agent) {
  auto reply = get_json(client, "ai.corvane.agent.describe", {{"agent", agent}});
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(MemoryBlock::list_from_json(member(*reply, "blocks")));
}

Call<void> set_approval(const Client& client, const std::string& agent, ApprovalMode mode) {
  Json body = Json::object();
  body["agent"] = agent;
  body["approval"] = std::string(mode.word());
  return ignore_reply(post_json(client, "ai.corvane.agent.setApproval", body));
}

Call<void> set_model(const Client& client, const std::string& agent, const std::optional<ModelChoice>& model,
                     const std::optional<std::string>& reasoning) {
  Json body = Json::object();
  body["agent"] = agent;
  // Provider and model are sent together or not at all. A setting that is absent here is left out
  // of the body instead of being sent as null.
  if (model) {
    body["provider"] = model->provider;
    body["model"] = model->model;
  }
  if (reasoning) body["reasoning"] = *reasoning;
  return ignore_reply(post_json(client, "ai.corvane.agent.setModel", body));
}

Call<Picker> model_picker(const Client& client, const std::string& agent) {
  auto reply = get_json(client, "ai.corvane.model.picker", {{"agent", agent}});
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(Picker::from_json(std::move(reply).value()));
}

Call<Home> home(const Client& client, const std::string& agent) {
  auto reply = get_json(client, "ai.corvane.home.get", {{"agent", agent}, {"zone", time_zone_name()}});
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(Home::from_json(std::move(reply).value()));
}

Call<Messenger> messenger(const Client& client) {
  auto reply = get_json(client, "ai.corvane.messenger.get");
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(Messenger::from_json(std::move(reply).value()));
}

Call<std::vector<Routine>> routines(const Client& client, const std::string& agent) {
  auto reply = get_json(client, "ai.corvane.routines.list", {{"agent", agent}});
  if (!reply) return corvane::err(std::move(reply).error());
  auto values = value_list_from_json(member(*reply, "machines"));
  // A list that can't be read gives an empty result rather than an error, so the caller can't tell
  // it from an agent without routines. Only a failed exchange is reported.
  if (!values) return std::vector<Routine>{};
  return Routine::list_from_values(std::move(values).value());
}

Call<void> update_routine(const Client& client, const std::string& agent, const std::string& rkey, bool enabled) {
  Json body = Json::object();
  body["agent"] = agent;
  body["rkey"] = rkey;
  body["enabled"] = enabled;
  return ignore_reply(post_json(client, "ai.corvane.routines.update", body));
}

Call<std::vector<Approval>> approvals(const Client& client, const std::string& agent) {
  // Each request is read as soon as the reply's parse has it, so a long list is never held as a
  // value too; the first request that can't be read fails the list, as the list reader would.
  std::vector<Approval> list;
  // The first read error. It is kept aside because `take` returns nothing and so can't stop the
  // parse; later elements are then dropped unread.
  std::optional<ReadError> failed;
  const ElementSink sink{"approvals",
                         [&] {
                           // A repeated `approvals` key starts over, since its last value counts:
                           // a bad element in the first list must not fail a good second one, nor
                           // may the first list's entries stay.
                           list.clear();
                           failed.reset();
                         },
                         [&](Json&& element) {
                           if (failed) return;
                           auto request = Approval::from_json(std::move(element));
                           if (!request) {
                             failed = std::move(request).error();
                             return;
                           }
                           // The agent is filled in from the call's argument, not from the
                           // element.
                           request->agent = agent;
                           list.push_back(std::move(*request));
                         }};
  auto reply = get_json(client, "ai.corvane.approval.list", {{"agent", agent}}, &sink);
  if (!reply) return corvane::err(std::move(reply).error());
  // The elements went to the sink, so an array here is empty and only its type matters. The check
  // must come before `list` is used: with `"approvals": [...]` followed by `"approvals": null`,
  // `list` could be empty or stale, and the null decides.
  Json value = member(*reply, "approvals");
  // Not a list: the failure as the list reader words it.
  if (!value.is_array()) return from_read(Approval::list_from_json(std::move(value)));
  if (failed) return corvane::err(read_failure(*failed));
  // Gives memory back only when the slack exceeds a quarter of the size: 10 entries in room for 16
  // leave 6, more than 2, and shrink; 14 in 16 leave 2, not more than 3, and stay.
  if (list.capacity() - list.size() > list.size() / 4) list.shrink_to_fit();  // it is kept as the page's list
  return list;
}

Call<void> answer_approval(const Client& client, const std::string& agent, const std::string& request, bool approved,
                           bool always) {
  Json body = Json::object();
  body["agent"] = agent;
  body["request"] = request;
  body["approved"] = approved;
  body["via"] = "desktop";
  // Sent only when true; a one-time answer has no such member.
  if (always) body["always"] = true;
  auto answer = post_json(client, "ai.corvane.approval.answer", body);
  if (answer) return {};
  if (const Refused* r = answer.error().find<Refused>()) {
    // The request is no longer waiting for an answer, which counts as success, so repeating an
    // answer does no harm to the caller.
    if (r->status == 409 && r->error == "NotWaiting") return {};
    // Any other refusal below 500 is a definite no and is returned at once. A status of 500 or
    // above, or a failure that is not a `Refused`, may have come after the answer took effect and
    // goes on to the check below.
    if (r->status < 500) return corvane::err(std::move(answer).error());
  }
  // The outcome is unclear: the answer went through when the request is no longer listed.
  auto listed = approvals(client, agent);
  // When the list can't be fetched either, the caller gets that later error, not the one from the
  // answer.
  if (!listed) return corvane::err(std::move(listed).error());
  const bool still_waiting =
      std::any_of(listed->begin(), listed->end(), [&](const Approval& a) { return a.uri == request; });
  // Still listed, so the answer did not take, and the first error is the one to report. After a
  // 500, for example, a request that is gone from the list gives success instead.
  if (still_waiting) return corvane::err(std::move(answer).error());
  return {};
}

Call<std::string> open_kiv(const Client& client, const std::string& agent, const std::string& thread, const KivJob& job) {
  Json body = Json::object();
  body["agent"] = agent;
  body["thread"] = thread;
  body["job"] = job.job;
  auto reply = post_json(client, "ai.corvane.thread.openKiv", body);
  if (!reply) return corvane::err(std::move(reply).error());
  const Json computer = member(*reply, "computer");
  const Json session = member(*reply, "session");
  // Both members must hold before the session name is handed out: the computer has to be the one
  // the job named, and the name has to fit a narrow form.
  const auto valid = [&] {
    if (!computer.is_string() || computer.get_ref<const std::string&>() != job.computer) return false;
    if (!session.is_string()) return false;
    const std::string& s = session.get_ref<const std::string&>();
    static constexpr std::string_view kPrefix = "corvane-";
    // The length counts the 8-character prefix, leaving 4 to 64 characters after it:
    // `corvane-ab12` (12) passes, `corvane-abc` (11) does not. Testing the size first also keeps
    // `begin() + 8` inside the string.
    return s.size() >= 12 && s.size() <= 72 && s.compare(0, kPrefix.size(), kPrefix) == 0 &&
           std::all_of(s.begin() + kPrefix.size(), s.end(), is_session_char);
  }();
  if (!valid) return corvane::err(ClientError("Missing or mismatched Kiv directions"));
  return session.get<std::string>();
}

Call<std::string> transcribe(const Client& client, const std::string& agent, const std::string& wav,
                             std::uint32_t seconds) {
  Json body = Json::object();
  body["agent"] = agent;
  // The recording is raw bytes, which a JSON string can't carry as they are.
  body["audio"] = base64_encode(wav);
  body["mimeType"] = "audio/wav";
  body["seconds"] = seconds;
  auto reply = post_json(client, "ai.corvane.voice.transcribe", body);
  if (!reply) return corvane::err(std::move(reply).error());
  const Json text = member(*reply, "text");
  // A missing or non-text member is treated like silence: both end as an empty transcript and give
  // the same message.
  std::string transcript = text.is_string() ? trim_white_space(text.get_ref<const std::string&>()) : std::string();
  if (transcript.empty()) return corvane::err(ClientError("No speech came through. Try again."));
  return transcript;
}

// The reply is returned as raw JSON, its shape unchecked, so the caller has to test members before
// using them. Without a cursor the query holds only the view.
Call<Json> bluesky_feed(const Client& client, const std::string& view, const std::optional<std::string>& cursor) {
  QueryPairs query{{"view", view}};
  if (cursor) query.emplace_back("cursor", *cursor);
  return get_json(client, "ai.corvane.bluesky.getFeed", query);
}

Call<Json> bluesky_act(const Client& client, const Json& body) {
  return post_json(client, "ai.corvane.bluesky.act", body);
}

}  // namespace api

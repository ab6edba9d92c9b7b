// The service methods outside the conversation: agent settings, pages, approvals, Kiv,
// transcription and the Bluesky feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/methods.h"

namespace api {

Call<ApprovalMode> approval_mode(const Client& client, const std::string& agent);
Call<std::vector<MemoryBlock>> memory_blocks(const Client& client, const std::string& agent);
Call<void> set_approval(const Client& client, const std::string& agent, ApprovalMode mode);

struct ModelChoice {
  std::string provider;
  std::string model;
};
Call<void> set_model(const Client& client, const std::string& agent, const std::optional<ModelChoice>& model,
                     const std::optional<std::string>& reasoning);
Call<Picker> model_picker(const Client& client, const std::string& agent);
Call<Home> home(const Client& client, const std::string& agent);
Call<Messenger> messenger(const Client& client);
// Routines that cannot be read are left out; a reply without a "machines" list has none.
Call<std::vector<Routine>> routines(const Client& client, const std::string& agent);
Call<void> update_routine(const Client& client, const std::string& agent, const std::string& rkey, bool enabled);
// Each request's `agent` is set to `agent`.
Call<std::vector<Approval>> approvals(const Client& client, const std::string& agent);
// A request that no longer waits, or that is gone from the list after an unclear failure,
// counts as answered.
Call<void> answer_approval(const Client& client, const std::string& agent, const std::string& request, bool approved,
                           bool always);
// The Kiv session text, checked against the job.
Call<std::string> open_kiv(const Client& client, const std::string& agent, const std::string& thread, const KivJob& job);
// The transcript of a WAV recording, trimmed; an empty one is a failure.
Call<std::string> transcribe(const Client& client, const std::string& agent, const std::string& wav,
                             std::uint32_t seconds);
Call<Json> bluesky_feed(const Client& client, const std::string& view, const std::optional<std::string>& cursor);
Call<Json> bluesky_act(const Client& client, const Json& body);

}  // namespace api

// Sending a message to an agent (agent.run), with the retry of passing failures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/methods.h"
#include "api/retry.h"

namespace api {

// agent.run, retried on passing failures within `kSendDeadline` with the same body.
Call<Started> run_agent(const Client& client, const std::string& agent, const std::optional<std::string>& thread,
                        const std::string& prompt, const std::vector<AttachedImage>& images,
                        const std::string& client_message_id, const RetryClock& clock = RetryClock::system());

}  // namespace api

// The retry of a message send: passing failures are waited out within 45 seconds.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "api/errors.h"
#include "result.h"

namespace api {

inline constexpr std::chrono::seconds kSendDeadline{45};

// The monotonic clock and the sleep of the retry loop; tests put a fake one in.
struct RetryClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::seconds)> sleep;

  static RetryClock system();
};

// How long to wait before sending again after this failure, or none to stop.
std::optional<std::chrono::seconds> retry_wait(const ClientError& error);

// Runs `attempt` until it succeeds, fails for good, or the next wait would not end strictly
// before the deadline (taken once, before the first attempt). Returns the last outcome.
corvane::Result<nlohmann::ordered_json, ClientError> send_with_retry(
    const std::function<corvane::Result<nlohmann::ordered_json, ClientError>()>& attempt,
    const RetryClock& clock);

}  // namespace api

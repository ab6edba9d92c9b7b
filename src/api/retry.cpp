/*
 * Repeats a failing send for as long as the failure looks temporary and time remains. The loop
 * asks retry_wait about each failure, and that function alone decides between a pause and giving
 * up. Time is read and spent only through the RetryClock passed in.
 */
#include "api/retry.h"

#include <algorithm>
#include <thread>

namespace api {

namespace {

using std::chrono::seconds;

// Keeps the pause within 1 to 15 seconds: 0 becomes 1, 40 becomes 15, and no hint gives 2.
seconds standard_wait(const Refused& r) {
  if (!r.retry_after) return seconds{2};
  if (*r.retry_after == 0) return seconds{1};
  return seconds{std::min<std::uint64_t>(*r.retry_after, 15)};
}

}  // namespace

RetryClock RetryClock::system() {
  return RetryClock{[] { return std::chrono::steady_clock::now(); },
                    [](seconds s) { std::this_thread::sleep_for(s); }};
}

std::optional<seconds> retry_wait(const ClientError& error) {
  if (error.has<SignedOut>()) return std::nullopt;
  if (error.has<Unreachable>()) return seconds{2};
  const Refused* r = error.find<Refused>();
  if (!r) return std::nullopt;
  switch (r->status) {
    case 409:
      if (r->error == "ClientMessageConflict" && r->message.find("is being sent") != std::string::npos)
        return standard_wait(*r);
      return std::nullopt;
    case 429:
      // A longer or absent hint ends the retries instead of being shortened.
      if (r->error == "PdsRateLimited" && r->retry_after && *r->retry_after <= 10)
        return seconds{std::max<std::uint64_t>(*r->retry_after, 1)};
      return std::nullopt;
    case 502:
    case 503:
    case 504:
      return standard_wait(*r);
    default:
      return std::nullopt;
  }
}

corvane::Result<nlohmann::ordered_json, ClientError> send_with_retry(
    const std::function<corvane::Result<nlohmann::ordered_json, ClientError>()>& attempt,
    const RetryClock& clock) {
  const auto deadline = clock.now() + kSendDeadline;
  for (;;) {
    auto outcome = attempt();
    if (outcome) return outcome;
    const auto wait = retry_wait(outcome.error());
    // At 42 seconds a wait of 2 is slept; at 43 it would end exactly on the deadline, so the
    // failure is returned. A running attempt is not cut short.
    if (!wait || !(clock.now() + *wait < deadline)) return outcome;
    clock.sleep(*wait);
  }
}

}  // namespace api

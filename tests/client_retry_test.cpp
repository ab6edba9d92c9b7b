// The send retry: which failures are waited out, and for how long.
#include <gtest/gtest.h>

#include "api/retry.h"

namespace {

using std::chrono::seconds;

// Builds a bare Refused layer with no SignedOut or Unreachable around it; a case that needs one
// wraps the result itself. Leaving out `retry_after` is a different input from 0: the "409 being
// sent" rows expect 2 seconds without it and 1 second with 0.
api::ClientError refused(std::uint16_t status, std::string code, std::string message,
                         std::optional<std::uint64_t> retry_after = {}) {
  return api::ClientError(api::ErrorLayer{api::Refused{status, std::move(code), std::move(message), retry_after}});
}

// Two rules for Retry-After are pinned side by side. For a 409 still being sent and for 502 to 504
// the value is held between 1 and 15 seconds, so 0 gives 1, 3 gives 3 and 99 gives 15, with 2 as
// the default. For a 429 it is a limit instead: 10 is waited out, 11 or a missing value ends the
// retry.
TEST(RetryWait, OutcomeTable) {
  const std::string being_sent = "message m1 is being sent";
  struct Case {
    const char* what;
    api::ClientError error;
    // Empty means the failure is final and must not be sent again.
    std::optional<seconds> wait;
  } cases[] = {
      {"signed out", refused(401, "AuthRequired", "").wrapped(api::SignedOut{}), {}},
      {"transport", api::ClientError("couldn't reach Corvane: timeout").wrapped(api::Unreachable{}), seconds{2}},
      {"gateway inside unreachable", refused(503, "", "", 9).wrapped(api::Unreachable{}), seconds{2}},
      {"409 being sent", refused(409, "ClientMessageConflict", being_sent), seconds{2}},
      {"409 being sent, retry-after 0", refused(409, "ClientMessageConflict", being_sent, 0), seconds{1}},
      {"409 being sent, retry-after 5", refused(409, "ClientMessageConflict", being_sent, 5), seconds{5}},
      {"409 being sent, retry-after 30", refused(409, "ClientMessageConflict", being_sent, 30), seconds{15}},
      {"409 already sent", refused(409, "ClientMessageConflict", "message m1 was already sent"), {}},
      {"409 other capitals", refused(409, "ClientMessageConflict", "message m1 Is Being Sent"), {}},
      {"409 other code", refused(409, "Conflict", being_sent), {}},
      {"429 rate limited 10", refused(429, "PdsRateLimited", "", 10), seconds{10}},
      {"429 rate limited 0", refused(429, "PdsRateLimited", "", 0), seconds{1}},
      {"429 rate limited 11", refused(429, "PdsRateLimited", "", 11), {}},
      {"429 without retry-after", refused(429, "PdsRateLimited", ""), {}},
      {"429 other code", refused(429, "RateLimited", "", 3), {}},
      {"502", refused(502, "", ""), seconds{2}},
      {"503 retry-after 3", refused(503, "", "", 3), seconds{3}},
      {"504 retry-after 0", refused(504, "", "", 0), seconds{1}},
      {"504 retry-after 99", refused(504, "", "", 99), seconds{15}},
      {"500", refused(500, "", ""), {}},
      {"505", refused(505, "", ""), {}},
      {"400", refused(400, "InvalidRequest", "no"), {}},
      {"run not found", api::ClientError(api::ErrorLayer{api::RunNotFound{}}), {}},
      {"reading failure", api::ClientError("missing field `run`"), {}},
  };
  // The outer layer decides first: a 503 with Retry-After 9 inside Unreachable waits 2 seconds,
  // not 9.
  for (const auto& c : cases) EXPECT_EQ(api::retry_wait(c.error), c.wait) << c.what;
}

}  // namespace

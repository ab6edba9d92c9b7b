/*
 * Starts threads without letting an exception out, and words the failure for when none can be
 * made.
 */
#include "api/fanout.h"

namespace api {

std::optional<std::thread> start_thread(std::function<void()> work) noexcept {
  try {
    return std::thread(std::move(work));
  } catch (...) {
    return std::nullopt;
  }
}

ClientError fan_out_fault() { return ClientError("couldn't start the calls: no thread could be made"); }

}  // namespace api

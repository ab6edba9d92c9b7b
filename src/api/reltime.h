// Short ages of the service's RFC 3339 times ("just now", "5 min ago", "yesterday", …).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace api {

// The age of `when` against the system clock, or the empty text when `when` cannot be read.
// The fields are taken at their fixed byte positions (separators are not looked at, anything
// after the seconds, such as a fraction or an offset, is ignored: the time is read as UTC) and
// are not range-checked, so the text is never an error a view has to handle.
std::string relative_time(std::string_view when);

// As above against the given clock reading.
std::string relative_time(std::string_view when, std::chrono::system_clock::time_point now);

// "1 step", else "{n} steps".
std::string step_count_text(std::uint64_t count);

}  // namespace api

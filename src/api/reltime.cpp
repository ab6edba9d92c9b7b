/*
 * Turns a timestamp text into a short age. The fields are cut out and parsed one by one, combined
 * into seconds since the Unix epoch by plain arithmetic, and the distance to the clock reading
 * picks the wording. The one-argument form only supplies the current time.
 */
#include "api/reltime.h"

#include <optional>

namespace api {
namespace {

bool char_boundary(std::string_view s, std::size_t pos) {
  return pos == s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

// The signed decimal integer in bytes [begin, end): an optional sign, then digits only.
std::optional<std::int64_t> field(std::string_view s, std::size_t begin, std::size_t end) {
  // Testing the end first keeps both boundary lookups and the substr in range, as callers pass a
  // begin below the end.
  if (end > s.size() || !char_boundary(s, begin) || !char_boundary(s, end)) return std::nullopt;
  std::string_view f = s.substr(begin, end - begin);
  bool negative = false;
  if (!f.empty() && (f.front() == '+' || f.front() == '-')) {
    negative = f.front() == '-';
    f.remove_prefix(1);
  }
  if (f.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// Rounds down where plain division rounds towards zero: -1 by 400 gives -1, not 0, so the year
// within its era stays in 0 to 399 for negative years too.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string relative_time(std::string_view when) {
  return relative_time(when, std::chrono::system_clock::now());
}

std::string relative_time(std::string_view when, std::chrono::system_clock::time_point now) {
  auto year = field(when, 0, 4);
  auto month = field(when, 5, 7);
  auto day = field(when, 8, 10);
  auto hour = field(when, 11, 13);
  auto minute = field(when, 14, 16);
  if (!year || !month || !day || !hour || !minute) return {};
  // Missing or malformed seconds count as 0, while the other fields void the result.
  std::int64_t second = when.size() >= 19 ? field(when, 17, 19).value_or(0) : 0;

  // Days from the civil date, with the year starting in March so the leap day comes last.
  std::int64_t y = *month < 3 ? *year - 1 : *year;
  std::int64_t m = *month < 3 ? *month - 3 + 12 : *month - 3;
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - 400 * era;
  std::int64_t doy = floor_div(153 * m + 2, 5) + *day;
  std::int64_t doe = 365 * yoe + floor_div(yoe, 4) - floor_div(yoe, 100) + doy;
  // 1 January 1970 comes out as day 719469, and 719469 * 86400 is the number subtracted, so that
  // midnight gives 0.
  std::int64_t instant =
      (146097 * era + doe) * 86400 + *hour * 3600 + *minute * 60 + second - 62162121600;

  std::int64_t now_s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  std::int64_t age = now_s < 0 ? 0 : now_s - instant;

  // A time ahead of the clock has a negative age and ends here too.
  if (age < 60) return "just now";
  if (age < 3600) return std::to_string(age / 60) + " min ago";
  if (age < 86400) return std::to_string(age / 3600) + " h ago";
  // Goes by elapsed time, not by calendar day: 172799 seconds is still "yesterday", 172800 is "2
  // days ago".
  if (age < 172800) return "yesterday";
  return std::to_string(age / 86400) + " days ago";
}

std::string step_count_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " step" : " steps");
}

}  // namespace api

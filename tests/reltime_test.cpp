#include "api/reltime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point at(long long epoch_seconds) { return system_clock::time_point(seconds(epoch_seconds)); }

constexpr long long kMarch1Noon2024 = 1709294400;  // 2024-03-01T12:00:00Z

TEST(RelativeTime, AgeBoundaries) {
  struct Row {
    long long age;
    const char* text;
  };
  const Row rows[] = {
      {-3600, "just now"},   {0, "just now"},        {59, "just now"},
      {60, "1 min ago"},     {3599, "59 min ago"},   {3600, "1 h ago"},
      {86399, "23 h ago"},   {86400, "yesterday"},   {172799, "yesterday"},
      {172800, "2 days ago"}, {10 * 86400 + 86399, "10 days ago"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(api::relative_time("2024-03-01T12:00:00Z", at(kMarch1Noon2024 + row.age)), row.text)
        << "age " << row.age;
  }
}

TEST(RelativeTime, ReadsFieldsByPosition) {
  struct Row {
    const char* when;
    const char* text;
  };
  // Against 2024-03-01T12:00:00Z.
  const Row rows[] = {
      {"2024-03-01T10:00:00Z", "2 h ago"},
      {"2024-03-01 10:00:00Z", "2 h ago"},
      {"2024-03-01t10:00:00", "2 h ago"},
      {"2024/03/01T10.00.00", "2 h ago"},
      {"2024-03-01T10:00:00+02:00", "2 h ago"},  // the offset is ignored: read as UTC
      {"2024-03-01T10:00:00.987654Z", "2 h ago"},
      {"2024-03-01T11:58", "2 min ago"},         // no seconds: 0
      {"2024-03-01T11:58:5", "2 min ago"},       // shorter than the seconds field: 0
      {"2024-03-01T11:58:xx", "2 min ago"},      // unreadable seconds: 0
      {"2024-03-01T11:58:59", "1 min ago"},
      {"2024-+3-01T10:00:00", "2 h ago"},        // a sign and one digit
      {"2024-03-00T12:00:00", "yesterday"},      // day 0 is the last day of February
      {"2023-13-01T12:00:00", "60 days ago"},    // month 13 is January of the next year
      {"2024-03-01", ""},
      {"", ""},
      {" 2024-03-01T10:00:00Z", ""},
      {"2024-3-01T10:00:00Z", ""},               // the separator falls into the month
      {"2024-03-01T1a:00:00Z", ""},
      {"2024-03-01T10:+-:00Z", ""},
      {"2024-03-01T10:\xC3\xA9:00Z", ""},
      {"2024-03-01T10:0\xC3\xA9", ""},            // the minute field would split a character
  };
  for (const auto& row : rows) {
    EXPECT_EQ(api::relative_time(row.when, at(kMarch1Noon2024)), row.text) << row.when;
  }
}

TEST(RelativeTime, TimesBeforeTheEpochAndAClockBeforeIt) {
  EXPECT_EQ(api::relative_time("1969-12-31T23:59:00Z", at(0)), "1 min ago");
  EXPECT_EQ(api::relative_time("1960-01-01T00:00:00Z", at(0)), "3653 days ago");
  // Year -1 (2 BC) runs floor division over negative numbers.
  EXPECT_EQ(api::relative_time("-001-03-01T00:00:00Z", at(0)), "719834 days ago");
  // A clock before 1970 gives age 0, whatever the time.
  EXPECT_EQ(api::relative_time("1960-01-01T00:00:00Z", at(-1)), "just now");
  EXPECT_EQ(api::relative_time("1960-01-01T00:00:00Z", system_clock::time_point(std::chrono::milliseconds(-1))),
            "just now");
}

TEST(RelativeTime, SystemClockForm) {
  EXPECT_EQ(api::relative_time("2000-01-01T00:00:00Z").find(" days ago") != std::string::npos, true);
  EXPECT_EQ(api::relative_time("9999-01-01T00:00:00Z"), "just now");
}

TEST(StepCountText, SingularOnlyForOne) {
  EXPECT_EQ(api::step_count_text(0), "0 steps");
  EXPECT_EQ(api::step_count_text(1), "1 step");
  EXPECT_EQ(api::step_count_text(2), "2 steps");
  EXPECT_EQ(api::step_count_text(18446744073709551615ull), "18446744073709551615 steps");
}

}  // namespace

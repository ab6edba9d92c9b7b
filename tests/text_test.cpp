// The text helpers of the main window: digit groups and the one-line preview of a text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "text.h"

namespace {

TEST(GroupDigits, PutsACommaBetweenGroupsOfThree) {
  struct Case {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0"},           {999, "999"},         {1000, "1,000"},
               {12345, "12,345"},  {1234567, "1,234,567"}, {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(text::group_digits(c.n), c.text) << c.n;
}

TEST(PreviewLine, TakesTheFirstNonBlankLineCutAt160Characters) {
  const std::string e = "\u00e9";  // two bytes, one character
  std::string e161, e160;
  for (int i = 0; i < 161; ++i) e161 += e;
  for (int i = 0; i < 160; ++i) e160 += e;
  struct Case {
    std::string text, preview;
  } cases[] = {
      {"\n  \n\t\nSecond thought\nthird", "Second thought"},
      {"First line\r\nnext", "First line"},
      {"  padded  \r\n", "padded"},
      {std::string(200, 'a'), std::string(160, 'a') + "\u2026"},
      {std::string(160, 'a'), std::string(160, 'a')},
      {e161, e160 + "\u2026"},
      {" \t\r\n \n", ""},
      // Unicode white space is blank too: no-break, ideographic and thin spaces, a line separator.
      {"\u00a0\u3000\n\u2009Real line\u202f\n", "Real line"},
      {"\u00a0\u2028\u3000", ""},
      {"", ""},
      {"last line without a feed", "last line without a feed"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::preview_line(c.text), c.preview) << c.text;
}

}  // namespace

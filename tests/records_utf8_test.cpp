// The one UTF-8 decoder and encoder behind the record messages, the strict text reader, the failure
// texts and the ui layer's text: well-formed sequences at every length boundary, and the ill-formed
// ones.
#include "api/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, EncodesAndDecodesEveryLengthBoundary) {
  const struct {
    char32_t cp;
    std::string bytes;
  } rows[] = {
      {0x0, std::string(1, '\0')},        {0x7F, "\x7F"},           {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},                 {0x800, "\xE0\xA0\x80"},  {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},            {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<unsigned>(row.cp));
    std::string out;
    api::append_utf8(out, row.cp);
    EXPECT_EQ(out, row.bytes);
    char32_t cp = 0xFFFFFFFF;
    EXPECT_EQ(api::decode_utf8(out, 0, cp), out.size());
    EXPECT_EQ(cp, row.cp);
    EXPECT_TRUE(api::is_valid_utf8("a" + out + "b"));
  }
}

TEST(Utf8, IllFormedSequencesDecodeAsNothing) {
  const char* rows[] = {
      "\x80",              // a stray continuation byte
      "\xC0\x80",          // overlong forms
      "\xC1\xBF",
      "\xE0\x9F\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xED\xA0\x80",      // a surrogate
      "\xED\xBF\xBF",
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFF",
      "\xE2\x82",          // cut off by the end
      "\xE2\x28\xA1",      // a continuation that is not one
  };
  for (const char* bytes : rows) {
    SCOPED_TRACE(bytes);
    char32_t cp;
    EXPECT_EQ(api::decode_utf8(bytes, 0, cp), 0u);
    EXPECT_FALSE(api::is_valid_utf8(std::string("ok ") + bytes));
  }
  EXPECT_TRUE(api::is_valid_utf8(""));
}

// Upper-casing goes character by character and leaves what it cannot read in place.
TEST(Utf8, UpperCasingKeepsIllFormedBytes) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"\xFF" "a\xC3\x9F", "\xFF" "ASS"},  // a stray byte, then ß
      {"a\xC0\x80" "b", "A\xC0\x80" "B"},  // an overlong NUL stays two bytes
      {"\xED\xA0\x80z", "\xED\xA0\x80Z"},  // a surrogate
      {"\xC3\xA9\xC3", "\xC3\x89\xC3"},    // é, then a sequence cut off by the end
  };
  for (const auto& row : rows) EXPECT_EQ(api::upper_case(row.in), row.out) << row.in;
}

}  // namespace

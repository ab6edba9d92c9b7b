// The bounded JSON read: the same value and the same faults as the library's own reader, a value
// refused past the nesting limit.
#include "api/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/errors.h"
#include "api/utf8.h"

namespace {

using api::Json;
using api::JsonFault;

std::string repeated(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// An object of `n` keys "k0".."k<n-1>", then the keys in `again` once more with new values.
std::string wide_object(int n, std::initializer_list<int> again) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  for (int k : again) out += ",\"k" + std::to_string(k) + "\":\"again " + std::to_string(k) + "\"";
  return out + "}";
}

TEST(JsonText, BuildsWhatTheLibraryBuilds) {
  const std::string texts[] = {
      "null", "true", " 0 ", "-0", "-7", "18446744073709551615", "1.5e3", "\"caf\\u00e9 \\ud83d\\ude00\"",
      "[]", "{}", "[1,[2,[3,{}]],{\"a\":[]}]",
      R"({"b":1,"a":2,"c":{"z":[1,2],"y":null}})",
      R"({"a":1,"b":2,"a":3})",  // a repeated key: its last value, at its first place
      R"({"a":{"x":1},"b":[{"a":1,"a":{"deep":[1]}}],"a":{"y":2}})",
      wide_object(40, {}), wide_object(40, {3, 39, 3}), wide_object(16, {0, 15}), wide_object(17, {16, 0}),
      repeated("[", 512) + repeated("]", 512),
      repeated(R"({"a":)", 511) + "[1]" + repeated(R"(,"b":1})", 511),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    auto ours = api::parse_json(text);
    ASSERT_TRUE(ours) << ours.error().detail;
    const Json theirs = Json::parse(text);
    EXPECT_EQ(*ours, theirs);
    EXPECT_EQ(ours->dump(), theirs.dump());  // the same key order too
  }
}

TEST(JsonText, FaultsAreTheLibrarysInValidUtf8) {
  const std::string texts[] = {
      "", "{", "[1,]", "{\"a\" 1}", "01", "1e999", "\"\\ud800\"", "[1] x", "{\"a\":\"caf\xC3 \"}",
      "{\"k\xFF\":1}", "[\"\x80\"]", "[" + repeated("[", 100) + "\xFE",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto ours = api::parse_json(text);
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error().kind, JsonFault::Kind::Syntax);
    try {
      const Json value = Json::parse(text);
      ADD_FAILURE() << "the library read it: " << value.dump();
    } catch (const Json::exception& e) {
      EXPECT_EQ(ours.error().detail, api::json_reader_detail(e));
    }
    EXPECT_TRUE(api::is_valid_utf8(ours.error().detail)) << ours.error().detail;
  }
}

// The library stops at a NUL byte as at the end of the text; what follows it is never dropped unseen.
TEST(JsonText, ANulByteIsAFaultWhereverItStands) {
  using namespace std::string_literals;
  const std::string texts[] = {"12\0xx"s, "{\"a\":1}\0"s, "[\"a\0b\"]"s, "\0"s, "[1]\0"s + repeated("[", 600)};
  for (const auto& text : texts) {
    SCOPED_TRACE(api::repair_utf8(text));
    auto ours = api::parse_json(text);
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error().kind, JsonFault::Kind::Syntax);
    EXPECT_EQ(ours.error().detail, "a NUL byte at byte " + std::to_string(text.find('\0')));
  }
}

TEST(JsonText, NestingPastTheLimitIsRefused) {
  const std::string texts[] = {
      repeated("[", 513) + repeated("]", 513),
      repeated(R"({"a":)", 513) + "1" + repeated("}", 513),
      "[" + repeated(R"({"a":)", 512) + "1" + repeated("}", 512) + "]",
      repeated("[", 1'000'000),  // refused before the missing ends are met
      R"({"a":)" + repeated("[", 1'000'000) + repeated("]", 1'000'000) + R"(,"b":1})",
      repeated(R"({"a":)", 200'000) + "1" + repeated(R"(,"b":1})", 200'000),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    auto read = api::parse_json(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, JsonFault::Kind::TooDeep);
    EXPECT_EQ(read.error().detail, "nested more than 512 levels deep");
  }
}

TEST(JsonText, StrayBytesInMessagesBecomeReplacementCharacters) {
  EXPECT_EQ(api::repair_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(api::repair_utf8("caf\xC3 x"), "caf\xEF\xBF\xBD x");
  EXPECT_EQ(api::repair_utf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(api::repair_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(api::repair_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // cut off
}

// The sink's list is handed over element by element and left empty in the value; everything else,
// a nested member of the same name too, is built as without a sink.
TEST(JsonText, ASinkTakesTheTopLevelListElementByElement) {
  std::vector<std::string> got;
  int starts = 0;
  const api::ElementSink sink{"list", [&] { ++starts; }, [&](Json&& e) { got.push_back(e.dump()); }};
  auto value = api::parse_json(R"({"a":{"list":[1]},"list":[{"x":[2]},3,null],"b":[4]})", &sink);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"a":{"list":[1]},"list":[],"b":[4]})");
  EXPECT_EQ(got, (std::vector<std::string>{R"({"x":[2]})", "3", "null"}));
  EXPECT_EQ(starts, 1);
  got.clear();
  auto repeated = api::parse_json(R"({"list":[1],"list":[2]})", &sink);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->dump(), R"({"list":[]})");
  EXPECT_EQ(starts, 3) << "a repeated key starts the list again";
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
}

}  // namespace

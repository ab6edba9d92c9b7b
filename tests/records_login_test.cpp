// Saved sign-ins, the device sign-in start reply and the update offer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.h"

namespace {

using api::Json;
using api::Login;
using api::LoginStart;
using api::Saved;

// The did, token and handle are built from the one argument, so login("ann") gives did:plc:ann,
// tok-ann and ann.test, while url and expires_at stay fixed. Sign-ins made from different names
// therefore differ in three fields.
Login login(std::string handle) {
  return Login{.url = "https://corvane.test", .did = "did:plc:" + handle, .token = "tok-" + handle,
               .handle = handle + ".test", .expires_at = "2027-01-01T00:00:00Z"};
}

// Pins the written text byte for byte: no spaces, a fixed key order, and expires_at spelled
// expiresAt.
TEST(SavedText, ListIsWrittenOnOneLineAndReadsBack) {
  // The second sign-in leaves did and expires_at unset, which shows that empty texts are written
  // as "" and not left out.
  std::vector<Login> logins = {login("ann"), Login{.url = "u", .token = "t", .handle = "h"}};
  std::string text = Saved::to_text(logins);
  EXPECT_EQ(text,
            R"([{"url":"https://corvane.test","did":"did:plc:ann","token":"tok-ann",)"
            R"("handle":"ann.test","expiresAt":"2027-01-01T00:00:00Z"},)"
            R"({"url":"u","did":"","token":"t","handle":"h","expiresAt":""}])");
  auto back = Saved::from_text(text);
  ASSERT_TRUE(back) << back.error().message;
  // Equality covers the form as well as the sign-ins: text written from a list must come back as
  // Saved::List, not Saved::One.
  EXPECT_EQ(*back, Saved{Saved::List{logins}});
  EXPECT_EQ(back->logins(), logins);
  EXPECT_EQ(Saved::to_text({}), "[]");
}

TEST(SavedText, TextsAreEscapedAsJsonStrings) {
  // A C++ hex escape takes in as many hex digits as follow it. The slash after \x1f ends that
  // escape; a letter from a to f in its place would become part of the number.
  Login odd{.url = "u", .token = "a\"b\\c\b\t\n\f\r\x01\x1f/é\u2028", .handle = "h"};
  EXPECT_EQ(odd.to_json(),
            "{\"url\":\"u\",\"did\":\"\",\"token\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/é\u2028\","
            "\"handle\":\"h\",\"expiresAt\":\"\"}");
  auto back = Saved::from_text(Saved::to_text({odd}));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->logins(), std::vector<Login>{odd});
}

TEST(SavedText, EitherFormReads) {
  // The expected value names the form too, so a row fails if the right sign-in is read as the
  // wrong alternative.
  struct Case {
    std::string text;
    Saved expected;
  };
  // Five different letters, so that two swapped positions in the array form u, d, t, h, e would
  // show up as unequal.
  Login one{.url = "u", .did = "d", .token = "t", .handle = "h", .expires_at = "e"};
  // An empty array is an empty list, not a sign-in with too few elements. A list may mix the
  // object and array forms, and keys may come in any order.
  const std::vector<Case> cases = {
      {R"({"url":"u","did":"d","token":"t","handle":"h","expiresAt":"e"})", Saved{Saved::One{one}}},
      // The array form of one sign-in is no list of sign-ins, so it reads as one.
      {R"(["u","d","t","h","e"])", Saved{Saved::One{one}}},
      {R"(  ["u","d","t","h","e"]  )"
       "\n",
       Saved{Saved::One{one}}},
      {"[]", Saved{Saved::List{}}},
      {R"([["u","d","t","h","e"],{"token":"t","url":"u","handle":"h","did":"d","expiresAt":"e"}])",
       Saved{Saved::List{{one, one}}}},
      // A key the record does not know may stand twice.
      {R"({"url":"u","did":"d","token":"t","handle":"h","expiresAt":"e","x":1,"x":2})",
       Saved{Saved::One{one}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Saved::from_text(c.text);
    // The assert guards the dereference below; when it fails it leaves the whole test, so the
    // later cases do not run.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(SavedText, UnreadableTextGivesNoSignIns) {
  // Well-formed JSON that fits neither form gets this one text, without a position. Broken JSON
  // keeps its own message with line and column.
  const std::string no_variant = "data did not match any variant of untagged enum Saved";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", no_variant},
      {"5", no_variant},
      // One bad element fails the list; then the whole text is no single sign-in either.
      {R"([{"url":"u","token":"t","handle":"h"},5])", no_variant},
      // A sign-in whose key stands twice fails, in either form.
      {R"([{"url":"u","url":"v","token":"t","handle":"h"}])", no_variant},
      {R"({"url":"u","token":"t","handle":"h","url":"v"})", no_variant},
      {"[] []", "trailing characters at line 1 column 4"},
      {R"({"url":"u","token":"t","handle":"h"}x)", "trailing characters at line 1 column 37"},
      {R"([{"url":"u",}])", "trailing comma at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[\n  {\"url\": \"u\"\n", "EOF while parsing an object at line 3 column 0"},
      {R"(["u","d","t","h","e)", "EOF while parsing a string at line 1 column 19"},
      {R"(["\x"])", "invalid escape at line 1 column 4"},
      {"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {R"([tru])", "expected ident at line 1 column 5"},
      {R"([01])", "invalid number at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"(["\ud800"])", "unexpected end of hex escape at line 1 column 9"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto got = Saved::from_text(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, message);
  }
}

// Here a wrong shape is reported with a position as well, unlike the single fixed message of
// Saved.
TEST(LoginStartText, ReadsWithPositionsOnFailure) {
  // Left without its closing brace so that a use can add keys or an ending. It is 56 characters
  // long, so in the failure row below the brace is column 57 and the stray x column 58.
  const std::string good = R"({"login":"l","secret":"s","code":"c","url":"https://x/a")";
  auto full = LoginStart::from_text(good + R"(,"expiresIn":1.5e2})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, (LoginStart{.login = "l", .secret = "s", .code = "c", .url = "https://x/a",
                               .expires_in = 150.0}));
  // An unknown key is skipped with its nested value, and white space after the closing brace is no
  // trailing text.
  auto bare = LoginStart::from_text(good + ",\"other\":[1,{}]}  \r\n");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->expires_in, std::nullopt);
  // The positions are login, secret, code, url and expires_in. A negative whole number is accepted
  // and becomes -3.0; reading sets no lower limit.
  auto array = LoginStart::from_text(R"(["l","s","c","u",-3])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->expires_in, -3.0);
  // Only the last element may be left out. With three elements the url is missing, which is a
  // failure row below.
  EXPECT_EQ(LoginStart::from_text(R"(["l","s","c","u"])")->expires_in, std::nullopt);

  // Missing keys are noticed at the closing brace: {"login":"l"} is 13 characters long and fails
  // at column 13. A wrong type is found before the value is read, so the broken array [1,} is
  // never reached. A sixth element counts as trailing characters at its own column, 20, and not as
  // a wrong length.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"login":"l","secret":"s","code":"c","url":"u","expiresIn":"600"})",
       R"(invalid type: string "600", expected f64 at line 1 column 64)"},
      {R"({"login":"l","code":"a","code" :"b"})", "duplicate field `code` at line 1 column 31"},
      {good + "}x", "trailing characters at line 1 column 58"},
      {R"({"login":"l"})", "missing field `secret` at line 1 column 13"},
      {R"({"secret":"s","code":"c","url":"u"})", "missing field `login` at line 1 column 35"},
      {"{\n  \"login\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 12"},
      {R"({"login":[1,}])", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"(["l","s","c"])", "invalid length 3, expected struct LoginStart with 5 elements at line 1 column 13"},
      {R"(["l","s","c","u",1,2])", "trailing characters at line 1 column 20"},
      {R"({"login":})", "expected value at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected struct LoginStart at line 1 column 1"},
      {"null", "invalid type: null, expected struct LoginStart at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, message] : failures) {
    SCOPED_TRACE(text);
    auto got = LoginStart::from_text(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, message);
  }
}

TEST(UpdateOffer, NeedsAllFourTexts) {
  // This reader takes a value that is already parsed, so its messages carry no position. The extra
  // key x is ignored.
  auto offer = api::Update::from_json(
      Json::parse(R"({"version":"0.1","url":"/dl","label":"Update","detail":"Now","x":1})"));
  ASSERT_TRUE(offer);
  EXPECT_EQ(*offer, (api::Update{.version = "0.1", .url = "/dl", .label = "Update", .detail = "Now"}));
  EXPECT_EQ(api::Update::from_json(Json::parse(R"({"version":"0.1","url":"/dl","label":"Update"})"))
                .error()
                .message,
            "missing field `detail`");
  EXPECT_EQ(api::Update::from_json(nullptr).error().message,
            "invalid type: null, expected struct Update");
}

}  // namespace

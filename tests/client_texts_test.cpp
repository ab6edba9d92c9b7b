// The user-facing texts of failed sends and answers.
#include <gtest/gtest.h>

#include "api/texts.h"

namespace {

// The message comes before the code here, unlike in Refused itself, and both are strings, so the
// compiler won't notice if they are swapped. The texts under test depend on the status and the
// message, so most cases leave the code at its default.
api::ClientError refused(std::uint16_t status, std::string message, std::string code = "Code") {
  return api::ClientError(api::ErrorLayer{api::Refused{status, std::move(code), std::move(message), {}}});
}

// Has the same two layers as a dropped connection: the transport's text inside, Unreachable
// outside.
api::ClientError unreachable() {
  return api::ClientError("couldn't reach Corvane: Connection refused").wrapped(api::Unreachable{});
}

// White space goes from both ends but stays inside, so "  two lines\nkept  " keeps its line break.
// The first character is then put in upper case, which may make it longer, and a stop is added
// unless the text ends in ".", "!" or "?". Empty or blank input leaves just ".".
TEST(AsSentence, TrimsCapitalisesAndEndsWithAStop) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" slow down", "Slow down."},
      {"really?", "Really?"},
      {"stop!", "Stop!"},
      {"done.", "Done."},
      {"  two lines\nkept  ", "Two lines\nkept."},
      {"\t \n", "."},
      {"", "."},
      {"42 is the answer", "42 is the answer."},
      {"#tag", "#tag."},
      {"\xC3\x9F" "e", "SSe."},                  // ß takes its two-letter upper case
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9."},  // é
      {"\xEF\xAC\x81ne", "FIne."},                // the ﬁ ligature
      {"\xE3\x80\x80wide space\xE2\x80\xA8", "Wide space."},  // U+3000 and U+2028 are white space
      {"\xC2\xA0nbsp", "Nbsp."},
      {"\xE2\x80\x8Bzero width", "\xE2\x80\x8Bzero width."},  // U+200B is not white space
      {"\xF0\x9F\x99\x82 ok", "\xF0\x9F\x99\x82 ok."},
  };
  // Prints the input on a failure, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(api::as_sentence(c.in), c.out) << c.in;
}

// The two texts differ most for a sign-out: a failed send asks the user to sign in, while a failed
// answer shows the service's own message if it has one. Both show the message of a 4xx refusal and
// fall back to a fixed text for a 5xx, so "busy" from a 503 is not shown. A message of two spaces
// isn't empty, so it is used and trimmed down to ".".
TEST(FailureTexts, SendAndAnswer) {
  const api::ClientError signed_out = refused(401, "token expired").wrapped(api::SignedOut{});
  // An empty message takes the answer to its fixed text, while the send text stays the same.
  const api::ClientError signed_out_quiet = refused(401, "").wrapped(api::SignedOut{});
  // The shape a GET gives for a 503: Unreachable outside decides the send text, not the refusal
  // inside.
  const api::ClientError gateway = refused(503, "busy").wrapped(api::Unreachable{});
  struct Case {
    const char* what;
    api::ClientError error;
    std::string send, answer;
  } cases[] = {
      {"signed out", signed_out, "Sign in to Corvane again.", "Token expired."},
      {"signed out, no message", signed_out_quiet, "Sign in to Corvane again.",
       "Couldn\u2019t confirm your answer. Try again."},
      {"transport", unreachable(), "Couldn't reach Corvane.", "Couldn\u2019t confirm your answer. Try again."},
      {"gateway on GET", gateway, "Couldn't reach Corvane.", "Couldn\u2019t confirm your answer. Try again."},
      {"429 with message", refused(429, " slow down"), "Slow down.", "Slow down."},
      {"409 ending in ?", refused(409, "already sent?"), "Already sent?", "Already sent?"},
      {"499", refused(499, "edge"), "Edge.", "Edge."},
      {"4xx without message", refused(400, ""), "Corvane couldn't take your message.",
       "Couldn\u2019t confirm your answer. Try again."},
      {"4xx white space message", refused(400, "  "), ".", "."},
      {"503 with message", refused(503, "busy"), "Corvane couldn't take your message.",
       "Couldn\u2019t confirm your answer. Try again."},
      {"run not found", api::ClientError(api::ErrorLayer{api::RunNotFound{}}), "Corvane couldn't take your message.",
       "Couldn\u2019t confirm your answer. Try again."},
      {"plain text", api::ClientError("missing field `run`"), "Corvane couldn't take your message.",
       "Couldn\u2019t confirm your answer. Try again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::send_error_text(c.error), c.send) << c.what;
    EXPECT_EQ(api::answer_error_text(c.error), c.answer) << c.what;
  }
}

TEST(ClientError, TextsAndKindSearch) {
  const api::ClientError e = refused(503, "busy", "Busy").wrapped(api::Unreachable{});
  EXPECT_EQ(e.short_text(), "Corvane isn't reachable");
  // Layers are joined from the outside in with ": ", and the refusal itself reads as status, code
  // and message: "503 Busy: busy".
  EXPECT_EQ(e.full_text(), "Corvane isn't reachable: 503 Busy: busy");
  // The search goes through all the layers, so the refusal is found behind Unreachable.
  EXPECT_EQ(e.find<api::Refused>()->status, 503);
  EXPECT_FALSE(e.has<api::SignedOut>());
  EXPECT_FALSE(unreachable().has<api::Refused>());
  EXPECT_EQ(api::ClientError("missing field `did`").full_text(), "missing field `did`");

  // Both start zeroed and would compare equal; the first byte is what makes them two different
  // clients.
  api::ClientId mine{}, theirs{};
  mine.bytes[0] = 1;
  theirs.bytes[0] = 2;
  const api::ClientError stamped = refused(401, "").wrapped(api::SignedOut{mine});
  EXPECT_TRUE(api::is_signed_out(stamped));
  // Another client's sign-out counts too: this free function asks whether there is a sign-out at
  // all, and Client::is_own_sign_out is the one that compares ids.
  EXPECT_TRUE(api::is_signed_out(refused(401, "").wrapped(api::SignedOut{theirs})));
  EXPECT_FALSE(api::is_signed_out(unreachable()));
}

}  // namespace

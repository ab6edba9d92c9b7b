/*
 * Builds the sentences shown for failed requests. A refusal below status 500 that carries a
 * message is shown in the service's own words, tidied by as_sentence; other failures get a fixed
 * text. Trimming and case mapping are left to the UTF-8 helpers.
 */
#include "api/texts.h"

#include "api/utf8.h"

namespace api {

namespace {

// One decoded character and its length in bytes; an invalid byte decodes as itself, alone.
struct Decoded {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// Needs i below s.size(). The length is at least 1, even for an ill-formed byte.
Decoded decode(std::string_view s, std::size_t i) {
  char32_t cp;
  if (std::size_t len = decode_utf8(s, i, cp)) return {cp, len, true};
  return {static_cast<unsigned char>(s[i]), 1, false};
}

}  // namespace

std::string trim_white_space(std::string_view text) { return std::string(trim_white_space_view(text)); }

std::string as_sentence(std::string_view raw) {
  const std::string text = trim_white_space(raw);
  std::string out;
  if (!text.empty()) {
    // Measured on the source text, because the upper-case form may have another length.
    const std::size_t first = decode(text, 0).len;
    out = upper_case(std::string_view(text).substr(0, first));
    out.append(text, first, std::string::npos);
  }
  // Empty input comes out as "."; the empty test also guards back().
  if (out.empty() || (out.back() != '.' && out.back() != '!' && out.back() != '?')) out += '.';
  return out;
}

std::string send_error_text(const ClientError& error) {
  if (error.has<SignedOut>()) return "Sign in to Corvane again.";
  if (error.has<Unreachable>()) return "Couldn't reach Corvane.";
  if (const Refused* r = error.find<Refused>(); r && r->status <= 499 && !r->message.empty())
    return as_sentence(r->message);
  return "Corvane couldn't take your message.";
}

// Being signed out or offline has no wording of its own here.
std::string answer_error_text(const ClientError& error) {
  if (const Refused* r = error.find<Refused>(); r && r->status < 500 && !r->message.empty())
    return as_sentence(r->message);
  return "Couldn\u2019t confirm your answer. Try again.";
}

}  // namespace api

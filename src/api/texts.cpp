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

Decoded decode(std::string_view s, std::size_t i) {
  char32_t cp;
  if (std::size_t len = decode_utf8(s, i, cp)) return {cp, len, true};
  return {static_cast<unsigned char>(s[i]), 1, false};
}

// The character that ends at byte `end`, decoded backwards.
Decoded decode_before(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Decoded d = decode(s, start);
  if (d.valid && start + d.len == end) return d;
  return {static_cast<unsigned char>(s[end - 1]), 1, false};
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    Decoded d = decode(text, begin);
    if (!d.valid || !is_white_space(d.cp)) break;
    begin += d.len;
  }
  while (end > begin) {
    Decoded d = decode_before(text, end);
    if (!d.valid || !is_white_space(d.cp)) break;
    end -= d.len;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string as_sentence(std::string_view raw) {
  const std::string text = trim_white_space(raw);
  std::string out;
  if (!text.empty()) {
    const std::size_t first = decode(text, 0).len;
    out = upper_case(std::string_view(text).substr(0, first));
    out.append(text, first, std::string::npos);
  }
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

std::string answer_error_text(const ClientError& error) {
  if (const Refused* r = error.find<Refused>(); r && r->status < 500 && !r->message.empty())
    return as_sentence(r->message);
  return "Couldn\u2019t confirm your answer. Try again.";
}

}  // namespace api

#include "api/texts.h"

#include <algorithm>

#include "api/texts_upper.h"

namespace api {

namespace {

// One decoded character and its length in bytes; an invalid byte decodes as itself, alone.
struct Decoded {
  char32_t cp;
  std::size_t len;
  bool valid;
};

Decoded decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) return {(char32_t(b0 & 0x1F) << 6) | byte(1), 2, true};
  if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
    char32_t cp = (char32_t(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3, true};
  }
  if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = (char32_t(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4, true};
  }
  return {b0, 1, false};
}

// The character that ends at byte `end`, decoded backwards.
Decoded decode_before(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Decoded d = decode(s, start);
  if (d.valid && start + d.len == end) return d;
  return {static_cast<unsigned char>(s[end - 1]), 1, false};
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

const detail::UpperRow* upper_row(char32_t c) {
  const auto* begin = detail::kUpperRows;
  const auto* end = detail::kUpperRows + detail::kUpperRowCount;
  const auto* it = std::lower_bound(begin, end, c, [](const detail::UpperRow& r, char32_t v) { return r.from < v; });
  return (it != end && it->from == c) ? it : nullptr;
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
  out.reserve(text.size() + 4);
  if (!text.empty()) {
    const Decoded first = decode(text, 0);
    const detail::UpperRow* row = first.valid ? upper_row(first.cp) : nullptr;
    if (row) {
      for (char32_t c : row->to)
        if (c) encode(c, out);
    } else {
      out.append(text, 0, first.len);
    }
    out.append(text, first.len, std::string::npos);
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

// UTF-8 text: the strict decoding of one character, its encoding, white space and upper-casing.
// Plain functions without Qt, for every layer that reads text (records, the ui layer's text, the
// text input, the markdown model).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace api {

// The length of the well-formed sequence at s[i] with its code point in `cp`, or 0 for an
// ill-formed one: a stray or overlong byte, a surrogate, a value past U+10FFFF, or a sequence cut
// off by the end of the text.
inline std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  std::size_t len;
  char32_t min;
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  } else if ((c0 & 0xE0) == 0xC0) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without the White_Space characters at either end (trimming stops at a byte that is not
// well-formed UTF-8).
std::string_view trim_white_space_view(std::string_view s);
// Nothing but White_Space characters, or nothing at all.
inline bool is_blank(std::string_view s) { return trim_white_space_view(s).empty(); }

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// The text with each ill-formed byte replaced by U+FFFD, for messages built from outside bytes.
std::string repair_utf8(std::string_view s);

// Appends the UTF-8 form of a code point (below U+110000 and no surrogate).
void append_utf8(std::string& out, char32_t cp);

// The text with every character replaced by its full Unicode upper-case mapping, so that one
// character may become several ("ß" becomes "SS", "ﬁ" becomes "FI"). Characters without an upper
// case, and bytes that are not well-formed UTF-8, stay as they are.
std::string upper_case(std::string_view text);

// The same with the full Unicode lower-case mapping ("İ" becomes "i" and a combining dot).
std::string lower_case(std::string_view text);

}  // namespace api

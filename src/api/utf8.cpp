/*
 * Walks UTF-8 text one character at a time on top of decode_utf8, whose result 0 marks an
 * ill-formed byte. Each function settles what that means: trimming stops, validation fails, repair
 * substitutes, and case mapping copies the byte through. The functions share no mutable state.
 */
#include "api/utf8.h"

#include <algorithm>

#include "api/texts_lower.h"
#include "api/texts_upper.h"

namespace api {

// The result points into the caller's bytes, so it must not outlive them.
std::string_view trim_white_space_view(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    const std::size_t len = decode_utf8(s, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Back to the start of the last sequence (at most 3 continuation bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    const std::size_t len = decode_utf8(s, start, cp);
    // The decoded character must reach exactly to the end. In a space followed by a stray 0x80 the
    // step back lands on the space, whose length 1 falls short of 2, so nothing is cut.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Works byte by byte: a three-byte sequence cut after two bytes gives two replacement characters.
std::string repair_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
// The range is not checked here.
void append_utf8(std::string& out, char32_t cp) {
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

namespace {

// Every character replaced by its row's code points in a table sorted by code point.
template <class Row>
std::string map_case(std::string_view text, const Row* begin, const Row* end) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      out += text[i++];
      continue;
    }
    // The binary search relies on rows sorted by code point and finds the first row not below cp,
    // which may belong to another character, hence the equality test.
    const Row* row = std::lower_bound(begin, end, cp, [](const Row& r, char32_t c) { return r.from < c; });
    if (row != end && row->from == cp) {
      // Unused places are skipped, or the output would gain NUL bytes: "ß" fills two of its three.
      for (char32_t c : row->to)
        if (c) append_utf8(out, c);
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string upper_case(std::string_view text) {
  return map_case(text, detail::kUpperRows, detail::kUpperRows + detail::kUpperRowCount);
}

std::string lower_case(std::string_view text) {
  return map_case(text, detail::kLowerRows, detail::kLowerRows + detail::kLowerRowCount);
}

}  // namespace api

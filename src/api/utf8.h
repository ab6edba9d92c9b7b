// UTF-8 as the records and texts need it: the strict decoding of one character, its encoding, and
// upper-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace api {

// The length of the well-formed sequence at s[i] with its code point in `cp`, or 0 for an
// ill-formed one: a stray or overlong byte, a surrogate, a value past U+10FFFF, or a sequence cut
// off by the end of the text.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 form of a code point (below U+110000 and no surrogate).
void append_utf8(std::string& out, char32_t cp);

// The text with every character replaced by its full Unicode upper-case mapping, so that one
// character may become several ("ß" becomes "SS", "ﬁ" becomes "FI"). Characters without an upper
// case, and bytes that are not well-formed UTF-8, stay as they are.
std::string upper_case(std::string_view text);

}  // namespace api

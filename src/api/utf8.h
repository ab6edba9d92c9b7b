// UTF-8 as the records and texts need it: the strict decoding of one character, and its encoding.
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

// The text with each ill-formed byte replaced by U+FFFD, for messages built from outside bytes.
std::string repair_utf8(std::string_view s);

// Appends the UTF-8 form of a code point (below U+110000 and no surrogate).
void append_utf8(std::string& out, char32_t cp);

}  // namespace api

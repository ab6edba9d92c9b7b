// Small UTF-8 helpers shared by the markdown model and view.
#pragma once

#include <cstddef>
#include <string_view>

namespace markdown {

// `s` without Unicode white space at either end. Invalid UTF-8 is never white space.
std::string_view trim_space(std::string_view s);

// Byte length of the first word of `s`: the bytes before the first Unicode white space.
std::size_t first_word_length(std::string_view s);

// True when `offset` is 0, the end of `s`, or the first byte of a UTF-8 sequence in `s`.
bool is_char_boundary(std::string_view s, std::size_t offset);

}  // namespace markdown

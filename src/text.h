// Small text helpers of the main window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// The first line that is not blank after trimming (a carriage return before the line feed
// dropped), cut to 160 characters and "…" when longer; empty when there is none.
std::string preview_line(std::string_view text);

// The number in decimal with a comma between groups of three digits: 1234567 gives "1,234,567".
std::string group_digits(std::uint64_t n);

// The number of characters (Unicode scalar values) of a UTF-8 text; a stray byte counts as one.
std::size_t scalar_count(std::string_view text);

}  // namespace text

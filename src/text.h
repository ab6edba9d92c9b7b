// Small text helpers of the main window.
#pragma once

#include <string>
#include <string_view>

namespace text {

// least body until its own module lands
// The first line that is not blank after trimming (a carriage return before the line feed
// dropped), cut to 160 characters and "…" when longer.
std::string preview_line(std::string_view text);

}  // namespace text

// The user-facing texts of a failed send and of an approval answer that could not be confirmed.
#pragma once

#include <string>
#include <string_view>

#include "api/errors.h"

namespace api {

std::string send_error_text(const ClientError& error);
std::string answer_error_text(const ClientError& error);

// The text without Unicode white space (the White_Space property) at either end.
std::string trim_white_space(std::string_view text);

// Trims Unicode white space at both ends, upper-cases the first character (full mapping: "ß"
// becomes "SS") and ends the text with a full stop unless it ends with ".", "!" or "?".
std::string as_sentence(std::string_view text);

}  // namespace api

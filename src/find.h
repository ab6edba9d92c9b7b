// Find in the shown thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace find {

// least body until its own module lands
// The part of `query` that find in a thread matches in `text`: the whole trimmed query when the
// text holds it, else its first word that the text holds, ignoring case; none when nothing matches.
std::optional<std::string> matching_query(std::string_view query, std::string_view text);

}  // namespace find

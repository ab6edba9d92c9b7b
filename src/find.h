// Find in the shown thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane.h"
#include "theme.h"
#include "ui/element.h"

namespace find {

// least body until its own module lands
// The part of `query` that find in a thread matches in `text`: the whole trimmed query when the
// text holds it, else its first word that the text holds, ignoring case; none when nothing matches.
std::optional<std::string> matching_query(std::string_view query, std::string_view text);

// least body until its own module lands
// The find bar over the chat log, while the root's find state is present.
ui::AnyElement render_find_bar(Corvane& root, const Theme& theme, Corvane::Cx& cx);

}  // namespace find

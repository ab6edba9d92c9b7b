// The texts of the title bar, worked out from the root at each draw.
#pragma once

#include <optional>
#include <string>

#include "corvane.h"

namespace corvane_desktop::main {

// The page's title when given, else the shown thread's name: "New thread" without a thread,
// "Thread" for one missing from the list or without a name.
std::string title_text(const Corvane& root, const std::optional<std::string>& title);
// "Threads" in a split's second pane, else "Hide split" or "Split".
std::string split_text(const Corvane& root);

}  // namespace corvane_desktop::main

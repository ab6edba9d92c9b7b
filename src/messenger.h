// The agents side panel: the state object the root state holds a handle of.
#pragma once

#include <string>
#include <string_view>

namespace messenger {

class Messenger {};

// least body until its own module lands
// The text with full Unicode lower-casing (one character may become several).
std::string lower_case(std::string_view text);

}  // namespace messenger

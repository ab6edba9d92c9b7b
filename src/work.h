// The agent's work as the chat log shows it; here the two helpers that shorten step texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace work {

// The words of `text` joined by single spaces; longer than n characters, its first n − 1 and "…".
std::string squeeze_text(std::string_view text, std::size_t n);
// Longer than n characters: its first n and "…"; else the text itself.
std::string cut_text(std::string_view text, std::size_t n);

}  // namespace work

// Message text to blocks: CommonMark with tables and strikethrough, nothing else.
#pragma once

#include <cstddef>
#include <string_view>

#include "markdown/blocks.h"

namespace markdown {

// Quotes and lists nest at most this deep; anything deeper joins the deepest block allowed, so
// a hostile message cannot make the block tree (or the renderer that walks it) arbitrarily deep.
inline constexpr std::size_t kMaxNesting = 32;

// Never fails; an empty or blank text gives no blocks.
Blocks parse(std::string_view text);

// The code-block language for an info string: its first word when that is 1 to 24 bytes of
// ASCII letters, digits and "#+-._", starting with a letter or digit; otherwise none.
std::optional<std::string> code_language(std::string_view info);

}  // namespace markdown

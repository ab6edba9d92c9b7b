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

// Where a longer text that starts with a parsed text can take up the parse: its top-level blocks
// before `offset` (a line start) are final however the text goes on, so only the rest needs
// parsing again. `offset` 0 keeps nothing.
struct Resume {
  std::size_t offset = 0;
  std::size_t blocks = 0;  // top-level blocks before `offset`
  // A link reference definition may change any block before or after it, so a text that might
  // hold one is always parsed whole. The scan for them takes up at `scanned`, a line start.
  bool may_define_links = false;
  bool bracket_before = false;  // a line before `scanned` opens with "["
  std::size_t scanned = 0;

  bool operator==(const Resume&) const = default;
};

struct Parsed {
  Blocks blocks;
  Resume resume;
};

// `parse(text)` and where a text that extends `text` can take it up.
Parsed parse_resumable(std::string_view text);

// The blocks of `text`, which starts with the text that `previous` (with `resume`) was parsed
// from: the blocks before the resume point are kept and the rest parsed again. The blocks always
// equal `parse(text)`.
Parsed parse_resumed(const Blocks& previous, const Resume& resume, std::string_view text);

// The code-block language for an info string: its first word when that is 1 to 24 bytes of
// ASCII letters, digits and "#+-._", starting with a letter or digit; otherwise none.
std::optional<std::string> code_language(std::string_view info);

}  // namespace markdown

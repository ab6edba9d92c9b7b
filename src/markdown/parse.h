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

// A table's rows are parsed this many bytes of them at a time (each piece under the table's header
// and delimiter rows), and so are the one-line items of a list and paragraphs of a quote, so the
// library never holds the tree of a huge table, list or quote at once; where that could read
// differently from one parse of the whole text, the text is parsed whole.
inline constexpr std::size_t kTableChunkBytes = 64 * 1024;

// `parse(text)` with tables, lists and quotes parsed `chunk_bytes` at a time (0: never in pieces). The
// blocks are the same whatever `chunk_bytes` is.
Blocks parse_in_chunks(std::string_view text, std::size_t chunk_bytes);

// The bytes the markdown library held, counted over the parses run on this thread.
struct LibraryMemory {
  std::size_t live = 0;
  std::size_t peak = 0;
};
LibraryMemory& library_memory();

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

// `parse(text)` and where a text that extends `text` can take it up; tables in pieces as for
// `parse_in_chunks`.
Parsed parse_resumable(std::string_view text, std::size_t chunk_bytes = kTableChunkBytes);

// The blocks of `text`, which starts with the text that `previous` (with `resume`) was parsed
// from: the blocks before the resume point are kept and the rest parsed again. The blocks always
// equal `parse(text)`.
Parsed parse_resumed(const Blocks& previous, const Resume& resume, std::string_view text);

// The code-block language for an info string: its first word when that is 1 to 24 bytes of
// ASCII letters, digits and "#+-._", starting with a letter or digit; otherwise none.
std::optional<std::string> code_language(std::string_view info);

}  // namespace markdown

// Parser and block builder over arbitrary bytes: no crash, bounded nesting, blocks whose spans
// and links stay inside their text on character boundaries, and a text streamed in steps (cut at
// split points drawn from its own bytes) parsed to the same blocks as the whole text, and tables
// parsed in pieces of a few rows to the same blocks as in one parse.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "markdown/cache.h"
#include "markdown/parse.h"
#include "markdown/runs.h"
#include "markdown/text.h"

namespace {

using namespace markdown;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_text(const InlineText& t) {
  std::size_t at = 0;
  for (const auto& s : t.spans) {
    check(s.start == at && s.start <= s.end && is_char_boundary(t.text, s.end));
    at = s.end;
  }
  check(at == t.text.size());
  for (const auto& l : t.links) {
    check(l.start < l.end && l.end <= t.text.size());
    check(is_char_boundary(t.text, l.start) && is_char_boundary(t.text, l.end));
  }
  // The run computation and highlighting must cope with any range.
  const StyledRuns runs = styled_runs(t, TextMode::TableHeader);
  check(runs.text.size() == t.text.size());
  const auto lit = apply_highlights(runs.runs, t.text.size() / 3, t.text.size() / 2 + 1, Fill::Highlight);
  std::size_t total = 0;
  for (const auto& r : lit) total += r.length;
  check(total == t.text.size());
}

void check_blocks(const Blocks& blocks, std::size_t depth) {
  check(depth <= kMaxNesting);
  for (const auto& b : blocks) {
    if (auto* p = b.as<Paragraph>()) check_text(p->text);
    if (auto* h = b.as<Heading>()) {
      check(h->level >= 1 && h->level <= 3);
      check_text(h->text);
    }
    if (auto* q = b.as<BlockQuote>()) check_blocks(q->blocks, depth + 1);
    if (auto* l = b.as<List>()) {
      for (const auto& item : l->items) check_blocks(item, depth + 1);
    }
    if (auto* t = b.as<Table>()) {
      for (std::size_t r = 0; r < t->row_count(); ++r) {
        for (std::size_t c = 0; c < t->cells_in(r); ++c) check_text(t->cell(r, c));
      }
    }
  }
}

// Streams `text` through a fresh cache in steps ending at split points picked by a hash of the
// text (so that a crash reproduces), each step's blocks checked against its own whole parse.
void check_streamed(std::string_view text, const Blocks& whole) {
  ParseCache cache;
  std::uint64_t pick = text_hash(text) | 1;
  std::size_t at = 0;
  // Short steps as a reply streams in, and long jumps; fewer steps for long inputs.
  const int steps = text.size() < 4096 ? 8 : 3;
  for (int step = 0; step < steps && at < text.size(); ++step) {
    pick ^= pick << 13;
    pick ^= pick >> 7;
    pick ^= pick << 17;
    const std::size_t room = text.size() - at;
    at += 1 + static_cast<std::size_t>(pick % (pick & 0x100 ? std::min<std::size_t>(room, 48) : room));
    const std::string_view prefix = text.substr(0, at);
    const SharedBlocks streamed = parse_cached(cache, prefix);
    check(at == text.size() ? *streamed == whole : *streamed == parse(prefix));
  }
  if (at < text.size()) check(*parse_cached(cache, text) == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static ParseCache cache;
  const SharedBlocks blocks = parse_cached(cache, text);
  check_blocks(*blocks, 0);
  // A hit returns the same list, unless the lookup first emptied a full cache.
  if (cache.size() <= ParseCache::kMaxEntries) check(parse_cached(cache, text) == blocks);
  check_streamed(text, parse(text));
  const Parsed pieces = parse_resumable(text, 8);
  const Parsed whole = parse_resumable(text, 0);
  check(pieces.blocks == whole.blocks && pieces.resume == whole.resume);
  return 0;
}

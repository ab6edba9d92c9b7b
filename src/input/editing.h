// Text segmentation for the text field: grapheme clusters, word boundaries, white space.
//
// Offsets are UTF-8 byte offsets on character boundaries. Clusters and word segments are those of
// ui/segments.h; this file adds what the field makes of them (word motion, the double-click range).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "api/utf8.h"

namespace editing {

enum class Direction { Left, Right };

struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start == end; }
  friend bool operator==(const Range&, const Range&) = default;
};

// `text` as valid UTF-8: every byte that does not belong to a well-formed sequence becomes U+FFFD.
// The field keeps its text valid so that its byte and UTF-16 offsets always correspond.
std::string valid_utf8(std::string_view text);

// The first grapheme-cluster boundary after `offset` (the text length when there is none), and the
// last one before it (0 when there is none).
std::size_t next_boundary(std::string_view text, std::size_t offset);
std::size_t previous_boundary(std::string_view text, std::size_t offset);
// The number of grapheme clusters: as many as next_boundary steps from 0 to the end.
std::size_t grapheme_count(std::string_view text);

// The end of the first word right of `offset`, or the start of the last word left of it. A word is a
// word-boundary segment holding a letter or a digit; the part of the text on the chosen side is
// segmented on its own, so from inside a word Right goes to its end and Left to its start. Without a
// word on that side: the text's end (Right) or 0 (Left).
std::size_t word_boundary(std::string_view text, std::size_t offset, Direction direction);

// The word-boundary segment of the whole text (spaces and punctuation count) that first ends after
// `offset`; an empty range at `offset` when none does.
Range word_range_at(std::string_view text, std::size_t offset);

using api::is_white_space;  // the Unicode White_Space property
// True when `text` holds a character that is not white space.
bool has_non_white_space(std::string_view text);

// The character starting at byte `offset` (valid UTF-8 assumed), and its length in bytes. At the end
// of the text: U+0000 with length 0.
char32_t char_at(std::string_view text, std::size_t offset, std::size_t* len = nullptr);
// The character ending at byte `offset`; U+0000 at the start of the text.
char32_t char_before(std::string_view text, std::size_t offset);
// The number of characters (scalar values) of `text`.
std::size_t char_count(std::string_view text);

}  // namespace editing

// Grapheme clusters and words of UTF-8 text, by Unicode text segmentation (UAX #29).
//
// Offsets are UTF-8 byte offsets; each byte of an ill-formed sequence counts as one character
// (U+FFFD). Segmentation runs through Qt on a UTF-16 copy of the part of the text it needs, and the
// offsets it finds are mapped back to bytes before they leave this file. No state: any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace ui {

// The first grapheme-cluster boundary after `offset` (the text length when there is none), and the
// last one before it (0 when there is none). Only the line holding the offset is segmented: a line
// feed always ends a cluster.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);
std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset);
// The number of grapheme clusters of `text`: the steps of next_grapheme_boundary from 0 to the end,
// found in one pass a line.
std::size_t grapheme_count(std::string_view text);

// A segment between two word boundaries. `word` when it holds a letter or a digit; runs of white
// space and punctuation are segments too.
struct WordSegment {
  std::size_t start = 0;
  std::size_t end = 0;
  bool word = false;
  friend bool operator==(const WordSegment&, const WordSegment&) = default;
};

enum class Order { Forward, Backward };

// Hands `visit` the word segments of `text` one by one, from its start or from its end, until it
// returns false; together they cover the text (none for empty text). Letters joined by "." ":" "’"
// "'" and digits joined by "." "," stay one segment ("example.com", "a:b", "3.14"); a "." that
// joins nothing is a segment of its own ("e.g" then ".").
void visit_word_segments(std::string_view text, Order order,
                         const std::function<bool(const WordSegment&)>& visit);
// All of them, in order.
std::vector<WordSegment> word_segments(std::string_view text);

// The word segment of `text` holding `offset`; an empty one at the end of the text when the offset
// is at or past it.
WordSegment word_segment_at(std::string_view text, std::size_t offset);

}  // namespace ui

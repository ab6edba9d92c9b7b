/*
 * Steps through UTF-8 text for the text field by character, grapheme cluster and word. Clusters
 * and word segments come from the ui functions and decoding from api; the code here adds clamping,
 * offset translation and a fallback for malformed bytes. The forward scans go through char_at,
 * which reads such a byte as U+FFFD of length 1, so they advance on every pass and end.
 */
#include "input/editing.h"

#include "api/utf8.h"
#include "ui/segments.h"

namespace editing {

namespace {

// One well-formed UTF-8 sequence at `i`: its scalar value and length, or none (length 0).
char32_t decode(std::string_view s, std::size_t i, std::size_t* len) {
  char32_t cp = 0;
  *len = api::decode_utf8(s, i, cp);
  return *len ? cp : 0;
}

}  // namespace

std::string valid_utf8(std::string_view text) { return api::repair_utf8(text); }

std::size_t next_boundary(std::string_view text, std::size_t offset) {
  return ui::next_grapheme_boundary(text, offset);
}

std::size_t previous_boundary(std::string_view text, std::size_t offset) {
  return ui::previous_grapheme_boundary(text, offset);
}

std::size_t grapheme_count(std::string_view text) { return ui::grapheme_count(text); }

std::size_t word_boundary(std::string_view text, std::size_t offset, Direction direction) {
  if (offset > text.size()) offset = text.size();
  const bool right = direction == Direction::Right;
  std::size_t found = right ? text.size() : 0;
  const auto first_word = [&](const ui::WordSegment& s) {
    if (!s.word) return true;
    // Right segments a substring that begins at `offset`, so its positions are shifted back: in
    // "foo bar" from 3, the word ends at 4 within " bar", which gives 7. Left's substring begins
    // at 0 and needs no shift.
    found = right ? offset + s.end : s.start;
    return false;
  };
  if (right) ui::visit_word_segments(text.substr(offset), ui::Order::Forward, first_word);
  else ui::visit_word_segments(text.substr(0, offset), ui::Order::Backward, first_word);
  return found;
}

Range word_range_at(std::string_view text, std::size_t offset) {
  const ui::WordSegment s = ui::word_segment_at(text, offset);
  return {s.start, s.end};
}

bool has_non_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    char32_t c = char_at(text, i, &len);
    if (!is_white_space(c)) return true;
    i += len;
  }
  return false;
}

char32_t char_at(std::string_view text, std::size_t offset, std::size_t* len) {
  std::size_t n = 0;
  char32_t c = 0;
  if (offset < text.size()) {
    c = decode(text, offset, &n);
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
  }
  if (len) *len = n;
  return c;
}

char32_t char_before(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset > text.size()) return 0;
  // Backs up over continuation bytes, but no further than four bytes before `offset`, the longest
  // UTF-8 sequence.
  std::size_t start = offset - 1;
  while (start > 0 && offset - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t len = 0;
  char32_t c = decode(text, start, &len);
  // The sequence must end exactly at `offset`. With a stray continuation byte after "a", decoding
  // finds "a" ending one byte short, and the result is U+FFFD.
  return start + len == offset ? c : 0xFFFD;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    std::size_t len = 0;
    char_at(text, i, &len);
    i += len;
  }
  return n;
}

}  // namespace editing

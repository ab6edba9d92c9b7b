/*
 * Converts ranges between UTF-16 and UTF-8 offsets bound by bound, ordering them on the UTF-16
 * side.
 */
#include "ui/input.h"

#include "ui/text.h"

namespace ui {

ByteRange range_from_utf16(std::string_view text, Utf16Range range) {
  Utf16Range r = range.ordered();
  return {utf16_to_utf8_offset(text, r.start), utf16_to_utf8_offset(text, r.end)};
}

Utf16Range range_to_utf16(std::string_view text, ByteRange range) {
  std::size_t a = utf8_to_utf16_offset(text, range.start), b = utf8_to_utf16_offset(text, range.end);
  // A reversed byte range is put right too: {5, 2} in ASCII text gives {2, 5}.
  return Utf16Range{a, b}.ordered();
}

}  // namespace ui

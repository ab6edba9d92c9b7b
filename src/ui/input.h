// The input-method interface of a text field.
//
// The platform's text input (typed characters and compositions of an input method) reaches the
// focused field through these operations. Offsets crossing this interface count UTF-16 code units,
// as Qt does; the field converts them to the UTF-8 byte offsets of its model with the helpers
// below, which also put a reversed range (start after end) the right way round.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class Window;
class App;

// A range of UTF-16 code units. The platform may hand one whose start lies after its end.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  Utf16Range ordered() const { return start <= end ? *this : Utf16Range{end, start}; }
  bool empty() const { return start == end; }
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct SelectedRange {
  Utf16Range range;
  bool reversed = false;  // the cursor stands at the start
  friend bool operator==(const SelectedRange&, const SelectedRange&) = default;
};

// The byte range of `range` in `text`: swapped first when reversed, so that start <= end always
// holds; each bound converted alone (one between the two units of a surrogate pair lands after
// that character, one beyond the text at its end).
ByteRange range_from_utf16(std::string_view text, Utf16Range range);
// The UTF-16 range of a byte range (bounds floored to character boundaries, clamped to the text).
Utf16Range range_to_utf16(std::string_view text, ByteRange range);

// Implemented by a text field and registered with its window at paint, for its focus handle.
// Every call comes on the UI thread.
class InputHandler {
 public:
  virtual ~InputHandler() = default;

  // The selection, or none when the field has no text to offer.
  virtual std::optional<SelectedRange> selected_text_range(Window& window, App& app) = 0;
  // The composition (marked text) while one is under way.
  virtual std::optional<Utf16Range> marked_text_range(Window& window, App& app) = 0;
  // The text of `range` and the range it really covered (corrected to character boundaries).
  virtual std::optional<std::pair<std::string, Utf16Range>> text_for_range(Utf16Range range, Window& window,
                                                                           App& app) = 0;
  virtual std::size_t text_length_utf16(Window& window, App& app) = 0;

  // Replaces `range` (none: the composition, else the selection) with committed text.
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window& window,
                                     App& app) = 0;
  // Replaces `range` (none as above) with marked text; `selected` counts within the new text.
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                              std::optional<Utf16Range> selected, Window& window, App& app) = 0;
  // Ends the composition, keeping its text as ordinary text.
  virtual void unmark_text(Window& window, App& app) = 0;
  virtual void select_text_in_range(Utf16Range range, Window& window, App& app) = 0;

  // Window coordinates of `range`, for placing the input method's candidate window.
  virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Window& window, App& app) = 0;
  virtual std::vector<Bounds> rects_for_range(Utf16Range range, Window& window, App& app) {
    auto b = bounds_for_range(range, window, app);
    return b ? std::vector<Bounds>{*b} : std::vector<Bounds>{};
  }
  // The UTF-16 offset under a window point, or none outside the field.
  virtual std::optional<std::size_t> character_index_for_point(Point point, Window& window, App& app) = 0;
  virtual bool accepts_text_input(Window&, App&) { return true; }
};

}  // namespace ui

// The undo and redo history of a text field.
//
// A snapshot shares the field's text buffer, so recording one costs a reference count, not a copy.
// Quick typing at the cursor is one step: a typed character joins the run when it follows the
// previous one within 750 ms, right where that one ended. Each side is bounded in entries and in the
// bytes of the texts it keeps alive.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "ui/clock.h"
#include "ui/text.h"

struct EditSnapshot {
  ui::SharedString text;
  std::size_t selection_start = 0;
  std::size_t selection_end = 0;
  bool selection_reversed = false;
};

class EditHistory {
 public:
  enum class Side { Undo, Redo };
  enum class Direction { Undo, Redo };

  static constexpr std::size_t kMaxEntries = 100;
  static constexpr std::size_t kMaxBytes = 2'097'152;
  static constexpr ui::Duration kTypingWindow = std::chrono::milliseconds(750);

  struct TypingMarker {
    std::size_t offset = 0;  // just after the last typed character
    ui::Instant at;
  };

  // Records the state before an edit; `typing_end` counts only for typing.
  void push(EditSnapshot snapshot, bool typing, std::size_t typing_end, ui::Instant now);
  // Appends to one side, dropping its oldest entries to stay within the bounds.
  void push_bounded(Side side, EditSnapshot snapshot);
  // Exchanges `current` with the newest entry of the source side; none when that side is empty.
  std::optional<EditSnapshot> step(Direction direction, EditSnapshot current);

  void clear_typing() { typing_.reset(); }
  void clear() {
    undo_.clear();
    redo_.clear();
    typing_.reset();
  }

  const std::deque<EditSnapshot>& undo() const { return undo_; }
  const std::deque<EditSnapshot>& redo() const { return redo_; }
  const std::optional<TypingMarker>& typing_marker() const { return typing_; }

 private:
  std::deque<EditSnapshot>& side(Side s) { return s == Side::Undo ? undo_ : redo_; }

  std::deque<EditSnapshot> undo_;
  std::deque<EditSnapshot> redo_;
  std::optional<TypingMarker> typing_;
};

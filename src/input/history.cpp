/*
 * Keeps two bounded stacks of snapshots, newest at the back. An edit pushes the state before it
 * and empties the redo side, and a step moves one entry across. A marker tells whether the next
 * typed character joins the current run.
 */
#include "input/history.h"

#include <utility>

void EditHistory::push(EditSnapshot snapshot, bool typing, std::size_t typing_end, ui::Instant now) {
  redo_.clear();
  if (!typing) {
    typing_.reset();
    push_bounded(Side::Undo, std::move(snapshot));
    return;
  }
  // A saturating difference: a reading before the marker's counts as no time at all.
  bool continues = typing_ && typing_->offset == snapshot.selection_start &&
                   typing_->offset == snapshot.selection_end &&
                   (now > typing_->at ? now - typing_->at : ui::Duration::zero()) < kTypingWindow;
  // Renewed even when the character joins, so the time limit runs from the last keystroke and not
  // from the start of the run.
  typing_ = TypingMarker{typing_end, now};
  if (!continues) push_bounded(Side::Undo, std::move(snapshot));
}

void EditHistory::push_bounded(Side which, EditSnapshot snapshot) {
  auto& s = side(which);
  std::size_t total = snapshot.text.size();
  for (const auto& e : s) total += e.text.size();
  while (s.size() >= kMaxEntries || total > kMaxBytes) {
    if (s.empty()) return;  // the snapshot alone is over the bound: keep nothing
    total -= s.front().text.size();
    s.pop_front();
  }
  s.push_back(std::move(snapshot));
}

std::optional<EditSnapshot> EditHistory::step(Direction direction, EditSnapshot current) {
  typing_.reset();
  auto& source = direction == Direction::Undo ? undo_ : redo_;
  if (source.empty()) return std::nullopt;
  EditSnapshot restored = std::move(source.back());
  source.pop_back();
  // Goes through push_bounded because push would clear the redo side.
  push_bounded(direction == Direction::Undo ? Side::Redo : Side::Undo, std::move(current));
  return restored;
}

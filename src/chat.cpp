#include "chat.h"

#include <algorithm>

namespace {

// Rows near the viewport are built this far beyond it, at any zoom.
constexpr ui::Pixels kOverdraw = 800;

}  // namespace

ChatLogState::ChatLogState() : list(0, ui::ListAlignment::Top, kOverdraw) { list.set_follow_end(true); }

std::optional<ScrollPosition> ChatLogState::scroll_position() const {
  if (pending_scroll) return pending_scroll;
  if (list.is_following_end()) return std::nullopt;
  const auto top = list.logical_scroll_top();
  return ScrollPosition{top.item, static_cast<float>(top.offset)};
}

void ChatLogState::scroll_to_row(ScrollPosition position) {
  list.set_follow_end(false);
  pending_scroll = position;
}

void ChatLogState::follow_end() {
  pending_scroll.reset();
  list.scroll_to_end();
}

void ChatLogState::widen_changed(std::size_t start, std::size_t end) {
  if (changed_start >= changed_end) {
    changed_start = start;
    changed_end = end;
    return;
  }
  changed_start = std::min(changed_start, start);
  changed_end = std::max(changed_end, end);
}

void ChatLogState::mark_row_changed(std::size_t row) { widen_changed(row, row + 1); }

void ChatLogState::mark_items_changed(const std::vector<api::Turn>& before, const std::vector<api::Turn>& after) {
  const std::size_t m = std::min(before.size(), after.size());
  std::size_t b = 0;
  while (b < m && before[b] == after[b]) ++b;
  if (b == m) return;
  std::size_t e = m - 1;
  while (e > b && before[e] == after[e]) --e;
  widen_changed(b, e + 1);
}

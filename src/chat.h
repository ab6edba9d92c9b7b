// The chat log: the list view state of the shown conversation.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "api/records_thread.h"
#include "markdown.h"
#include "outgoing.h"
#include "ui/list.h"

class ChatLogState {
 public:
  // An empty log that follows its end.
  ChatLogState();

  // The position to remember when the conversation is left: a scroll not made yet, else none
  // while the log follows its end, else its top row and offset.
  std::optional<ScrollPosition> scroll_position() const;
  // Stops following the end; the log scrolls to `position` at the next splice that has items.
  void scroll_to_row(ScrollPosition position);
  // Drops a pending scroll and follows the end.
  void follow_end();
  // Rows of the items that differ between the two lists are measured again at the next splice.
  void mark_items_changed(const std::vector<api::Turn>& before, const std::vector<api::Turn>& after);
  void mark_row_changed(std::size_t row);

  ui::ListState list;
  std::optional<ScrollPosition> pending_scroll;
  // Rows to measure again at the next splice; empty when start >= end.
  std::size_t changed_start = 0;
  std::size_t changed_end = 0;
  // The code-block and table states of the shown messages, shared with every markdown render of
  // this log for as long as the log lives.
  std::shared_ptr<markdown::BlockStates> block_states = std::make_shared<markdown::BlockStates>();

 private:
  void widen_changed(std::size_t start, std::size_t end);
};

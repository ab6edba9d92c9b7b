// The app-wide text selection of rendered messages: at most one block (a paragraph, heading,
// code text or table cell) holds a selection at a time, across all messages and panes.
//
// This is the state and its rules; the view's mouse listeners feed it offsets from the block's
// text layout. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/blocks.h"

namespace markdown {

// What a render needs of the selection: the block and the ordered range.
struct SelectedRange {
  std::string block_id;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const SelectedRange&) const = default;
};

struct Selection {
  std::string text;                     // the selected block's text, as laid out
  std::optional<std::string> block_id;  // none: nothing selected
  std::size_t anchor = 0;
  std::size_t head = 0;
  bool dragging = false;

  std::optional<SelectedRange> current() const;

  // A press at `offset` of the block with `click_count` clicks: a caret that starts a drag (1),
  // the word segment under it (2, see ui::word_segment_at), or the whole block (3 or more).
  void press(std::string_view block_text, std::string_view id, std::size_t offset, int click_count);
  // Extends a single-click drag, only within the block it started in. True when it moved.
  bool drag(std::string_view id, std::size_t offset, bool left_button_held);
  // Ends a drag. When nothing is selected, the link at `offset` is the one a click opens: its URL
  // if it is a web address, else none.
  std::optional<std::string> release(const std::vector<LinkSpan>& links, std::size_t offset);
  // Any press in the window: no block afterwards. True when something was selected.
  bool clear();
  // The selected text for the clipboard; none without a block or with an empty range.
  std::optional<std::string> copied_text() const;
};

// Links open only with these exact schemes; anything else (paths, mail addresses, other
// schemes, capitals) is left alone.
bool is_web_url(std::string_view url);

}  // namespace markdown

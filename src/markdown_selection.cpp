/*
 * Holds one selection as a copy of the block's text, the block's id and two byte offsets, anchor
 * and head, in either order. press() sets them all, drag() moves only the head, and release()
 * either keeps the range or resolves a plain click to a link. Readers go through current(), which
 * sorts the offsets, so a backward drag gives the same range as a forward one.
 */
#include "markdown_selection.h"

#include <algorithm>

#include "markdown/runs.h"
#include "ui/qstring.h"
#include "ui/segments.h"

namespace markdown {

std::optional<SelectedRange> Selection::current() const {
  if (!block_id) return std::nullopt;
  return SelectedRange{*block_id, std::min(anchor, head), std::max(anchor, head)};
}

void Selection::press(std::string_view block_text, std::string_view id, std::size_t offset,
                      int click_count) {
  offset = std::min(offset, block_text.size());
  text = std::string(block_text);
  block_id = std::string(id);
  if (click_count <= 1) {
    anchor = head = offset;
  } else if (click_count == 2) {
    const ui::WordSegment word = ui::word_segment_at(block_text, offset);
    anchor = word.start;
    head = word.end;
  } else {
    anchor = 0;
    head = block_text.size();
  }
  // Only a single click can be extended; after more clicks drag() returns false and the word or
  // block stays selected.
  dragging = click_count <= 1;
}

bool Selection::drag(std::string_view id, std::size_t offset, bool left_button_held) {
  if (!dragging || !block_id || *block_id != id || !left_button_held) return false;
  offset = std::min(offset, text.size());
  if (offset == head) return false;
  head = offset;
  return true;
}

std::optional<std::string> Selection::release(const std::vector<LinkSpan>& links,
                                              std::size_t offset) {
  dragging = false;
  if (anchor != head) return std::nullopt;
  for (const LinkSpan& link : links) {
    if (link.start <= offset && offset < link.end) {
      if (is_web_url(link.url)) return link.url;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool Selection::clear() {
  if (!block_id) return false;
  // The text and offsets stay behind; current() tests the id first, so they no longer count.
  block_id.reset();
  dragging = false;
  return true;
}

std::optional<std::string> Selection::copied_text() const {
  const auto range = current();
  if (!range || range->start == range->end || !range_fits(text, range->start, range->end)) {
    return std::nullopt;
  }
  return text.substr(range->start, range->end - range->start);
}

bool is_web_url(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

}  // namespace markdown

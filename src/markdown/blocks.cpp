/*
 * Packs a table's cells into one string with running end offsets and rebuilds a cell on request;
 * plain() decides on adding which cells need no stored spans, and cell() makes up that same single
 * span, so the two must agree.
 */
#include "markdown/blocks.h"

#include <algorithm>

#include "result.h"

namespace markdown {

namespace {

// One plain span over the whole text, or no span over none: what the parser gives a cell
// without formatting.
bool plain(const InlineText& t) {
  if (!t.links.empty()) return false;
  if (t.text.empty()) return t.spans.empty();
  return t.spans.size() == 1 && t.spans[0] == StyledSpan{0, t.text.size()};
}

}  // namespace

InlineText Table::cell(std::size_t row, std::size_t column) const {
  // The caller keeps `row` and `column` in range. With two cells in each row, row 1, column 1 is
  // index 2 + 1 = 3.
  const std::size_t index = (row == 0 ? 0 : row_ends_[row - 1]) + column;
  const std::size_t start = index == 0 ? 0 : cell_ends_[index - 1];
  InlineText out;
  out.text = text_.substr(start, cell_ends_[index] - start);
  auto it = std::lower_bound(formatted_.begin(), formatted_.end(), index,
                             [](const Formatted& f, std::size_t i) { return f.cell < i; });
  if (it != formatted_.end() && it->cell == index) {
    out.spans = it->spans;
    out.links = it->links;
  } else if (!out.text.empty()) {
    out.spans.push_back(StyledSpan{0, out.text.size()});
  }
  return out;
}

void Table::add_cell(InlineText cell) {
  if (row_ends_.empty()) add_row();
  if (text_.size() + cell.text.size() > UINT32_MAX) corvane::fatal("markdown table over 4 GiB");
  const auto index = static_cast<std::uint32_t>(cell_ends_.size());
  // Indexes only grow from call to call, which keeps formatted_ sorted for the binary search in
  // cell().
  if (!plain(cell)) formatted_.push_back(Formatted{index, std::move(cell.spans), std::move(cell.links)});
  text_.append(cell.text);
  cell_ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  ++row_ends_.back();
}

}  // namespace markdown

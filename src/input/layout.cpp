/*
 * Shapes the field's text into wrapped lines and converts between byte offsets and points. A
 * logical line may wrap into several visual lines, so the methods walk the logical ones and add up
 * their heights to find each top. Points are relative to the top left of the unscrolled content.
 */
#include "input/layout.h"

#include <algorithm>

InputLayout InputLayout::shape(const ui::SharedString& text, std::span<const ui::TextRun> runs, ui::Pixels font_size,
                               ui::Pixels line_height, ui::Pixels wrap_width) {
  InputLayout out;
  out.line_height_ = line_height;
  // A width of at least 1 leaves room to wrap even when the field has been given none.
  ui::ShapeOptions options{font_size, line_height, std::max<ui::Pixels>(wrap_width, 1)};
  auto shaped = ui::text_system().shape_text(text, runs, options);
  if (shaped) {
    out.layout_ = std::move(*shaped);
  } else {
    // Without shaped lines the other methods still answer: one line of height, offset 0, the
    // origin as position.
    out.layout_ = ui::TextLayout(text, {}, line_height);
  }
  return out;
}

std::size_t InputLayout::visual_lines() const {
  std::size_t n = 0;
  for (const auto& line : lines()) n += line.shaped->visual_lines();
  // Empty text still takes up one line, so the field does not collapse.
  return std::max<std::size_t>(n, 1);
}

ui::Pixels InputLayout::content_height() const { return line_height_ * static_cast<ui::Pixels>(visual_lines()); }

ui::Point InputLayout::position_for_offset(std::size_t offset) const {
  const auto& ls = lines();
  if (ls.empty()) return {};
  ui::Pixels top = 0;
  std::size_t i = 0;
  for (; i + 1 < ls.size(); ++i) {
    // An offset at the end of a line stays on that line. With a line of length 2 at 0 and the next
    // starting at 3, offset 2 belongs to the first and 3 to the second.
    if (ls[i].start + ls[i].shaped->len() >= offset) break;
    top += line_height_ * static_cast<ui::Pixels>(ls[i].shaped->visual_lines());
  }
  const auto& line = ls[i];
  std::size_t local = offset > line.start ? std::min(offset - line.start, line.shaped->len()) : 0;
  auto p = line.shaped->position_for_index(local);
  if (!p) return {};
  return {p->x, p->y + top};
}

std::size_t InputLayout::index_for_point(ui::Point p, ui::Pixels inset) const {
  const auto& ls = lines();
  if (ls.empty()) return 0;
  ui::Pixels top = 0;
  std::size_t i = 0;
  for (; i + 1 < ls.size(); ++i) {
    ui::Pixels h = line_height_ * static_cast<ui::Pixels>(ls[i].shaped->visual_lines());
    if (p.y < top + h) break;
    top += h;
  }
  const auto& line = ls[i];
  ui::Pixels h = line_height_ * static_cast<ui::Pixels>(line.shaped->visual_lines());
  // `inset` keeps the point off the line's lower edge. Points above or below the text land on the
  // first or last line.
  ui::Pixels y = std::clamp(p.y - top, ui::Pixels(0), std::max(ui::Pixels(0), h - inset));
  std::size_t index = std::min(line.shaped->closest_index_for_position({p.x, y}), line.shaped->len());
  return line.start + index;
}

void InputLayout::paint(ui::Painter& painter, ui::Point origin, ui::Bounds clip) const {
  ui::Pixels y = origin.y;
  for (const auto& line : lines()) {
    ui::Pixels h = line_height_ * static_cast<ui::Pixels>(line.shaped->visual_lines());
    // Lines wholly outside the clip are skipped, but their height still counts.
    if (y + h > clip.top() && y < clip.bottom()) painter.text(*line.shaped, {origin.x, y}, clip);
    y += h;
  }
}

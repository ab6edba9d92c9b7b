// The shaped lines of a text field: its displayed text split at line feeds, each logical line
// wrapped at the field's width into visual lines of one line height.
#pragma once

#include <cstddef>
#include <span>

#include "ui/geometry.h"
#include "ui/paint.h"
#include "ui/text.h"

class InputLayout {
 public:
  InputLayout() = default;
  // A failed shaping gives a layout without lines.
  static InputLayout shape(const ui::SharedString& text, std::span<const ui::TextRun> runs, ui::Pixels font_size,
                           ui::Pixels line_height, ui::Pixels wrap_width);

  const std::vector<ui::TextLayout::Line>& lines() const { return layout_.lines(); }
  // The displayed text it was shaped from.
  const ui::SharedString& text() const { return layout_.text(); }
  ui::Pixels line_height() const { return line_height_; }
  std::size_t visual_lines() const;
  // line height × visual lines, at least one line.
  ui::Pixels content_height() const;

  // Relative to the layout's top left; (0, 0) without lines.
  ui::Point position_for_offset(std::size_t offset) const;
  // The nearest offset to a point relative to the layout's top left; `inset` keeps a point on a
  // line's bottom edge on that line.
  std::size_t index_for_point(ui::Point p, ui::Pixels inset) const;

  // The lines that meet `clip`, with the layout's top left at `origin`.
  void paint(ui::Painter& painter, ui::Point origin, ui::Bounds clip) const;

 private:
  ui::TextLayout layout_;
  ui::Pixels line_height_ = 0;
};

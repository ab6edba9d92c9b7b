// Box arithmetic shared by the layout engine's leaf sizing (layout.cpp) and its flex algorithm
// (layout_flex.cpp); nothing outside the engine includes it.
#pragma once

#include <algorithm>
#include <optional>

#include "ui/geometry.h"
#include "ui/layout.h"
#include "ui/style.h"

namespace ui::layout_box {

inline Pixels clamp_size(Pixels v, std::optional<Pixels> min, std::optional<Pixels> max, Pixels floor) {
  if (max) v = std::min(v, *max);
  if (min) v = std::max(v, *min);
  return std::max(v, floor);
}

inline AvailableSpace shrink_by(AvailableSpace a, Pixels amount) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.0f, a.value - amount));
  return a;
}

inline Edges padding_border(const Style& s) {
  return {s.padding.top + s.border_widths.top, s.padding.right + s.border_widths.right,
          s.padding.bottom + s.border_widths.bottom, s.padding.left + s.border_widths.left};
}

// A box's own size where it is fixed (known from outside, or by its style clamped to its limits),
// with those limits and its padding plus border.
struct OwnBox {
  Edges pb;
  Pixels pb_w, pb_h;
  std::optional<Pixels> min_w, max_w, min_h, max_h;
  std::optional<Pixels> w, h;
};

// `Known` and `Parent` are the engine's question types (private to it, hence the template).
template <class Known, class Parent>
OwnBox own_box(const Style& s, const Known& known, const Parent& parent) {
  auto own = [](const Length& l, bool content_only, std::optional<Pixels> basis) -> std::optional<Pixels> {
    if (content_only) return std::nullopt;
    return l.resolve(basis);
  };
  OwnBox b;
  b.pb = padding_border(s);
  b.pb_w = b.pb.left + b.pb.right;
  b.pb_h = b.pb.top + b.pb.bottom;
  b.min_w = s.min_width.resolve(parent.width);
  b.max_w = s.max_width.resolve(parent.width);
  b.min_h = s.min_height.resolve(parent.height);
  b.max_h = s.max_height.resolve(parent.height);
  b.w = known.width ? known.width : own(s.width, known.content_width, parent.width);
  b.h = known.height ? known.height : own(s.height, known.content_height, parent.height);
  if (b.w && !known.width) b.w = clamp_size(*b.w, b.min_w, b.max_w, b.pb_w);
  if (b.h && !known.height) b.h = clamp_size(*b.h, b.min_h, b.max_h, b.pb_h);
  return b;
}

}  // namespace ui::layout_box

#include "ui/anchored.h"

#include "ui/frame.h"

#include <algorithm>

namespace ui {

Anchored::Anchored() {
  // Out of the flow at its static place: it takes no room from its siblings.
  style_.position = Position::Absolute;
  style_.display = Display::Flex;
  style_.flex_direction = FlexDirection::Column;
  style_.align_items = AlignItems::Start;
}

LayoutId Anchored::request_layout(FrameContext& frame, App& app) {
  std::vector<LayoutId> ids;
  ids.reserve(children_.size());
  for (AnyElement& c : children_) ids.push_back(c.request_layout(frame, app));
  return frame.layout().add(style_, ids);
}

Point Anchored::place(Point anchor, Size size, Corner corner, Size window, Pixels margin) {
  Point p = anchor;
  if (corner == Corner::TopRight || corner == Corner::BottomRight) p.x -= size.width;
  if (corner == Corner::BottomLeft || corner == Corner::BottomRight) p.y -= size.height;
  // Shift back inside: first off the far edges, then the near ones win, so the start stays visible.
  p.x = std::min(p.x, window.width - margin - size.width);
  p.y = std::min(p.y, window.height - margin - size.height);
  p.x = std::max(p.x, margin);
  p.y = std::max(p.y, margin);
  return p;
}

void Anchored::prepaint(Bounds bounds, FrameContext& frame, App& app) {
  Point anchor = (position_ ? *position_ : bounds.origin) + offset_;
  Point at = place(anchor, bounds.size, corner_, frame.window().viewport_size(), margin_);
  for (AnyElement& c : children_) c.prepaint(at, frame, app);
}

void Anchored::paint(Bounds, FrameContext& frame, App& app) {
  for (AnyElement& c : children_) c.paint(frame, app);
}

void Deferred::prepaint(Bounds bounds, FrameContext& frame, App&) {
  // The bounds come from the layout; drawing waits until the whole tree is done.
  frame.defer_draw(&child_, bounds.origin - frame.layout().bounds(child_.layout_id()).origin);
}

}  // namespace ui

// ScrollHandle: the scroll position of a scrolling box, shared between the box and its owner.
//
// The offset is how far the content has been scrolled (positive: content moved up/left). The
// maximum comes from the last layout (content size minus the box's size), so an owner can ask
// whether a box overflowed and scroll it from outside. Copies share one position.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class ScrollHandle {
 public:
  ScrollHandle() : s_(std::make_shared<State>()) {}

  Point offset() const { return s_->offset; }
  // Sets the offset, clamped to the range of the last layout.
  void set_offset(Point p) { s_->offset = clamp(p); }
  // The largest offset the last layout allows on each axis (0 when the content fits).
  Size max_offset() const { return s_->max; }
  Bounds bounds() const { return s_->bounds; }
  void scroll_to_top() { s_->offset.y = 0; }
  void scroll_to_bottom() { s_->offset.y = s_->max.height; }
  // Scrolls by `delta`; true when the offset moved.
  bool scroll_by(Point delta) {
    Point before = s_->offset;
    s_->offset = clamp(s_->offset + delta);
    return !(before == s_->offset);
  }

  // Scrolls vertically, as little as needed, so that child `index` of the box lies inside it. Uses
  // the children's bounds of the last layout, and again those of the next one, so that a move made
  // before a list changed still lands on the item it names.
  void scroll_to_item(std::size_t index) {
    s_->wanted_item = index;
    apply_wanted_item();
  }
  // The children's bounds of the last layout, relative to the box with no scroll applied.
  const std::vector<Bounds>& item_bounds() const { return s_->items; }

  // Called by the scrolling box after each layout.
  void update_layout(Bounds bounds, Size max) {
    s_->bounds = bounds;
    s_->max = {std::max(0.0f, max.width), std::max(0.0f, max.height)};
    s_->offset = clamp(s_->offset);
  }
  // Called by a box tied to this handle after each layout, before its children are placed.
  void update_items(std::vector<Bounds> items) {
    s_->items = std::move(items);
    if (s_->wanted_item) {
      apply_wanted_item();
      s_->wanted_item.reset();
    }
  }

  friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) { return a.s_ == b.s_; }

 private:
  struct State {
    Point offset;
    Size max;
    Bounds bounds;
    std::vector<Bounds> items;
    std::optional<std::size_t> wanted_item;
  };
  void apply_wanted_item() {
    const std::size_t i = *s_->wanted_item;
    if (i >= s_->items.size()) return;
    const Bounds& item = s_->items[i];
    const Pixels view = s_->bounds.size.height;
    Point at = s_->offset;
    if (item.top() < at.y) {
      at.y = item.top();
    } else if (item.bottom() > at.y + view) {
      at.y = item.bottom() - view;
    }
    s_->offset = clamp(at);
  }
  Point clamp(Point p) const {
    return {std::clamp(p.x, 0.0f, s_->max.width), std::clamp(p.y, 0.0f, s_->max.height)};
  }
  std::shared_ptr<State> s_;
};

}  // namespace ui

// Overlays: `deferred` draws its child after the whole tree (above everything, outside every clip,
// its hitboxes on top); `anchored` places its child with a chosen corner at an anchor point and
// shifts it as far as needed to stay inside the window.
//
//   deferred(anchored().anchor(Corner::BottomLeft).child(menu))   // a menu opening upwards
#pragma once

#include <optional>
#include <vector>

#include "ui/element.h"
#include "ui/style.h"
#include "ui/window.h"

namespace ui {

enum class Corner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

class Anchored final : public Element {
 public:
  Anchored();
  // The corner of the child that sits on the anchor point.
  Anchored&& anchor(Corner c) && { corner_ = c; return std::move(*this); }
  // The anchor point in window coordinates; without one, the overlay's own place in the layout.
  Anchored&& position(Point p) && { position_ = p; return std::move(*this); }
  Anchored&& offset(Point p) && { offset_ = p; return std::move(*this); }
  // Keeps this much room to the window's edges when shifting.
  Anchored&& snap_margin(Pixels m) && { margin_ = m; return std::move(*this); }
  template <class C>
    requires IntoElement<C>
  Anchored&& child(C&& c) && {
    children_.emplace_back(std::forward<C>(c));
    return std::move(*this);
  }

  LayoutId request_layout(FrameContext& frame, App& app) override;
  void prepaint(Bounds bounds, FrameContext& frame, App& app) override;
  void paint(Bounds bounds, FrameContext& frame, App& app) override;

  // Where the child's box goes: `size` with `corner` at `anchor`, shifted into `window`.
  static Point place(Point anchor, Size size, Corner corner, Size window, Pixels margin);

 private:
  Style style_;
  Corner corner_ = Corner::TopLeft;
  std::optional<Point> position_;
  Point offset_;
  Pixels margin_ = 0;
  std::vector<AnyElement> children_;
};

inline Anchored anchored() { return Anchored(); }

class Deferred final : public Element {
 public:
  explicit Deferred(AnyElement child) : child_(std::move(child)) {}
  LayoutId request_layout(FrameContext& frame, App& app) override { return child_.request_layout(frame, app); }
  void prepaint(Bounds bounds, FrameContext& frame, App& app) override;
  void paint(Bounds, FrameContext&, App&) override {}  // painted by the window after the tree

 private:
  AnyElement child_;
};

inline Deferred deferred(AnyElement child) { return Deferred(std::move(child)); }

}  // namespace ui

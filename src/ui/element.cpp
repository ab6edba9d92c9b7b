/*
 * Wraps each element of the tree so that it can be run through layout, prepaint and paint while
 * the window knows which element is current. Layout derives an element's keys from its parent's,
 * and the two later phases put them back before calling the element, so layout must come first.
 * Prepaint also gathers upward the area each subtree draws over, which paint then tests to skip
 * subtrees out of sight.
 */
#include "ui/element.h"

#include <functional>

#include "ui/frame.h"

namespace ui {

std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value) {
  // splitmix64 of the pair: cheap, and well spread for the short paths of element trees.
  std::uint64_t x = seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

ElementId::ElementId(std::string_view name) : name_(name) {
  // The seeds 1, 2 and 3 set the three forms of id apart, so the name "5" and the number 5 start
  // from different seeds.
  hash_ = hash_combine(1, std::hash<std::string_view>{}(name));
}

ElementId::ElementId(std::uint64_t number) : number_(number), has_number_(true) {
  hash_ = hash_combine(2, number);
}

ElementId::ElementId(std::string_view name, std::uint64_t number)
    : name_(name), number_(number), has_number_(true) {
  hash_ = hash_combine(hash_combine(3, std::hash<std::string_view>{}(name)), number);
}

namespace {

// Draws nothing, takes no space.
class EmptyElement final : public Element {
 public:
  LayoutId request_layout(FrameContext& frame, App&) override { return frame.layout().add(style_); }
  void prepaint(Bounds, FrameContext&, App&) override {}
  void paint(Bounds, FrameContext&, App&) override {}
  // Returning bounds matters: the inherited empty answer would stop every ancestor from being
  // skipped in paint.
  std::optional<Bounds> paint_extent(Bounds bounds) const override { return bounds; }

 private:
  Style style_;
};

}  // namespace

AnyElement::AnyElement() : e_(std::make_unique<EmptyElement>()) {}

AnyElement empty() { return AnyElement(); }

LayoutId AnyElement::request_layout(FrameContext& f, App& app) {
  Window& w = f.window();
  Window::Current& parent = w.current_;
  const ElementId* id = e_->element_id();
  std::uint32_t index = parent.next_child++;
  Window::Current mine;
  // Without an id the position stands in, offset by 2^32: the third child hashes 0x100000002.
  // Siblings with ids advance the count too, so inserting one shifts the keys of later ones
  // without.
  mine.key = hash_combine(parent.key, id ? id->hash() : 0x100000000ull + index);
  mine.global = id ? hash_combine(parent.global, id->hash()) : parent.global;
  mine.has_id = id != nullptr;
  mine.scope = parent.global;
  key_ = mine.key;
  scope_ = mine.scope;
  global_ = mine.global;
  has_id_ = mine.has_id;
  // Copied after next_child was advanced, so restoring it keeps the count for the next sibling.
  Window::Current saved = parent;
  w.current_ = mine;
  layout_ = e_->request_layout(f, app);
  w.current_ = saved;
  return layout_;
}

void AnyElement::prepaint(Point origin, FrameContext& f, App& app) {
  Bounds b = f.layout().bounds(layout_);
  prepaint_at(b.translated(origin), f, app);
}

namespace {

Bounds bounding(const Bounds& a, const Bounds& b) {
  return Bounds::from_ltrb(std::min(a.left(), b.left()), std::min(a.top(), b.top()), std::max(a.right(), b.right()),
                           std::max(a.bottom(), b.bottom()));
}

}  // namespace

void AnyElement::prepaint_at(Bounds bounds, FrameContext& f, App& app) {
  bounds_ = bounds;
  Window& w = f.window();
  Window::Current saved = w.current_;
  const Window::Reach outer = w.reach_;
  w.current_ = {key_, global_, has_id_, 0, scope_};
  // Starts empty so that only this subtree is collected; the outer reach is merged back below.
  w.reach_ = {};
  e_->prepaint(bounds_, f, app);
  w.current_ = saved;
  // The subtree's reach: this element's own drawing and what its children prepainted.
  Window::Reach mine = w.reach_;
  // Asked after prepaint because an extent may depend on it, as text does on its shaped lines.
  if (std::optional<Bounds> own = e_->paint_extent(bounds_)) {
    mine.extent = mine.any ? bounding(mine.extent, *own) : *own;
    mine.any = true;
  } else {
    mine.cullable = false;
  }
  extent_ = mine.extent;
  cullable_ = mine.cullable && mine.any;
  w.reach_ = outer;
  if (mine.any) {
    w.reach_.extent = w.reach_.any ? bounding(w.reach_.extent, mine.extent) : mine.extent;
    w.reach_.any = true;
  }
  // One descendant that must always paint keeps all its ancestors painting, since they are what
  // calls it.
  if (!mine.cullable) w.reach_.cullable = false;
}

void AnyElement::paint(FrameContext& f, App& app) {
  // Out of sight: clips, boxes, glyphs and listeners that could never be hit cost a frame nothing.
  // The mask is widened by a pixel for the snapping of edges to device pixels.
  if (cullable_) {
    const Bounds mask = f.content_mask();
    // With a mask from 0 to 100, a subtree starting at 100.5 is still painted.
    const Bounds near = Bounds::from_ltrb(mask.left() - 1, mask.top() - 1, mask.right() + 1, mask.bottom() + 1);
    if (!extent_.intersects(near)) return;
  }
  Window& w = f.window();
  Window::Current saved = w.current_;
  w.current_ = {key_, global_, has_id_, 0, scope_};
  e_->paint(bounds_, f, app);
  w.current_ = saved;
}

}  // namespace ui

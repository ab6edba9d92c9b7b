#include "ui/layout.h"

#include <algorithm>
#include <string>

#include "result.h"
#include "ui/layout_box.h"

namespace ui {

using layout_box::clamp_size;
using layout_box::own_box;
using layout_box::OwnBox;
using layout_box::shrink_by;

namespace {

// Both empty, or both the same size. An empty one's value is never set, and `a == b` compiles to
// code that compares the two values before it looks whether both are set (the answer is right, but
// it branches on bytes never written, which memory checkers report on every cache lookup): the
// values are read only when both are set.
bool same(std::optional<Pixels> a, std::optional<Pixels> b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool relative(const Length& l) { return l.kind == Length::Kind::Fraction; }

}  // namespace

void LayoutEngine::clear() {
  nodes_.clear();
  children_.clear();
  stats_ = {};
}

LayoutId LayoutEngine::add(const Style& style, std::span<const LayoutId> children) {
  Node n;
  n.style = &style;
  n.relative_w = relative(style.width) || relative(style.min_width) || relative(style.max_width);
  n.relative_h = relative(style.height) || relative(style.min_height) || relative(style.max_height);
  n.first_child = static_cast<std::uint32_t>(children_.size());
  n.child_count = static_cast<std::uint32_t>(children.size());
  for (LayoutId c : children) {
    if (!c.valid() || c.index >= nodes_.size())
      corvane::fatal("LayoutEngine::add: a child id is not a node of this frame");
    if (nodes_[c.index].has_parent) corvane::fatal("LayoutEngine::add: a child already has a parent");
    nodes_[c.index].has_parent = true;
    children_.push_back(c.index);
  }
  nodes_.push_back(std::move(n));
  return LayoutId{static_cast<std::uint32_t>(nodes_.size() - 1)};
}

LayoutId LayoutEngine::add_measured(const Style& style, MeasureFn measure) {
  if (!measure) corvane::fatal("LayoutEngine::add_measured: the measure callback is empty");
  Node n;
  n.style = &style;
  n.relative_w = relative(style.width) || relative(style.min_width) || relative(style.max_width);
  n.relative_h = relative(style.height) || relative(style.min_height) || relative(style.max_height);
  n.measure = std::move(measure);
  n.first_child = static_cast<std::uint32_t>(children_.size());
  nodes_.push_back(std::move(n));
  return LayoutId{static_cast<std::uint32_t>(nodes_.size() - 1)};
}

const LayoutEngine::Node& LayoutEngine::node(LayoutId id, const char* operation) const {
  if (!id.valid() || id.index >= nodes_.size()) {
    static thread_local std::string message;
    message = std::string("LayoutEngine::") + operation + ": unknown layout id";
    corvane::fatal(message.c_str());
  }
  return nodes_[id.index];
}

Bounds LayoutEngine::bounds(LayoutId id) const { return node(id, "bounds").bounds; }
Size LayoutEngine::content_size(LayoutId id) const { return node(id, "content_size").content; }
std::optional<Pixels> LayoutEngine::baseline(LayoutId id) const { return node(id, "baseline").baseline; }

void LayoutEngine::compute(LayoutId root, Size available, bool fill) {
  const Node& r = node(root, "compute");
  if (r.has_parent) corvane::fatal("LayoutEngine::compute: the root has a parent");
  if (!(available.width >= 0) || !(available.height >= 0))
    corvane::fatal("LayoutEngine::compute: the available size must be finite and not negative");
  Parent parent{available.width, available.height};
  const Style& s = *r.style;
  // The root fills the window unless it sizes itself.
  Known known;
  if (fill && s.width.is_auto()) known.width = available.width;
  if (fill && s.height.is_auto()) known.height = available.height;
  Measured m = compute_node(root.index, known, parent, AvailableSpace::definite(available.width),
                            AvailableSpace::definite(available.height), Mode::Layout);
  nodes_[root.index].bounds = {{s.margin.left, s.margin.top}, m.size};
}

Size LayoutEngine::compute_at_width(LayoutId root, Pixels width) {
  const Node& r = node(root, "compute_at_width");
  if (r.has_parent) corvane::fatal("LayoutEngine::compute_at_width: the root has a parent");
  if (!(width >= 0)) corvane::fatal("LayoutEngine::compute_at_width: the width must be finite and not negative");
  const Style& s = *r.style;
  Measured m = compute_node(root.index, Known{width, std::nullopt}, Parent{width, std::nullopt},
                            AvailableSpace::definite(width), AvailableSpace::max_content(), Mode::Layout);
  nodes_[root.index].bounds = {{s.margin.left, s.margin.top}, m.size};
  return m.size;
}

Size LayoutEngine::compute_for(LayoutId root, const MeasureRequest& r) {
  const Node& n = node(root, "compute_for");
  if (n.has_parent) corvane::fatal("LayoutEngine::compute_for: the root has a parent");
  const Style& s = *n.style;
  Measured m = compute_node(root.index, Known{r.known_width, r.known_height}, Parent{r.known_width, r.known_height},
                            r.available_width, r.available_height, Mode::Layout);
  nodes_[root.index].bounds = {{s.margin.left, s.margin.top}, m.size};
  return m.size;
}

Measured LayoutEngine::compute_node(std::uint32_t n, Known known, Parent parent, AvailableSpace aw,
                                    AvailableSpace ah, Mode mode) {
  Node& nd = nodes_[n];
  // The containing block only matters to a node whose own sizes are relative to it.
  if (!nd.relative_w) parent.width.reset();
  if (!nd.relative_h) parent.height.reset();
  // Nor does the space offered along an axis where the box's size is already known, or anywhere
  // to a box without a measure callback that has no children: questions that differ only there
  // share one answer. (A measure callback may read the space, so a measured leaf keeps it.)
  if (!nd.measure) {
    if (nd.child_count == 0) {
      aw = ah = AvailableSpace::max_content();
    } else {
      if (known.width) aw = AvailableSpace::max_content();
      if (known.height) ah = AvailableSpace::max_content();
    }
  }
  if (known.width) known.content_width = false;
  if (known.height) known.content_height = false;
  // A box's size is settled by the question alone, so any pass may take a cached answer; laying a
  // box out must still place its children, which only a leaf doesn't have.
  if (mode == Mode::Size || nd.child_count == 0) {
    for (std::uint8_t i = 0; i < nd.cache_len; ++i) {
      const CacheEntry& e = nd.cache[i];
      if (same(e.known.width, known.width) && same(e.known.height, known.height) &&
          e.known.content_width == known.content_width && e.known.content_height == known.content_height &&
          e.aw == aw && e.ah == ah && same(e.parent.width, parent.width) && same(e.parent.height, parent.height)) {
        ++stats_.cache_hits;
        if (mode == Mode::Layout) {
          nd.content = e.result.size;
          nd.baseline = e.result.baseline;
        }
        return e.result;
      }
    }
  }
  ++stats_.computations;
  Measured m = compute_uncached(n, known, parent, aw, ah, mode);
  Node& after = nodes_[n];
  after.cache[after.cache_next] = {known, aw, ah, parent, m};
  after.cache_next = static_cast<std::uint8_t>((after.cache_next + 1) % kCacheSize);
  after.cache_len = std::min<std::uint8_t>(kCacheSize, after.cache_len + 1);
  if (mode == Mode::Layout) after.baseline = m.baseline;
  return m;
}

Measured LayoutEngine::compute_uncached(std::uint32_t n, Known known, Parent parent, AvailableSpace aw,
                                        AvailableSpace ah, Mode mode) {
  Node& nd = nodes_[n];
  if (nd.child_count == 0) {
    Measured m = compute_leaf(nd, known, parent, aw, ah);
    if (mode == Mode::Layout) nd.content = m.size;
    return m;
  }
  return compute_flex(n, known, parent, aw, ah, mode);
}

// A leaf: fixed sizes win; what is left open is asked of the measure callback.
Measured LayoutEngine::compute_leaf(Node& nd, Known known, Parent parent, AvailableSpace aw, AvailableSpace ah) {
  const Style& s = *nd.style;
  const OwnBox box = own_box(s, known, parent);
  const Edges& pb = box.pb;
  const Pixels pb_w = box.pb_w, pb_h = box.pb_h;
  const auto &min_w = box.min_w, &max_w = box.max_w, &min_h = box.min_h, &max_h = box.max_h;
  const std::optional<Pixels> w = box.w, h = box.h;
  if (w && h && !nd.measure) return {{*w, *h}, std::nullopt};

  Measured content;
  if (nd.measure) {
    MeasureRequest req;
    if (w) req.known_width = std::max(0.0f, *w - pb_w);
    if (h) req.known_height = std::max(0.0f, *h - pb_h);
    req.available_width = shrink_by(aw, pb_w);
    if (max_w && req.available_width.is_definite())
      req.available_width.value = std::min(req.available_width.value, std::max(0.0f, *max_w - pb_w));
    else if (max_w && req.available_width.kind == AvailableSpace::Kind::MaxContent)
      req.available_width = AvailableSpace::definite(std::max(0.0f, *max_w - pb_w));
    req.available_height = shrink_by(ah, pb_h);
    ++stats_.measures;
    content = nd.measure(req);
  }
  Size size{w ? *w : clamp_size(content.size.width + pb_w, min_w, max_w, pb_w),
            h ? *h : clamp_size(content.size.height + pb_h, min_h, max_h, pb_h)};
  std::optional<Pixels> baseline;
  if (content.baseline) baseline = *content.baseline + pb.top;
  return {size, baseline};
}

}  // namespace ui

#include "ui/layout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "result.h"

namespace ui {

namespace {

constexpr Pixels kInfinity = std::numeric_limits<Pixels>::infinity();

Pixels clamp_size(Pixels v, std::optional<Pixels> min, std::optional<Pixels> max, Pixels floor) {
  if (max) v = std::min(v, *max);
  if (min) v = std::max(v, *min);
  return std::max(v, floor);
}

std::optional<Pixels> own_size(const Length& l, bool content_only, std::optional<Pixels> parent) {
  if (content_only) return std::nullopt;
  return l.resolve(parent);
}

bool same(std::optional<Pixels> a, std::optional<Pixels> b) { return a == b; }

bool relative(const Length& l) { return l.kind == Length::Kind::Fraction; }

AvailableSpace shrink_by(AvailableSpace a, Pixels amount) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.0f, a.value - amount));
  return a;
}

// Axis-neutral views of the style, so the flex algorithm is written once for rows and columns.
struct Axes {
  bool row;
  const Length& main_size(const Style& s) const { return row ? s.width : s.height; }
  const Length& cross_size(const Style& s) const { return row ? s.height : s.width; }
  const Length& min_main(const Style& s) const { return row ? s.min_width : s.min_height; }
  const Length& max_main(const Style& s) const { return row ? s.max_width : s.max_height; }
  const Length& min_cross(const Style& s) const { return row ? s.min_height : s.min_width; }
  const Length& max_cross(const Style& s) const { return row ? s.max_height : s.max_width; }
  Pixels main_start(const Edges& e) const { return row ? e.left : e.top; }
  Pixels main_end(const Edges& e) const { return row ? e.right : e.bottom; }
  Pixels cross_start(const Edges& e) const { return row ? e.top : e.left; }
  Pixels cross_end(const Edges& e) const { return row ? e.bottom : e.right; }
  Pixels main(Size s) const { return row ? s.width : s.height; }
  Pixels cross(Size s) const { return row ? s.height : s.width; }
  Overflow main_overflow(const Style& s) const { return row ? s.overflow_x : s.overflow_y; }
  Pixels main_gap(const Style& s) const { return row ? s.gap.width : s.gap.height; }
  Pixels cross_gap(const Style& s) const { return row ? s.gap.height : s.gap.width; }
};

Edges padding_border(const Style& s) {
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

}  // namespace

template <class Known, class Parent>
static OwnBox own_box(const Style& s, const Known& known, const Parent& parent) {
  OwnBox b;
  b.pb = padding_border(s);
  b.pb_w = b.pb.left + b.pb.right;
  b.pb_h = b.pb.top + b.pb.bottom;
  b.min_w = s.min_width.resolve(parent.width);
  b.max_w = s.max_width.resolve(parent.width);
  b.min_h = s.min_height.resolve(parent.height);
  b.max_h = s.max_height.resolve(parent.height);
  b.w = known.width ? known.width : own_size(s.width, known.content_width, parent.width);
  b.h = known.height ? known.height : own_size(s.height, known.content_height, parent.height);
  if (b.w && !known.width) b.w = clamp_size(*b.w, b.min_w, b.max_w, b.pb_w);
  if (b.h && !known.height) b.h = clamp_size(*b.h, b.min_h, b.max_h, b.pb_h);
  return b;
}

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

// Step: a leaf. Fixed sizes win; what is left open is asked of the measure callback.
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

// The flex algorithm, in the order of its steps. Block boxes are columns whose items stretch.
Measured LayoutEngine::compute_flex(std::uint32_t n, Known known, Parent parent, AvailableSpace aw,
                                    AvailableSpace ah, Mode mode) {
  const Style& s = *nodes_[n].style;
  const Axes ax{s.display == Display::Flex && s.flex_direction == FlexDirection::Row};

  // Step 1: the container's own size, where it is already known.
  const OwnBox box = own_box(s, known, parent);
  const Edges& pb = box.pb;
  const Pixels pb_w = box.pb_w, pb_h = box.pb_h;
  const auto &min_w = box.min_w, &max_w = box.max_w, &min_h = box.min_h, &max_h = box.max_h;
  const std::optional<Pixels> w = box.w, h = box.h;

  std::optional<Pixels> inner_w, inner_h;
  if (w) inner_w = std::max(0.0f, *w - pb_w);
  if (h) inner_h = std::max(0.0f, *h - pb_h);
  auto available_inner = [&](std::optional<Pixels> inner, AvailableSpace a, Pixels pbx,
                             std::optional<Pixels> max) {
    if (inner) return AvailableSpace::definite(*inner);
    AvailableSpace r = shrink_by(a, pbx);
    if (max && r.is_definite()) r.value = std::min(r.value, std::max(0.0f, *max - pbx));
    return r;
  };
  const AvailableSpace avail_w = available_inner(inner_w, aw, pb_w, max_w);
  const AvailableSpace avail_h = available_inner(inner_h, ah, pb_h, max_h);
  const std::optional<Pixels> inner_main = ax.row ? inner_w : inner_h;
  const std::optional<Pixels> inner_cross = ax.row ? inner_h : inner_w;
  const AvailableSpace avail_main = ax.row ? avail_w : avail_h;
  const AvailableSpace avail_cross = ax.row ? avail_h : avail_w;
  const Parent child_parent{inner_w, inner_h};
  const bool single_line = s.flex_wrap == FlexWrap::NoWrap;
  const AlignItems container_align = s.align_items.value_or(AlignItems::Stretch);
  const Pixels main_gap = ax.main_gap(s), cross_gap = ax.cross_gap(s);
  const std::optional<Pixels> child_main_basis = ax.row ? child_parent.width : child_parent.height;
  const std::optional<Pixels> child_cross_basis = ax.row ? child_parent.height : child_parent.width;

  // Step 2: collect the in-flow items with their margins, limits and alignment.
  if (scratch_depth_ == scratch_.size()) scratch_.emplace_back();
  Scratch& scratch = scratch_[scratch_depth_++];
  struct Release {
    std::size_t& depth;
    ~Release() { --depth; }
  } release{scratch_depth_};
  std::vector<FlexItem>& items = scratch.items;
  std::vector<std::uint32_t>& absolutes = scratch.absolutes;
  items.clear();
  absolutes.clear();
  const Node& self = nodes_[n];
  items.reserve(self.child_count);
  for (std::uint32_t i = 0; i < self.child_count; ++i) {
    std::uint32_t c = children_[self.first_child + i];
    const Style& cs = *nodes_[c].style;
    if (cs.position == Position::Absolute) {
      absolutes.push_back(c);
      continue;
    }
    FlexItem it;
    it.node = c;
    it.style = &cs;
    it.margin_main_start = ax.main_start(cs.margin);
    it.margin_main_end = ax.main_end(cs.margin);
    it.margin_cross_start = ax.cross_start(cs.margin);
    it.margin_cross_end = ax.cross_end(cs.margin);
    Edges cpb = padding_border(cs);
    it.pb_main = ax.main_start(cpb) + ax.main_end(cpb);
    it.pb_cross = ax.cross_start(cpb) + ax.cross_end(cpb);
    it.min_main = ax.min_main(cs).resolve(child_main_basis);
    it.max_main = ax.max_main(cs).resolve(child_main_basis);
    it.min_cross = ax.min_cross(cs).resolve(child_cross_basis);
    it.max_cross = ax.max_cross(cs).resolve(child_cross_basis);
    it.min_main_auto = ax.min_main(cs).is_auto();
    it.align = cs.align_self.value_or(container_align);
    if (it.align == AlignItems::Baseline && !ax.row) it.align = AlignItems::Start;
    if (auto cross = ax.cross_size(cs).resolve(child_cross_basis)) {
      it.cross_known = clamp_size(*cross, it.min_cross, it.max_cross, it.pb_cross);
    } else if (it.align == AlignItems::Stretch && single_line && inner_cross) {
      it.cross_known = clamp_size(*inner_cross - it.margins_cross(), it.min_cross, it.max_cross, it.pb_cross);
    }
    items.push_back(it);
  }

  // Measures an item's border box with its main size fixed or probed.
  auto measure_item = [&](const FlexItem& it, std::optional<Pixels> main, AvailableSpace main_space,
                          bool content_only = false) {
    Known k;
    (ax.row ? k.content_width : k.content_height) = content_only;
    std::optional<Pixels>& km = ax.row ? k.width : k.height;
    std::optional<Pixels>& kc = ax.row ? k.height : k.width;
    km = main;
    kc = it.cross_known;
    AvailableSpace cross_space = shrink_by(avail_cross, it.margins_cross());
    AvailableSpace cw = ax.row ? main_space : cross_space;
    AvailableSpace ch = ax.row ? cross_space : main_space;
    return compute_node(it.node, k, child_parent, cw, ch, Mode::Size);
  };
  // The automatic minimum main size: the content's min-content size, none for clipping boxes.
  auto automatic_min = [&](FlexItem& it) {
    if (!it.min_main_auto) return;
    it.min_main_auto = false;
    if (ax.main_overflow(*it.style) != Overflow::Visible) {
      it.min_main = it.pb_main;
      return;
    }
    Pixels content = ax.main(measure_item(it, std::nullopt, AvailableSpace::min_content(), true).size);
    if (auto specified = ax.main_size(*it.style).resolve(child_main_basis)) content = std::min(content, *specified);
    if (it.max_main) content = std::min(content, *it.max_main);
    it.min_main = content;
  };

  // Step 3: flex base sizes and hypothetical main sizes.
  const bool probing_min = avail_main.kind == AvailableSpace::Kind::MinContent;
  for (FlexItem& it : items) {
    const Style& cs = *it.style;
    bool explicit_basis = false;
    if (auto b = cs.flex_basis.resolve(child_main_basis)) {
      it.basis = *b;
      explicit_basis = true;
    } else if (auto m = ax.main_size(cs).resolve(child_main_basis)) {
      it.basis = *m;
    } else {
      AvailableSpace probe = probing_min ? AvailableSpace::min_content() : AvailableSpace::max_content();
      it.basis = ax.main(measure_item(it, std::nullopt, probe).size);
    }
    it.basis = std::max(it.basis, it.pb_main);
    if (explicit_basis || probing_min) automatic_min(it);
    it.hypothetical = clamp_size(it.basis, it.min_main_auto ? std::nullopt : it.min_main, it.max_main, it.pb_main);
  }

  // Step 4: the container's inner main size.
  Pixels main_size;
  std::optional<Pixels> min_main_c = ax.row ? min_w : min_h, max_main_c = ax.row ? max_w : max_h;
  const Pixels pb_main_c = ax.row ? pb_w : pb_h;
  if (inner_main) {
    main_size = *inner_main;
  } else {
    Pixels sum = 0, widest = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      sum += items[i].outer_hypothetical() + (i ? main_gap : 0);
      widest = std::max(widest, items[i].outer_hypothetical());
    }
    main_size = (!single_line && probing_min) ? widest : sum;
    // A row fits its content into the space it has (fit-content); a column is as tall as its content.
    if (ax.row && avail_main.is_definite()) main_size = std::min(main_size, avail_main.value);
    main_size = clamp_size(main_size + pb_main_c, min_main_c, max_main_c, pb_main_c) - pb_main_c;
  }

  // Step 5: collect the items into lines.
  std::vector<FlexLine>& lines = scratch.lines;
  lines.clear();
  {
    FlexLine line;
    Pixels used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      Pixels outer = items[i].outer_hypothetical();
      bool breaks = !single_line && i > line.begin &&
                    (probing_min || used + main_gap + outer > main_size + 0.001f);
      if (breaks) {
        line.end = i;
        lines.push_back(line);
        line = FlexLine{};
        line.begin = i;
        used = 0;
      }
      used += (i > line.begin ? main_gap : 0) + outer;
    }
    line.end = items.size();
    lines.push_back(line);
  }

  // Step 6: resolve the flexible lengths of each line (grow or shrink, freezing clamped items).
  // Block boxes don't flex: their children keep their sizes and overflow.
  const bool flexes = s.display == Display::Flex;
  if (!flexes)
    for (FlexItem& it : items) it.target = it.hypothetical;
  for (FlexLine& line : lines) {
    if (!flexes) break;
    std::size_t count = line.end - line.begin;
    Pixels gaps = count > 1 ? main_gap * static_cast<Pixels>(count - 1) : 0;
    Pixels sum_hyp = gaps;
    for (std::size_t i = line.begin; i < line.end; ++i) sum_hyp += items[i].outer_hypothetical();
    // A box sized to its content gets that size back through other sums, off by rounding: items
    // that fit but for that much are taken to fit, or every one of them would be probed for its
    // minimum size only to keep the size it has.
    const bool fits = std::abs(sum_hyp - main_size) <= std::max(0.001f, std::abs(main_size) * 1e-6f);
    const bool growing = !fits && sum_hyp < main_size;
    if (!fits && !growing)
      for (std::size_t i = line.begin; i < line.end; ++i) automatic_min(items[i]);
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& it = items[i];
      it.target = it.hypothetical;
      float factor = growing ? it.style->flex_grow : it.style->flex_shrink;
      it.frozen = factor == 0 || (growing && it.basis > it.hypothetical) || (!growing && it.basis < it.hypothetical) ||
                  fits;
    }
    Pixels initial_free = main_size - sum_hyp;
    std::vector<Pixels>& violations = scratch.violations;
    violations.assign(count, 0);
    for (int round = 0; round < 16; ++round) {
      bool any_unfrozen = false;
      Pixels used = gaps;
      float grow_sum = 0, shrink_sum = 0;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        const FlexItem& it = items[i];
        if (it.frozen) {
          used += it.outer_target();
        } else {
          any_unfrozen = true;
          used += it.basis + it.margins_main();
          grow_sum += it.style->flex_grow;
          shrink_sum += it.style->flex_shrink * it.basis;
        }
      }
      if (!any_unfrozen) break;
      Pixels free = main_size - used;
      if (growing && grow_sum < 1) free = std::min(free, initial_free * grow_sum);
      Pixels violation = 0;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        FlexItem& it = items[i];
        if (it.frozen) continue;
        Pixels t = it.basis;
        if (growing && grow_sum > 0) t += free * (it.style->flex_grow / grow_sum);
        if (!growing && shrink_sum > 0) t += free * (it.style->flex_shrink * it.basis / shrink_sum);
        Pixels clamped = clamp_size(t, it.min_main, it.max_main, it.pb_main);
        violations[i - line.begin] = clamped - t;
        violation += clamped - t;
        it.target = clamped;
      }
      // Freeze by the sign of the total violation: all items when none, else those clamped the same way.
      for (std::size_t i = line.begin; i < line.end; ++i) {
        FlexItem& it = items[i];
        if (it.frozen) continue;
        Pixels v = violations[i - line.begin];
        if (violation == 0 || (violation > 0 && v > 0) || (violation < 0 && v < 0)) it.frozen = true;
      }
      if (violation == 0) break;
    }
    for (std::size_t i = line.begin; i < line.end; ++i) items[i].frozen = true;
  }

  // Step 7: cross sizes of the items, and their baselines. An item whose both sizes are fixed by
  // now needs no measuring, unless its baseline may be asked for: baseline alignment, or the
  // container's own baseline, which comes from the first item when no item aligns by baseline.
  for (std::size_t i = 0; i < items.size(); ++i) {
    FlexItem& it = items[i];
    if (it.cross_known && it.align != AlignItems::Baseline && i != lines[0].begin) {
      it.cross = *it.cross_known;
      continue;
    }
    Measured m = measure_item(it, it.target, AvailableSpace::definite(it.target));
    it.cross = it.cross_known ? *it.cross_known : ax.cross(m.size);
    it.baseline = m.baseline;
  }

  // Step 8: cross sizes of the lines.
  for (FlexLine& line : lines) {
    Pixels max_outer = 0, max_ascent = 0, max_descent = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const FlexItem& it = items[i];
      if (it.align == AlignItems::Baseline) {
        Pixels ascent = it.margin_cross_start + it.baseline.value_or(it.cross);
        max_ascent = std::max(max_ascent, ascent);
        max_descent = std::max(max_descent, it.outer_cross() - ascent);
      } else {
        max_outer = std::max(max_outer, it.outer_cross());
      }
    }
    line.max_ascent = max_ascent;
    line.cross = std::max(max_outer, max_ascent + max_descent);
  }
  if (single_line && inner_cross) lines[0].cross = *inner_cross;

  // Step 9: the container's inner cross size.
  Pixels cross_size;
  const std::optional<Pixels> min_cross_c = ax.row ? min_h : min_w, max_cross_c = ax.row ? max_h : max_w;
  const Pixels pb_cross_c = ax.row ? pb_h : pb_w;
  if (inner_cross) {
    cross_size = *inner_cross;
  } else {
    Pixels sum = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) sum += lines[i].cross + (i ? cross_gap : 0);
    cross_size = clamp_size(sum + pb_cross_c, min_cross_c, max_cross_c, pb_cross_c) - pb_cross_c;
    if (single_line) lines[0].cross = cross_size;
  }

  // Step 10: align the lines (align-content) in the cross axis.
  {
    Pixels used = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) used += lines[i].cross + (i ? cross_gap : 0);
    Pixels free = cross_size - used;
    Pixels start = 0, between = cross_gap;
    AlignContent ac = s.align_content.value_or(AlignContent::Stretch);
    if (!single_line && free > 0) {
      std::size_t k = lines.size();
      switch (ac) {
        case AlignContent::Start: break;
        case AlignContent::End: start = free; break;
        case AlignContent::Center: start = free / 2; break;
        case AlignContent::Stretch:
          for (FlexLine& l : lines) l.cross += free / static_cast<Pixels>(k);
          break;
        case AlignContent::SpaceBetween:
          if (k > 1) between += free / static_cast<Pixels>(k - 1);
          break;
        case AlignContent::SpaceAround:
          start = free / static_cast<Pixels>(2 * k);
          between += free / static_cast<Pixels>(k);
          break;
      }
    }
    Pixels pos = start;
    for (FlexLine& l : lines) {
      l.offset = pos;
      pos += l.cross + between;
    }
  }

  // Step 11: stretch items, then place each item along both axes.
  const JustifyContent justify = s.justify_content.value_or(JustifyContent::Start);
  for (FlexLine& line : lines) {
    std::size_t count = line.end - line.begin;
    Pixels used = count > 1 ? main_gap * static_cast<Pixels>(count - 1) : 0;
    for (std::size_t i = line.begin; i < line.end; ++i) used += items[i].outer_target();
    Pixels free = main_size - used;
    Pixels pos = 0, between = main_gap;
    switch (justify) {
      case JustifyContent::Start: break;
      case JustifyContent::End: pos = free; break;
      case JustifyContent::Center: pos = free / 2; break;
      case JustifyContent::SpaceBetween:
        if (free > 0 && count > 1) between += free / static_cast<Pixels>(count - 1);
        break;
      case JustifyContent::SpaceAround:
        if (free > 0) {
          pos = free / static_cast<Pixels>(2 * count);
          between += free / static_cast<Pixels>(count);
        }
        break;
      case JustifyContent::SpaceEvenly:
        if (free > 0) {
          pos = free / static_cast<Pixels>(count + 1);
          between += free / static_cast<Pixels>(count + 1);
        }
        break;
    }
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& it = items[i];
      if (it.align == AlignItems::Stretch && ax.cross_size(*it.style).is_auto())
        it.cross = clamp_size(line.cross - it.margins_cross(), it.min_cross, it.max_cross, it.pb_cross);
      it.offset_main = pos + it.margin_main_start;
      pos += it.outer_target() + between;
      Pixels slack = line.cross - it.outer_cross();
      Pixels c = 0;
      switch (it.align) {
        case AlignItems::Start:
        case AlignItems::Stretch: c = 0; break;
        case AlignItems::End: c = slack; break;
        case AlignItems::Center: c = slack / 2; break;
        case AlignItems::Baseline:
          c = line.max_ascent - it.margin_cross_start - it.baseline.value_or(it.cross);
          break;
      }
      it.offset_cross = line.offset + c + it.margin_cross_start;
    }
  }

  Size size = ax.row ? Size{main_size + pb_w, cross_size + pb_h} : Size{cross_size + pb_w, main_size + pb_h};
  if (w) size.width = *w;
  if (h) size.height = *h;

  // The container's first baseline: its first baseline-aligned item, else its first item.
  std::optional<Pixels> baseline;
  if (!items.empty()) {
    const FlexLine& first = lines[0];
    const FlexItem* pick = &items[first.begin];
    for (std::size_t i = first.begin; i < first.end; ++i)
      if (items[i].align == AlignItems::Baseline) {
        pick = &items[i];
        break;
      }
    Pixels top = (ax.row ? pick->offset_cross : pick->offset_main) + pb.top;
    baseline = top + pick->baseline.value_or(ax.row ? pick->cross : pick->target);
  }

  if (mode == Mode::Size) return {size, baseline};

  // Step 12: lay out every item at its final size and record its bounds; then the absolutes.
  Pixels content_right = 0, content_bottom = 0;
  for (const FlexItem& it : items) {
    Pixels cw = ax.row ? it.target : it.cross, ch = ax.row ? it.cross : it.target;
    Pixels x = pb.left + (ax.row ? it.offset_main : it.offset_cross);
    Pixels y = pb.top + (ax.row ? it.offset_cross : it.offset_main);
    const Style& cs = *it.style;
    if (auto l = cs.inset.left.resolve(inner_w)) x += *l;
    else if (auto r = cs.inset.right.resolve(inner_w)) x -= *r;
    if (auto t = cs.inset.top.resolve(inner_h)) y += *t;
    else if (auto b = cs.inset.bottom.resolve(inner_h)) y -= *b;
    compute_node(it.node, Known{cw, ch}, child_parent, AvailableSpace::definite(cw), AvailableSpace::definite(ch),
                 Mode::Layout);
    Node& cn = nodes_[it.node];
    cn.bounds = {{x, y}, {cw, ch}};
    content_right = std::max(content_right, x + cw + cs.margin.right);
    content_bottom = std::max(content_bottom, y + ch + cs.margin.bottom);
  }
  for (std::uint32_t c : absolutes) layout_absolute_child(c, size, s);
  nodes_[n].content = {std::max(size.width, content_right + pb.right),
                       std::max(size.height, content_bottom + pb.bottom)};
  return {size, baseline};
}

// Step 13: an absolutely positioned child, placed against the container's padding box.
void LayoutEngine::layout_absolute_child(std::uint32_t child, Size container, const Style& parent) {
  const Style& cs = *nodes_[child].style;
  const Edges border = parent.border_widths, pad = parent.padding;
  Pixels cb_w = std::max(0.0f, container.width - border.left - border.right);
  Pixels cb_h = std::max(0.0f, container.height - border.top - border.bottom);

  auto left = cs.inset.left.resolve(cb_w), right = cs.inset.right.resolve(cb_w);
  auto top = cs.inset.top.resolve(cb_h), bottom = cs.inset.bottom.resolve(cb_h);
  Edges cpb = padding_border(cs);
  auto min_w = cs.min_width.resolve(cb_w), max_w = cs.max_width.resolve(cb_w);
  auto min_h = cs.min_height.resolve(cb_h), max_h = cs.max_height.resolve(cb_h);
  std::optional<Pixels> w = cs.width.resolve(cb_w), h = cs.height.resolve(cb_h);
  if (!w && left && right) w = cb_w - *left - *right - cs.margin.left - cs.margin.right;
  if (!h && top && bottom) h = cb_h - *top - *bottom - cs.margin.top - cs.margin.bottom;
  if (w) w = clamp_size(*w, min_w, max_w, cpb.left + cpb.right);
  if (h) h = clamp_size(*h, min_h, max_h, cpb.top + cpb.bottom);
  Parent cb{cb_w, cb_h};
  if (!w || !h) {
    AvailableSpace aw = AvailableSpace::definite(
        std::max(0.0f, cb_w - left.value_or(0) - right.value_or(0) - cs.margin.left - cs.margin.right));
    AvailableSpace ah = AvailableSpace::max_content();
    Measured m = compute_node(child, Known{w, h}, cb, aw, ah, Mode::Size);
    if (!w) w = clamp_size(m.size.width, min_w, max_w, cpb.left + cpb.right);
    if (!h) h = clamp_size(m.size.height, min_h, max_h, cpb.top + cpb.bottom);
  }
  Pixels x, y;
  if (left) x = border.left + *left + cs.margin.left;
  else if (right) x = border.left + cb_w - *right - *w - cs.margin.right;
  else x = border.left + pad.left + cs.margin.left;
  if (top) y = border.top + *top + cs.margin.top;
  else if (bottom) y = border.top + cb_h - *bottom - *h - cs.margin.bottom;
  else y = border.top + pad.top + cs.margin.top;
  compute_node(child, Known{w, h}, cb, AvailableSpace::definite(*w), AvailableSpace::definite(*h), Mode::Layout);
  nodes_[child].bounds = {{x, y}, {*w, *h}};
}

}  // namespace ui

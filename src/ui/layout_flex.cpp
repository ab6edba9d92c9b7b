// The flex algorithm of the layout engine, one function a step. Block boxes run it too, as columns
// whose items stretch and don't flex.
//
// `compute_flex` reads as the outline: a `FlexPass` holds one container's run, and each step reads
// what the steps before it left in the pass; a step's comment says what it needs. The axes are
// named main and cross, so every step is written once for rows and columns.
#include <algorithm>
#include <cmath>

#include "ui/layout.h"
#include "ui/layout_box.h"

namespace ui {

using layout_box::clamp_size;
using layout_box::own_box;
using layout_box::OwnBox;
using layout_box::padding_border;
using layout_box::shrink_by;

namespace {

// Axis-neutral views of the style.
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

// The space for a box's content: its content box where its size is fixed, else what it is offered
// less its padding and border, and no more than its maximum leaves.
AvailableSpace inner_space(std::optional<Pixels> inner, AvailableSpace offered, Pixels pb, std::optional<Pixels> max) {
  if (inner) return AvailableSpace::definite(*inner);
  AvailableSpace r = shrink_by(offered, pb);
  if (max && r.is_definite()) r.value = std::min(r.value, std::max(0.0f, *max - pb));
  return r;
}

}  // namespace

struct LayoutEngine::FlexPass {
  // What the container knows of itself before looking at its children: its own size where fixed
  // (known from outside or by its style), its limits, and the space inside it.
  [[gnu::always_inline]] inline FlexPass(LayoutEngine& engine, std::uint32_t n, Scratch& scratch, Known known,
                                         Parent parent, AvailableSpace aw, AvailableSpace ah);

  // The steps, in the order `compute_flex` runs them. Each runs once a container, so each is
  // inlined there: naming the steps costs a frame nothing.
  [[gnu::always_inline]] inline void collect_items();
  [[gnu::always_inline]] inline void base_sizes();
  [[gnu::always_inline]] inline void container_main_size();
  [[gnu::always_inline]] inline void collect_lines();
  [[gnu::always_inline]] inline void resolve_flexible_lengths();
  [[gnu::always_inline]] inline void item_cross_sizes();
  [[gnu::always_inline]] inline void line_cross_sizes();
  [[gnu::always_inline]] inline void container_cross_size();
  [[gnu::always_inline]] inline void align_lines();
  [[gnu::always_inline]] inline void align_main();
  [[gnu::always_inline]] inline void align_cross();
  [[gnu::always_inline]] inline Size outer_size() const;
  [[gnu::always_inline]] inline std::optional<Pixels> first_baseline() const;
  [[gnu::always_inline]] inline Point place_items();
  // Once per absolutely positioned child.
  void place_absolute(std::uint32_t child, Size container);

  // Helpers of several steps.
  Measured measure_item(const FlexItem& it, std::optional<Pixels> main, AvailableSpace main_space,
                        bool content_only = false);
  void automatic_min(FlexItem& it);
  void resolve_line(const FlexLine& line);

  LayoutEngine& engine;
  const std::uint32_t n;
  const Style& s;
  const Axes ax;
  const OwnBox box;
  std::optional<Pixels> inner_w, inner_h;  // the content box, where the container's size is fixed
  AvailableSpace avail_w, avail_h;         // the space for the content
  std::optional<Pixels> inner_main, inner_cross;
  AvailableSpace avail_main, avail_cross;
  Parent child_parent;  // the containing block of the items
  std::optional<Pixels> child_main_basis, child_cross_basis;
  bool single_line;
  bool probing_min;  // asked for the container's min-content main size
  AlignItems container_align;
  Pixels main_gap, cross_gap;

  Scratch& scratch;
  std::vector<FlexItem>& items;
  std::vector<std::uint32_t>& absolutes;
  std::vector<FlexLine>& lines;
  Pixels main_size = 0, cross_size = 0;  // the container's inner sizes, once resolved
};

LayoutEngine::FlexPass::FlexPass(LayoutEngine& engine, std::uint32_t n, Scratch& scratch, Known known, Parent parent,
                                 AvailableSpace aw, AvailableSpace ah)
    : engine(engine),
      n(n),
      s(*engine.nodes_[n].style),
      ax{s.display == Display::Flex && s.flex_direction == FlexDirection::Row},
      box(own_box(s, known, parent)),
      scratch(scratch),
      items(scratch.items),
      absolutes(scratch.absolutes),
      lines(scratch.lines) {
  if (box.w) inner_w = std::max(0.0f, *box.w - box.pb_w);
  if (box.h) inner_h = std::max(0.0f, *box.h - box.pb_h);
  avail_w = inner_space(inner_w, aw, box.pb_w, box.max_w);
  avail_h = inner_space(inner_h, ah, box.pb_h, box.max_h);
  inner_main = ax.row ? inner_w : inner_h;
  inner_cross = ax.row ? inner_h : inner_w;
  avail_main = ax.row ? avail_w : avail_h;
  avail_cross = ax.row ? avail_h : avail_w;
  child_parent = {inner_w, inner_h};
  child_main_basis = ax.row ? child_parent.width : child_parent.height;
  child_cross_basis = ax.row ? child_parent.height : child_parent.width;
  single_line = s.flex_wrap == FlexWrap::NoWrap;
  probing_min = avail_main.kind == AvailableSpace::Kind::MinContent;
  container_align = s.align_items.value_or(AlignItems::Stretch);
  main_gap = ax.main_gap(s);
  cross_gap = ax.cross_gap(s);
}

// Collects the in-flow items with their margins, limits and alignment, and sets the absolutely
// positioned children aside. Needs: the container's own box (the constructor).
void LayoutEngine::FlexPass::collect_items() {
  items.clear();
  absolutes.clear();
  const Node& self = engine.nodes_[n];
  items.reserve(self.child_count);
  for (std::uint32_t i = 0; i < self.child_count; ++i) {
    std::uint32_t c = engine.children_[self.first_child + i];
    const Style& cs = *engine.nodes_[c].style;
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
}

// An item's border box with its main size fixed (`main`) or probed in `main_space`; with
// `content_only` the item's own main size is ignored. Needs: the item collected.
Measured LayoutEngine::FlexPass::measure_item(const FlexItem& it, std::optional<Pixels> main,
                                              AvailableSpace main_space, bool content_only) {
  Known k;
  (ax.row ? k.content_width : k.content_height) = content_only;
  std::optional<Pixels>& km = ax.row ? k.width : k.height;
  std::optional<Pixels>& kc = ax.row ? k.height : k.width;
  km = main;
  kc = it.cross_known;
  AvailableSpace cross_space = shrink_by(avail_cross, it.margins_cross());
  AvailableSpace cw = ax.row ? main_space : cross_space;
  AvailableSpace ch = ax.row ? cross_space : main_space;
  return engine.compute_node(it.node, k, child_parent, cw, ch, Mode::Size);
}

// Settles an automatic minimum main size, once: the content's min-content size (no more than the
// item's own or maximum size), the padding and border alone for a clipping or scrolling box.
// Needs: the item collected.
void LayoutEngine::FlexPass::automatic_min(FlexItem& it) {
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
}

// The flex base size and hypothetical main size of every item. Needs: `collect_items`.
void LayoutEngine::FlexPass::base_sizes() {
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
}

// The container's inner main size: fixed, or its items' hypothetical sizes within its limits.
// Needs: `base_sizes`.
void LayoutEngine::FlexPass::container_main_size() {
  if (inner_main) {
    main_size = *inner_main;
    return;
  }
  Pixels sum = 0, widest = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    sum += items[i].outer_hypothetical() + (i ? main_gap : 0);
    widest = std::max(widest, items[i].outer_hypothetical());
  }
  main_size = (!single_line && probing_min) ? widest : sum;
  // A row fits its content into the space it has (fit-content); a column is as tall as its content.
  if (ax.row && avail_main.is_definite()) main_size = std::min(main_size, avail_main.value);
  const Pixels pb_main = ax.row ? box.pb_w : box.pb_h;
  main_size = clamp_size(main_size + pb_main, ax.row ? box.min_w : box.min_h, ax.row ? box.max_w : box.max_h, pb_main) -
              pb_main;
}

// Collects the items into lines: one line unless wrapping, where an item that doesn't fit after
// the ones before it starts the next (every item, when probing the min-content size). Always makes
// at least one line. Needs: `container_main_size`.
void LayoutEngine::FlexPass::collect_lines() {
  lines.clear();
  FlexLine line;
  Pixels used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Pixels outer = items[i].outer_hypothetical();
    bool breaks = !single_line && i > line.begin && (probing_min || used + main_gap + outer > main_size + 0.001f);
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

// Every item's target main size: its line's free space shared out by grow or shrink factors.
// Block boxes don't flex: their children keep their sizes and overflow. Needs: `collect_lines`.
void LayoutEngine::FlexPass::resolve_flexible_lengths() {
  if (s.display != Display::Flex) {
    for (FlexItem& it : items) it.target = it.hypothetical;
    return;
  }
  for (const FlexLine& line : lines) resolve_line(line);
}

// One line of `resolve_flexible_lengths`: grow or shrink, freezing the items their limits clamp,
// until no item is clamped. Shrinking settles the items' automatic minimum sizes first.
void LayoutEngine::FlexPass::resolve_line(const FlexLine& line) {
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

// The items' cross sizes, measured at their target main sizes, and their baselines. An item whose
// both sizes are fixed by now needs no measuring, unless its baseline may be asked for: baseline
// alignment, or the container's own baseline, which comes from the first item when no item aligns
// by baseline. Stretching waits for the lines' sizes (`align_cross`). Needs:
// `resolve_flexible_lengths`.
void LayoutEngine::FlexPass::item_cross_sizes() {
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
}

// The lines' cross sizes: their tallest item, baseline-aligned items counted by ascent and descent;
// a single line of a container with a fixed cross size takes that size. Needs: `item_cross_sizes`.
void LayoutEngine::FlexPass::line_cross_sizes() {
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
}

// The container's inner cross size: fixed, or its lines' within its limits, which a single line
// then fills. Needs: `line_cross_sizes`.
void LayoutEngine::FlexPass::container_cross_size() {
  if (inner_cross) {
    cross_size = *inner_cross;
    return;
  }
  Pixels sum = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) sum += lines[i].cross + (i ? cross_gap : 0);
  const Pixels pb_cross = ax.row ? box.pb_h : box.pb_w;
  cross_size = clamp_size(sum + pb_cross, ax.row ? box.min_h : box.min_w, ax.row ? box.max_h : box.max_w, pb_cross) -
               pb_cross;
  if (single_line) lines[0].cross = cross_size;
}

// Cross-axis alignment of the lines (align-content): each line's offset, and its share of the free
// space when stretching. Needs: `container_cross_size`.
void LayoutEngine::FlexPass::align_lines() {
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

// Main-axis alignment (justify-content): each item's offset along its line. Needs:
// `resolve_flexible_lengths`.
void LayoutEngine::FlexPass::align_main() {
  const JustifyContent justify = s.justify_content.value_or(JustifyContent::Start);
  for (const FlexLine& line : lines) {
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
      it.offset_main = pos + it.margin_main_start;
      pos += it.outer_target() + between;
    }
  }
}

// Cross-axis alignment of the items (align-items, align-self): stretched items of auto cross size
// fill their line, then each item's offset across it. Needs: `align_lines`.
void LayoutEngine::FlexPass::align_cross() {
  for (const FlexLine& line : lines) {
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& it = items[i];
      if (it.align == AlignItems::Stretch && ax.cross_size(*it.style).is_auto())
        it.cross = clamp_size(line.cross - it.margins_cross(), it.min_cross, it.max_cross, it.pb_cross);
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
}

// The container's border-box size. Needs: `container_main_size` and `container_cross_size`.
Size LayoutEngine::FlexPass::outer_size() const {
  Size size = ax.row ? Size{main_size + box.pb_w, cross_size + box.pb_h}
                     : Size{cross_size + box.pb_w, main_size + box.pb_h};
  if (box.w) size.width = *box.w;
  if (box.h) size.height = *box.h;
  return size;
}

// The container's first baseline: its first line's first baseline-aligned item, else its first
// item; none without items. Needs: `align_main` and `align_cross`.
std::optional<Pixels> LayoutEngine::FlexPass::first_baseline() const {
  if (items.empty()) return std::nullopt;
  const FlexLine& first = lines[0];
  const FlexItem* pick = &items[first.begin];
  for (std::size_t i = first.begin; i < first.end; ++i)
    if (items[i].align == AlignItems::Baseline) {
      pick = &items[i];
      break;
    }
  Pixels top = (ax.row ? pick->offset_cross : pick->offset_main) + box.pb.top;
  return top + pick->baseline.value_or(ax.row ? pick->cross : pick->target);
}

// Lays out every item at its final size and records its bounds, moved by its relative offsets;
// answers the far corner of the items' margin boxes. Needs: `align_main` and `align_cross`.
Point LayoutEngine::FlexPass::place_items() {
  Pixels content_right = 0, content_bottom = 0;
  for (const FlexItem& it : items) {
    Pixels cw = ax.row ? it.target : it.cross, ch = ax.row ? it.cross : it.target;
    Pixels x = box.pb.left + (ax.row ? it.offset_main : it.offset_cross);
    Pixels y = box.pb.top + (ax.row ? it.offset_cross : it.offset_main);
    const Style& cs = *it.style;
    if (auto l = cs.inset.left.resolve(inner_w)) x += *l;
    else if (auto r = cs.inset.right.resolve(inner_w)) x -= *r;
    if (auto t = cs.inset.top.resolve(inner_h)) y += *t;
    else if (auto b = cs.inset.bottom.resolve(inner_h)) y -= *b;
    engine.compute_node(it.node, Known{cw, ch}, child_parent, AvailableSpace::definite(cw),
                        AvailableSpace::definite(ch), Mode::Layout);
    engine.nodes_[it.node].bounds = {{x, y}, {cw, ch}};
    content_right = std::max(content_right, x + cw + cs.margin.right);
    content_bottom = std::max(content_bottom, y + ch + cs.margin.bottom);
  }
  return {content_right, content_bottom};
}

// Lays out an absolutely positioned child against the container's padding box, sized by its
// insets where its own size is auto, else by its content. Needs: the container's `outer_size`.
void LayoutEngine::FlexPass::place_absolute(std::uint32_t child, Size container) {
  const Style& cs = *engine.nodes_[child].style;
  const Edges border = s.border_widths, pad = s.padding;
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
    Measured m = engine.compute_node(child, Known{w, h}, cb, aw, ah, Mode::Size);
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
  engine.compute_node(child, Known{w, h}, cb, AvailableSpace::definite(*w), AvailableSpace::definite(*h), Mode::Layout);
  engine.nodes_[child].bounds = {{x, y}, {*w, *h}};
}

Measured LayoutEngine::compute_flex(std::uint32_t n, Known known, Parent parent, AvailableSpace aw,
                                    AvailableSpace ah, Mode mode) {
  // Each depth of the recursion has its own working space.
  if (scratch_depth_ == scratch_.size()) scratch_.emplace_back();
  Scratch& scratch = scratch_[scratch_depth_++];
  struct Release {
    std::size_t& depth;
    ~Release() { --depth; }
  } release{scratch_depth_};

  FlexPass flex(*this, n, scratch, known, parent, aw, ah);
  flex.collect_items();
  flex.base_sizes();
  flex.container_main_size();
  flex.collect_lines();
  flex.resolve_flexible_lengths();
  flex.item_cross_sizes();
  flex.line_cross_sizes();
  flex.container_cross_size();
  flex.align_lines();
  flex.align_main();
  flex.align_cross();
  const Size size = flex.outer_size();
  const std::optional<Pixels> baseline = flex.first_baseline();
  if (mode == Mode::Size) return {size, baseline};

  const Point reach = flex.place_items();
  for (std::uint32_t c : flex.absolutes) flex.place_absolute(c, size);
  nodes_[n].content = {std::max(size.width, reach.x + flex.box.pb.right),
                       std::max(size.height, reach.y + flex.box.pb.bottom)};
  return {size, baseline};
}

}  // namespace ui

// The flexbox engine: computes the bounds of a tree of boxes for a given available size.
//
// The tree is rebuilt every frame: elements add their nodes bottom-up (children before parents),
// then `compute` lays out the whole tree once. Leaves whose size depends on their content (text,
// custom elements) answer through a measure callback. Sizes are border-box sizes, as everywhere in
// the layer: `width` includes padding and border.
//
// What is supported is the subset the views use: row/column, wrap, gap, padding/margin/border per
// side, fixed/relative/auto sizes with min/max, grow/shrink/basis, align-items/self/content with
// baseline, justify-content, absolute positioning with insets, relative offsets, and the automatic
// minimum size of flex items (min-content, zero for clipping or scrolling boxes).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "ui/geometry.h"
#include "ui/style.h"

namespace ui {

struct LayoutId {
  std::uint32_t index = std::numeric_limits<std::uint32_t>::max();
  bool valid() const { return index != std::numeric_limits<std::uint32_t>::max(); }
  friend bool operator==(LayoutId, LayoutId) = default;
};

// The space a box may fill along one axis: a definite amount, or "as small/large as the content
// wants" when the size is being probed.
struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  Pixels value = 0;

  static AvailableSpace definite(Pixels v) { return {Kind::Definite, v}; }
  static AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  bool is_definite() const { return kind == Kind::Definite; }
  std::optional<Pixels> as_definite() const {
    if (kind == Kind::Definite) return value;
    return std::nullopt;
  }
  friend bool operator==(AvailableSpace, AvailableSpace) = default;
};

// What a measured leaf is asked: the sizes already fixed by the layout (content box), and the
// space available for the rest.
struct MeasureRequest {
  std::optional<Pixels> known_width;
  std::optional<Pixels> known_height;
  AvailableSpace available_width;
  AvailableSpace available_height;
};

struct Measured {
  Size size;
  std::optional<Pixels> baseline;  // first baseline from the top of the content box
};

using MeasureFn = std::function<Measured(const MeasureRequest&)>;

// What one `compute` cost: nodes computed (the flex algorithm or a leaf's sizing run once),
// measure callbacks called, and answers taken from the per-node cache instead.
struct LayoutStats {
  std::size_t computations = 0;
  std::size_t measures = 0;
  std::size_t cache_hits = 0;
};

class LayoutEngine {
 public:
  // Forgets every node; ids handed out before are invalid afterwards.
  void clear();

  // A box with children (already added). `style` must stay alive until `compute` has run.
  LayoutId add(const Style& style, std::span<const LayoutId> children = {});
  // A leaf sized by its content.
  LayoutId add_measured(const Style& style, MeasureFn measure);

  // Lays out the tree under `root` in a space of `available` (the window's content size). The
  // root fills that space unless it sizes itself; with `fill` off it takes its content's size.
  void compute(LayoutId root, Size available, bool fill = true);
  // Lays out `root` at a fixed width with the height its content needs (list rows).
  Size compute_at_width(LayoutId root, Pixels width);
  // The size `root` takes when asked as a measured leaf is: a separate tree answering for an
  // element of another engine.
  Size compute_for(LayoutId root, const MeasureRequest& request);

  // Bounds relative to the parent's border box (the root's relative to the origin).
  Bounds bounds(LayoutId id) const;
  // The extent of the children, padding included: what a scrolling box can scroll over.
  Size content_size(LayoutId id) const;
  std::optional<Pixels> baseline(LayoutId id) const;
  std::size_t node_count() const { return nodes_.size(); }
  // Counted since the last `clear`.
  const LayoutStats& stats() const { return stats_; }

 private:
  struct Known {
    std::optional<Pixels> width, height;
    // Probe the content: treat the box's own width (height) as auto.
    bool content_width = false, content_height = false;
  };
  struct Parent {
    std::optional<Pixels> width, height;  // the containing block, for relative lengths
  };
  // A node's size is a function of what it is asked under: its known sizes, the space available,
  // and the containing block where its own style has relative sizes. Each distinct question is
  // answered once a frame.
  struct CacheEntry {
    Known known;
    AvailableSpace aw, ah;
    Parent parent;
    Measured result;
  };
  static constexpr std::uint8_t kCacheSize = 6;
  struct Node {
    const Style* style = nullptr;
    MeasureFn measure;
    std::uint32_t first_child = 0;
    std::uint32_t child_count = 0;
    bool has_parent = false;
    Bounds bounds;
    Size content;
    std::optional<Pixels> baseline;
    CacheEntry cache[kCacheSize];
    std::uint8_t cache_len = 0;
    std::uint8_t cache_next = 0;
    // Whether the node's own width (height) limits are relative to its containing block.
    bool relative_w = false, relative_h = false;
  };
  enum class Mode : std::uint8_t { Size, Layout };
  struct FlexItem {
    std::uint32_t node = 0;
    const Style* style = nullptr;
    Pixels margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
    Pixels pb_main = 0, pb_cross = 0;
    std::optional<Pixels> min_main, max_main, min_cross, max_cross;
    bool min_main_auto = false;
    std::optional<Pixels> cross_known;  // definite cross size used while measuring
    AlignItems align = AlignItems::Stretch;
    Pixels basis = 0;
    Pixels hypothetical = 0;
    Pixels target = 0;
    bool frozen = false;
    Pixels cross = 0;
    std::optional<Pixels> baseline;  // from the top of the border box
    Pixels offset_main = 0, offset_cross = 0;

    Pixels margins_main() const { return margin_main_start + margin_main_end; }
    Pixels margins_cross() const { return margin_cross_start + margin_cross_end; }
    Pixels outer_target() const { return target + margins_main(); }
    Pixels outer_hypothetical() const { return hypothetical + margins_main(); }
    Pixels outer_cross() const { return cross + margins_cross(); }
  };

  struct FlexLine {
    std::size_t begin = 0, end = 0;  // item range
    Pixels cross = 0;
    Pixels max_ascent = 0;
    Pixels offset = 0;
  };
  // Working space of the flex algorithm, one per depth of the recursion, kept across frames so
  // that laying out makes no allocations once warm.
  struct Scratch {
    std::vector<FlexItem> items;
    std::vector<std::uint32_t> absolutes;
    std::vector<FlexLine> lines;
    std::vector<Pixels> violations;
  };
  // One run of the flex algorithm over a container, a function a step (layout_flex.cpp).
  struct FlexPass;

  const Node& node(LayoutId id, const char* operation) const;
  Measured compute_node(std::uint32_t n, Known known, Parent parent, AvailableSpace aw, AvailableSpace ah,
                        Mode mode);
  Measured compute_uncached(std::uint32_t n, Known known, Parent parent, AvailableSpace aw,
                            AvailableSpace ah, Mode mode);
  Measured compute_leaf(Node& node, Known known, Parent parent, AvailableSpace aw, AvailableSpace ah);
  Measured compute_flex(std::uint32_t n, Known known, Parent parent, AvailableSpace aw, AvailableSpace ah,
                        Mode mode);

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> children_;
  LayoutStats stats_;
  std::deque<Scratch> scratch_;  // a deque: deeper levels grow it without moving the outer ones
  std::size_t scratch_depth_ = 0;
};

}  // namespace ui

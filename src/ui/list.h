// Virtual lists: only the rows within the viewport plus an overdraw margin are built each frame.
//
// `ListState` is the state of a list of variable-height rows, shared by copies (the owner keeps
// one, the element another). It remembers every measured row height, the scroll position as a top
// row and a pixel offset into it (so remeasuring rows above the viewport never moves what is shown)
// and whether the list follows its end. Rows whose height is unknown are measured when they come
// near the viewport. `uniform_list` is the cheaper form for rows of one height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/element.h"
#include "ui/scroll.h"
#include "ui/style.h"
#include "ui/window.h"

namespace ui {

enum class ListAlignment : std::uint8_t { Top, Bottom };

// A scroll position: `offset` pixels into row `item`.
struct ListOffset {
  std::size_t item = 0;
  Pixels offset = 0;
  friend bool operator==(ListOffset, ListOffset) = default;
};

class ListState {
 public:
  ListState(std::size_t count, ListAlignment alignment, Pixels overdraw);

  std::size_t item_count() const;
  // Rows old_start..old_end were replaced by `count` new rows; the others keep their heights.
  void splice(std::size_t old_start, std::size_t old_end, std::size_t count);
  // Forgets all rows and starts over with `count` unmeasured ones.
  void reset(std::size_t count);
  // Measures rows start..end (all of them without arguments) again when they are next shown.
  void remeasure();
  void remeasure_items(std::size_t start, std::size_t end);

  // Scrolls so `offset.item` is at the top, `offset.offset` pixels into it; ends follow mode. A row
  // past the end means the end of the list.
  void scroll_to(ListOffset offset);
  // Follows the end: scrolled to the last row, and kept there as rows are added.
  void scroll_to_end();
  void set_follow_end(bool follow);
  bool is_following_end() const;
  // Scrolls by `dy` pixels (positive: towards the end) at the next layout.
  void scroll_by(Pixels dy);

  ListOffset logical_scroll_top() const;
  // Bounds of a row in window coordinates at the last layout; none when it wasn't laid out.
  std::optional<Bounds> bounds_for_item(std::size_t item) const;
  Bounds viewport_bounds() const;
  std::optional<Pixels> item_height(std::size_t item) const;
  // Rows built in the last frame (only those near the viewport are).
  std::size_t rows_built() const;

  friend bool operator==(const ListState& a, const ListState& b) { return a.s_ == b.s_; }

 private:
  friend class List;
  struct State;
  std::shared_ptr<State> s_;
};

// The state of a list whose rows are known by key (a record's id, a fixed name for a row of its
// own). Each `sync` takes the keys of the rows drawn now: only the range that differs from the last
// keys is spliced, so the rows around it keep their place and what is in view stays where it is
// when rows come in after it or leave before it. It never follows its end (rows that come after the
// end stay below it), and every row is measured again at the next layout.
class KeyedListState {
 public:
  KeyedListState(ListAlignment alignment, Pixels overdraw) : list_(0, alignment, overdraw) {}
  // `key(i)` for each of the `count` rows. With a `version` the caller vouches that the keys are
  // the last ones while it and the count are: they are not read then.
  void sync(std::size_t count, const std::function<std::string_view(std::size_t)>& key,
            std::optional<std::uint64_t> version = std::nullopt);
  const ListState& list() const { return list_; }

 private:
  ListState list_;
  std::vector<std::size_t> keys_;  // hashes: two keys alike would only misplace the splice
  std::vector<std::size_t> fresh_;  // the keys being taken, kept so a frame allocates nothing
  std::optional<std::uint64_t> version_;
};

// Splices `state` from the rows `before` to the rows `after` (compared with ==): the rows both share
// at their start and at their end keep their heights, and the top row its place among them.
// Returns the length of the shared start.
template <class Row>
std::size_t splice_rows(ListState& state, const std::vector<Row>& before, const std::vector<Row>& after) {
  const std::size_t old_n = before.size(), new_n = after.size();
  const std::size_t shorter = old_n < new_n ? old_n : new_n;
  std::size_t p = 0;
  while (p < shorter && before[p] == after[p]) ++p;
  std::size_t s = 0;
  while (p + s < shorter && before[old_n - 1 - s] == after[new_n - 1 - s]) ++s;
  if (!(p == old_n && p == new_n)) state.splice(p, old_n - s, new_n - s - p);
  return p;
}

using ListRowFn = std::function<AnyElement(std::size_t row, Window&, App&)>;

class List final : public Element {
 public:
  List(ListState state, ListRowFn render);
  List&& size_full() && { style_.width = style_.height = Length::full(); return std::move(*this); }
  List&& w_full() && { style_.width = Length::full(); return std::move(*this); }
  List&& h_full() && { style_.height = Length::full(); return std::move(*this); }
  List&& flex_1() && { style_.flex_grow = 1; style_.flex_shrink = 1; style_.flex_basis = Length::px(0); return std::move(*this); }
  List&& p(Pixels v) && { style_.padding = Edges::all(v); return std::move(*this); }
  List&& style(const std::function<void(Style&)>& f) && { f(style_); return std::move(*this); }

  LayoutId request_layout(FrameContext& frame, App& app) override;
  void prepaint(Bounds bounds, FrameContext& frame, App& app) override;
  void paint(Bounds bounds, FrameContext& frame, App& app) override;

 private:
  struct Row {
    std::size_t index;
    AnyElement element;
    LayoutEngine* engine;
    Pixels y = 0;  // top, relative to the list's top edge
    Pixels height = 0;
  };
  Row& build(std::size_t index, Pixels width, FrameContext& frame, App& app);
  void lay_out(Bounds bounds, FrameContext& frame, App& app);

  ListState state_;
  ListRowFn render_;
  Style style_;
  TextStyle text_style_;
  std::unordered_map<std::size_t, std::size_t> built_;  // row index → rows_ slot
  std::vector<Row> rows_;
};

inline List list(ListState state, ListRowFn render) { return List(std::move(state), std::move(render)); }

// A list of rows of one height (that of the first row): rows come in ranges from `render`.
using UniformRowsFn = std::function<std::vector<AnyElement>(std::size_t start, std::size_t end, Window&, App&)>;

class UniformList final : public Element {
 public:
  UniformList(ElementId id, std::size_t count, UniformRowsFn render);
  UniformList&& track_scroll(ScrollHandle h) && { scroll_ = std::move(h); return std::move(*this); }
  UniformList&& size_full() && { style_.width = style_.height = Length::full(); return std::move(*this); }
  UniformList&& h_full() && { style_.height = Length::full(); return std::move(*this); }
  UniformList&& flex_1() && { style_.flex_grow = 1; style_.flex_shrink = 1; style_.flex_basis = Length::px(0); return std::move(*this); }
  UniformList&& style(const std::function<void(Style&)>& f) && { f(style_); return std::move(*this); }

  const ElementId* element_id() const override { return &id_; }
  LayoutId request_layout(FrameContext& frame, App& app) override;
  void prepaint(Bounds bounds, FrameContext& frame, App& app) override;
  void paint(Bounds bounds, FrameContext& frame, App& app) override;

 private:
  ElementId id_;
  std::size_t count_;
  UniformRowsFn render_;
  Style style_;
  TextStyle text_style_;
  std::optional<ScrollHandle> scroll_;
  ScrollHandle active_;
  std::vector<std::pair<AnyElement, LayoutEngine*>> rows_;
};

inline UniformList uniform_list(ElementId id, std::size_t count, UniformRowsFn render) {
  return UniformList(std::move(id), count, std::move(render));
}

}  // namespace ui

#include "ui/list.h"

#include "ui/frame.h"

#include <algorithm>
#include <cmath>

namespace ui {

struct ListState::State {
  ListAlignment alignment;
  Pixels overdraw;
  std::vector<std::optional<Pixels>> heights;
  ListOffset top;
  bool follow_end = false;
  bool pending_end = false;  // one scroll to the end (scroll_to past the last row)
  Pixels pending_delta = 0;
  Pixels width = -1;  // rows were measured at this width
  Bounds viewport;
  bool at_start = true, at_end = true;  // as of the last layout: whether the wheel can move it
  std::unordered_map<std::size_t, Bounds> row_bounds;
  std::size_t built = 0;
};

ListState::ListState(std::size_t count, ListAlignment alignment, Pixels overdraw) : s_(std::make_shared<State>()) {
  s_->alignment = alignment;
  s_->overdraw = std::max(0.0f, overdraw);
  s_->heights.assign(count, std::nullopt);
}

std::size_t ListState::item_count() const { return s_->heights.size(); }

void ListState::splice(std::size_t old_start, std::size_t old_end, std::size_t count) {
  auto& h = s_->heights;
  old_end = std::min(old_end, h.size());
  old_start = std::min(old_start, old_end);
  h.erase(h.begin() + static_cast<std::ptrdiff_t>(old_start), h.begin() + static_cast<std::ptrdiff_t>(old_end));
  h.insert(h.begin() + static_cast<std::ptrdiff_t>(old_start), count, std::nullopt);
  // The top row keeps its place among the rows that stay; a replaced top row gives way to the first new one.
  ListOffset& t = s_->top;
  if (t.item >= old_end) {
    t.item = t.item - (old_end - old_start) + count;
  } else if (t.item >= old_start) {
    t.item = old_start;
    t.offset = 0;
  }
  t.item = std::min(t.item, h.empty() ? 0 : h.size() - 1);
  s_->row_bounds.clear();
}

void ListState::reset(std::size_t count) {
  s_->heights.assign(count, std::nullopt);
  s_->top = {};
  s_->pending_delta = 0;
  s_->row_bounds.clear();
}

void ListState::remeasure() { std::fill(s_->heights.begin(), s_->heights.end(), std::nullopt); }

void ListState::remeasure_items(std::size_t start, std::size_t end) {
  end = std::min(end, s_->heights.size());
  for (std::size_t i = start; i < end; ++i) s_->heights[i].reset();
}

void ListState::scroll_to(ListOffset offset) {
  s_->follow_end = false;
  s_->pending_delta = 0;
  if (offset.item >= s_->heights.size()) {
    s_->pending_end = true;
    return;
  }
  s_->pending_end = false;
  s_->top = offset;
}

void ListState::scroll_to_end() {
  s_->follow_end = true;
  s_->pending_delta = 0;
}

void ListState::set_follow_end(bool follow) { s_->follow_end = follow; }
bool ListState::is_following_end() const { return s_->follow_end; }

void ListState::scroll_by(Pixels dy) {
  if (dy < 0) s_->follow_end = false;
  s_->pending_delta += dy;
}

ListOffset ListState::logical_scroll_top() const { return s_->top; }

std::optional<Bounds> ListState::bounds_for_item(std::size_t item) const {
  auto it = s_->row_bounds.find(item);
  if (it == s_->row_bounds.end()) return std::nullopt;
  return it->second;
}

Bounds ListState::viewport_bounds() const { return s_->viewport; }

std::optional<Pixels> ListState::item_height(std::size_t item) const {
  if (item >= s_->heights.size()) return std::nullopt;
  return s_->heights[item];
}

std::size_t ListState::rows_built() const { return s_->built; }

// ---- keyed rows --------------------------------------------------------------------------------

void KeyedListState::sync(std::size_t count, const std::function<std::string_view(std::size_t)>& key,
                          std::optional<std::uint64_t> version) {
  if (!(version && version == version_ && count == keys_.size())) {
    version_ = version;
    const std::hash<std::string_view> hash;
    fresh_.resize(count);
    for (std::size_t i = 0; i < count; ++i) fresh_[i] = hash(key(i));
    if (keys_.empty()) {
      list_.reset(count);  // rows come to an empty list: it starts at its top
    } else {
      splice_rows(list_, keys_, fresh_);
    }
    keys_.swap(fresh_);
  }
  list_.set_follow_end(false);
  list_.remeasure();
}

// ---- the list element -----------------------------------------------------------------------

List::List(ListState state, ListRowFn render) : state_(std::move(state)), render_(std::move(render)) {}

LayoutId List::request_layout(FrameContext& frame, App&) {
  text_style_ = frame.text_style();
  return frame.layout().add(style_);
}

List::Row& List::build(std::size_t index, Pixels width, FrameContext& frame, App& app) {
  if (auto it = built_.find(index); it != built_.end()) return rows_[it->second];
  LayoutEngine* engine = frame.acquire_layout_engine();
  LayoutEngine* before = frame.set_layout_engine(engine);
  frame.push_text_style(text_style_);
  Row row{index, render_(index, frame.window(), app), engine};
  frame.set_next_child_index(static_cast<std::uint32_t>(index));
  LayoutId id = row.element.request_layout(frame, app);
  row.height = engine->compute_at_width(id, width).height;
  frame.pop_text_style();
  frame.set_layout_engine(before);
  state_.s_->heights[index] = row.height;
  built_[index] = rows_.size();
  rows_.push_back(std::move(row));
  return rows_.back();
}

void List::prepaint(Bounds bounds, FrameContext& frame, App& app) {
  // What was rendered this frame read the list as of the last layout. When this layout takes it to
  // or away from an end (the wheel, rows coming in), one more frame lets that reading catch up
  // (a "jump to the end" button, say); nothing else changes, so it settles there.
  const ListState::State& st = *state_.s_;
  const bool was_start = st.at_start, was_end = st.at_end, was_following = st.follow_end;
  lay_out(bounds, frame, app);
  if (st.at_start != was_start || st.at_end != was_end || st.follow_end != was_following) frame.window().refresh();
}

// Layout steps: measure width → apply the pending scroll → build rows down from the top row and
// up into the overdraw → clamp at the ends → place and prepaint.
void List::lay_out(Bounds bounds, FrameContext& frame, App& app) {
  ListState::State& st = *state_.s_;
  rows_.clear();
  built_.clear();
  st.row_bounds.clear();
  st.viewport = bounds;
  st.at_start = st.at_end = true;
  frame.insert_hitbox(frame.current_key(), bounds, false);
  const std::size_t n = st.heights.size();
  st.built = 0;
  if (n == 0) return;
  const Edges& pad = style_.padding;
  const Pixels width = std::max(0.0f, bounds.size.width - pad.left - pad.right);
  const Pixels H = bounds.size.height;
  if (width != st.width) {
    std::fill(st.heights.begin(), st.heights.end(), std::nullopt);
    st.width = width;
  }
  auto height = [&](std::size_t i) { return st.heights[i] ? *st.heights[i] : build(i, width, frame, app).height; };

  // The top row: from the end when following it, else the remembered one moved by the pending delta.
  ListOffset top = st.top;
  top.item = std::min(top.item, n - 1);
  bool at_end = st.follow_end || st.pending_end;
  st.pending_end = false;
  const bool scrolled = st.pending_delta != 0;
  if (!at_end) {
    top.offset += st.pending_delta;
    st.pending_delta = 0;
    while (top.offset < 0 && top.item > 0) {
      --top.item;
      top.offset += height(top.item);
    }
    if (top.item == 0) top.offset = std::max(top.offset, -pad.top);
    while (top.item + 1 < n && top.offset >= height(top.item)) {
      top.offset -= height(top.item);
      ++top.item;
    }
  }
  st.pending_delta = 0;

  // Where each built row goes, relative to the viewport top: y of the top row is -offset.
  std::vector<std::pair<std::size_t, Pixels>> placed;  // (row, y)
  auto place_from_top = [&](ListOffset t) {
    placed.clear();
    Pixels y = -t.offset;
    for (std::size_t i = t.item; i < n && y < H + st.overdraw; ++i) {
      placed.emplace_back(i, y);
      y += height(i);
    }
    return y;  // bottom of the last placed row
  };
  Pixels bottom = 0;
  bool overscrolled = false;
  if (!at_end) {
    bottom = place_from_top(top);
    // Scrolled past the end: pull back so the last row (and the padding under it) ends at the bottom.
    if (placed.back().first == n - 1 && bottom + pad.bottom < H) at_end = overscrolled = true;
  }
  if (at_end) {
    // Walk up from the last row until the viewport and the overdraw above it are covered.
    Pixels y = H - pad.bottom;
    std::size_t i = n;
    while (i > 0 && y > -st.overdraw) {
      --i;
      y -= height(i);
    }
    ListOffset t{i, -y};
    // Content shorter than the viewport: top alignment starts it at the top padding.
    Pixels content_top = y;
    if (i == 0 && content_top > pad.top) {
      t = (st.alignment == ListAlignment::Top) ? ListOffset{0, -pad.top} : ListOffset{0, -content_top};
    }
    // Normalise so the top row is the first one visible.
    while (t.item + 1 < n && t.offset >= height(t.item)) {
      t.offset -= height(t.item);
      ++t.item;
    }
    top = t;
    bottom = place_from_top(top);
    // The user scrolled down to the very end: follow it again.
    if (overscrolled && scrolled) st.follow_end = true;
  }
  st.top = top;
  st.at_start = top.item == 0 && top.offset <= -pad.top;
  st.at_end = at_end;

  // Overdraw above the top row.
  Pixels y = placed.empty() ? 0 : placed.front().second;
  for (std::size_t i = top.item; i > 0 && y > -st.overdraw;) {
    --i;
    y -= height(i);
    placed.emplace(placed.begin(), i, y);
  }
  (void)bottom;

  // Prepaint the placed rows, clipped to the list.
  frame.push_content_mask(bounds);
  for (auto [i, ry] : placed) {
    Row& row = build(i, width, frame, app);
    row.y = ry;
    Point origin{bounds.left() + pad.left, bounds.top() + ry};
    LayoutEngine* before = frame.set_layout_engine(row.engine);
    row.element.prepaint(origin, frame, app);
    frame.set_layout_engine(before);
    st.row_bounds[i] = Bounds{origin, {width, row.height}};
  }
  frame.pop_content_mask();
  st.built = rows_.size();
}

void List::paint(Bounds bounds, FrameContext& frame, App& app) {
  Painter& p = frame.painter();
  p.push_clip(bounds);
  frame.push_content_mask(bounds);
  for (Row& row : rows_) {
    if (row.y + row.height <= 0 || row.y >= bounds.size.height) continue;
    if (!state_.s_->row_bounds.count(row.index)) continue;
    row.element.paint(frame, app);
  }
  frame.pop_content_mask();
  p.pop_clip();
  const ElementKey key = frame.current_key();
  frame.on_mouse_event<ScrollWheelEvent>([key, state = state_](const ScrollWheelEvent& e, DispatchPhase phase,
                                                           Window& win, App&) {
    if (phase != DispatchPhase::Bubble || !win.hit(key) || e.delta.y == 0) return;
    // At its start or end the wheel goes on to an enclosing scroller.
    if ((e.delta.y < 0 && state.s_->at_start) || (e.delta.y > 0 && state.s_->at_end)) return;
    ListState s = state;
    s.scroll_by(e.delta.y);
    win.refresh();
    win.stop_propagation();
  });
}

// ---- uniform rows ---------------------------------------------------------------------------

UniformList::UniformList(ElementId id, std::size_t count, UniformRowsFn render)
    : id_(std::move(id)), count_(count), render_(std::move(render)) {}

LayoutId UniformList::request_layout(FrameContext& frame, App&) {
  text_style_ = frame.text_style();
  return frame.layout().add(style_);
}

void UniformList::prepaint(Bounds bounds, FrameContext& frame, App& app) {
  rows_.clear();
  frame.insert_hitbox(frame.current_key(), bounds, false);
  active_ = scroll_ ? *scroll_ : frame.element_state<ScrollHandle>();
  if (count_ == 0) {
    active_.update_layout(bounds, {});
    return;
  }
  const Pixels width = bounds.size.width;
  auto build = [&](std::size_t start, std::size_t end) {
    std::vector<AnyElement> made = render_(start, end, frame.window(), app);
    for (std::size_t k = 0; k < made.size(); ++k) {
      LayoutEngine* engine = frame.acquire_layout_engine();
      LayoutEngine* before = frame.set_layout_engine(engine);
      frame.push_text_style(text_style_);
      frame.set_next_child_index(static_cast<std::uint32_t>(start + k));
      LayoutId id = made[k].request_layout(frame, app);
      engine->compute_at_width(id, width);
      frame.pop_text_style();
      frame.set_layout_engine(before);
      rows_.emplace_back(std::move(made[k]), engine);
    }
  };
  // The first row gives the height of all.
  build(0, 1);
  if (rows_.empty()) return;
  const Pixels row_h = std::max(1.0f, rows_[0].second->bounds(rows_[0].first.layout_id()).size.height);
  active_.update_layout(bounds, {0, row_h * static_cast<Pixels>(count_) - bounds.size.height});
  const Pixels offset = active_.offset().y;
  std::size_t first = static_cast<std::size_t>(std::floor(offset / row_h));
  std::size_t last = std::min(count_, static_cast<std::size_t>(std::ceil((offset + bounds.size.height) / row_h)) + 1);
  first = std::min(first, count_ - 1);
  std::vector<std::pair<AnyElement, LayoutEngine*>> probe = std::move(rows_);
  rows_.clear();
  if (first == 0) rows_.push_back(std::move(probe[0]));
  build(std::max<std::size_t>(first, rows_.empty() ? first : 1), last);
  frame.push_content_mask(bounds);
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    std::size_t i = first + k;
    LayoutEngine* before = frame.set_layout_engine(rows_[k].second);
    rows_[k].first.prepaint({bounds.left(), bounds.top() + static_cast<Pixels>(i) * row_h - offset}, frame, app);
    frame.set_layout_engine(before);
  }
  frame.pop_content_mask();
}

void UniformList::paint(Bounds bounds, FrameContext& frame, App& app) {
  Painter& p = frame.painter();
  p.push_clip(bounds);
  frame.push_content_mask(bounds);
  for (auto& [row, engine] : rows_) row.paint(frame, app);
  frame.pop_content_mask();
  p.pop_clip();
  const ElementKey key = frame.current_key();
  frame.on_mouse_event<ScrollWheelEvent>([key, handle = active_](const ScrollWheelEvent& e, DispatchPhase phase,
                                                             Window& win, App&) {
    if (phase != DispatchPhase::Bubble || !win.hit(key)) return;
    ScrollHandle h = handle;
    if (h.scroll_by({0, e.delta.y})) {
      win.refresh();
      win.stop_propagation();
    }
  });
}

}  // namespace ui

// Div: the box element and its fluent builder.
//
//   ui::div().id("rail-home").flex().flex_col().gap(8).p(12).bg(theme.surface).rounded(12)
//       .hover([](Style& s) { s.background = theme.overlay; }).cursor_pointer()
//       .on_click([](const ClickEvent&, Window&, App&) { ... }).child("Home")
//
// Builder calls work on temporaries and return the same Div; `when(cond, fn)` applies a part of
// the chain conditionally. Style overrides (hover, active, focus-visible, group hover) refine a copy
// of the base style at the frame in which they apply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/accessibility.h"
#include "ui/dispatch.h"
#include "ui/element.h"
#include "ui/hitbox.h"
#include "ui/scroll.h"
#include "ui/style.h"
#include "ui/window.h"

namespace ui {

using StyleRefinement = std::function<void(Style&)>;
template <class E>
using MouseListener = std::function<void(const E&, Window&, App&)>;
using ClickListener = std::function<void(const ClickEvent&, Window&, App&)>;

class Div : public Element {
 public:
  Div() = default;
  Div(Div&&) noexcept = default;
  // Not defaulted: builder chains assign a Div to itself (`d = std::move(d).px(4)`).
  Div& operator=(Div&& o) noexcept;

  // ---- identity ----
  Div&& id(ElementId id) && { id_ = std::move(id); return std::move(*this); }
  // Names the box as a hover group: children refine their style with group_hover(name, ...).
  Div&& group(std::string name) && { extras().group = std::move(name); return std::move(*this); }

  // ---- children ----
  template <class C>
    requires IntoElement<C>
  Div&& child(C&& c) && {
    children_.emplace_back(std::forward<C>(c));
    return std::move(*this);
  }
  template <class R>
  Div&& children(R&& range) && {
    for (auto&& c : range) children_.emplace_back(std::move(c));
    return std::move(*this);
  }
  template <class F>
  Div&& when(bool condition, F&& f) && {
    if (condition) *this = std::forward<F>(f)(std::move(*this));
    return std::move(*this);
  }
  template <class T, class F>
  Div&& when_some(const std::optional<T>& value, F&& f) && {
    if (value) *this = std::forward<F>(f)(std::move(*this), *value);
    return std::move(*this);
  }

  // ---- layout ----
  Div&& flex() && { s_.display = Display::Flex; return std::move(*this); }
  Div&& block() && { s_.display = Display::Block; return std::move(*this); }
  Div&& flex_row() && { s_.display = Display::Flex; s_.flex_direction = FlexDirection::Row; return std::move(*this); }
  Div&& flex_col() && { s_.display = Display::Flex; s_.flex_direction = FlexDirection::Column; return std::move(*this); }
  Div&& flex_wrap() && { s_.flex_wrap = FlexWrap::Wrap; return std::move(*this); }
  Div&& flex_1() && { s_.flex_grow = 1; s_.flex_shrink = 1; s_.flex_basis = Length::px(0); return std::move(*this); }
  Div&& flex_auto() && { s_.flex_grow = 1; s_.flex_shrink = 1; s_.flex_basis = Length::auto_(); return std::move(*this); }
  Div&& flex_none() && { s_.flex_grow = 0; s_.flex_shrink = 0; return std::move(*this); }
  Div&& flex_grow(float g = 1) && { s_.flex_grow = g; return std::move(*this); }
  Div&& flex_shrink(float f = 1) && { s_.flex_shrink = f; return std::move(*this); }
  Div&& flex_shrink_0() && { s_.flex_shrink = 0; return std::move(*this); }
  Div&& flex_basis(Length l) && { s_.flex_basis = l; return std::move(*this); }
  Div&& items_start() && { s_.align_items = AlignItems::Start; return std::move(*this); }
  Div&& items_end() && { s_.align_items = AlignItems::End; return std::move(*this); }
  Div&& items_center() && { s_.align_items = AlignItems::Center; return std::move(*this); }
  Div&& items_baseline() && { s_.align_items = AlignItems::Baseline; return std::move(*this); }
  Div&& items_stretch() && { s_.align_items = AlignItems::Stretch; return std::move(*this); }
  Div&& self_start() && { s_.align_self = AlignItems::Start; return std::move(*this); }
  Div&& self_end() && { s_.align_self = AlignItems::End; return std::move(*this); }
  Div&& self_center() && { s_.align_self = AlignItems::Center; return std::move(*this); }
  Div&& self_stretch() && { s_.align_self = AlignItems::Stretch; return std::move(*this); }
  Div&& justify_start() && { s_.justify_content = JustifyContent::Start; return std::move(*this); }
  Div&& justify_end() && { s_.justify_content = JustifyContent::End; return std::move(*this); }
  Div&& justify_center() && { s_.justify_content = JustifyContent::Center; return std::move(*this); }
  Div&& justify_between() && { s_.justify_content = JustifyContent::SpaceBetween; return std::move(*this); }
  Div&& justify_around() && { s_.justify_content = JustifyContent::SpaceAround; return std::move(*this); }
  Div&& content_start() && { s_.align_content = AlignContent::Start; return std::move(*this); }
  Div&& content_center() && { s_.align_content = AlignContent::Center; return std::move(*this); }
  Div&& content_end() && { s_.align_content = AlignContent::End; return std::move(*this); }
  Div&& content_between() && { s_.align_content = AlignContent::SpaceBetween; return std::move(*this); }
  Div&& gap(Pixels g) && { s_.gap = {g, g}; return std::move(*this); }
  Div&& gap_x(Pixels g) && { s_.gap.width = g; return std::move(*this); }
  Div&& gap_y(Pixels g) && { s_.gap.height = g; return std::move(*this); }

  Div&& p(Pixels v) && { s_.padding = Edges::all(v); return std::move(*this); }
  Div&& px(Pixels v) && { s_.padding.left = s_.padding.right = v; return std::move(*this); }
  Div&& py(Pixels v) && { s_.padding.top = s_.padding.bottom = v; return std::move(*this); }
  Div&& pt(Pixels v) && { s_.padding.top = v; return std::move(*this); }
  Div&& pr(Pixels v) && { s_.padding.right = v; return std::move(*this); }
  Div&& pb(Pixels v) && { s_.padding.bottom = v; return std::move(*this); }
  Div&& pl(Pixels v) && { s_.padding.left = v; return std::move(*this); }
  Div&& m(Pixels v) && { s_.margin = Edges::all(v); return std::move(*this); }
  Div&& mx(Pixels v) && { s_.margin.left = s_.margin.right = v; return std::move(*this); }
  Div&& my(Pixels v) && { s_.margin.top = s_.margin.bottom = v; return std::move(*this); }
  Div&& mt(Pixels v) && { s_.margin.top = v; return std::move(*this); }
  Div&& mr(Pixels v) && { s_.margin.right = v; return std::move(*this); }
  Div&& mb(Pixels v) && { s_.margin.bottom = v; return std::move(*this); }
  Div&& ml(Pixels v) && { s_.margin.left = v; return std::move(*this); }

  Div&& w(Length l) && { s_.width = l; return std::move(*this); }
  Div&& h(Length l) && { s_.height = l; return std::move(*this); }
  Div&& w(Pixels v) && { s_.width = Length::px(v); return std::move(*this); }
  Div&& h(Pixels v) && { s_.height = Length::px(v); return std::move(*this); }
  Div&& size(Pixels v) && { s_.width = s_.height = Length::px(v); return std::move(*this); }
  Div&& w_full() && { s_.width = Length::full(); return std::move(*this); }
  Div&& h_full() && { s_.height = Length::full(); return std::move(*this); }
  Div&& size_full() && { s_.width = s_.height = Length::full(); return std::move(*this); }
  Div&& min_w(Length l) && { s_.min_width = l; return std::move(*this); }
  Div&& min_h(Length l) && { s_.min_height = l; return std::move(*this); }
  Div&& max_w(Length l) && { s_.max_width = l; return std::move(*this); }
  Div&& max_h(Length l) && { s_.max_height = l; return std::move(*this); }
  Div&& min_w(Pixels v) && { s_.min_width = Length::px(v); return std::move(*this); }
  Div&& min_h(Pixels v) && { s_.min_height = Length::px(v); return std::move(*this); }
  Div&& max_w(Pixels v) && { s_.max_width = Length::px(v); return std::move(*this); }
  Div&& max_h(Pixels v) && { s_.max_height = Length::px(v); return std::move(*this); }

  Div&& relative() && { s_.position = Position::Relative; return std::move(*this); }
  Div&& absolute() && { s_.position = Position::Absolute; return std::move(*this); }
  Div&& top(Length l) && { s_.inset.top = l; return std::move(*this); }
  Div&& right(Length l) && { s_.inset.right = l; return std::move(*this); }
  Div&& bottom(Length l) && { s_.inset.bottom = l; return std::move(*this); }
  Div&& left(Length l) && { s_.inset.left = l; return std::move(*this); }
  Div&& top(Pixels v) && { s_.inset.top = Length::px(v); return std::move(*this); }
  Div&& right(Pixels v) && { s_.inset.right = Length::px(v); return std::move(*this); }
  Div&& bottom(Pixels v) && { s_.inset.bottom = Length::px(v); return std::move(*this); }
  Div&& left(Pixels v) && { s_.inset.left = Length::px(v); return std::move(*this); }
  Div&& inset(Pixels v) && { s_.inset = EdgesOf<Length>::all(Length::px(v)); return std::move(*this); }

  Div&& overflow_hidden() && { s_.overflow_x = s_.overflow_y = Overflow::Hidden; return std::move(*this); }
  Div&& overflow_x_hidden() && { s_.overflow_x = Overflow::Hidden; return std::move(*this); }
  Div&& overflow_y_hidden() && { s_.overflow_y = Overflow::Hidden; return std::move(*this); }
  Div&& overflow_scroll() && { s_.overflow_x = s_.overflow_y = Overflow::Scroll; return std::move(*this); }
  Div&& overflow_x_scroll() && { s_.overflow_x = Overflow::Scroll; return std::move(*this); }
  Div&& overflow_y_scroll() && { s_.overflow_y = Overflow::Scroll; return std::move(*this); }
  // Ties a scrolling box to a handle its owner keeps; without one the box keeps its own by id.
  Div&& track_scroll(ScrollHandle handle) && { extras().scroll = std::move(handle); return std::move(*this); }

  // ---- paint ----
  Div&& bg(Rgba c) && { s_.background = c; return std::move(*this); }
  Div&& border(Pixels w) && { s_.border_widths = Edges::all(w); return std::move(*this); }
  Div&& border_1() && { s_.border_widths = Edges::all(1); return std::move(*this); }
  Div&& border_t(Pixels w) && { s_.border_widths.top = w; return std::move(*this); }
  Div&& border_r(Pixels w) && { s_.border_widths.right = w; return std::move(*this); }
  Div&& border_b(Pixels w) && { s_.border_widths.bottom = w; return std::move(*this); }
  Div&& border_l(Pixels w) && { s_.border_widths.left = w; return std::move(*this); }
  Div&& border_color(Rgba c) && { s_.border_color = c; return std::move(*this); }
  Div&& rounded(Pixels r) && { s_.corner_radii = Corners::all(r); return std::move(*this); }
  Div&& rounded_full() && { s_.corner_radii = Corners::all(kFullRadius); return std::move(*this); }
  Div&& rounded_corners(Corners c) && { s_.corner_radii = c; return std::move(*this); }
  Div&& opacity(float o) && { s_.opacity = o; return std::move(*this); }
  // Hidden, but keeps its place in the layout.
  Div&& invisible() && { s_.visible = false; return std::move(*this); }
  Div&& cursor(Cursor c) && { s_.cursor = c; return std::move(*this); }
  Div&& cursor_pointer() && { s_.cursor = Cursor::PointingHand; return std::move(*this); }
  Div&& cursor_text() && { s_.cursor = Cursor::IBeam; return std::move(*this); }

  // ---- accessibility: a box with a role is a node of the window's tree while it is drawn ----
  Div&& role(Role r) && { role_ = r; return std::move(*this); }
  Div&& accessible_name(SharedString name) && { accessible_name_ = std::move(name); return std::move(*this); }
  // Read as disabled; the box itself behaves as its listeners say.
  Div&& accessible_disabled(bool disabled = true) && { accessible_disabled_ = disabled; return std::move(*this); }

  // ---- text style, inherited by the children ----
  Div&& text_color(Rgba c) && { s_.text.color = c; return std::move(*this); }
  Div&& text_size(Pixels v) && { s_.text.size = v; return std::move(*this); }
  Div&& font_family(std::string f) && { s_.text.family = std::move(f); return std::move(*this); }
  Div&& font_weight(std::uint16_t w) && { s_.text.weight = w; return std::move(*this); }
  Div&& italic() && { s_.text.italic = true; return std::move(*this); }
  Div&& line_height(Pixels v) && { s_.text.line_height = LineHeight::px(v); return std::move(*this); }
  Div&& text_center() && { s_.text.align = TextAlign::Center; return std::move(*this); }
  Div&& whitespace_nowrap() && { s_.text.white_space = WhiteSpace::NoWrap; return std::move(*this); }
  // One line, cut off with an ellipsis where it does not fit.
  Div&& truncate() && {
    s_.text.white_space = WhiteSpace::NoWrap;
    s_.text.overflow = TextOverflow::Ellipsis;
    s_.overflow_x = Overflow::Hidden;
    return std::move(*this);
  }

  // The raw style, for what the shorthands do not cover.
  Div&& style(StyleRefinement f) && { f(s_); return std::move(*this); }
  Style& style_ref() { return s_; }

  // ---- state overrides ----
  Div&& hover(StyleRefinement f) && { hover_ = std::move(f); return std::move(*this); }
  Div&& active(StyleRefinement f) && { extras().active = std::move(f); return std::move(*this); }
  Div&& focus_visible(StyleRefinement f) && { extras().focus_visible = std::move(f); return std::move(*this); }
  Div&& group_hover(std::string group, StyleRefinement f) && {
    extras().group_hovers.push_back({std::move(group), std::move(f)});
    return std::move(*this);
  }

  // ---- mouse ----
  Div&& on_mouse_down(MouseButton b, MouseListener<MouseDownEvent> f) && {
    extras().mouse_down.push_back({DispatchPhase::Bubble, b, std::make_shared<MouseListener<MouseDownEvent>>(std::move(f))});
    return std::move(*this);
  }
  Div&& capture_mouse_down(MouseButton b, MouseListener<MouseDownEvent> f) && {
    extras().mouse_down.push_back({DispatchPhase::Capture, b, std::make_shared<MouseListener<MouseDownEvent>>(std::move(f))});
    return std::move(*this);
  }
  Div&& on_mouse_up(MouseButton b, MouseListener<MouseUpEvent> f) && {
    extras().mouse_up.push_back({DispatchPhase::Bubble, b, std::make_shared<MouseListener<MouseUpEvent>>(std::move(f))});
    return std::move(*this);
  }
  // A press anywhere outside this box (closing popups); the press still reaches its target.
  Div&& on_mouse_down_out(MouseListener<MouseDownEvent> f) && {
    extras().mouse_down_out = std::make_shared<MouseListener<MouseDownEvent>>(std::move(f));
    return std::move(*this);
  }
  Div&& on_mouse_move(MouseListener<MouseMoveEvent> f) && {
    extras().mouse_move = std::make_shared<MouseListener<MouseMoveEvent>>(std::move(f));
    return std::move(*this);
  }
  Div&& on_scroll_wheel(MouseListener<ScrollWheelEvent> f) && {
    extras().scroll_wheel = std::make_shared<MouseListener<ScrollWheelEvent>>(std::move(f));
    return std::move(*this);
  }
  Div&& on_click(ClickListener f) && { click_ = std::make_shared<ClickListener>(std::move(f)); return std::move(*this); }
  // Takes every mouse event over the box for itself: nothing beneath gets hover or presses.
  Div&& block_mouse() && { blocks_mouse_ = true; return std::move(*this); }
  // As block_mouse, but the wheel still reaches what lies beneath (rows inside a scrolling list).
  Div&& block_mouse_except_wheel() && { blocks_mouse_ = passes_wheel_ = true; return std::move(*this); }
  // Pressing and dragging the box moves the window, as a title bar does.
  Div&& window_drag_region() && { drag_region_ = true; return std::move(*this); }
  Div&& tooltip(TooltipBuilder f) && { extras().tooltip = std::make_shared<TooltipBuilder>(std::move(f)); return std::move(*this); }

  // ---- keyboard (dispatch.cpp) ----
  // The key contexts this box opens for the bindings of the elements inside it ("Corvane").
  Div&& key_context(std::string_view context) &&;
  // Clicking the box focuses `handle`; the focus path runs through the box while it is focused.
  Div&& track_focus(const FocusHandle& handle) &&;
  // A listener of `A` in the bubble phase (leaf to root); it ends the action unless it calls
  // `window.propagate()`.
  template <class A>
  Div&& on_action(std::function<void(const A&, Window&, App&)> f) && {
    return std::move(*this).add_action(typeid(A), DispatchPhase::Bubble, std::move(f));
  }
  // A listener of `A` in the capture phase (root to leaf); the action goes on unless it calls
  // `window.stop_propagation()`.
  template <class A>
  Div&& capture_action(std::function<void(const A&, Window&, App&)> f) && {
    return std::move(*this).add_action(typeid(A), DispatchPhase::Capture, std::move(f));
  }
  // A press outside the box, except on the element `opener` (the one that opened this popup, found
  // among this box's siblings in its id scope): a click on the opener then reaches only the
  // opener, which closes the popup instead of reopening it.
  Div&& on_mouse_down_out(MouseListener<MouseDownEvent> f, ElementId opener) &&;
  // A release outside the box (ending a drag that left it).
  Div&& on_mouse_up_out(MouseListener<MouseUpEvent> f) &&;
  // External files dropped onto the box (paths); the drop goes no further.
  Div&& on_drop_files(std::function<void(const std::vector<std::string>&, Window&, App&)> f) &&;

  // ---- Element ----
  const ElementId* element_id() const override { return id_ ? &*id_ : nullptr; }
  LayoutId request_layout(FrameContext& frame, App& app) override;
  void prepaint(Bounds bounds, FrameContext& frame, App& app) override;
  void paint(Bounds bounds, FrameContext& frame, App& app) override;
  std::optional<Bounds> paint_extent(Bounds bounds) const override;

  // The style of the last layout, overrides applied (for tests and custom elements).
  const Style& computed_style() const { return overridden_ ? *computed_ : s_; }

 private:
  template <class E>
  struct ButtonListener {
    DispatchPhase phase;
    MouseButton button;
    std::shared_ptr<MouseListener<E>> fn;
  };
  bool interactive() const;
  bool scrolls() const;
  DivKeys& keys();
  void register_keys(FrameContext& frame, Bounds bounds);
  void paint_outside_listeners(Bounds bounds, FrameContext& frame);
  template <class A>
  Div&& add_action(const std::type_info& type, DispatchPhase phase, std::function<void(const A&, Window&, App&)> f) && {
    keys().actions.push_back({std::type_index(type), phase, [f = std::move(f)](const Action& a, Window& w, App& app) {
                                f(static_cast<const A&>(a), w, app);
                              }});
    return std::move(*this);
  }

  LayoutId layout_id_;

  Style s_;
  bool overridden_ = false;  // this frame's style is *computed_ rather than s_
  // Made only for a box whose override applies this frame: most boxes never need one.
  std::unique_ptr<Style> computed_;
  // What few boxes have, kept apart: a frame builds, moves and drops many plain boxes.
  struct Extras {
    std::string group;
    StyleRefinement active, focus_visible;
    std::vector<std::pair<std::string, StyleRefinement>> group_hovers;
    std::vector<ButtonListener<MouseDownEvent>> mouse_down;
    std::vector<ButtonListener<MouseUpEvent>> mouse_up;
    std::shared_ptr<MouseListener<MouseDownEvent>> mouse_down_out;
    std::shared_ptr<MouseListener<MouseMoveEvent>> mouse_move;
    std::shared_ptr<MouseListener<ScrollWheelEvent>> scroll_wheel;
    std::shared_ptr<TooltipBuilder> tooltip;
    std::optional<ScrollHandle> scroll;
    // Set in prepaint for a scrolling box only.
    std::optional<ScrollHandle> active_scroll;
  };
  Extras& extras() {
    if (!x_) x_ = std::make_unique<Extras>();
    return *x_;
  }

  std::optional<ElementId> id_;
  std::vector<AnyElement> children_;
  StyleRefinement hover_;
  std::shared_ptr<ClickListener> click_;
  std::unique_ptr<Extras> x_;
  bool blocks_mouse_ = false;
  bool passes_wheel_ = false;
  bool drag_region_ = false;
  std::shared_ptr<DivKeys> keys_;
  Role role_ = Role::None;
  bool accessible_disabled_ = false;
  SharedString accessible_name_;
};

inline Div div() { return Div(); }

}  // namespace ui

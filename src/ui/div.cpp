/*
 * Carries a box through the three passes of a frame: layout, prepaint, paint. request_layout
 * settles the style, hands the children's layout ids to the layout engine and keeps the returned
 * id. prepaint uses that id for the scroll range, registers a hitbox where the box needs one and
 * places the children. paint draws and registers listeners that find the box again through its
 * element key. The passes must run in that order, since later ones read computed_style(),
 * layout_id_ and active_scroll as left by earlier ones. What is pushed on the frame or painter
 * around the children is popped again before the pass returns.
 */
#include "ui/div.h"

#include "ui/frame.h"

#include <array>

namespace ui {

Div& Div::operator=(Div&& o) noexcept {
  // Moving a string or vector onto itself may leave it empty, so a chain assigned back to its own
  // box would lose its content without this check.
  if (this == &o) return *this;
  s_ = std::move(o.s_);
  overridden_ = o.overridden_;
  computed_ = std::move(o.computed_);
  layout_id_ = o.layout_id_;
  id_ = std::move(o.id_);
  children_ = std::move(o.children_);
  hover_ = std::move(o.hover_);
  click_ = std::move(o.click_);
  x_ = std::move(o.x_);
  blocks_mouse_ = o.blocks_mouse_;
  passes_wheel_ = o.passes_wheel_;
  drag_region_ = o.drag_region_;
  keys_ = std::move(o.keys_);
  role_ = o.role_;
  accessible_disabled_ = o.accessible_disabled_;
  accessible_name_ = std::move(o.accessible_name_);
  return *this;
}

bool Div::scrolls() const { return s_.overflow_x == Overflow::Scroll || s_.overflow_y == Overflow::Scroll; }

// Decides whether prepaint registers a hitbox. A named group counts even without listeners,
// because its members ask whether the group's key is hovered. Focus-visible and group-hover
// refinements do not count: they depend on the focus or on another box's hitbox.
bool Div::interactive() const {
  if (hover_ || click_ || blocks_mouse_ || drag_region_ || scrolls() || s_.cursor.has_value() ||
      (keys_ && (keys_->focus || keys_->drop)))
    return true;
  const Extras* x = x_.get();
  return x && (x->active || !x->group.empty() || !x->mouse_down.empty() || !x->mouse_up.empty() || x->mouse_down_out ||
               x->mouse_move || x->scroll_wheel || x->tooltip);
}

LayoutId Div::request_layout(FrameContext& frame, App& app) {
  // Step 1: the style of this frame, overrides applied in a fixed order.
  const ElementKey key = frame.current_key();
  // Clears the result of an earlier layout; until an override applies, computed_style() returns
  // s_.
  overridden_ = false;
  auto refine = [&](const StyleRefinement& f) {
    // The first override of the frame copies the base style, reusing the allocation if there is
    // one. Later overrides refine that same copy, so they add up, and the last one wins where two
    // set the same field.
    if (!overridden_) {
      if (computed_) *computed_ = s_;
      else computed_ = std::make_unique<Style>(s_);
      overridden_ = true;
    }
    f(*computed_);
  };
  const Extras* x = x_.get();
  if (x)
    for (const auto& [name, f] : x->group_hovers)
      if (auto gk = frame.group_key(name); gk && frame.is_hovered(*gk)) refine(f);
  // The order gives the precedence: group hover, hover, focus-visible, then active. If hover and
  // active both set the background, a pressed box shows the active one.
  if (hover_ && frame.is_hovered(key)) refine(hover_);
  if (x && x->focus_visible && frame.current_has_id() && frame.is_focus_visible(frame.current_global_id()))
    refine(x->focus_visible);
  if (x && x->active && frame.is_pressed(key)) refine(x->active);

  // Step 2: the children, under this box's text style and hover group.
  const Style& s = computed_style();
  // Read after the overrides, so a hover that changes the text style reaches the children in the
  // same frame.
  const bool text = !s.text.empty();
  if (text) frame.push_text_style(s.text);
  const bool grouped = x && !x->group.empty();
  if (grouped) frame.push_group(x->group, key);
  // Up to 8 children need no heap allocation for their ids; a ninth switches to the vector. Both
  // buffers are declared out here because ids points into one of them until layout().add has read
  // it.
  std::array<LayoutId, 8> small;
  std::vector<LayoutId> large;
  std::span<const LayoutId> ids;
  if (children_.size() <= small.size()) {
    for (std::size_t i = 0; i < children_.size(); ++i) small[i] = children_[i].request_layout(frame, app);
    ids = std::span<const LayoutId>(small.data(), children_.size());
  } else {
    large.reserve(children_.size());
    for (AnyElement& c : children_) large.push_back(c.request_layout(frame, app));
    ids = large;
  }
  if (grouped) frame.pop_group();
  if (text) frame.pop_text_style();
  layout_id_ = frame.layout().add(s, ids);
  return layout_id_;
}

void Div::prepaint(Bounds bounds, FrameContext& frame, App&) {
  const Style& s = computed_style();
  // Registered before the children are prepainted, so the hitboxes of a box precede those of its
  // descendants.
  if (interactive()) frame.insert_hitbox(frame.current_key(), bounds, blocks_mouse_, s.cursor, drag_region_, passes_wheel_);
  if (id_) frame.note_element_bounds(*id_, bounds);
  // Paired with pop_dispatch_node at the end; the children are prepainted between the two.
  if (keys_) register_keys(frame, bounds);
  Point scroll;
  if (scrolls()) {
    // The handle the owner passed, else one kept with the element's state.
    Extras& x = extras();
    x.active_scroll = x.scroll ? *x.scroll : frame.element_state<ScrollHandle>();
    Size content = frame.layout().content_size(layout_id_);
    // The furthest offset on each axis: content 900 high in a box 600 high gives 300. An axis that
    // does not scroll gets 0.
    Size max{s.overflow_x == Overflow::Scroll ? content.width - bounds.size.width : 0,
             s.overflow_y == Overflow::Scroll ? content.height - bounds.size.height : 0};
    x.active_scroll->update_layout(bounds, max);
    // A handle its owner keeps learns where the children lie, so the owner can scroll to one.
    if (x.scroll) {
      std::vector<Bounds> items;
      items.reserve(children_.size());
      for (const AnyElement& c : children_) items.push_back(frame.layout().bounds(c.layout_id()));
      x.active_scroll->update_items(std::move(items));
    }
    // Read after update_layout, so the offset belongs to this frame's bounds and range.
    scroll = x.active_scroll->offset();
  }
  const bool clips = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
  if (clips) {
    const Edges& b = s.border_widths;
    // Children are masked to the inside of the border: a box from 0 to 100 with a border of 1
    // leaves 1 to 99.
    frame.push_content_mask(Bounds::from_ltrb(bounds.left() + b.left, bounds.top() + b.top, bounds.right() - b.right,
                                          bounds.bottom() - b.bottom));
  }
  // Scrolling down moves the children up: a box at y 100 with an offset of 40 starts them at y 60.
  Point origin = bounds.origin - scroll;
  for (AnyElement& c : children_) c.prepaint(origin, frame, frame.app());
  if (clips) frame.pop_content_mask();
  if (keys_) frame.pop_dispatch_node();
}

// A box draws inside its bounds; a press or release outside it must reach it wherever it lies.
std::optional<Bounds> Div::paint_extent(Bounds bounds) const {
  if ((x_ && x_->mouse_down_out) || (keys_ && (keys_->down_out || keys_->up_out))) return std::nullopt;
  return bounds;
}

void Div::paint(Bounds bounds, FrameContext& frame, App& app) {
  const Style& s = computed_style();
  // Returns before the listeners are registered and the children painted, so an invisible box also
  // hides its subtree and gets no mouse events through paint.
  if (!s.visible) return;
  Painter& p = frame.painter();
  const bool fades = s.opacity < 1;
  if (fades) p.push_opacity(s.opacity);
  // Boxes outside the window draw nothing; a long message is mostly outside it. The mask is
  // widened by a pixel for the snapping of edges to device pixels.
  const Bounds mask = frame.content_mask();
  const Bounds near = Bounds::from_ltrb(mask.left() - 1, mask.top() - 1, mask.right() + 1, mask.bottom() + 1);
  // Being outside the mask skips the quad alone; the accessible node, the listeners and the
  // children are still handled below.
  if ((s.background || s.border_color) && bounds.intersects(near))
    p.quad({bounds, s.corner_radii, s.background, s.border_widths, s.border_color.value_or(Rgba{})});
  if (role_ != Role::None) {
    AccessibleNode node;
    node.role = role_;
    node.name = accessible_name_;
    node.bounds = bounds;
    node.disabled = accessible_disabled_;
    if (keys_ && keys_->focus) node.focus = keys_->focus->id();
    frame.add_accessible_node(std::move(node));
  }

  // Listeners, in paint order; each checks its phase and whether the event hits this box.
  const ElementKey key = frame.current_key();
  static const Extras kNone;
  const Extras& x = x_ ? *x_ : kNone;
  for (const auto& l : x.mouse_down) {
    // Captures the key and a copy of the listener, which shares ownership of the function, so
    // nothing in the callback points back into this box.
    frame.on_mouse_event<MouseDownEvent>([key, l](const MouseDownEvent& e, DispatchPhase phase, Window& win, App& a) {
      if (phase == l.phase && e.button == l.button && win.hit(key)) (*l.fn)(e, win, a);
    });
  }
  for (const auto& l : x.mouse_up) {
    frame.on_mouse_event<MouseUpEvent>([key, l](const MouseUpEvent& e, DispatchPhase phase, Window& win, App& a) {
      if (phase == l.phase && e.button == l.button && win.hit(key)) (*l.fn)(e, win, a);
    });
  }
  if (x.mouse_down_out) {
    // Clipped to the mask, so a press on a part scrolled out of view counts as outside. With a box
    // from y 0 to 200 masked at 100, a press at y 150 runs the listener.
    Bounds visible = bounds.intersect(frame.content_mask());
    frame.on_mouse_event<MouseDownEvent>(
        [visible, fn = x.mouse_down_out](const MouseDownEvent& e, DispatchPhase phase, Window& win, App& a) {
          if (phase == DispatchPhase::Capture && !visible.contains(e.position)) (*fn)(e, win, a);
        });
  }
  if (x.mouse_move) {
    frame.on_mouse_event<MouseMoveEvent>(
        [key, fn = x.mouse_move](const MouseMoveEvent& e, DispatchPhase phase, Window& win, App& a) {
          if (phase == DispatchPhase::Bubble && win.hit(key)) (*fn)(e, win, a);
        });
  }
  if (click_) {
    frame.on_mouse_event<MouseUpEvent>([key, fn = click_](const MouseUpEvent& e, DispatchPhase phase, Window& win, App& a) {
      // A click needs the left release over this box and the box still marked as pressed, so a
      // press that began elsewhere and ends here is no click.
      if (phase != DispatchPhase::Bubble || e.button != MouseButton::Left || !win.hit(key) || !win.is_pressed(key))
        return;
      ClickEvent click;
      click.down = {e.button, win.mouse_down_position(), e.modifiers, e.click_count};
      click.up = e;
      (*fn)(click, win, a);
    });
  }
  if (x.scroll_wheel) {
    frame.on_mouse_event<ScrollWheelEvent>(
        [key, fn = x.scroll_wheel](const ScrollWheelEvent& e, DispatchPhase phase, Window& win, App& a) {
          if (phase == DispatchPhase::Bubble && win.hit(key)) (*fn)(e, win, a);
        });
  }
  if (scrolls() && x.active_scroll) {
    const bool sx = s.overflow_x == Overflow::Scroll, sy = s.overflow_y == Overflow::Scroll;
    frame.on_mouse_event<ScrollWheelEvent>([key, sx, sy, handle = *x.active_scroll](const ScrollWheelEvent& e,
                                                                              DispatchPhase phase, Window& win, App&) {
      if (phase != DispatchPhase::Bubble || !win.hit(key)) return;
      Point d = e.delta;
      // Shift turns a vertical wheel into a horizontal one.
      if (e.modifiers.shift && d.x == 0) d = {d.y, 0};
      // Drops the movement along an axis that does not scroll: a delta of (5, 20) becomes (0, 20)
      // in a box that scrolls vertically.
      if (!sx) d.x = 0;
      if (!sy) d.y = 0;
      // The captured handle is const inside this lambda, so the call goes through a modifiable
      // copy.
      ScrollHandle h = handle;
      // The event is stopped only if scroll_by returns true; otherwise it goes on, and a scrolling
      // box further out can take it.
      if (h.scroll_by(d)) {
        win.refresh();
        win.stop_propagation();
      }
    });
  }
  if (x.tooltip) frame.register_tooltip(key, x.tooltip);
  if (keys_) paint_outside_listeners(bounds, frame);

  const bool clips = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
  if (clips) {
    const Edges& b = s.border_widths;
    Bounds inner = Bounds::from_ltrb(bounds.left() + b.left, bounds.top() + b.top, bounds.right() - b.right,
                                     bounds.bottom() - b.bottom);
    Corners r = clamp_radii(s.corner_radii, bounds.size);
    // The inner corners shrink by the widest border and stop at 0: radius 12 with a border of 2
    // gives 10, radius 4 with a border of 6 gives 0.
    Pixels in = std::max({b.left, b.top, b.right, b.bottom});
    auto shrink = [in](Pixels v) { return std::max(0.0f, v - in); };
    // The painter's clip limits the drawing, with rounded corners; the content mask is the plain
    // rectangle that children read for culling and for their outside-press test. Both must be
    // popped.
    p.push_clip(inner, {shrink(r.top_left), shrink(r.top_right), shrink(r.bottom_right), shrink(r.bottom_left)});
    frame.push_content_mask(inner);
  }
  for (AnyElement& c : children_) c.paint(frame, app);
  if (clips) {
    frame.pop_content_mask();
    p.pop_clip();
  }
  // Popped after the children, so the opacity covers the whole subtree.
  if (fades) p.pop_opacity();
}

}  // namespace ui

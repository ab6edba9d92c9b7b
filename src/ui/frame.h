// FrameContext: the window as the elements of one frame see it.
//
// A view is handed the `Window`: it opens and closes windows, refreshes, moves the focus, asks for
// the bounds of an id and dispatches. An element is handed a FrameContext in request_layout,
// prepaint and paint: the layout engine, the inherited text style, its place in the tree and its
// kept state, hover and press, hitboxes and content masks, the painter, mouse listeners, tooltips,
// overlays and dispatch nodes. Only the window makes one, for the length of a frame, so nothing a
// view holds reaches the frame's internals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

#include "ui/accessibility.h"
#include "ui/element.h"
#include "ui/hitbox.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/style.h"
#include "ui/window.h"

namespace ui {

class FrameContext {
 public:
  FrameContext(const FrameContext&) = delete;
  FrameContext& operator=(const FrameContext&) = delete;

  // The window being drawn: what a view may do (refresh, focus, the time, its size), and what the
  // views and row builders an element renders are handed.
  Window& window() { return w_; }
  App& app() { return w_.app_; }

  // ---- layout ----
  LayoutEngine& layout() { return *w_.layout_; }
  // Swaps the engine that elements add their nodes to (lists lay out rows on their own engines).
  LayoutEngine* set_layout_engine(LayoutEngine* engine) {
    LayoutEngine* before = w_.layout_;
    w_.layout_ = engine;
    return before;
  }
  // A cleared engine of this frame's pool.
  LayoutEngine* acquire_layout_engine();

  // ---- the inherited text style ----
  const TextStyle& text_style() const { return w_.text_styles_.back(); }
  void push_text_style(const TextStyleRefinement& r);
  void push_text_style(const TextStyle& s) { w_.text_styles_.push_back(s); }
  void pop_text_style();

  // ---- the current element's place in the tree, and its kept state ----
  ElementKey current_key() const { return w_.current_.key; }
  // Where the current element stands in the tree. An element that builds children after its own
  // request_layout (in a measure callback, or only once it knows its bounds) enters its path
  // again, so that they get the ids and states they would have had as its direct children.
  struct ElementPath {
    ElementKey key = 0;
    GlobalElementId global = 0;
    bool has_id = false;
    GlobalElementId scope = 0;
  };
  ElementPath current_path() const {
    return {w_.current_.key, w_.current_.global, w_.current_.has_id, w_.current_.scope};
  }
  class PathScope;
  // The position the next child takes among its siblings (lists place rows by row index).
  void set_next_child_index(std::uint32_t index) { w_.current_.next_child = index; }
  GlobalElementId current_global_id() const { return w_.current_.global; }
  bool current_has_id() const { return w_.current_.has_id; }
  // The global id of the current element's parent: its siblings' ids resolve there.
  GlobalElementId current_scope() const { return w_.current_.scope; }

  // State of type T for the current element, kept while it keeps appearing: by its global id when
  // it has one, else by its place in the tree.
  template <class T>
  T& element_state() {
    return *static_cast<T*>(state_slot(typeid(T), [] { return std::shared_ptr<void>(std::make_shared<T>()); }));
  }

  // A view drawn in this frame: a notification of it redraws the window.
  void record_view(EntityId id) { w_.next_views_.insert(id); }

  // ---- hover, press, focus rings, hover groups ----
  // As of the last hit test (the pointer over the last frame's hitboxes). Asking marks the
  // element's style as depending on it, so that a change redraws the window.
  bool is_hovered(ElementKey key) {
    w_.state_dependent_.insert(key);
    return w_.hovered_.count(key) != 0;
  }
  bool is_pressed(ElementKey key) {
    w_.state_dependent_.insert(key);
    return w_.pressed_.count(key) != 0;
  }
  // Whether the element with this global id tracks the focused handle, focused from the keyboard.
  bool is_focus_visible(GlobalElementId id) const;
  void push_group(const std::string& name, ElementKey key) { w_.groups_.emplace_back(name, key); }
  void pop_group() { w_.groups_.pop_back(); }
  std::optional<ElementKey> group_key(const std::string& name) const;

  // ---- hitboxes and content masks (prepaint) ----
  // Clipped by the current content mask.
  void insert_hitbox(ElementKey key, Bounds bounds, bool blocks_mouse, std::optional<Cursor> cursor = {},
                     bool drag_region = false, bool passes_wheel = false) {
    w_.next_hitboxes_.push_back({key, bounds.intersect(w_.masks_.back()), blocks_mouse, passes_wheel});
    w_.next_hitbox_extra_.push_back({cursor, drag_region});
  }
  void push_content_mask(Bounds bounds) { w_.masks_.push_back(bounds.intersect(w_.masks_.back())); }
  void pop_content_mask();
  Bounds content_mask() const { return w_.masks_.back(); }
  // Bounds of the current element's id, for `Window::bounds_of` (clipped by the content mask).
  void note_element_bounds(const ElementId& id, Bounds bounds);

  // ---- painting and listeners (paint) ----
  Painter& painter();
  // Mouse listeners, called in both phases for every event of their type: capture in paint order,
  // bubble in reverse. A listener checks the phase and `Window::hit(key)` itself.
  template <class E>
  void on_mouse_event(std::function<void(const E&, DispatchPhase, Window&, App&)> fn) {
    w_.listeners_.push_back(Window::Listener{
        std::in_place_type<E>, [fn = std::move(fn)](const Window::Event& ev, DispatchPhase ph, Window& w, App& a) {
          if (auto* e = std::get_if<E>(&ev)) fn(*e, ph, w, a);
        }});
  }
  void register_tooltip(ElementKey key, std::shared_ptr<TooltipBuilder> builder) {
    w_.tooltips_[key] = std::move(builder);
  }
  // The current element's node of the accessibility tree (paint, in paint order), unless it is
  // clipped away. Its id is the element's.
  void add_accessible_node(AccessibleNode node);
  // Draws `element` after the whole tree (prepaint), outside every clip: popups, menus.
  void defer_draw(AnyElement* element, Point origin);

  // ---- the keyboard (prepaint: dispatch nodes; paint: input handlers) ----
  // Elements with a key context, focus handle or action listeners; each push is undone by a pop.
  void push_dispatch_node(std::shared_ptr<const DivKeys> keys, Bounds bounds);
  void pop_dispatch_node();
  // From a text element's paint: the input handler of `handle` for this frame.
  void handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler);

 private:
  friend class Window;
  explicit FrameContext(Window& w) : w_(w) {}
  void* state_slot(const std::type_info& type, std::shared_ptr<void> (*make)());

  Window& w_;
};

class FrameContext::PathScope {
 public:
  PathScope(FrameContext& f, const ElementPath& path) : w_(f.w_), saved_(f.w_.current_) {
    w_.current_ = {path.key, path.global, path.has_id, 0, path.scope};
  }
  ~PathScope() { w_.current_ = saved_; }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  Window& w_;
  Window::Current saved_;
};

}  // namespace ui

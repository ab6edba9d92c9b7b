// Keyboard focus.
//
// A FocusHandle names a place that can hold the keyboard focus; an element takes it with
// `Div::track_focus(handle)`, which also makes a click on the element focus it. The window holds at
// most one focused handle. The focus path runs from the window's root to the element that tracks the
// focused handle: key contexts are read along it and actions travel it.
//
// Handles are cheap to copy; copies name the same place. A handle that no element of the last frame
// tracks can still be focused (the element may appear in the next frame); when a frame is drawn
// without it, the window loses its focus.
#pragma once

#include <cstdint>
#include <memory>

namespace ui {

class Window;

using FocusId = std::uint64_t;

class FocusHandle {
 public:
  // A new place, with an id no other handle has.
  FocusHandle();

  FocusId id() const { return state_->id; }

  // Tab stops take part in Tab / Shift-Tab traversal, in tree order, lower tab indices first.
  FocusHandle& tab_stop(bool stop) {
    state_->tab_stop = stop;
    return *this;
  }
  FocusHandle& tab_index(int index) {
    state_->tab_index = index;
    return *this;
  }
  bool is_tab_stop() const { return state_->tab_stop; }
  int tab_index() const { return state_->tab_index; }

  void focus(Window& window) const;
  bool is_focused(const Window& window) const;
  // This handle, or one tracked by an element inside this handle's element, has the focus.
  bool contains_focused(const Window& window) const;
  // This handle's element lies inside (or is) the focused element.
  bool within_focused(const Window& window) const;

  friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.id() == b.id(); }

 private:
  struct State {
    FocusId id = 0;
    bool tab_stop = false;
    int tab_index = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace ui

/*
 * Gives elements access to the window's per-frame state while a frame is built. Text styles,
 * content masks and dispatch nodes are stacks, so pushes and pops must pair up in nesting order.
 * Focus, dispatch and bounds data is written to the input's next_ members, apart from the set that
 * is_focus_visible() reads.
 */
#include "ui/frame.h"

#include "result.h"
#include "ui/dispatch.h"

namespace ui {

LayoutEngine* FrameContext::acquire_layout_engine() {
  Window& w = w_;
  // The pool grows only when its engines are all handed out. It holds pointers, so engines already
  // given out stay put when the vector grows.
  if (w.engines_used_ == w.engines_.size()) w.engines_.push_back(std::make_unique<LayoutEngine>());
  LayoutEngine* e = w.engines_[w.engines_used_++].get();
  e->clear();
  return e;
}

void FrameContext::push_text_style(const TextStyleRefinement& r) {
  // Starts from a copy of the innermost style, so nested refinements add up.
  TextStyle next = w_.text_styles_.back();
  r.apply_to(next);
  w_.text_styles_.push_back(std::move(next));
}

void FrameContext::pop_text_style() {
  if (w_.text_styles_.size() <= 1) corvane::fatal("FrameContext::pop_text_style: nothing was pushed");
  w_.text_styles_.pop_back();
}

void* FrameContext::state_slot(const std::type_info& type, std::shared_ptr<void> (*make)()) {
  const Window::Current& current = w_.current_;
  // An element with an id keeps its state under the global id; one without falls back to its key.
  std::uint64_t base = current.has_id ? current.global : current.key;
  Window::StateSlot& slot = w_.states_[hash_combine(base, type.hash_code())];
  // The type is checked as well as the hash, so a colliding slot is rebuilt instead of being
  // returned as the wrong type.
  if (!slot.value || slot.type != &type) {
    slot.value = make();
    slot.type = &type;
  }
  slot.frame = w_.frame_;
  return slot.value.get();
}

bool FrameContext::is_focus_visible(GlobalElementId id) const {
  const WindowInput& in = *w_.input_;
  if (!in.focused || !in.focus_visible) return false;
  auto it = in.focus_by_global.find(id);
  return it != in.focus_by_global.end() && it->second == in.focused->id();
}

std::optional<ElementKey> FrameContext::group_key(const std::string& name) const {
  const auto& groups = w_.groups_;
  // Searched from the back, so the innermost of several groups with the same name wins.
  for (auto it = groups.rbegin(); it != groups.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

void FrameContext::pop_content_mask() {
  if (w_.masks_.size() <= 1) corvane::fatal("FrameContext::pop_content_mask: nothing was pushed");
  w_.masks_.pop_back();
}

void FrameContext::note_element_bounds(const ElementId& id, Bounds bounds) {
  w_.input_->next_id_bounds.emplace_back(id.hash(), bounds.intersect(content_mask()));
  w_.input_->next_global_bounds.emplace(current_global_id(), bounds.intersect(content_mask()));
}

Painter& FrameContext::painter() {
  if (!w_.painter_) corvane::fatal("FrameContext::painter: only elements being painted may draw");
  return *w_.painter_;
}

void FrameContext::add_accessible_node(AccessibleNode node) {
  if (!node.bounds.intersects(content_mask())) return;
  node.id = current_has_id() ? current_global_id() : current_key();
  w_.a11y_->add(std::move(node));
}

void FrameContext::defer_draw(AnyElement* element, Point origin) {
  // Stores the bare pointer, so the element must outlive the deferred draw.
  w_.deferred_.push_back({element, origin, w_.layout_, w_.dispatch_cursor()});
}

void FrameContext::push_dispatch_node(std::shared_ptr<const DivKeys> keys, Bounds bounds) {
  WindowInput& in = *w_.input_;
  const std::size_t index = in.next_nodes.size();
  const bool targets = keys->focus || keys->drop;
  // keys is moved into the node below, so its focus and drop members are read first.
  if (keys->focus) {
    in.next_focus_nodes[keys->focus->id()] = index;
    if (current_has_id()) in.next_focus_by_global[current_global_id()] = keys->focus->id();
  }
  if (targets) in.next_element_nodes[current_key()] = index;
  // The parent is the top of the stack: with 4 nodes and stack {0, 2}, the new node is 4, its
  // parent 2, and the stack becomes {0, 2, 4}.
  in.next_nodes.push_back({in.stack.back(), std::move(keys), current_key(), bounds});
  in.stack.push_back(index);
}

void FrameContext::pop_dispatch_node() {
  WindowInput& in = *w_.input_;
  // The bottom entry stays, because push_dispatch_node() needs a parent to read.
  if (in.stack.size() > 1) in.stack.pop_back();
}

void FrameContext::handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler) {
  w_.input_->next_handlers[handle.id()] = std::move(handler);
}

}  // namespace ui

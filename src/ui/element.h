// Elements: what a view's render returns, rebuilt every frame.
//
// A frame runs three phases over the tree: request_layout (each element adds its layout node),
// prepaint (with final bounds: hitboxes, scroll offsets, text lines, list rows) and paint (drawing
// and mouse listeners, in paint order), each handed the frame's `FrameContext` (ui/frame.h). `AnyElement` is the type-erased element; it remembers the
// layout node and bounds between phases and scopes the element's id for the element-state store.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/geometry.h"
#include "ui/hitbox.h"
#include "ui/layout.h"
#include "ui/text.h"

namespace ui {

class App;
class FrameContext;

// An element's name among its siblings: a text, a number, or both ("m-{}-{}" style ids are texts).
class ElementId {
 public:
  ElementId(const char* name) : ElementId(std::string_view(name)) {}  // NOLINT: ids read like strings
  ElementId(std::string_view name);                                    // NOLINT
  ElementId(const std::string& name) : ElementId(std::string_view(name)) {}  // NOLINT
  ElementId(SharedString name) : ElementId(name.view()) {}                   // NOLINT
  ElementId(std::uint64_t number);                                            // NOLINT
  ElementId(int number) : ElementId(static_cast<std::uint64_t>(number)) {}   // NOLINT
  ElementId(std::string_view name, std::uint64_t number);

  const std::string& name() const { return name_; }
  std::optional<std::uint64_t> number() const {
    if (has_number_) return number_;
    return std::nullopt;
  }
  std::uint64_t hash() const { return hash_; }
  friend bool operator==(const ElementId& a, const ElementId& b) {
    return a.hash_ == b.hash_ && a.name_ == b.name_ && a.has_number_ == b.has_number_ && a.number_ == b.number_;
  }

 private:
  std::string name_;
  std::uint64_t number_ = 0;
  bool has_number_ = false;
  std::uint64_t hash_ = 0;
};

// The id of an element among all elements of a window: the path of ids of it and its ancestors
// that have one, hashed. Two elements named "wrap" under different parents differ.
using GlobalElementId = std::uint64_t;

std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value);

class Element {
 public:
  virtual ~Element() = default;
  // The element's id, if it has one. Elements with an id keep state across frames.
  virtual const ElementId* element_id() const { return nullptr; }
  virtual LayoutId request_layout(FrameContext& frame, App& app) = 0;
  virtual void prepaint(Bounds bounds, FrameContext& frame, App& app) = 0;
  virtual void paint(Bounds bounds, FrameContext& frame, App& app) = 0;
  // After prepaint: where the element itself draws at `bounds` (its children answer for
  // themselves), or none when its paint must run wherever it lies: it draws where nothing bounds
  // it, or registers what acts while out of sight (input handlers, presses outside it). A subtree
  // that draws only where it says is not painted while all of that lies outside the visible area.
  virtual std::optional<Bounds> paint_extent(Bounds) const { return std::nullopt; }
};

class AnyElement {
 public:
  AnyElement();  // an empty element: no size, draws nothing
  template <class E>
    requires(std::derived_from<std::decay_t<E>, Element> && !std::same_as<std::decay_t<E>, AnyElement>)
  AnyElement(E&& e)  // NOLINT: elements convert implicitly, as children
      : e_(std::make_unique<std::decay_t<E>>(std::forward<E>(e))) {}
  AnyElement(std::unique_ptr<Element> e) : e_(std::move(e)) {}  // NOLINT
  // Plain text children.
  AnyElement(const char* text);     // NOLINT
  AnyElement(std::string text);     // NOLINT
  AnyElement(SharedString text);    // NOLINT

  AnyElement(AnyElement&&) noexcept = default;
  AnyElement& operator=(AnyElement&&) noexcept = default;

  LayoutId request_layout(FrameContext& frame, App& app);
  // `origin` is where the parent's content begins (its border-box origin, scroll offset applied).
  void prepaint(Point origin, FrameContext& frame, App& app);
  // Prepaint at bounds decided by the caller rather than by the layout (lists, overlays).
  void prepaint_at(Bounds bounds, FrameContext& frame, App& app);
  void paint(FrameContext& frame, App& app);

  LayoutId layout_id() const { return layout_; }
  Bounds bounds() const { return bounds_; }
  ElementKey key() const { return key_; }
  Element* get() const { return e_.get(); }
  explicit operator bool() const { return static_cast<bool>(e_); }

 private:
  std::unique_ptr<Element> e_;
  LayoutId layout_;
  Bounds bounds_;
  Bounds extent_;          // what the subtree draws over, from its prepaint
  bool cullable_ = false;  // the subtree may skip its paint while `extent_` is out of sight
  ElementKey key_ = 0;
  GlobalElementId global_ = 0;
  GlobalElementId scope_ = 0;
  bool has_id_ = false;
};

// Something that becomes an element: elements themselves and strings.
template <class T>
concept IntoElement = std::constructible_from<AnyElement, T>;

// An element that takes no space and draws nothing.
AnyElement empty();

}  // namespace ui

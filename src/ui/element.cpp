#include "ui/element.h"

#include <functional>

#include "ui/window.h"

namespace ui {

std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value) {
  // splitmix64 of the pair: cheap, and well spread for the short paths of element trees.
  std::uint64_t x = seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

ElementId::ElementId(std::string_view name) : name_(name) {
  hash_ = hash_combine(1, std::hash<std::string_view>{}(name));
}

ElementId::ElementId(std::uint64_t number) : number_(number), has_number_(true) {
  hash_ = hash_combine(2, number);
}

ElementId::ElementId(std::string_view name, std::uint64_t number)
    : name_(name), number_(number), has_number_(true) {
  hash_ = hash_combine(hash_combine(3, std::hash<std::string_view>{}(name)), number);
}

namespace {

// Draws nothing, takes no space.
class EmptyElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App&) override { return window.layout().add(style_); }
  void prepaint(Bounds, Window&, App&) override {}
  void paint(Bounds, Window&, App&) override {}

 private:
  Style style_;
};

}  // namespace

AnyElement::AnyElement() : e_(std::make_unique<EmptyElement>()) {}

AnyElement empty() { return AnyElement(); }

LayoutId AnyElement::request_layout(Window& w, App& app) {
  Window::Current& parent = w.current_;
  const ElementId* id = e_->element_id();
  std::uint32_t index = parent.next_child++;
  Window::Current mine;
  mine.key = hash_combine(parent.key, id ? id->hash() : 0x100000000ull + index);
  mine.global = id ? hash_combine(parent.global, id->hash()) : parent.global;
  mine.has_id = id != nullptr;
  key_ = mine.key;
  global_ = mine.global;
  has_id_ = mine.has_id;
  Window::Current saved = parent;
  w.current_ = mine;
  layout_ = e_->request_layout(w, app);
  w.current_ = saved;
  return layout_;
}

void AnyElement::prepaint(Point origin, Window& w, App& app) {
  Bounds b = w.layout().bounds(layout_);
  prepaint_at(b.translated(origin), w, app);
}

void AnyElement::prepaint_at(Bounds bounds, Window& w, App& app) {
  bounds_ = bounds;
  Window::Current saved = w.current_;
  w.current_ = {key_, global_, has_id_, 0};
  e_->prepaint(bounds_, w, app);
  w.current_ = saved;
}

void AnyElement::paint(Window& w, App& app) {
  Window::Current saved = w.current_;
  w.current_ = {key_, global_, has_id_, 0};
  e_->paint(bounds_, w, app);
  w.current_ = saved;
}

}  // namespace ui

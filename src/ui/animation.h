// Animations keyed by element id: the element is rebuilt each frame at the eased progress, and a
// running animation asks the window for the next frame, at most at the rate it names.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "ui/clock.h"
#include "ui/element.h"
#include "ui/frame.h"

namespace ui {

using Easing = float (*)(float);

inline float linear(float t) { return t; }
inline float ease_in_out(float t) { return t < 0.5f ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2.0f) / 2; }
inline float ease_out_quint(float t) { return 1 - std::pow(1 - t, 5.0f); }

struct Animation {
  Duration duration = std::chrono::milliseconds(200);
  bool repeat = false;
  Easing easing = linear;
  float max_fps = 60;  // frames per second at most while it runs

  static Animation of(Duration d) { return Animation{d}; }
  Animation repeating() const {
    Animation a = *this;
    a.repeat = true;
    return a;
  }
  Animation with_easing(Easing e) const {
    Animation a = *this;
    a.easing = e;
    return a;
  }
  Animation at_most_fps(float fps) const {
    Animation a = *this;
    a.max_fps = fps;
    return a;
  }
};

// Where an animation stands now: its eased progress in [0, 1] and whether it still runs. The start
// is kept with the element's state under its id.
struct AnimationState {
  std::optional<Instant> start;
};
std::pair<float, bool> animation_progress(const Animation& a, AnimationState& state, Instant now);

template <class E>
class AnimationElement final : public Element {
 public:
  AnimationElement(E element, ElementId id, Animation animation, std::function<E(E, float)> animator)
      : element_(std::move(element)), id_(std::move(id)), animation_(animation), animator_(std::move(animator)) {}

  const ElementId* element_id() const override { return &id_; }
  LayoutId request_layout(FrameContext& frame, App& app) override {
    auto [t, running] = animation_progress(animation_, frame.element_state<AnimationState>(), frame.window().now());
    if (running) frame.window().request_animation_frame(animation_.max_fps);
    child_ = AnyElement(animator_(std::move(*element_), t));
    element_.reset();
    return child_.request_layout(frame, app);
  }
  void prepaint(Bounds bounds, FrameContext& frame, App& app) override {
    frame.note_element_bounds(id_, bounds);
    child_.prepaint_at(bounds, frame, app);
  }
  void paint(Bounds, FrameContext& frame, App& app) override { child_.paint(frame, app); }

 private:
  std::optional<E> element_;
  ElementId id_;
  Animation animation_;
  std::function<E(E, float)> animator_;
  AnyElement child_;
};

template <class E, class F>
AnimationElement<E> with_animation(E element, ElementId id, Animation animation, F&& animator) {
  return AnimationElement<E>(std::move(element), std::move(id), animation, std::function<E(E, float)>(std::forward<F>(animator)));
}

}  // namespace ui

/*
 * Turns the time since a state's first call into eased progress, clamped for one-shot runs and
 * wrapped for repeating ones.
 */
#include "ui/animation.h"

namespace ui {

std::pair<float, bool> animation_progress(const Animation& a, AnimationState& state, Instant now) {
  if (!state.start) state.start = now;
  const double total = std::chrono::duration<double>(a.duration).count();
  if (total <= 0) return {a.easing(1), false};
  double t = std::chrono::duration<double>(now - *state.start).count() / total;
  if (a.repeat) {
    // 2.25 durations in gives 0.25, the third pass.
    t = t - std::floor(t);
    return {a.easing(static_cast<float>(t)), true};
  }
  if (t >= 1) return {a.easing(1), false};
  return {a.easing(static_cast<float>(std::max(0.0, t))), true};
}

}  // namespace ui

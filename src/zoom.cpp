/*
 * Keeps the program's one zoom factor and applies it to sizes. `load` takes it from the settings,
 * and `step` moves it along a fixed ladder and saves the result. Both `set_factor` and the
 * settings path go through `clamped`, so a bad number cannot become the factor.
 */
#include "zoom.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "api/settings.h"
#include "ui/window.h"

namespace zoom {

namespace {

constexpr std::array<float, 16> kLadder = {0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f,
                                           1.3f, 1.4f, 1.5f, 1.6f, 1.7f, 1.8f, 1.9f, 2.0f};
constexpr float kSame = 0.001f;
// The smallest double that rounds to infinity as a float: FLT_MAX plus half its last place.
constexpr double kFloatOverflow = 0x1.ffffffp+127;

float current = kDefault;

// The finite test comes first because `std::clamp` would let NaN through.
float clamped(float value) { return std::isfinite(value) ? std::clamp(value, kMin, kMax) : kDefault; }

}  // namespace

float factor() { return current; }
ui::Pixels scale(ui::Pixels size) { return size * current; }
ui::Pixels text_size() { return 16.0f * current; }

void set_factor(float value) { current = clamped(value); }

std::optional<float> from_setting(const nlohmann::ordered_json& value) {
  if (!value.is_number()) return std::nullopt;
  // Read as a double so that huge numbers can be caught before narrowing: 1e300 gives the default,
  // not the maximum.
  double wide = value.get<double>();
  // A double beyond the float range becomes infinite as a float; converting it directly would be
  // undefined behaviour.
  if (!std::isfinite(wide) || std::abs(wide) >= kFloatOverflow) return kDefault;
  return clamped(static_cast<float>(wide));
}

void load() {
  auto saved = api::load_setting("zoom");
  if (!saved) return;
  // A setting that is not a number leaves the current factor alone.
  if (auto value = from_setting(*saved)) current = *value;
}

float step_target(float z, int direction) {
  if (direction == 0) return kDefault;
  for (std::size_t k = 0; k < kLadder.size(); ++k) {
    // The tolerance treats 1.0995 as the rung 1.1, so a step up goes to 1.2 instead of barely
    // moving.
    if (std::abs(kLadder[k] - z) < kSame) {
      if (direction > 0) return k + 1 < kLadder.size() ? kLadder[k + 1] : z;
      return k > 0 ? kLadder[k - 1] : z;
    }
  }
  // Between rungs, the nearest one in the given direction is taken: 1.25 goes up to 1.3 or down to
  // 1.2.
  if (direction > 0) {
    auto above = std::find_if(kLadder.begin(), kLadder.end(), [z](float s) { return s > z; });
    return above != kLadder.end() ? *above : z;
  }
  auto below = std::find_if(kLadder.rbegin(), kLadder.rend(), [z](float s) { return s < z; });
  return below != kLadder.rend() ? *below : z;
}

double saved_value(float target) { return static_cast<double>(std::round(target * 100.0f) / 100.0f); }

bool step(int direction) {
  float target = step_target(current, direction);
  // At either end of the ladder the target equals the current factor, so nothing is saved or
  // redrawn.
  if (std::abs(target - current) < kSame) return false;
  current = clamped(target);
  api::save_setting("zoom", saved_value(target));
  return true;
}

void step(int direction, ui::App& app) {
  if (step(direction)) ui::refresh_windows(app);
}

}  // namespace zoom

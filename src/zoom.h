// The zoom factor: one scale for the whole interface.
//
// Every size a view builds (widths, paddings, gaps, radii, text and icon sizes) is a logical pixel
// value times the factor, read at the moment of rendering; 1 px borders and window sizes are the only
// sizes that never scale. The factor moves along a ladder of sixteen steps from 0.5 to 2.0 and is kept
// in the settings file under "zoom". UI thread only: it is a plain process-wide value without a lock.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "ui/geometry.h"

namespace ui {
class App;
}

namespace zoom {

inline constexpr float kMin = 0.5f;
inline constexpr float kMax = 2.0f;
inline constexpr float kDefault = 1.0f;

float factor();
ui::Pixels scale(ui::Pixels size);
// The base text size, 16 × factor; the root views set it as their window's root text size.
ui::Pixels text_size();

// Reads the saved factor from the settings file. Anything missing, unreadable or not a number leaves
// the factor as it is.
void load();

// Moves the factor one step in `direction` (+1 in, -1 out, 0 back to 1.0) and saves it. Returns false,
// having changed and saved nothing, when the step would not move the factor (in at 2.0, out at 0.5,
// reset at 1.0); the caller then has nothing to redraw.
bool step(int direction);

// step(direction), then redraws every open window when the factor moved: the application-wide
// handlers of corvane::ZoomIn (+1), corvane::ZoomOut (-1) and corvane::ResetZoom (0).
void step(int direction, ui::App& app);

// Replaces the factor (clamped; not finite gives 1.0) without saving it: for tests that render at a
// given zoom.
void set_factor(float value);

// ---- the arithmetic behind load and step ----

// The factor a saved "zoom" value stands for, or none when the value is not a JSON number.
std::optional<float> from_setting(const nlohmann::ordered_json& value);

// Where a step in `direction` from `z` leads: 1.0 for 0; the neighbouring ladder step when z is on the
// ladder (within 0.001), else the nearest step beyond z in that direction; z itself at either end.
float step_target(float z, int direction);

// The JSON number saved for `target`: rounded to two decimals in single precision, widened.
double saved_value(float target);

}  // namespace zoom

// Theme: the one palette every view takes its colours from.
//
// Two fixed palettes, dark and light, of twelve colours each. One is installed as an app-wide global at
// launch and replaced whole when the main window's appearance changes; views read it while they render
// and never keep it across renders. CORVANE_THEME ("light" or "dark", exactly) overrides the appearance.
#pragma once

#include <optional>
#include <string_view>

#include "ui/color.h"
#include "ui/menu.h"
#include "ui/window.h"

struct Theme {
  ui::Rgba background;
  ui::Rgba text;
  ui::Rgba text_soft;
  ui::Rgba text_muted;
  ui::Rgba text_faint;
  ui::Rgba border;
  ui::Rgba border_soft;
  ui::Rgba surface;
  // The overlays are the palette's own text colour at a low alpha: they lighten what lies beneath in
  // the dark palette and darken it in the light one.
  ui::Rgba overlay_faint;
  ui::Rgba overlay;
  ui::Rgba accent;
  ui::Rgba overlay_strong;

  static Theme dark();
  static Theme light();
  static Theme for_appearance(ui::Appearance appearance);
  // A copy of the installed global; reading it before the launch step installed it ends the program.
  static Theme global(const ui::App& app);

  friend bool operator==(const Theme&, const Theme&) = default;
};

namespace theme {

// The palette for `appearance` unless `override_value` (the value of CORVANE_THEME) is exactly "light"
// or "dark"; case and surrounding spaces count.
Theme choose_with(std::optional<std::string_view> override_value, ui::Appearance appearance);

// choose_with with the current value of CORVANE_THEME.
Theme choose(ui::Appearance appearance);

// Installs choose(appearance) as the app's Theme, replacing the previous one whole (at launch).
void install(ui::App& app, ui::Appearance appearance);

// The colours of a window's menu bar and menus in `theme`.
ui::MenuColors menu_colors(const Theme& theme);

// From now on, each change of `window`'s appearance installs the Theme chosen for the new appearance
// and redraws the window, its menu bar included. CORVANE_THEME is read again each time, so its
// palette stays.
void follow_appearance(ui::Window& window);

}  // namespace theme

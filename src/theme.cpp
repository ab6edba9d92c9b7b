/*
 * Builds the two palettes, picks one from the environment override or the window's appearance, and
 * keeps it as the app's global Theme. install stores the choice and Theme::global reads it back,
 * so install has to run first. follow_appearance repeats that choice on each appearance change and
 * derives the menu colours from the new palette.
 */
#include "theme.h"

#include <cstdlib>

#include "ui/app.h"

namespace {

constexpr ui::Rgba rgb(std::uint32_t hex) { return ui::Rgba::rgb(hex); }
// The alpha byte is scaled to the range 0 to 1: 0x33 is 51, and 51 / 255 gives 0.2.
constexpr ui::Rgba tint(std::uint32_t hex, std::uint8_t alpha) { return rgb(hex).with_alpha(alpha / 255.0f); }

}  // namespace

Theme Theme::dark() {
  constexpr std::uint32_t text = 0xece8e1;
  return {
      .background = rgb(0x131210),
      .text = rgb(text),
      .text_soft = rgb(text),
      .text_muted = rgb(0xaba59b),
      .text_faint = rgb(0x706b64),
      .border = rgb(0x3a3631),
      .border_soft = rgb(0x2a2724),
      .surface = rgb(0x1d1b18),
      .overlay_faint = tint(text, 0x0d),
      .overlay = tint(text, 0x17),
      .accent = rgb(0xd98b7a),
      .overlay_strong = tint(text, 0x33),
  };
}

Theme Theme::light() {
  constexpr std::uint32_t text = 0x1c1a17;
  return {
      .background = rgb(0xfaf9f6),
      .text = rgb(text),
      .text_soft = rgb(0x2f2c28),
      .text_muted = rgb(0x59544d),
      .text_faint = rgb(0x7a746b),
      .border = rgb(0xd6d0c5),
      .border_soft = rgb(0xe9e5de),
      .surface = rgb(0xf1eee8),
      .overlay_faint = tint(text, 0x0a),
      .overlay = tint(text, 0x12),
      .accent = rgb(0x8f2d1f),
      .overlay_strong = tint(text, 0x26),
  };
}

Theme Theme::for_appearance(ui::Appearance appearance) {
  return appearance == ui::Appearance::Dark ? dark() : light();
}

Theme Theme::global(const ui::App& app) { return app.global<Theme>(); }

namespace theme {

Theme choose_with(std::optional<std::string_view> override_value, ui::Appearance appearance) {
  // An absent override compares unequal to both literals, so it falls through to the appearance
  // just as an unknown value does.
  if (override_value == "light") return Theme::light();
  if (override_value == "dark") return Theme::dark();
  return Theme::for_appearance(appearance);
}

Theme choose(ui::Appearance appearance) {
  const char* value = std::getenv("CORVANE_THEME");
  // getenv returns null for an unset variable, and a string_view must not be built from null,
  // hence the explicit nullopt.
  return choose_with(value ? std::optional<std::string_view>(value) : std::nullopt, appearance);
}

void install(ui::App& app, ui::Appearance appearance) { app.set_global(choose(appearance)); }

ui::MenuColors menu_colors(const Theme& theme) {
  return {
      .background = theme.surface,
      .text = theme.text,
      .disabled_text = theme.surface.blend(theme.text_faint),
      .highlight = theme.surface.blend(theme.overlay_strong),
      .highlight_text = theme.text,
      .separator = theme.border,
  };
}

void follow_appearance(ui::Window& window) {
  window.observe_appearance([](ui::Window& w, ui::App& app) {
    // The install comes first because the menu colours are read back from the global it replaces.
    install(app, w.appearance());
    ui::set_menu_colors(w, menu_colors(Theme::global(app)));
    w.refresh();
  });
}

}  // namespace theme

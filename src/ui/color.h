// Colours: Rgba with components in [0, 1], written as "#RRGGBB" or "#RRGGBBAA" in themes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;

  // 0xRRGGBB, fully opaque.
  static constexpr Rgba rgb(std::uint32_t hex) {
    return {((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f, 1.0f};
  }
  // 0xRRGGBBAA.
  static constexpr Rgba rgba(std::uint32_t hex) {
    return {((hex >> 24) & 0xff) / 255.0f, ((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f,
            (hex & 0xff) / 255.0f};
  }
  // "#RRGGBB" or "#RRGGBBAA"; none for anything else.
  static std::optional<Rgba> from_hex(std::string_view text);

  constexpr Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
  constexpr Rgba opacity(float factor) const { return {r, g, b, a * factor}; }
  constexpr bool is_transparent() const { return a <= 0.0f; }
  // Source-over of `top` onto this colour.
  Rgba blend(Rgba top) const;
  // 0xRRGGBBAA, each component rounded.
  std::uint32_t to_u32() const;

  friend constexpr bool operator==(Rgba, Rgba) = default;
};

struct Hsla {
  float h = 0, s = 0, l = 0, a = 1;  // h in [0, 1)
  Rgba to_rgba() const;
  static Hsla from_rgba(Rgba c);
};

inline constexpr Rgba transparent_black() { return {0, 0, 0, 0}; }

}  // namespace ui

/*
 * Converts colours between hex text, packed integers, Rgba and Hsla, and composites one colour
 * over another. Components are floats with straight, not premultiplied, alpha.
 */
#include "ui/color.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Clamping comes first because a value outside the byte's range would wrap in the cast. Halves
// round up: 0.5 gives 127.5 and so 128.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
}  // namespace

std::optional<Rgba> Rgba::from_hex(std::string_view text) {
  if (text.empty() || text[0] != '#' || (text.size() != 7 && text.size() != 9)) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text.substr(1)) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return text.size() == 7 ? rgb(v) : rgba(v);
}

Rgba Rgba::blend(Rgba top) const {
  float out_a = top.a + a * (1 - top.a);
  // Two fully transparent colours would otherwise divide by zero in mix.
  if (out_a <= 0) return {0, 0, 0, 0};
  // White at alpha 0.5 over opaque black has out_a 1 and mixes to (1 * 0.5 + 0) / 1 = 0.5.
  auto mix = [&](float t, float b) { return (t * top.a + b * a * (1 - top.a)) / out_a; };
  return {mix(top.r, r), mix(top.g, g), mix(top.b, b), out_a};
}

std::uint32_t Rgba::to_u32() const {
  return (std::uint32_t{to_byte(r)} << 24) | (std::uint32_t{to_byte(g)} << 16) | (std::uint32_t{to_byte(b)} << 8) |
         to_byte(a);
}

Rgba Hsla::to_rgba() const {
  auto hue = [](float p, float q, float t) {
    // The hue is a circle, so the thirds added and subtracted below are wrapped back into [0, 1].
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
  };
  if (s == 0) return {l, l, l, a};
  float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
  float p = 2 * l - q;
  return {hue(p, q, h + 1.0f / 3), hue(p, q, h), hue(p, q, h - 1.0f / 3), a};
}

Hsla Hsla::from_rgba(Rgba c) {
  float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  float l = (mx + mn) / 2;
  // A grey has no hue, and the divisions below would be by zero.
  if (mx == mn) return {0, 0, l, c.a};
  float d = mx - mn;
  float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float h;
  // Adding 6 keeps the hue from going negative: magenta (1, 0, 1) gives -1 + 6 = 5, and 5 / 6 is
  // about 0.83.
  if (mx == c.r) h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
  else if (mx == c.g) h = (c.b - c.r) / d + 2;
  else h = (c.r - c.g) / d + 4;
  return {h / 6, s, l, c.a};
}

}  // namespace ui

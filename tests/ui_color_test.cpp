/*
 * Checks that colours parse from hex text, blend and pass through HSL without changing their 8-bit
 * channels. Results are compared as packed integers with red in the highest byte and alpha in the
 * lowest.
 */
#include "ui/color.h"

#include <gtest/gtest.h>

using ui::Hsla;
using ui::Rgba;

TEST(Color, HexParsingAndRoundTrip) {
  struct Case { const char* text; std::optional<std::uint32_t> rgba; };
  const Case cases[] = {
      {"#1A2B3C", 0x1A2B3CFF}, {"#1a2b3c80", 0x1A2B3C80}, {"#000000", 0x000000FF},
      {"1A2B3C", std::nullopt}, {"#1A2B3", std::nullopt}, {"#1A2B3G", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = Rgba::from_hex(c.text);
    // Accepting and refusing are compared first; six digits without an alpha count as opaque, so
    // FF is appended.
    ASSERT_EQ(parsed.has_value(), c.rgba.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->to_u32(), *c.rgba) << c.text;
    }
  }
}

TEST(Color, BlendAndHslRoundTrip) {
  Rgba white = Rgba::rgb(0xFFFFFF);
  // Half of 255 is 127.5, which rounds up to 0x80, and the result stays opaque like the white
  // beneath.
  EXPECT_EQ(white.blend(Rgba::rgb(0x000000).with_alpha(0.5f)).to_u32(), 0x808080FF);
  EXPECT_EQ(white.blend(ui::transparent_black()), white);
  // The last colour is a grey, which has no hue or saturation and must still come back exactly.
  for (std::uint32_t hex : {0x3366CCu, 0xE0457Bu, 0x7F7F7Fu}) {
    EXPECT_EQ(Hsla::from_rgba(Rgba::rgb(hex)).to_rgba().to_u32(), (hex << 8) | 0xFF);
  }
}

// Style: the layout and paint properties of one box, and the text style inherited down the tree.
//
// A Style is plain data. The fluent builders (`Div`) write into it; the layout engine reads its
// layout half; the painter reads the rest. Hover, active and focus-visible overrides are functions
// that refine a copy of the base style.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/color.h"
#include "ui/geometry.h"

namespace ui {

// A length that is resolved against the containing block: fixed pixels, a fraction of the
// parent's content size, or auto (the layout decides).
struct Length {
  enum class Kind : std::uint8_t { Auto, Px, Fraction };
  Kind kind = Kind::Auto;
  float value = 0;

  static constexpr Length px(Pixels v) { return {Kind::Px, v}; }
  static constexpr Length relative(float fraction) { return {Kind::Fraction, fraction}; }
  static constexpr Length full() { return {Kind::Fraction, 1.0f}; }
  static constexpr Length auto_() { return {Kind::Auto, 0}; }

  constexpr bool is_auto() const { return kind == Kind::Auto; }
  // Pixels for a fixed length, or a fraction of `parent` when the parent's size is known.
  std::optional<Pixels> resolve(std::optional<Pixels> parent) const {
    switch (kind) {
      case Kind::Px: return value;
      case Kind::Fraction:
        if (parent) return *parent * value;
        return std::nullopt;
      case Kind::Auto: break;
    }
    return std::nullopt;
  }
  friend constexpr bool operator==(Length, Length) = default;
};

inline constexpr Length px(Pixels v) { return Length::px(v); }
inline constexpr Length relative(float fraction) { return Length::relative(fraction); }

// Block boxes stack their children vertically at full width; flex boxes run the flex algorithm.
enum class Display : std::uint8_t { Block, Flex };
enum class Position : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class AlignItems : std::uint8_t { Start, End, Center, Baseline, Stretch };
enum class AlignContent : std::uint8_t { Start, End, Center, Stretch, SpaceBetween, SpaceAround };
enum class JustifyContent : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };

enum class Cursor : std::uint8_t { Arrow, PointingHand, IBeam, ResizeLeftRight, ResizeUpDown, NotAllowed };

enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
enum class TextOverflow : std::uint8_t { Clip, Ellipsis };
// Where each line of a text stands in its box.
enum class TextAlign : std::uint8_t { Left, Center };

// A line height either in pixels or as a multiple of the font size.
struct LineHeight {
  bool relative = true;
  float value = 1.3f;
  static constexpr LineHeight px(Pixels v) { return {false, v}; }
  static constexpr LineHeight times(float f) { return {true, f}; }
  Pixels resolve(Pixels font_size) const { return relative ? font_size * value : value; }
  friend constexpr bool operator==(LineHeight, LineHeight) = default;
};

// The complete text style at one place in the tree.
struct TextStyle {
  std::string family = "Libre Franklin";
  Pixels size = 16;
  std::uint16_t weight = 400;  // CSS weights: 400 regular, 500 medium, 700 bold
  bool italic = false;
  Rgba color = Rgba::rgb(0x000000);
  LineHeight line_height;
  WhiteSpace white_space = WhiteSpace::Normal;
  TextOverflow overflow = TextOverflow::Clip;
  TextAlign align = TextAlign::Left;

  Pixels line_height_px() const { return line_height.resolve(size); }
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// What a box changes of the text style it inherits; unset fields pass through.
struct TextStyleRefinement {
  std::optional<std::string> family;
  std::optional<Pixels> size;
  std::optional<std::uint16_t> weight;
  std::optional<bool> italic;
  std::optional<Rgba> color;
  std::optional<LineHeight> line_height;
  std::optional<WhiteSpace> white_space;
  std::optional<TextOverflow> overflow;
  std::optional<TextAlign> align;

  bool empty() const {
    return !family && !size && !weight && !italic && !color && !line_height && !white_space && !overflow && !align;
  }
  void apply_to(TextStyle& s) const {
    if (family) s.family = *family;
    if (size) s.size = *size;
    if (weight) s.weight = *weight;
    if (italic) s.italic = *italic;
    if (color) s.color = *color;
    if (line_height) s.line_height = *line_height;
    if (white_space) s.white_space = *white_space;
    if (overflow) s.overflow = *overflow;
    if (align) s.align = *align;
  }
};

struct Style {
  // ---- layout ----
  Display display = Display::Block;
  Position position = Position::Relative;
  EdgesOf<Length> inset;  // absolute: distance to the container's padding box; relative: offset
  Length width, height;
  Length min_width, min_height;
  Length max_width, max_height;
  Edges margin;
  Edges padding;
  Edges border_widths;
  Size gap;  // width: between columns (row direction), height: between rows
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  std::optional<AlignItems> align_items;
  std::optional<AlignItems> align_self;
  std::optional<AlignContent> align_content;
  std::optional<JustifyContent> justify_content;
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;

  // ---- paint ----
  bool visible = true;  // false: hidden, but keeps its place in the layout
  std::optional<Rgba> background;
  std::optional<Rgba> border_color;
  Corners corner_radii;
  float opacity = 1;
  std::optional<Cursor> cursor;
  TextStyleRefinement text;
};

// A corner radius of this size or more makes a pill: each radius is clamped to half the shorter side.
inline constexpr Pixels kFullRadius = 9999;

}  // namespace ui

// Painting primitives over QPainter, in logical pixels: what elements draw with.
//
// The painter carries the window's scale factor as its transform; the primitives snap box edges to
// device pixels so that a 1 px border is one crisp device line at scale 1 and two at scale 2. The
// QPainter underneath stays inside the layer.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "ui/color.h"
#include "ui/geometry.h"
#include "ui/style.h"

class QPainter;
class QPainterPath;

namespace ui {

class RenderImage;
class SvgRasterizer;
class TextLayout;
class WrappedLine;

struct Quad {
  Bounds bounds;
  Corners corner_radii;
  std::optional<Rgba> background;
  Edges border_widths;
  Rgba border_color;
};

class Painter {
 public:
  Painter(QPainter& painter, float scale_factor);

  float scale_factor() const { return scale_; }

  // A rounded box with its background and per-side borders (drawn inside the bounds).
  void quad(const Quad& q);
  // Shaped text with its top left at `origin`; visual lines outside `clip` are skipped.
  // With `centre_in`, each line stands in the middle of that width.
  void text(const TextLayout& text, Point origin, std::optional<Bounds> clip = std::nullopt,
            std::optional<Pixels> centre_in = std::nullopt);
  void text(const WrappedLine& line, Point origin, std::optional<Bounds> clip = std::nullopt);
  // The icon at `path` tinted in `color`, from the rasteriser's cache at this painter's scale.
  void icon(SvgRasterizer& icons, std::string_view path, Bounds bounds, Rgba color);
  void image(const RenderImage& image, Bounds bounds, Corners radii = {}, bool cover = false);

  // Nested state: each push is undone by its pop, in order.
  void push_clip(Bounds bounds, Corners radii = {});
  void pop_clip();
  void push_opacity(float opacity);
  void pop_opacity();
  // Rotation by `radians` about `center`.
  void push_rotation(Point center, float radians);
  void pop_rotation();

  // Rounds a box's edges to the device pixel grid.
  Bounds snap(Bounds b) const;

 private:
  QPainter& painter_;
  float scale_;
  int depth_ = 0;
};

// Corner radii clamped so that no two corners of one side overlap; 9999 makes a pill.
Corners clamp_radii(Corners radii, Size size);
QPainterPath rounded_path(Bounds bounds, Corners radii);

}  // namespace ui

// Leaf elements: text (plain and styled runs), tinted SVG icons and images.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/image.h"
#include "ui/style.h"
#include "ui/svg.h"
#include "ui/text.h"

namespace ui {

// Text in the inherited text style, or in its own runs (byte ranges with fonts and colours; the
// size and line height are inherited). Wraps at word boundaries unless the style says nowrap;
// nowrap text with ellipsis overflow is cut to fit its box.
class Text final : public Element {
 public:
  explicit Text(SharedString text) : text_(std::move(text)) {}
  Text(SharedString text, const std::vector<TextRun>& runs)
      : Text(std::move(text), std::make_shared<const PackedRuns>(runs)) {}
  // Runs kept by the caller between frames: the shapes of this text are found by their identity.
  Text(SharedString text, SharedRuns runs) : text_(std::move(text)), runs_(std::move(runs)), styled_(runs_ != nullptr) {}

  LayoutId request_layout(FrameContext& frame, App& app) override;
  void prepaint(Bounds bounds, FrameContext& frame, App& app) override;
  void paint(Bounds bounds, FrameContext& frame, App& app) override;
  std::optional<Bounds> paint_extent(Bounds bounds) const override;

  // The lines of the last prepaint (for hit testing by custom elements and tests).
  const std::optional<TextLayout>& layout() const { return laid_out_; }
  const SharedString& text() const { return text_; }

 private:
  // A shape of this frame at one wrap width: a text without line feeds is one shaped line, which
  // measuring needs no more than; a text with them is laid out whole.
  struct Shape {
    std::optional<Pixels> wrap;
    std::shared_ptr<const WrappedLine> line;
    std::optional<TextLayout> layout;
    bool empty() const { return !line && !layout; }
    Size size() const;
    Pixels baseline() const;
  };
  Measured measure(const MeasureRequest& r);
  // Line breaks become spaces (the runs follow the shorter text).
  void join_lines();
  const Shape* shape(std::optional<Pixels> wrap_width);
  // The error of runs that don't fit the text, if any.
  std::optional<std::string> shape_into(Shape& slot, const ShapeOptions& options);
  Pixels min_content_width();
  // Plain text is one run in the inherited style, kept in place rather than in a vector.
  RunsView runs() const { return styled_ ? RunsView(*runs_) : RunsView(std::span<const TextRun>(&run_, 1)); }

  SharedString text_;
  SharedRuns runs_;
  TextRun run_;
  bool styled_ = false;
  TextStyle text_style_;
  ShapeOptions options_;
  std::optional<Pixels> min_content_;
  std::optional<TextLayout> laid_out_;
  // Shapes of this frame by wrap width: the layout asks a text several times.
  static constexpr std::size_t kShapes = 4;
  std::array<Shape, kShapes> shaped_;
  std::size_t shapes_ = 0;
  std::size_t next_shape_ = 0;
};

Text text(SharedString s);
Text styled_text(SharedString s, std::vector<TextRun> runs);
Text styled_text(SharedString s, SharedRuns runs);
// The font of a text style, for building runs that follow it.
Font font_of(const TextStyle& style);

// The rasteriser the Svg elements paint with, an app-wide global. Without one, icons come from the
// compiled-in assets below ":/assets/icons/".
struct SvgIcons {
  std::shared_ptr<SvgRasterizer> rasterizer;
};

// A monochrome icon tinted in the inherited text colour unless given one.
class Svg final : public Element {
 public:
  explicit Svg(std::string path) : path_(std::move(path)) {}
  Svg&& size(Pixels s) && { style_.width = style_.height = Length::px(s); return std::move(*this); }
  Svg&& w(Pixels v) && { style_.width = Length::px(v); return std::move(*this); }
  Svg&& h(Pixels v) && { style_.height = Length::px(v); return std::move(*this); }
  Svg&& color(Rgba c) && { color_ = c; return std::move(*this); }
  Svg&& flex_none() && { style_.flex_grow = 0; style_.flex_shrink = 0; return std::move(*this); }
  // Rotation about the centre, in radians (spinners).
  Svg&& rotate(float radians) && { rotation_ = radians; return std::move(*this); }

  LayoutId request_layout(FrameContext& frame, App& app) override;
  void prepaint(Bounds, FrameContext&, App&) override {}
  void paint(Bounds bounds, FrameContext& frame, App& app) override;
  std::optional<Bounds> paint_extent(Bounds bounds) const override;

 private:
  std::string path_;
  Style style_;
  std::optional<Rgba> color_;
  Rgba inherited_;
  float rotation_ = 0;
};

inline Svg svg(std::string path) { return Svg(std::move(path)); }

// A decoded picture scaled into its box, clipped to rounded corners.
class Img final : public Element {
 public:
  explicit Img(std::shared_ptr<const RenderImage> image) : image_(std::move(image)) {}
  Img&& size(Pixels s) && { style_.width = style_.height = Length::px(s); return std::move(*this); }
  Img&& w(Length l) && { style_.width = l; return std::move(*this); }
  Img&& h(Length l) && { style_.height = l; return std::move(*this); }
  Img&& rounded(Pixels r) && { radii_ = Corners::all(r); return std::move(*this); }
  Img&& rounded_full() && { radii_ = Corners::all(kFullRadius); return std::move(*this); }
  // Fills the box at the larger of the two ratios, centred, the overflow cut (else: stretched).
  Img&& cover() && { cover_ = true; return std::move(*this); }

  LayoutId request_layout(FrameContext& frame, App& app) override;
  void prepaint(Bounds, FrameContext&, App&) override {}
  void paint(Bounds bounds, FrameContext& frame, App& app) override;
  std::optional<Bounds> paint_extent(Bounds bounds) const override { return bounds; }

 private:
  std::shared_ptr<const RenderImage> image_;
  Style style_;
  Corners radii_;
  bool cover_ = false;
};

inline Img img(std::shared_ptr<const RenderImage> image) { return Img(std::move(image)); }

}  // namespace ui

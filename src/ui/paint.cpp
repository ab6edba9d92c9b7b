#include "ui/paint.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/image.h"
#include "ui/svg.h"
#include "ui/text.h"

namespace ui {

namespace {

QColor qcolor(Rgba c) {
  return QColor::fromRgbF(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f),
                          std::clamp(c.a, 0.0f, 1.0f));
}

QRectF qrect(Bounds b) { return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height); }

}  // namespace

Corners clamp_radii(Corners r, Size size) {
  Pixels limit = std::max(0.0f, std::min(size.width, size.height) / 2);
  auto c = [limit](Pixels v) { return std::clamp(v, 0.0f, limit); };
  return {c(r.top_left), c(r.top_right), c(r.bottom_right), c(r.bottom_left)};
}

QPainterPath rounded_path(Bounds b, Corners radii) {
  Corners r = clamp_radii(radii, b.size);
  QPainterPath p;
  const qreal l = b.left(), t = b.top(), rt = b.right(), bt = b.bottom();
  if (r == Corners{}) {
    p.addRect(qrect(b));
    return p;
  }
  p.moveTo(l + r.top_left, t);
  p.lineTo(rt - r.top_right, t);
  if (r.top_right > 0) p.arcTo(rt - 2 * r.top_right, t, 2 * r.top_right, 2 * r.top_right, 90, -90);
  p.lineTo(rt, bt - r.bottom_right);
  if (r.bottom_right > 0) p.arcTo(rt - 2 * r.bottom_right, bt - 2 * r.bottom_right, 2 * r.bottom_right, 2 * r.bottom_right, 0, -90);
  p.lineTo(l + r.bottom_left, bt);
  if (r.bottom_left > 0) p.arcTo(l, bt - 2 * r.bottom_left, 2 * r.bottom_left, 2 * r.bottom_left, 270, -90);
  p.lineTo(l, t + r.top_left);
  if (r.top_left > 0) p.arcTo(l, t, 2 * r.top_left, 2 * r.top_left, 180, -90);
  p.closeSubpath();
  return p;
}

Painter::Painter(QPainter& painter, float scale_factor) : painter_(painter), scale_(scale_factor) {
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

Bounds Painter::snap(Bounds b) const {
  auto r = [this](Pixels v) { return std::round(v * scale_) / scale_; };
  return Bounds::from_ltrb(r(b.left()), r(b.top()), r(b.right()), r(b.bottom()));
}

void Painter::quad(const Quad& q) {
  Bounds b = snap(q.bounds);
  if (b.empty()) return;
  const bool has_border = q.border_color.a > 0 && (q.border_widths.top > 0 || q.border_widths.right > 0 ||
                                                    q.border_widths.bottom > 0 || q.border_widths.left > 0);
  const bool has_bg = q.background && q.background->a > 0;
  if (!has_border && !has_bg) return;
  Corners radii = clamp_radii(q.corner_radii, b.size);
  const bool square = radii == Corners{};
  painter_.setPen(Qt::NoPen);
  if (square) painter_.setRenderHint(QPainter::Antialiasing, false);
  QPainterPath outer = rounded_path(b, radii);
  if (has_bg) painter_.fillPath(outer, qcolor(*q.background));
  if (has_border) {
    // Border widths of at least one device pixel, so a hairline never disappears.
    auto w = [this](Pixels v) { return v > 0 ? std::max(v, 1.0f / scale_) : 0.0f; };
    Edges e{w(q.border_widths.top), w(q.border_widths.right), w(q.border_widths.bottom), w(q.border_widths.left)};
    Bounds inner = Bounds::from_ltrb(b.left() + e.left, b.top() + e.top, b.right() - e.right, b.bottom() - e.bottom);
    Corners ir{std::max(0.0f, radii.top_left - std::max(e.left, e.top)),
               std::max(0.0f, radii.top_right - std::max(e.right, e.top)),
               std::max(0.0f, radii.bottom_right - std::max(e.right, e.bottom)),
               std::max(0.0f, radii.bottom_left - std::max(e.left, e.bottom))};
    // The ring as the two outlines under the odd-even rule: the same pixels as subtracting the inner
    // path, without the path clipping that costs a tenth of a millisecond a border.
    QPainterPath ring = outer;
    if (!inner.empty()) {
      ring.addPath(rounded_path(inner, ir));
      ring.setFillRule(Qt::OddEvenFill);
    }
    painter_.fillPath(ring, qcolor(q.border_color));
  }
  if (square) painter_.setRenderHint(QPainter::Antialiasing, true);
}

void Painter::text(const TextLayout& text, Point origin, std::optional<Bounds> clip) {
  text.paint(painter_, origin, clip);
}

void Painter::text(const WrappedLine& line, Point origin, std::optional<Bounds> clip) {
  line.paint(painter_, origin, clip);
}

void Painter::icon(SvgRasterizer& icons, std::string_view path, Bounds bounds, Rgba color) {
  icons.paint(painter_, path, bounds, color, scale_);
}

void Painter::image(const RenderImage& image, Bounds bounds, Corners radii, bool cover) {
  image.paint(painter_, bounds, radii, cover, scale_);
}

void Painter::push_clip(Bounds bounds, Corners radii) {
  painter_.save();
  ++depth_;
  if (radii == Corners{}) painter_.setClipRect(qrect(bounds), Qt::IntersectClip);
  else painter_.setClipPath(rounded_path(bounds, radii), Qt::IntersectClip);
}

void Painter::push_opacity(float opacity) {
  painter_.save();
  ++depth_;
  painter_.setOpacity(painter_.opacity() * std::clamp(opacity, 0.0f, 1.0f));
}

void Painter::push_rotation(Point center, float radians) {
  painter_.save();
  ++depth_;
  painter_.translate(center.x, center.y);
  painter_.rotate(radians * 180.0 / M_PI);
  painter_.translate(-center.x, -center.y);
}

void Painter::pop_clip() { pop_rotation(); }
void Painter::pop_opacity() { pop_rotation(); }
void Painter::pop_rotation() {
  if (depth_ == 0) return;
  --depth_;
  painter_.restore();
}

}  // namespace ui

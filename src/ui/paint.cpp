#include "ui/paint.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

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

namespace {

// Fills a rounded box and its border ring at `b` (edges already at least a device pixel).
void fill_quad(QPainter& painter, Bounds b, Corners radii, std::optional<QColor> background, Edges e,
               std::optional<QColor> border) {
  QPainterPath outer = rounded_path(b, radii);
  if (background) painter.fillPath(outer, *background);
  if (border) {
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
    painter.fillPath(ring, *border);
  }
}

// Rasterised small rounded boxes. Filling an antialiased outline costs many times copying its
// pixels, and the same button, badge and tile shapes come back every frame. A shape is kept from
// its second sighting on, so one-off sizes (a box being resized) don't pay for a copy as well.
class QuadSprites {
 public:
  // Device pixels up to which a box is kept: small boxes only, since copying a large ring would
  // blend its whole empty inside.
  static constexpr int kMaxArea = 128 * 128;

  struct Key {
    float scale;
    int width, height;
    Corners radii;
    Edges edges;
    quint64 background, border;  // 0 for none
    friend bool operator==(const Key&, const Key&) = default;
  };

  static QuadSprites& get() {
    // Never destroyed: painting may still happen from other statics at exit.
    static auto* sprites = new QuadSprites;
    return *sprites;
  }

  // The sprite for `key`, made by `make` on its second sighting; a null image the first time.
  template <class Make>
  QImage find(const Key& key, Make&& make) {
    std::lock_guard lock(mutex_);
    if (auto at = index_.find(key); at != index_.end()) {
      auto it = at->second;
      if (it->sprite.isNull()) {
        it->sprite = make();
        bytes_ += static_cast<std::size_t>(it->sprite.sizeInBytes());
      }
      lru_.splice(lru_.begin(), lru_, it);
      return it->sprite;
    }
    lru_.push_front(Entry{key, QImage()});
    index_.emplace(key, lru_.begin());
    while ((bytes_ > kBudget || lru_.size() > kEntries) && lru_.size() > 1) {
      bytes_ -= static_cast<std::size_t>(lru_.back().sprite.sizeInBytes());
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
    return {};
  }

 private:
  static constexpr std::size_t kBudget = 4u << 20;
  static constexpr std::size_t kEntries = 512;
  struct Entry {
    Key key;
    QImage sprite;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t h = std::hash<float>{}(k.scale);
      auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
      mix(static_cast<std::size_t>(k.width) << 16 | static_cast<std::size_t>(k.height));
      for (float v : {k.radii.top_left, k.radii.top_right, k.radii.bottom_right, k.radii.bottom_left, k.edges.top,
                      k.edges.right, k.edges.bottom, k.edges.left})
        mix(std::hash<float>{}(v));
      mix(k.background);
      mix(k.border);
      return h;
    }
  };
  std::mutex mutex_;
  std::list<Entry> lru_;
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
  std::size_t bytes_ = 0;
};

}  // namespace

void Painter::quad(const Quad& q) {
  Bounds b = snap(q.bounds);
  if (b.empty()) return;
  const bool has_border = q.border_color.a > 0 && (q.border_widths.top > 0 || q.border_widths.right > 0 ||
                                                    q.border_widths.bottom > 0 || q.border_widths.left > 0);
  const bool has_bg = q.background && q.background->a > 0;
  if (!has_border && !has_bg) return;
  Corners radii = clamp_radii(q.corner_radii, b.size);
  const bool square = radii == Corners{};
  // Border widths of at least one device pixel, so a hairline never disappears.
  auto w = [this](Pixels v) { return v > 0 ? std::max(v, 1.0f / scale_) : 0.0f; };
  const Edges e = has_border ? Edges{w(q.border_widths.top), w(q.border_widths.right), w(q.border_widths.bottom),
                                     w(q.border_widths.left)}
                             : Edges{};
  const std::optional<QColor> background = has_bg ? std::optional(qcolor(*q.background)) : std::nullopt;
  const std::optional<QColor> border = has_border ? std::optional(qcolor(q.border_color)) : std::nullopt;
  painter_.setPen(Qt::NoPen);
  if (square) {
    painter_.setRenderHint(QPainter::Antialiasing, false);
    fill_quad(painter_, b, radii, background, e, border);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    return;
  }
  const int dw = static_cast<int>(std::lround(b.size.width * scale_));
  const int dh = static_cast<int>(std::lround(b.size.height * scale_));
  // Only where the sprite lands on whole device pixels unrotated, so its pixels are the outline's,
  // and at full opacity: under a fade the border and background blend apart, not as one layer.
  if (dw * dh <= QuadSprites::kMaxArea && painter_.deviceTransform().type() <= QTransform::TxScale &&
      painter_.compositionMode() == QPainter::CompositionMode_SourceOver && painter_.opacity() >= 1.0) {
    const QuadSprites::Key key{scale_, dw, dh, radii, e, background ? quint64(background->rgba64()) : 0,
                               border ? quint64(border->rgba64()) : 0};
    QImage sprite = QuadSprites::get().find(key, [&] {
      QImage image(dw, dh, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      image.setDevicePixelRatio(scale_);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(Qt::NoPen);
      fill_quad(p, Bounds{{0, 0}, b.size}, radii, background, e, border);
      return image;
    });
    if (!sprite.isNull()) {
      painter_.drawImage(QPointF(b.left(), b.top()), sprite);
      return;
    }
  }
  fill_quad(painter_, b, radii, background, e, border);
}

void Painter::text(const TextLayout& text, Point origin, std::optional<Bounds> clip, std::optional<Pixels> centre_in) {
  text.paint(painter_, origin, clip, centre_in);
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

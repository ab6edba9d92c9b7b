/*
 * Turns an SVG asset into a tinted bitmap: painting asks for a raster, which comes from the cache
 * or is rendered from a parsed document, recoloured and stored. A list in order of use and a map
 * of iterators into it form the cache and must change together.
 */
#include "ui/svg.h"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

namespace ui {

// At least one entry, so the raster just added survives the eviction loop.
SvgRasterizer::SvgRasterizer(std::shared_ptr<const AssetSource> assets, std::size_t capacity)
    : assets_(std::move(assets)), capacity_(std::max<std::size_t>(capacity, 1)) {}

// Defined here because unique_ptr needs the complete QSvgRenderer to delete it.
SvgRasterizer::~SvgRasterizer() = default;

QSvgRenderer* SvgRasterizer::document(std::string_view path) {
  auto it = documents_.find(path);
  if (it != documents_.end()) return it->second.get();
  std::unique_ptr<QSvgRenderer> renderer;
  if (auto bytes = assets_ ? assets_->load(path) : std::nullopt) {
    renderer = std::make_unique<QSvgRenderer>(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                                         static_cast<qsizetype>(bytes->size())));
    if (!renderer->isValid()) renderer.reset();
  }
  return documents_.emplace(std::string(path), std::move(renderer)).first->second.get();
}

std::optional<QImage> SvgRasterizer::rasterize(std::string_view path, Size size, Rgba color, float scale) {
  // Negated comparisons also reject NaN.
  if (!(scale > 0) || !(size.width > 0) || !(size.height > 0)) return std::nullopt;
  // Rounds up to whole pixels, less a tolerance for float error: 25.5 gives 26, but 20.0001 stays
  // 20.
  Key key{std::string(path), static_cast<int>(std::ceil(size.width * scale - 0.001f)),
          static_cast<int>(std::ceil(size.height * scale - 0.001f)), color.to_u32(), scale};
  if (key.width > 8192 || key.height > 8192) return std::nullopt;
  if (auto it = index_.find(key); it != index_.end()) {
    // Splicing moves the node without invalidating the iterator held in the index.
    lru_.splice(lru_.begin(), lru_, it->second);
    ++stats_.hits;
    return lru_.front().second;
  }
  QSvgRenderer* svg = document(path);
  if (!svg) return std::nullopt;
  ++stats_.misses;

  QImage image(key.width, key.height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Fit the view box into the target, keeping its aspect ratio, centred.
    QSizeF box = svg->viewBoxF().size();
    if (box.isEmpty()) box = QSizeF(svg->defaultSize());
    QRectF target(0, 0, key.width, key.height);
    // A 24x12 box in 48x48 pixels gets k = min(2, 4) = 2, so it fills 48x24 at y = 12. With no
    // usable size, the drawing is stretched over the whole target.
    if (!box.isEmpty()) {
      qreal k = std::min(key.width / box.width(), key.height / box.height());
      QSizeF fitted(box.width() * k, box.height() * k);
      target = QRectF(QPointF((key.width - fitted.width()) / 2, (key.height - fitted.height()) / 2), fitted);
    }
    svg->render(&painter, target);
    // Keep the coverage, replace the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), QColor::fromRgbF(std::clamp(color.r, 0.0f, 1.0f), std::clamp(color.g, 0.0f, 1.0f),
                                                    std::clamp(color.b, 0.0f, 1.0f), std::clamp(color.a, 0.0f, 1.0f)));
  }
  // Set after painting, since QPainter would otherwise apply the ratio to the pixel coordinates
  // above.
  image.setDevicePixelRatio(scale);

  lru_.emplace_front(key, image);
  index_.emplace(std::move(key), lru_.begin());
  while (lru_.size() > capacity_) {
    // The index entry goes first, as its key is read from the list node.
    index_.erase(lru_.back().first);
    lru_.pop_back();
  }
  return image;
}

void SvgRasterizer::paint(QPainter& painter, std::string_view path, Bounds bounds, Rgba color, float scale) {
  auto image = rasterize(path, bounds.size, color, scale);
  if (!image) return;
  // Sized from the raster, not the bounds, because rounding up may have made it slightly larger;
  // stretching it back would blur it.
  painter.drawImage(QRectF(bounds.left(), bounds.top(), image->width() / scale, image->height() / scale), *image);
}

SvgCacheStats SvgRasterizer::stats() const {
  SvgCacheStats s = stats_;
  s.entries = lru_.size();
  return s;
}

}  // namespace ui

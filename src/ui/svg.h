// Monochrome SVG icons, painted in the colour of the element that shows them.
//
// An icon's own colours don't matter: its coverage (alpha) is rasterised at the device size and
// filled with the tint. Rasters are cached by (path, size, colour, scale), parsed documents by path.
// UI thread only.
#pragma once

#include <QImage>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "ui/asset.h"
#include "ui/color.h"
#include "ui/geometry.h"

class QPainter;
class QSvgRenderer;

namespace ui {

struct SvgCacheStats {
  std::size_t hits = 0;
  std::size_t misses = 0;
  std::size_t entries = 0;
};

class SvgRasterizer {
 public:
  explicit SvgRasterizer(std::shared_ptr<const AssetSource> assets, std::size_t capacity = 512);
  ~SvgRasterizer();
  SvgRasterizer(const SvgRasterizer&) = delete;
  SvgRasterizer& operator=(const SvgRasterizer&) = delete;

  // The icon at `path` fitted into `size` logical pixels (aspect kept, centred) at `scale` device
  // pixels per logical pixel, in `color`. None when the asset is missing or isn't a valid SVG.
  // The image's device pixel ratio is `scale`.
  std::optional<QImage> rasterize(std::string_view path, Size size, Rgba color, float scale);

  // Paints the icon into `bounds` (logical coordinates of `painter`); nothing when it has none.
  void paint(QPainter& painter, std::string_view path, Bounds bounds, Rgba color, float scale);

  SvgCacheStats stats() const;

 private:
  struct Key {
    std::string path;
    int width = 0, height = 0;  // device pixels
    std::uint32_t color = 0;
    float scale = 1;
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  QSvgRenderer* document(std::string_view path);

  std::shared_ptr<const AssetSource> assets_;
  std::size_t capacity_;
  // Parsed documents by path; null for a missing or broken one, so it isn't read again.
  std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> documents_;
  std::list<std::pair<Key, QImage>> lru_;  // most recently used first
  std::map<Key, std::list<std::pair<Key, QImage>>::iterator> index_;
  SvgCacheStats stats_;
};

}  // namespace ui

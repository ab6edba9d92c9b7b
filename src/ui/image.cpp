#include "ui/image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "ui/paint.h"

namespace ui {
namespace {

// Qt's own cap on what one decode may allocate, in megabytes; set once, since it is process-wide.
constexpr int kAllocationLimitMb = 256;

std::optional<ImageFormat> format_of(const QByteArray& name) {
  if (name == "png") return ImageFormat::Png;
  if (name == "jpeg" || name == "jpg") return ImageFormat::Jpeg;
  if (name == "webp") return ImageFormat::Webp;
  if (name == "gif") return ImageFormat::Gif;
  return std::nullopt;
}

ImageError error(ImageError::Kind kind, std::string message) { return {kind, std::move(message)}; }

// Scaled copies of pictures at the size they were last painted, so that a large picture is not
// rescaled every frame. Bounded: the least recently painted copies go first.
class ScaledCopies {
 public:
  static ScaledCopies& get() {
    // Never destroyed: pictures held by other statics may still go at exit.
    static auto* copies = new ScaledCopies;
    return *copies;
  }

  // The copy of `image`'s `source` part at `target` device pixels, its corners cut round at
  // `radii` device pixels, made now when absent.
  QImage copy(std::uint64_t id, const QImage& image, const QRect& source, const QSize& target, Corners radii) {
    std::lock_guard lock(mutex_);
    for (auto it = lru_.begin(); it != lru_.end(); ++it) {
      if (it->id == id && it->source == source && it->copy.size() == target && it->radii == radii) {
        lru_.splice(lru_.begin(), lru_, it);
        return it->copy;
      }
    }
    const QImage part = source == image.rect() ? image : image.copy(source);
    QImage scaled = part.size() == target ? part : part.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (radii != Corners{}) {
      // Cut into the copy once rather than clipping to a rounded path at every paint, which
      // costs Qt a rasterised clip each time.
      scaled = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      // What lies outside the rounded outline is erased, its edge antialiased.
      const Bounds all{{0, 0}, {static_cast<Pixels>(target.width()), static_cast<Pixels>(target.height())}};
      QPainterPath outside;
      outside.addRect(QRectF(0, 0, target.width(), target.height()));
      outside.addPath(rounded_path(all, radii));
      outside.setFillRule(Qt::OddEvenFill);
      QPainter mask(&scaled);
      mask.setRenderHint(QPainter::Antialiasing, true);
      mask.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      mask.fillPath(outside, Qt::black);
    }
    // A picture shown at several sizes keeps the latest few; the rest are made again when needed.
    int of_id = 0;
    for (auto it = lru_.begin(); it != lru_.end();) {
      if (it->id == id && ++of_id >= kPerImage) {
        bytes_ -= static_cast<std::size_t>(it->copy.sizeInBytes());
        it = lru_.erase(it);
      } else {
        ++it;
      }
    }
    lru_.push_front(Entry{id, source, radii, scaled});
    bytes_ += static_cast<std::size_t>(scaled.sizeInBytes());
    while (bytes_ > kBudget && lru_.size() > 1) {
      bytes_ -= static_cast<std::size_t>(lru_.back().copy.sizeInBytes());
      lru_.pop_back();
    }
    return scaled;
  }

  void release(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = lru_.begin(); it != lru_.end();) {
      if (it->id == id) {
        bytes_ -= static_cast<std::size_t>(it->copy.sizeInBytes());
        it = lru_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  static constexpr int kPerImage = 3;
  static constexpr std::size_t kBudget = std::size_t{48} << 20;
  struct Entry {
    std::uint64_t id;
    QRect source;
    Corners radii;
    QImage copy;
  };
  std::mutex mutex_;
  std::list<Entry> lru_;
  std::size_t bytes_ = 0;
};

}  // namespace

const char* image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Webp: return "webp";
    case ImageFormat::Gif: return "gif";
  }
  return "png";
}

RenderImage::RenderImage(QImage image, ImageFormat format) : image_(std::move(image)), format_(format) {
  static std::atomic<std::uint64_t> next{1};
  id_ = next++;
}

RenderImage::~RenderImage() { ScaledCopies::get().release(id_); }

void release_image(const RenderImage& image) { ScaledCopies::get().release(image.id()); }

std::size_t scaled_copy_bytes() { return ScaledCopies::get().bytes(); }

QSize RenderImage::fitted_size(int width, int height, int box) {
  if (box <= 0 || (width <= box && height <= box)) return {width, height};
  const double scale = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [&](int v) { return std::clamp(static_cast<int>(std::lround(v * scale)), 1, box); };
  return {side(width), side(height)};
}

corvane::Result<std::shared_ptr<RenderImage>, ImageError> RenderImage::decode(std::span<const std::byte> bytes,
                                                                               const ImageLimits& limits,
                                                                               const DecodeOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { QImageReader::setAllocationLimit(kAllocationLimitMb); });
  if (bytes.empty()) return corvane::err(error(ImageError::Kind::Corrupt, "the image is empty"));
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return corvane::err(error(ImageError::Kind::TooLarge, "the image file is too large"));
  }
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // Set either way: Qt's default for it has changed between versions.
  reader.setAutoTransform(options.apply_orientation);
  auto format = format_of(reader.format());
  if (!format) return corvane::err(error(ImageError::Kind::Unsupported, "not a PNG, JPEG, WebP or GIF image"));

  QSize declared = reader.size();
  if (!declared.isValid() && options.require_declared_size) {
    return corvane::err(error(ImageError::Kind::Corrupt, "the image doesn't say its size"));
  }
  if (declared.isValid()) {
    if (declared.width() > limits.max_side || declared.height() > limits.max_side ||
        static_cast<std::int64_t>(declared.width()) * declared.height() > limits.max_pixels) {
      return corvane::err(error(ImageError::Kind::TooLarge, "the image is too large (" +
                                                                std::to_string(declared.width()) + "×" +
                                                                std::to_string(declared.height()) + ")"));
    }
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    return corvane::err(error(ImageError::Kind::Corrupt, "couldn't decode the image: " +
                                                             reader.errorString().toStdString()));
  }
  // A format that declares no size up front is checked after decoding, still under Qt's cap.
  if (image.width() > limits.max_side || image.height() > limits.max_side ||
      static_cast<std::int64_t>(image.width()) * image.height() > limits.max_pixels) {
    return corvane::err(error(ImageError::Kind::TooLarge, "the image is too large"));
  }
  image.setDevicePixelRatio(1);
  if (options.fit_within > 0) {
    const QSize fitted = fitted_size(image.width(), image.height(), options.fit_within);
    if (fitted != image.size()) image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32) {
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
  }
  return std::shared_ptr<RenderImage>(new RenderImage(std::move(image), *format));
}

std::shared_ptr<RenderImage> RenderImage::fit(std::shared_ptr<RenderImage> image, int max_side) {
  if (!image || (image->width() <= max_side && image->height() <= max_side)) return image;
  QImage small = image->image_.scaled(fitted_size(image->width(), image->height(), max_side), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation);
  return std::shared_ptr<RenderImage>(new RenderImage(std::move(small), image->format_));
}

void RenderImage::paint(QPainter& painter, Bounds bounds, Corners radii, bool cover, float device_scale) const {
  if (bounds.empty() || image_.isNull()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  QRectF r(bounds.left(), bounds.top(), bounds.size.width, bounds.size.height);
  QRect source = image_.rect();
  if (cover) {
    // The larger of the two ratios fills the box; the middle of the other side is kept.
    const double scale = std::max(r.width() / image_.width(), r.height() / image_.height());
    const int sw = std::clamp(static_cast<int>(std::lround(r.width() / scale)), 1, image_.width());
    const int sh = std::clamp(static_cast<int>(std::lround(r.height() / scale)), 1, image_.height());
    source = QRect((image_.width() - sw) / 2, (image_.height() - sh) / 2, sw, sh);
  }
  const QSize target(std::max(1, static_cast<int>(std::lround(r.width() * device_scale))),
                     std::max(1, static_cast<int>(std::lround(r.height() * device_scale))));
  // The corners in the copy's pixels; radii larger than half a side (9999 for a pill) shrink to fit.
  const Corners corners = clamp_radii(
      Corners{radii.top_left * device_scale, radii.top_right * device_scale, radii.bottom_right * device_scale,
              radii.bottom_left * device_scale},
      Size{static_cast<Pixels>(target.width()), static_cast<Pixels>(target.height())});
  if (target == source.size() && corners == Corners{}) {
    painter.drawImage(r, image_, source);
  } else {
    painter.drawImage(r, ScaledCopies::get().copy(id_, image_, source, target, corners));
  }
  painter.restore();
}

}  // namespace ui

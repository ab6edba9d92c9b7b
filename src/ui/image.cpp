#include "ui/image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <atomic>
#include <mutex>
#include <optional>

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

corvane::Result<std::shared_ptr<RenderImage>, ImageError> RenderImage::decode(std::span<const std::byte> bytes,
                                                                               const ImageLimits& limits) {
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
  auto format = format_of(reader.format());
  if (!format) return corvane::err(error(ImageError::Kind::Unsupported, "not a PNG, JPEG, WebP or GIF image"));

  QSize declared = reader.size();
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
  if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32) {
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
  }
  return std::shared_ptr<RenderImage>(new RenderImage(std::move(image), *format));
}

std::shared_ptr<RenderImage> RenderImage::fit(std::shared_ptr<RenderImage> image, int max_side) {
  if (!image || (image->width() <= max_side && image->height() <= max_side)) return image;
  QImage small = image->image_.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return std::shared_ptr<RenderImage>(new RenderImage(std::move(small), image->format_));
}

void RenderImage::paint(QPainter& painter, Bounds bounds, Corners radii) const {
  if (bounds.empty()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QRectF r(bounds.left(), bounds.top(), bounds.size.width, bounds.size.height);
  if (radii.top_left > 0 || radii.top_right > 0 || radii.bottom_right > 0 || radii.bottom_left > 0) {
    // Radii larger than half a side (9999 for a pill) shrink to fit.
    auto fit = [&](Pixels v) { return std::min<qreal>(v, std::min(r.width(), r.height()) / 2); };
    qreal tl = fit(radii.top_left), tr = fit(radii.top_right), br = fit(radii.bottom_right), bl = fit(radii.bottom_left);
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    painter.setClipPath(path, Qt::IntersectClip);
  }
  painter.drawImage(r, image_);
  painter.restore();
}

}  // namespace ui

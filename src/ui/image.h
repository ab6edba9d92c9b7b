// Decoded pictures (PNG, JPEG, WebP, GIF) ready to paint.
//
// Bytes come from outside (the service, the clipboard, files), so decoding is bounded: the size a
// file declares is checked before any pixel is decoded, and Qt's allocation limit caps the rest.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "result.h"
#include "ui/geometry.h"

class QPainter;

namespace ui {

enum class ImageFormat { Png, Jpeg, Webp, Gif };

// "png", "jpeg", "webp", "gif".
const char* image_format_name(ImageFormat format);

struct ImageLimits {
  int max_side = 16384;                 // pixels, either side
  std::int64_t max_pixels = 40'000'000;  // width × height
};

struct ImageError {
  enum class Kind { Unsupported, TooLarge, Corrupt };
  Kind kind;
  std::string message;
};

class RenderImage {
 public:
  // Decodes the first frame of `bytes`. The format is read from the content, never from a name.
  // Safe on any thread, so large pictures can be decoded in the background.
  static corvane::Result<std::shared_ptr<RenderImage>, ImageError> decode(std::span<const std::byte> bytes,
                                                                          const ImageLimits& limits = {});
  // `image` shrunk smoothly, its aspect kept, to fit a square of `max_side` pixels; `image` itself
  // when it fits already. A picture kept small costs its small size for as long as it is shown.
  static std::shared_ptr<RenderImage> fit(std::shared_ptr<RenderImage> image, int max_side);

  std::uint64_t id() const { return id_; }
  ImageFormat format() const { return format_; }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  // Size in logical pixels: one per image pixel.
  Size size() const { return {static_cast<Pixels>(image_.width()), static_cast<Pixels>(image_.height())}; }
  const QImage& image() const { return image_; }

  // Scales the picture into `bounds`, clipped to rounded corners when `radii` has any.
  void paint(QPainter& painter, Bounds bounds, Corners radii = {}) const;

 private:
  RenderImage(QImage image, ImageFormat format);
  QImage image_;
  ImageFormat format_;
  std::uint64_t id_;
};

}  // namespace ui

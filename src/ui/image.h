// Decoded pictures (PNG, JPEG, WebP, GIF) ready to paint.
//
// Bytes come from outside (the service, the clipboard, files), so decoding is bounded: the size a
// file declares is checked before any pixel is decoded, and Qt's allocation limit caps the rest.
#pragma once

#include <QImage>
#include <QSize>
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

// How `RenderImage::decode` treats what it reads, beyond the limits.
struct DecodeOptions {
  // Turns or mirrors the picture as its recorded orientation says (no record: as stored).
  bool apply_orientation = false;
  // Refuses a file that doesn't declare its size before its pixels, so that the limits hold
  // before anything is decoded.
  bool require_declared_size = false;
  // Shrinks the picture, its aspect kept, to fit within this many pixels a side (0: no box).
  int fit_within = 0;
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
                                                                          const ImageLimits& limits = {},
                                                                          const DecodeOptions& options = {});
  // `image` shrunk smoothly, its aspect kept, to fit a square of `max_side` pixels; `image` itself
  // when it fits already. A picture kept small costs its small size for as long as it is shown.
  static std::shared_ptr<RenderImage> fit(std::shared_ptr<RenderImage> image, int max_side);

  ~RenderImage();
  RenderImage(const RenderImage&) = delete;
  RenderImage& operator=(const RenderImage&) = delete;

  std::uint64_t id() const { return id_; }
  ImageFormat format() const { return format_; }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  // Size in logical pixels: one per image pixel.
  Size size() const { return {static_cast<Pixels>(image_.width()), static_cast<Pixels>(image_.height())}; }
  const QImage& image() const { return image_; }

  // The sides a `width` × `height` picture gets to fit within `box` a side: each rounded, at least 1,
  // unchanged when it fits already.
  static QSize fitted_size(int width, int height, int box);

  // Scales the picture into `bounds` (cover: fills it, centred, the overflow cut), clipped to
  // rounded corners when `radii` has any. `device_scale` is the painter's pixels per logical pixel;
  // the scaled copy is kept for the next frames until `release_image`.
  void paint(QPainter& painter, Bounds bounds, Corners radii = {}, bool cover = false,
             float device_scale = 1) const;

 private:
  RenderImage(QImage image, ImageFormat format);
  QImage image_;
  ImageFormat format_;
  std::uint64_t id_;
};

// Drops the scaled copies that painting keeps of `image`: call it when a picture leaves the place
// that holds it for showing.
void release_image(const RenderImage& image);
// Bytes of scaled copies kept for painting, all images together.
std::size_t scaled_copy_bytes();

}  // namespace ui

// A picture as the bytes of a PNG file, and as an image on the clipboard.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <string>
#include <vector>

#include "ui/clipboard.h"

namespace test_support {

inline std::string png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline ui::ClipboardImage clipboard_png(const QImage& image) {
  const std::string png = png_of(image);
  const auto* data = reinterpret_cast<const std::byte*>(png.data());
  return ui::clipboard_image("image/png", std::vector<std::byte>(data, data + png.size()));
}

}  // namespace test_support

#include "bluesky/pictures.h"

#include <QBuffer>
#include <QImage>
#include <chrono>
#include <cstddef>
#include <span>

#include "api/http.h"

namespace pictures {

namespace {

constexpr int kMaxSide = 4096;
constexpr std::size_t kMaxBody = std::size_t{64} << 20;

std::span<const std::byte> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

}  // namespace

Picture decode_picture(const std::string& bytes) {
  const ui::ImageLimits limits{kMaxSide, std::int64_t{kMaxSide} * kMaxSide};
  auto decoded = ui::RenderImage::decode(bytes_of(bytes), limits);
  if (!decoded) return nullptr;
  const auto format = (*decoded)->format();
  if (format == ui::ImageFormat::Gif) return nullptr;
  if ((*decoded)->width() <= kPictureSide && (*decoded)->height() <= kPictureSide) return std::move(*decoded);
  // Shrunk once here, so that a large picture costs its small size for as long as it is shown.
  QImage small = (*decoded)->image().scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!small.save(&buffer, "PNG")) return nullptr;
  auto again = ui::RenderImage::decode(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(png.constData()), static_cast<std::size_t>(png.size())),
      limits);
  if (!again) return nullptr;
  return std::move(*again);
}

void PictureCache::reset(const std::optional<api::Login>&) {}

Picture download_image(const std::string& url) {
  api::HttpSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(8'000);
  settings.timeout = std::chrono::milliseconds(8'000);
  settings.max_reply = kMaxBody;
  api::HttpAgent agent(settings);
  api::HttpRequest request;
  request.url = url;
  auto reply = agent.send(request);
  if (!reply || reply->status != 200 || reply->body_failure || reply->too_large) return nullptr;
  return decode_picture(reply->body);
}

}  // namespace pictures

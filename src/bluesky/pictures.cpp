#include "bluesky/pictures.h"

#include <chrono>
#include <cstddef>
#include <span>

#include "api/http.h"

namespace pictures {

namespace {

constexpr int kMaxSide = 4096;
// A picture larger than this is refused, not read: no real avatar or post picture comes near it.
constexpr std::size_t kMaxBody = std::size_t{4} << 20;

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
  // Shrunk once here, so that a large picture costs its small size for as long as it is shown.
  return ui::RenderImage::fit(std::move(*decoded), kPictureSide);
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

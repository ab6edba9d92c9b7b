/*
 * Turns attached images into the JSON of a request: the extension gives the format, the format
 * gives the MIME type, and the bytes become base64 text.
 */
#include "api/records_images.h"

#include <algorithm>
#include <cctype>

#include "api/base64.h"

namespace api {

std::optional<ImageFormat> image_format_for_extension(std::string_view extension) {
  std::string lower(extension);
  // The unsigned char parameter matters, since std::tolower is undefined for negative values. The
  // comparisons below want the bare extension: "PNG" matches, ".png" does not.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "png") return ImageFormat::Png;
  if (lower == "jpg" || lower == "jpeg") return ImageFormat::Jpeg;
  if (lower == "webp") return ImageFormat::Webp;
  if (lower == "gif") return ImageFormat::Gif;
  return std::nullopt;
}

AttachedImage AttachedImage::from_image(std::string_view bytes, ImageFormat format) {
  // Png and Other both keep this label; the bytes are not converted here.
  const char* mime = "image/png";
  switch (format) {
    case ImageFormat::Jpeg: mime = "image/jpeg"; break;
    case ImageFormat::Webp: mime = "image/webp"; break;
    case ImageFormat::Gif: mime = "image/gif"; break;
    case ImageFormat::Png:
    case ImageFormat::Other: break;
  }
  return AttachedImage{.data = base64_encode(bytes), .mime_type = mime};
}

Json images_to_json(const std::vector<AttachedImage>& images) {
  // No images give an empty array, not null.
  Json list = Json::array();
  for (const AttachedImage& image : images) {
    Json object = Json::object();
    object["data"] = image.data;
    object["mimeType"] = image.mime_type;
    list.push_back(std::move(object));
  }
  return list;
}

}  // namespace api

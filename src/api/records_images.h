// The images of an outgoing message, in the form the agent.run request carries them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/read.h"

namespace api {

// The format of an attachment, fixed when it was attached (never guessed from the bytes). Other
// stands for any other clipboard format; it is sent as PNG.
enum class ImageFormat { Png, Jpeg, Webp, Gif, Other };

// The format a file's extension names ("png", "jpg", "jpeg", "webp", "gif", in any case); none for
// a file that is no image the composer takes.
std::optional<ImageFormat> image_format_for_extension(std::string_view extension);

// One image in wire form.
struct AttachedImage {
  std::string data{};       // the bytes in base64, padded, on one line
  std::string mime_type{};  // "image/png", "image/jpeg", "image/webp" or "image/gif"

  // The bytes are sent exactly as attached.
  static AttachedImage from_image(std::string_view bytes, ImageFormat format);
  bool operator==(const AttachedImage&) const = default;
};

// A JSON array of one {"data", "mimeType"} object per image, in order; the caller puts it under
// "images" of the request, and only when there is at least one image.
Json images_to_json(const std::vector<AttachedImage>& images);

}  // namespace api

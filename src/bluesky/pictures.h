// The picture pipeline's single download: one picture fetched and decoded off the UI thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/records_login.h"
#include "ui/image.h"

namespace pictures {

// A decoded picture of at most 128 × 128 pixels, shared by the places that show it.
using Picture = std::shared_ptr<const ui::RenderImage>;

inline constexpr int kPictureSide = 128;

// GET `url` without authorization on a fresh agent (8 s in all); only status 200 counts, and only a
// PNG, JPEG or WebP body within 4096 × 4096, shrunk to fit 128 × 128. Any failure gives none.
// Blocks: call it on the background executor.
Picture download_image(const std::string& url);

// The picture loads and loaded pictures of one root state.
class PictureCache {
 public:
  // Forgets every load and picture, and empties the account's avatar folder (none: no account).
  void reset(const std::optional<api::Login>& login);
};

// `bytes` decoded as download_image does; none when they are not such a picture.
Picture decode_picture(const std::string& bytes);

}  // namespace pictures

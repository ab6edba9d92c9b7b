// An image attached to the composer.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/clipboard.h"

struct ImageAttachment {
  std::shared_ptr<const ui::ClipboardImage> image;  // the file's bytes with their format
  std::uint64_t key = 0;                            // unique in its root
};

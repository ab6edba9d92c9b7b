// What Paste makes of a clipboard item: the text it inserts and the image files it loads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ui/clipboard.h"
#include "ui/image.h"

namespace input {

// The item's text entries joined together; when there are none, its file paths one per line (glued
// together they would read as one path that names nothing).
std::string paste_text(const ui::ClipboardItem& item);

// Pasted files are read whole; a bigger one is skipped rather than loaded into memory.
inline constexpr std::uintmax_t kMaxImageFileBytes = 32u << 20;

// The attachment format a file name stands for: png, jpg, jpeg, webp or gif, ASCII case ignored.
// The content is not looked at.
std::optional<ui::ImageFormat> image_format_for_path(const std::filesystem::path& path);
// The file as an image of the format its name gives; none for another name, something that is not
// a regular file, a read failure or a file over `max_bytes`. Blocking: run it off the UI thread.
std::optional<ui::ClipboardImage> load_image_file(const std::filesystem::path& path,
                                                  std::uintmax_t max_bytes = kMaxImageFileBytes);

}  // namespace input

// What the text field reads from and writes to the clipboard, and the loading of pasted image files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/image.h"

namespace input {

// An encoded picture as the clipboard or a file holds it: never decoded here.
struct Image {
  ui::ImageFormat format = ui::ImageFormat::Png;
  std::shared_ptr<const std::string> bytes;
  std::uint64_t id = 0;  // derived from the bytes

  static Image from_bytes(ui::ImageFormat format, std::string bytes);
  friend bool operator==(const Image& a, const Image& b) {
    return a.format == b.format && a.id == b.id && *a.bytes == *b.bytes;
  }
};

using FilePaths = std::vector<std::filesystem::path>;

// One clipboard content, its entries in the clipboard's order.
struct ClipboardItem {
  std::vector<std::variant<std::string, Image, FilePaths>> entries;

  // The text entries joined together; when there are none, the file paths one per line.
  std::string text() const;
};

// The application's clipboard as the field sees it (an app global; without it the clipboard
// actions do nothing).
struct Clipboard {
  std::function<std::optional<ClipboardItem>()> read;
  std::function<void(std::string)> write_text;
};

// Pasted files are read whole; a bigger one is skipped rather than loaded into memory.
inline constexpr std::uintmax_t kMaxImageFileBytes = 32u << 20;

// The attachment format a file name stands for: png, jpg, jpeg, webp or gif, ASCII case ignored.
// The content is not looked at.
std::optional<ui::ImageFormat> image_format_for_path(const std::filesystem::path& path);
// The file as an image of the format its name gives; none for another name, a read failure or a
// file over `max_bytes`. Blocking: run it off the UI thread.
std::optional<Image> load_image_file(const std::filesystem::path& path, std::uintmax_t max_bytes = kMaxImageFileBytes);

}  // namespace input

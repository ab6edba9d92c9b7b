/*
 * Turns a clipboard item into text to insert and a file path into an image attachment. The text
 * side joins the string entries and falls back to the paths. The image side settles the format
 * from the name before the file is touched, then reads the bytes in chunks under a cap and labels
 * them with that format's MIME type. Failures come back as an empty optional without a reason.
 */
#include "input/paste.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "input/editing.h"

namespace input {

namespace {

const char* mime_of(ui::ImageFormat format) {
  switch (format) {
    case ui::ImageFormat::Png: return "image/png";
    case ui::ImageFormat::Jpeg: return "image/jpeg";
    case ui::ImageFormat::Webp: return "image/webp";
    case ui::ImageFormat::Gif: return "image/gif";
  }
  return "application/octet-stream";
}

}  // namespace

std::string paste_text(const ui::ClipboardItem& item) {
  std::string text;
  for (const auto& e : item.entries) {
    if (const auto* s = std::get_if<std::string>(&e)) text += *s;
  }
  if (!text.empty()) return text;
  for (const std::string& p : item.paths()) {
    if (!text.empty()) text += '\n';
    text += p;
  }
  return text;
}

std::optional<ui::ImageFormat> image_format_for_path(const std::filesystem::path& path) {
  // A name whose only dot leads it (".png") has no extension.
  std::string ext = path.filename().extension().string();
  // "photo." yields the extension ".", too short to name a format. An extension that valid_utf8
  // would change is refused too.
  if (ext.size() < 2 || editing::valid_utf8(ext) != ext) return std::nullopt;
  ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "png") return ui::ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg") return ui::ImageFormat::Jpeg;
  if (ext == "webp") return ui::ImageFormat::Webp;
  if (ext == "gif") return ui::ImageFormat::Gif;
  return std::nullopt;
}

std::optional<ui::ClipboardImage> load_image_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  auto format = image_format_for_path(path);
  if (!format) return std::nullopt;
  // Only regular files: a pipe or a device could block the read or never end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::vector<std::byte> bytes;
  char buf[64 * 1024];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    if (n == 0) break;
    // Tested before the insert, so the vector never holds more than the cap; a file of exactly
    // max_bytes still loads.
    if (bytes.size() + n > max_bytes) return std::nullopt;  // grown past the cap while being read
    const auto* b = reinterpret_cast<const std::byte*>(buf);
    bytes.insert(bytes.end(), b, b + n);
  }
  // fread returns 0 at the end and on an error alike; without this test a half-read image would
  // pass as whole.
  if (std::ferror(f.get())) return std::nullopt;
  // The name decides the format, whatever the bytes hold.
  ui::ClipboardImage image = ui::clipboard_image(mime_of(*format), std::move(bytes));
  image.format = format;
  return image;
}

}  // namespace input

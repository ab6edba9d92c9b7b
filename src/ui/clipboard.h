// The system clipboard: plain text, images (with their format and bytes) and lists of file paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/image.h"

namespace ui {

class App;

struct ClipboardImage {
  std::string mime;                   // "image/png"
  std::optional<ImageFormat> format;  // none for formats the app doesn't decode (bmp, tiff, …)
  std::vector<std::byte> bytes;
  std::uint64_t id = 0;               // a hash of the bytes
  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

struct ClipboardPaths {
  std::vector<std::string> paths;
  friend bool operator==(const ClipboardPaths&, const ClipboardPaths&) = default;
};

using ClipboardEntry = std::variant<std::string, ClipboardImage, ClipboardPaths>;

// What the clipboard holds, entry by entry.
struct ClipboardItem {
  std::vector<ClipboardEntry> entries;

  static ClipboardItem text_item(std::string text) { return {{ClipboardEntry(std::move(text))}}; }
  // The text entries joined together; without any text, the file paths one after another.
  std::string text() const;
  std::vector<ClipboardImage> images() const;
  std::vector<std::string> paths() const;
  bool empty() const { return entries.empty(); }
};

ClipboardImage clipboard_image(std::string mime, std::vector<std::byte> bytes);

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // None when the clipboard holds nothing we read.
  virtual std::optional<ClipboardItem> read() = 0;
  virtual void write_text(const std::string& text) = 0;
};

// The system's clipboard (a QGuiApplication must exist).
std::unique_ptr<Clipboard> system_clipboard();

// An in-memory clipboard for tests.
class FakeClipboard final : public Clipboard {
 public:
  std::optional<ClipboardItem> read() override {
    if (item.empty()) return std::nullopt;
    return item;
  }
  void write_text(const std::string& text) override { item = ClipboardItem::text_item(text); }
  ClipboardItem item;
};

// The app's clipboard: the system's unless replaced (TestApp puts a FakeClipboard in).
Clipboard& clipboard(App& app);
void set_clipboard(App& app, std::unique_ptr<Clipboard> clipboard);

}  // namespace ui

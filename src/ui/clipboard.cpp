/*
 * Reads the system clipboard into a list of typed entries and writes plain text to it. Reading
 * gathers at most one picture, then one entry with all local file paths, then one text entry, so a
 * single copy can yield several views of the same content. Each app keeps its own clipboard
 * object, created on first use and replaceable at run time.
 */
#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "ui/app.h"

namespace ui {

std::string ClipboardItem::text() const {
  std::string out;
  for (const auto& e : entries)
    if (auto* t = std::get_if<std::string>(&e)) out += *t;
  if (!out.empty()) return out;
  for (const auto& e : entries)
    if (auto* p = std::get_if<ClipboardPaths>(&e))
      for (const auto& path : p->paths) out += path;
  return out;
}

std::vector<ClipboardImage> ClipboardItem::images() const {
  std::vector<ClipboardImage> out;
  for (const auto& e : entries)
    if (auto* i = std::get_if<ClipboardImage>(&e)) out.push_back(*i);
  return out;
}

std::vector<std::string> ClipboardItem::paths() const {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (auto* p = std::get_if<ClipboardPaths>(&e)) out.insert(out.end(), p->paths.begin(), p->paths.end());
  return out;
}

ClipboardImage clipboard_image(std::string mime, std::vector<std::byte> bytes) {
  ClipboardImage image;
  if (mime == "image/png") image.format = ImageFormat::Png;
  else if (mime == "image/jpeg") image.format = ImageFormat::Jpeg;
  else if (mime == "image/webp") image.format = ImageFormat::Webp;
  else if (mime == "image/gif") image.format = ImageFormat::Gif;
  // FNV-1a: the same picture copied twice has the same id.
  std::uint64_t h = 1469598103934665603ull;
  for (std::byte b : bytes) h = (h ^ static_cast<std::uint64_t>(b)) * 1099511628211ull;
  // The mime type isn't part of the hash, so equal bytes offered under two types share an id.
  image.id = h;
  image.mime = std::move(mime);
  image.bytes = std::move(bytes);
  return image;
}

namespace {

class SystemClipboard final : public Clipboard {
 public:
  std::optional<ClipboardItem> read() override {
    // Qt owns this object and it may change with the clipboard, so everything needed is copied out
    // before returning.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime) return std::nullopt;
    ClipboardItem item;
    // The picture in the first format offered among those we know, as the bytes the source gave.
    for (const QString& f : mime->formats()) {
      // Any "image/" type is accepted here, including those for which clipboard_image leaves the
      // format empty.
      if (!f.startsWith(QLatin1String("image/"))) continue;
      QByteArray data = mime->data(f);
      // A source can advertise a type and then deliver nothing for it; the next image type is
      // tried instead.
      if (data.isEmpty()) continue;
      const auto* p = reinterpret_cast<const std::byte*>(data.constData());
      item.entries.emplace_back(clipboard_image(f.toStdString(), std::vector<std::byte>(p, p + data.size())));
      break;
    }
    ClipboardPaths paths;
    // URLs that aren't local files are dropped, since they have no path to give.
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) paths.paths.push_back(url.toLocalFile().toStdString());
    if (!paths.paths.empty()) item.entries.emplace_back(std::move(paths));
    // Text is added even when paths were found, and ClipboardItem::text() then prefers it to the
    // paths.
    if (mime->hasText() && !mime->text().isEmpty()) item.entries.emplace_back(mime->text().toStdString());
    if (item.empty()) return std::nullopt;
    return item;
  }
  void write_text(const std::string& text) override { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }
};

struct AppClipboard {
  explicit AppClipboard(App&) {}
  std::unique_ptr<Clipboard> clipboard;
};

}  // namespace

std::unique_ptr<Clipboard> system_clipboard() { return std::make_unique<SystemClipboard>(); }

Clipboard& clipboard(App& app) {
  auto& c = app.extension<AppClipboard>();
  // Setting a null clipboard therefore brings the system's back at the next call. A reference
  // returned earlier dangles once set_clipboard replaces the object.
  if (!c.clipboard) c.clipboard = system_clipboard();
  return *c.clipboard;
}

void set_clipboard(App& app, std::unique_ptr<Clipboard> clipboard) {
  app.extension<AppClipboard>().clipboard = std::move(clipboard);
}

}  // namespace ui

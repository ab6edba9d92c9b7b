/*
 * Serves assets by relative path, either from Qt's file system below a prefix or from a map in
 * memory. Both kinds hand out views of strings they hold in their own maps, so a caller copies
 * nothing but must not outlive the source. Listed paths include the folder and can be passed
 * straight to load.
 */
#include "ui/asset.h"

#include <QDir>
#include <QFile>

#include "ui/qstring.h"

namespace ui {
namespace {

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A path that stays below its prefix: relative, without "." or ".." steps or empty steps.
bool is_plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The loop also runs when start equals the size, so a trailing slash is caught: "a/" gives the
  // step "a" and then an empty one, which is refused.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view step = path.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string folder_prefix(std::string_view folder) {
  std::string f(folder);
  while (!f.empty() && f.back() == '/') f.pop_back();
  // "icons" and "icons//" both become "icons/", while "" and "/" become an empty prefix, meaning
  // the top folder.
  if (!f.empty()) f += '/';
  return f;
}

}  // namespace

std::optional<std::span<const std::byte>> QtFileAssets::load(std::string_view path) const {
  if (!is_plain_relative(path)) return std::nullopt;
  auto it = loaded_.find(path);
  if (it == loaded_.end()) {
    std::optional<std::string> bytes;
    QFile file(to_qstring(prefix_ + std::string(path)));
    if (file.open(QIODevice::ReadOnly)) {
      QByteArray data = file.readAll();
      bytes = std::string(data.constData(), static_cast<std::size_t>(data.size()));
    }
    // A failed read is kept as an empty optional, so a missing file isn't looked for again. Map
    // entries don't move when others are added, which keeps spans handed out earlier valid.
    it = loaded_.emplace(std::string(path), std::move(bytes)).first;
  }
  if (!it->second) return std::nullopt;
  return bytes_of(*it->second);
}

std::vector<std::string> QtFileAssets::list(std::string_view folder) const {
  std::vector<std::string> out;
  std::string f = folder_prefix(folder);
  // The slash added by folder_prefix is cut off for the check, which would refuse it as an empty
  // step.
  if (!f.empty() && !is_plain_relative(std::string_view(f).substr(0, f.size() - 1))) return out;
  QDir dir(to_qstring(prefix_ + f));
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) out.push_back(f + name.toStdString());
  return out;
}

std::optional<std::span<const std::byte>> MemoryAssets::load(std::string_view path) const {
  auto it = assets_.find(path);
  if (it == assets_.end()) return std::nullopt;
  return bytes_of(it->second);
}

std::vector<std::string> MemoryAssets::list(std::string_view folder) const {
  std::vector<std::string> out;
  std::string f = folder_prefix(folder);
  for (const auto& [path, bytes] : assets_) {
    // A second slash means a deeper folder: for "icons", "icons/a.svg" is listed and
    // "icons/x/b.svg" is not.
    if (path.compare(0, f.size(), f) == 0 && path.find('/', f.size()) == std::string::npos) out.push_back(path);
  }
  return out;
}

}  // namespace ui

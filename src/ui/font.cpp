/*
 * Registers in-memory fonts with Qt and turns our Font into a QFont for layout. Family lookups go
 * through a shared cache that has no lock, so registration and lookups must not overlap across
 * threads; registering fonts empties it.
 */
#include "ui/font.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QImage>
#include <unordered_map>

#include "ui/qstring.h"

namespace ui {
namespace {

std::unordered_map<std::string, QString>& family_cache() {
  static std::unordered_map<std::string, QString> cache;
  return cache;
}

}  // namespace

corvane::Result<void, std::string> register_fonts(std::span<const std::span<const std::byte>> fonts) {
  std::string refused;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    auto bytes = fonts[i];
    int id = -1;
    if (!bytes.empty() && bytes.size() <= static_cast<std::size_t>(INT32_MAX)) {
      // fromRawData() wraps the caller's memory, so the bytes must stay in place as long as Qt
      // uses the font.
      id = QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
          reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }
    if (id < 0) {
      if (!refused.empty()) refused += ", ";
      // A refused font doesn't stop the rest. Positions count from 1: if the second and third of
      // three fail, the message lists "#2, #3".
      refused += "#" + std::to_string(i + 1);
    }
  }
  family_cache().clear();  // a family that was missing may be present now
  if (!refused.empty()) return corvane::err("font data refused: " + refused);
  return {};
}

QString resolve_family(std::string_view family) {
  // The answer changes only when fonts are added, which clears the cache.
  auto& cache = family_cache();
  std::string key(family);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  QString name = ui::to_qstring(family);
  if (name == QLatin1String("Consolas") && !QFontDatabase::hasFamily(name)) {
    name = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  }
  // Cached under the requested name, so "Consolas" maps straight to its substitute next time.
  cache.emplace(std::move(key), name);
  return name;
}

QFont to_qfont(const Font& font, Pixels size) {
  QFont f;
  if (!font.family.empty()) f.setFamily(resolve_family(font.family.view()));
  if (font.family == std::string_view("Consolas")) f.setStyleHint(QFont::Monospace);
  // Qt needs a size above 0, so 0 becomes 0.5, while 13.5 stays 13.5.
  f.setPointSizeF(std::max<Pixels>(size, 0.5f));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight.value, 1, 1000)));
  f.setItalic(font.style == FontStyle::Italic);
  f.setKerning(true);
  return f;
}

const QPaintDevice* reference_device() {
  static QImage* device = [] {
    auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    // 72 dpi: 72 / 0.0254 dots per metre.
    image->setDotsPerMeterX(2835);
    // 72 / 0.0254 is 2834.6, rounded to the whole number Qt takes.
    image->setDotsPerMeterY(2835);
    return image;
  }();
  return device;
}

}  // namespace ui

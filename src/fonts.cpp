/*
 * Finds the five compiled-in faces once, on first use, and hands views of their bytes to the text
 * system.
 */
#include "fonts.h"

#include <QResource>
#include <QString>

#include "result.h"
#include "ui/font.h"

namespace fonts {

const std::array<Face, 5>& embedded() {
  static const auto faces = [] {
    std::array<Face, 5> out = {{
        {"Comfortaa-Regular.ttf", {}},
        {"LibreFranklin-Regular.ttf", {}},
        {"LibreFranklin-Medium.ttf", {}},
        {"LibreFranklin-Italic.ttf", {}},
        {"LibreFranklin-MediumItalic.ttf", {}},
    }};
    for (Face& face : out) {
      QResource res(QStringLiteral(":/assets/fonts/") + QString::fromLatin1(face.file.data(), face.file.size()));
      // For a compressed resource data() would give the packed bytes and not a font, so it is
      // refused like a missing one.
      if (!res.isValid() || res.compressionAlgorithm() != QResource::NoCompression) {
        corvane::fatal("an embedded font is missing from the program's resources");
      }
      // The view may outlive `res`: uncompressed data() points at the registered resource, not at
      // a buffer of the object.
      face.bytes = {reinterpret_cast<const std::byte*>(res.data()), static_cast<std::size_t>(res.size())};
    }
    return out;
  }();
  return faces;
}

void load_fonts() {
  std::array<std::span<const std::byte>, 5> blocks;
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = embedded()[i].bytes;
  if (auto added = ui::register_fonts(blocks); !added) {
    corvane::report("couldn't load fonts: " + added.error());
  }
}

}  // namespace fonts

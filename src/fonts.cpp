#include "fonts.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>
#include <QString>
#include <cstdio>
#include <string>

#include "result.h"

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
      if (!res.isValid() || res.compressionAlgorithm() != QResource::NoCompression) {
        corvane::fatal("an embedded font is missing from the program's resources");
      }
      face.bytes = {reinterpret_cast<const std::byte*>(res.data()), static_cast<std::size_t>(res.size())};
    }
    return out;
  }();
  return faces;
}

void load_fonts() {
  std::string refused;
  for (const Face& face : embedded()) {
    // fromRawData: the font database keeps a view of the program image, not a copy.
    auto data = QByteArray::fromRawData(reinterpret_cast<const char*>(face.bytes.data()),
                                        static_cast<qsizetype>(face.bytes.size()));
    if (QFontDatabase::addApplicationFontFromData(data) < 0) {
      if (!refused.empty()) refused += ", ";
      refused += face.file;
    }
  }
  if (!refused.empty()) {
    std::fprintf(stderr, "corvane-desktop: couldn't load fonts: the text system refused %s\n", refused.c_str());
  }
}

}  // namespace fonts

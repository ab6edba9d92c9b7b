// UTF-8 and QString at the edge of the ui layer: the program's texts are UTF-8 (std::string,
// std::string_view), Qt's are UTF-16. Every crossing goes through these two.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ui {

// Bytes that are not well-formed UTF-8 become U+FFFD; a byte order mark at the start is dropped.
inline QString to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A lone surrogate becomes U+FFFD.
inline std::string from_qstring(const QString& text) { return text.toStdString(); }

}  // namespace ui

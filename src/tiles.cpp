#include "tiles.h"

#include <QRegularExpression>
#include <QString>

#include "markdown/text.h"

namespace tiles {
namespace {

TileSettings& current() {
  static TileSettings s;
  return s;
}

QString pattern_source(const std::string& collection) {
  QString escaped;
  for (char c : collection) {
    if (c == '.') escaped += QStringLiteral("\\.");
    else escaped += QChar(static_cast<unsigned char>(c));
  }
  return QStringLiteral(
             R"(^(?:at://(did:[a-z]+:[A-Za-z0-9._:%-]{1,200})|at:space/did:[a-z]+:[A-Za-z0-9._:%-]+/[A-Za-z0-9.-]+/[A-Za-z0-9._:~-]+/did:[a-z]+:[A-Za-z0-9._:%-]+)/)") +
         escaped + QStringLiteral(R"(/([A-Za-z0-9._:~-]{1,512})$)");
}

}  // namespace

const TileSettings& settings() { return current(); }
void set_settings(TileSettings s) { current() = std::move(s); }

const QRegularExpression& tile_pattern() {
  static const QRegularExpression re(pattern_source(current().collection));
  return re;
}

std::optional<std::string> tile_link(std::string_view paragraph_text) {
  const std::string_view t = markdown::trim_space(paragraph_text);
  // Every address starts "at:"; skip the regex for ordinary paragraphs.
  if (t.size() < 3 || t.substr(0, 3) != "at:") return std::nullopt;
  const auto m = tile_pattern().match(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
  if (!m.hasMatch() || m.capturedStart(1) < 0) return std::nullopt;
  const QString rkey = m.captured(2);
  if (rkey == QLatin1String(".") || rkey == QLatin1String("..")) return std::nullopt;
  return "https://" + current().runner_host + "/@" + m.captured(1).toStdString() + "/" +
         rkey.toStdString();
}

}  // namespace tiles

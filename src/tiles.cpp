/*
 * Recognises a paragraph that holds only a tile address and turns it into a link, then draws the
 * card that opens that link. The settings live in one process-wide object that both the pattern
 * and the link builder read. tile_link does the matching, and render_tile takes a finished link
 * without checking it.
 */
#include "tiles.h"

#include <QRegularExpression>
#include <QString>

#include "markdown.h"
#include "markdown/text.h"
#include "ui/div.h"
#include "ui/qstring.h"
#include "zoom.h"

namespace tiles {
namespace {

// The one mutable settings object, created with its defaults on first use.
TileSettings& current() {
  static TileSettings s;
  return s;
}

QString pattern_source(const std::string& collection) {
  QString escaped;
  for (char c : collection) {
    // An unescaped dot would match any character, so "app.webtile.tile" becomes
    // "app\.webtile\.tile".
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
  // The static is initialised once, so a collection set after the first call no longer changes the
  // pattern, while runner_host is read afresh for each link.
  static const QRegularExpression re(pattern_source(current().collection));
  return re;
}

std::optional<std::string> tile_link(std::string_view paragraph_text) {
  const std::string_view t = markdown::trim_space(paragraph_text);
  // Every address starts "at:"; skip the regex for ordinary paragraphs.
  if (t.size() < 3 || t.substr(0, 3) != "at:") return std::nullopt;
  const auto m = tile_pattern().match(ui::to_qstring(t));
  // capturedStart is -1 for a group that took no part in the match, which turns away the
  // "at:space/" form.
  if (!m.hasMatch() || m.capturedStart(1) < 0) return std::nullopt;
  const QString rkey = m.captured(2);
  if (rkey == QLatin1String(".") || rkey == QLatin1String("..")) return std::nullopt;
  return "https://" + current().runner_host + "/@" + m.captured(1).toStdString() + "/" +
         rkey.toStdString();
}

ui::AnyElement render_tile(const std::string& block_id, const std::string& link, const Theme& theme) {
  // Copied so that the hover callback holds its own colour and not a reference to the caller's
  // theme.
  const ui::Rgba hover = theme.overlay_faint;
  return ui::div()
      .id(block_id + ".tile")
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .gap(zoom::scale(12))
      .px(zoom::scale(16))
      .py(zoom::scale(12))
      .rounded(zoom::scale(12))
      .border_1()
      .border_color(theme.border)
      .cursor_pointer()
      .hover([hover](ui::Style& s) { s.background = hover; })
      .child(ui::div()
                 .flex()
                 .flex_col()
                 .min_w(0.0f)
                 .child(ui::div().text_size(zoom::scale(14)).text_color(theme.text).child("Web Tile"))
                 .child(ui::div().text_size(zoom::scale(12)).text_color(theme.text_muted).child("Runs in your browser")))
      .child(ui::div().flex_none().text_size(zoom::scale(14)).text_color(theme.text).child("Open"))
      .on_click([link](const ui::ClickEvent&, ui::Window&, ui::App& app) { markdown::open_url(app, link); });
}

}  // namespace tiles

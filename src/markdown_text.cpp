/*
 * Turns a block's text into the runs that the text system draws. marked_runs() styles the text,
 * then lays the find match and the selection over the runs, and text_runs() maps families, inks
 * and fills onto fonts and theme colours. Offsets between these functions are UTF-8 bytes, while
 * Qt matches in UTF-16 units.
 */
#include "markdown_text.h"

#include <QRegularExpression>
#include <QString>

#include "ui/qstring.h"
#include "zoom.h"

namespace markdown {

std::optional<std::pair<std::size_t, std::size_t>> first_match(const QRegularExpression& pattern,
                                                               std::string_view text) {
  if (!pattern.isValid()) return std::nullopt;
  const QString s = ui::to_qstring(text);
  const QRegularExpressionMatch m = pattern.match(s);
  if (!m.hasMatch()) return std::nullopt;
  const auto start = static_cast<std::size_t>(m.capturedStart());
  const auto end = static_cast<std::size_t>(m.capturedEnd());
  // In "aéb" a match of "b" spans 2 to 3 in UTF-16 but 3 to 4 in bytes, because é is one unit and
  // two bytes.
  return std::pair{ui::utf16_to_utf8_offset(text, start), ui::utf16_to_utf8_offset(text, end)};
}

StyledRuns marked_runs(const InlineText& text, TextMode mode, const QRegularExpression* find,
                       const std::optional<SelectedRange>& selection, std::string_view block_id) {
  StyledRuns out = styled_runs(text, mode);
  if (find) {
    if (const auto m = first_match(*find, out.text)) {
      out.runs = apply_highlights(std::move(out.runs), m->first, m->second, Fill::Highlight);
    }
  }
  // The range was taken from an earlier layout, so it is checked against the text as displayed now
  // and left out when it no longer fits.
  if (selection && selection->block_id == block_id &&
      range_fits(out.text, selection->start, selection->end)) {
    out.runs = apply_highlights(std::move(out.runs), selection->start, selection->end, Fill::Highlight);
  }
  return out;
}

std::vector<ui::TextRun> text_runs(const StyledRuns& runs, const Theme& theme) {
  // Family names are interned once: every run of every block shares the three strings.
  static const ui::SharedString kFamilies[] = {family_name(FontFamily::Text),
                                               family_name(FontFamily::Heading),
                                               family_name(FontFamily::Code)};
  const ui::Pixels line = zoom::scale(1);
  std::vector<ui::TextRun> out;
  out.reserve(runs.runs.size());
  for (const RunStyle& r : runs.runs) {
    ui::TextRun run;
    run.len = r.length;
    // The enum value is the index, so kFamilies must keep the order Text, Heading, Code.
    run.font = ui::Font{kFamilies[static_cast<int>(r.family)], ui::FontWeight{r.weight},
                        r.italic ? ui::FontStyle::Italic : ui::FontStyle::Normal};
    run.color = r.color == Ink::TextMuted ? theme.text_muted : theme.text;
    if (r.background == Fill::Surface) run.background = theme.surface;
    if (r.background == Fill::Highlight) run.background = theme.overlay_strong;
    if (r.underline) run.underline = ui::UnderlineStyle{line, theme.text_muted, false};
    if (r.strikethrough) run.strikethrough = ui::StrikethroughStyle{line, theme.text};
    out.push_back(std::move(run));
  }
  return out;
}

}  // namespace markdown

/*
 * Turns inline text and its styled spans into a copy of the text plus a list of runs, and can
 * recolor part of such a list afterwards. A run holds a length, not an offset, so its place is the
 * sum of the lengths before it and the order of runs matters.
 */
#include "markdown/runs.h"

#include <algorithm>

#include "markdown/text.h"

namespace markdown {

const char* family_name(FontFamily f) {
  switch (f) {
    case FontFamily::Heading: return "Comfortaa";
    case FontFamily::Code: return "Consolas";
    case FontFamily::Text: break;
  }
  return "Libre Franklin";
}

StyledRuns styled_runs(const InlineText& in, TextMode mode) {
  StyledRuns out;
  out.text = in.text;
  out.runs.reserve(in.spans.size());
  for (const StyledSpan& span : in.spans) {
    RunStyle r;
    // A span that ends at or before its start gives length 0, not a wrapped unsigned value.
    r.length = span.end > span.start ? span.end - span.start : 0;
    switch (mode) {
      case TextMode::Body: r.family = FontFamily::Text; break;
      case TextMode::Heading: r.family = FontFamily::Heading; break;
      case TextMode::TableHeader: r.family = FontFamily::Text; break;
      case TextMode::Code: r.family = FontFamily::Code; break;
    }
    // Comes after the switch so that code spans keep the code font in headings and table headers
    // too.
    if (span.code) r.family = FontFamily::Code;
    r.weight = (mode == TextMode::TableHeader || span.bold) ? 500 : 400;
    r.italic = span.italic;
    r.color = mode == TextMode::TableHeader ? Ink::TextMuted : Ink::Text;
    r.background = span.code ? Fill::Surface : Fill::None;
    r.underline = span.underline;
    r.strikethrough = span.strikethrough;
    // Only ASCII letters change, byte for byte, so run lengths still hold and multi-byte UTF-8
    // stays intact.
    if (mode == TextMode::TableHeader && !span.code) {
      const std::size_t a = std::min(span.start, out.text.size());
      const std::size_t b = std::min(span.end, out.text.size());
      for (std::size_t i = a; i < b; ++i) {
        char& c = out.text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    out.runs.push_back(r);
  }
  return out;
}

std::vector<RunStyle> apply_highlights(std::vector<RunStyle> runs, std::size_t start,
                                       std::size_t end, Fill fill) {
  if (start >= end) return runs;
  std::vector<RunStyle> out;
  out.reserve(runs.size() + 2);
  std::size_t g = 0;
  for (const RunStyle& run : runs) {
    const std::size_t stop = g + run.length;
    // Clamping cuts the run in three: length 10 at 0 with highlight 3 to 5 gives 3, 2 and 5. A run
    // outside the highlight comes out whole, as the empty pieces are dropped.
    const std::size_t a = std::clamp(start, g, stop);
    const std::size_t b = std::clamp(end, g, stop);
    const auto emit = [&](std::size_t len, Fill bg) {
      if (len == 0) return;
      RunStyle piece = run;
      piece.length = len;
      piece.background = bg;
      out.push_back(piece);
    };
    emit(a - g, run.background);
    emit(b - a, fill);
    emit(stop - b, run.background);
    g = stop;
  }
  return out;
}

// An empty range fits if it lies on a character boundary.
bool range_fits(std::string_view text, std::size_t start, std::size_t end) {
  return start <= end && end <= text.size() && is_char_boundary(text, start) &&
         is_char_boundary(text, end);
}

}  // namespace markdown

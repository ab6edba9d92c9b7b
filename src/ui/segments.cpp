#include "ui/segments.h"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cstdint>
#include <functional>

#include "api/utf8.h"

namespace ui {

namespace {

// One well-formed UTF-8 sequence at `i`: its scalar value and length; U+FFFD over one byte for an
// ill-formed one.
char32_t decode(std::string_view s, std::size_t i, std::size_t* len) {
  char32_t cp = 0;
  const std::size_t n = api::decode_utf8(s, i, cp);
  *len = n ? n : 1;
  return n ? cp : 0xFFFD;
}

// Qt 6.4 gives FULL STOP and COLON word-break classes of its own, so it splits "example.com",
// "e.g" and "a:b", which Unicode keeps whole (letters join across MidLetter and MidNumLet). Its word
// finder gets a copy where they stand in as characters of their Unicode classes that Qt keeps:
// ONE DOT LEADER (MidNumLet, as FULL STOP) and MIDDLE DOT (MidLetter, as COLON). Both are one
// unit, like what they replace, and neither is a letter or a digit.
enum class Copy { Graphemes, Words };

// A UTF-16 copy of UTF-8 text with the byte offset of every code unit (and of the end).
struct Utf16Copy {
  QString text;
  std::vector<std::uint32_t> byte_of;

  Utf16Copy(std::string_view s, Copy kind) {
    // Written in place: at most one unit a byte.
    text.resize(static_cast<qsizetype>(s.size()));
    byte_of.resize(s.size() + 1);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t len = 1;
      char32_t c = decode(s, i, &len);
      if (kind == Copy::Words && c < 0x80) {
        if (c == '.') c = 0x2024;
        else if (c == ':') c = 0x00B7;
      }
      if (c >= 0x10000) {
        out[n] = QChar::highSurrogate(c);
        byte_of[n++] = static_cast<std::uint32_t>(i);
        out[n] = QChar::lowSurrogate(c);
      } else {
        out[n] = static_cast<char16_t>(c);
      }
      byte_of[n++] = static_cast<std::uint32_t>(i);
      i += len;
    }
    text.truncate(static_cast<qsizetype>(n));
    byte_of[n] = static_cast<std::uint32_t>(s.size());
    byte_of.resize(n + 1);
  }
  std::size_t byte(qsizetype unit) const { return byte_of[static_cast<std::size_t>(unit)]; }
  // The first unit whose byte offset is at least `offset`.
  qsizetype unit(std::size_t offset) const {
    auto it = std::lower_bound(byte_of.begin(), byte_of.end(), offset);
    return static_cast<qsizetype>(it - byte_of.begin());
  }
};

// A position right after a line feed is always a cluster boundary, so segmenting the logical line
// around an offset gives the same boundaries as segmenting the whole text, at the cost of that
// line alone.
std::size_t line_start_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return 0;
  std::size_t nl = text.rfind('\n', pos - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// The code point at unit `i` of `s`, and the one ending right before it.
char32_t code_point_at(const QString& s, qsizetype i) {
  if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
    return QChar::surrogateToUcs4(s[i], s[i + 1]);
  }
  return s[i].unicode();
}
char32_t code_point_before(const QString& s, qsizetype i) {
  if (s[i - 1].isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate()) {
    return QChar::surrogateToUcs4(s[i - 2], s[i - 1]);
  }
  return s[i - 1].unicode();
}

struct Range {
  char32_t first, last;
};
bool in(const Range* ranges, std::size_t n, char32_t c) {
  return std::any_of(ranges, ranges + n, [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// A grapheme cluster ends after a character of class Control, CR or LF: controls, line and
// paragraph separators, and format characters but the joiners, those that prepend and tags.
bool ends_cluster(char32_t c) {
  static constexpr Range kFormatNotControl[] = {{0x0600, 0x0605}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
                                                {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x200C, 0x200D},
                                                {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0xE0020, 0xE007F}};
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    case QChar::Other_Format:
      return !in(kFormatNotControl, std::size(kFormatNotControl), c);
    default:
      return false;
  }
}

// A character of class Extend, ZWJ or SpacingMark: a cluster never ends before it (but after a
// control). The marks, less a few spacing ones Unicode leaves out of clusters, and a few others.
bool continues_cluster(char32_t c) {
  static constexpr Range kMarkNot[] = {{0x102B, 0x102C}, {0x1038, 0x1038}, {0x1062, 0x1064}, {0x1067, 0x106D},
                                       {0x1083, 0x1083}, {0x1087, 0x108C}, {0x108F, 0x108F}, {0x109A, 0x109C},
                                       {0x1A61, 0x1A61}, {0x1A63, 0x1A64}, {0xAA7B, 0xAA7B}, {0xAA7D, 0xAA7D},
                                       {0x11720, 0x11721}};
  static constexpr Range kOthers[] = {{0x0E33, 0x0E33}, {0x0EB3, 0x0EB3}, {0x200C, 0x200D},
                                      {0xFF9E, 0xFF9F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}};
  switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Mark_SpacingCombining:
      return !in(kMarkNot, std::size(kMarkNot), c);
    default:
      return in(kOthers, std::size(kOthers), c);
  }
}

// Qt 6.4's grapheme finder segments some scripts by rules of its own, which split a spacing mark
// (DEVANAGARI SIGN VISARGA, an Indic vowel sign) from a space or a symbol before it, and a mark or
// a joiner from the sign before it. Of the boundaries it finds, those before a character that
// continues a cluster are dropped, as Unicode has none there.
bool is_grapheme_boundary(const QString& s, qsizetype unit) {
  if (unit <= 0 || unit >= s.size()) return true;
  return !continues_cluster(code_point_at(s, unit)) || ends_cluster(code_point_before(s, unit));
}

bool has_letter_or_digit(const QString& s, qsizetype from, qsizetype to) {
  for (qsizetype i = from; i < to; ++i) {
    char32_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < to && s[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(s[i], s[i + 1]);
      ++i;
    }
    if (QChar::isLetterOrNumber(c)) return true;
    // Marks of Other_Alphabetic (Indic vowel signs and the like) count as letters too.
    if (QChar::category(c) == QChar::Mark_SpacingCombining) return true;
  }
  return false;
}

}  // namespace

std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  std::size_t from = line_start_before(text, offset);
  std::size_t nl = text.find('\n', offset);
  std::size_t to = nl == std::string_view::npos ? text.size() : nl + 1;
  Utf16Copy copy(text.substr(from, to - from), Copy::Graphemes);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy.text);
  finder.setPosition(copy.unit(offset - from));
  // Step until the boundary lies after the offset (one unit may map to the same byte).
  for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary()) {
    if (from + copy.byte(p) > offset && is_grapheme_boundary(copy.text, p)) return from + copy.byte(p);
  }
  return to;
}

std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0) return 0;
  if (offset > text.size()) offset = text.size();
  // The line holding the character before the offset.
  std::size_t from = line_start_before(text, offset - 1);
  Utf16Copy copy(text.substr(from, offset - from), Copy::Graphemes);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy.text);
  finder.toEnd();
  for (qsizetype p = finder.toPreviousBoundary(); p >= 0; p = finder.toPreviousBoundary()) {
    if (from + copy.byte(p) < offset && is_grapheme_boundary(copy.text, p)) return from + copy.byte(p);
  }
  return from;
}

std::size_t grapheme_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t nl = text.find('\n', from);
    const std::size_t to = nl == std::string_view::npos ? text.size() : nl + 1;
    Utf16Copy copy(text.substr(from, to - from), Copy::Graphemes);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy.text);
    // Several units may map to one byte offset (an ill-formed byte): count byte boundaries.
    std::size_t last = 0;
    for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary()) {
      if (copy.byte(p) > last && is_grapheme_boundary(copy.text, p)) {
        ++count;
        last = copy.byte(p);
      }
    }
    if (last < to - from) ++count;  // the line's end, when the finder stopped short of it
    from = to;
  }
  return count;
}

void visit_word_segments(std::string_view text, Order order,
                         const std::function<bool(const WordSegment&)>& visit) {
  if (text.empty()) return;
  const Utf16Copy copy(text, Copy::Words);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, copy.text);
  const auto segment = [&](qsizetype from, qsizetype to) {
    return WordSegment{copy.byte(from), copy.byte(to), has_letter_or_digit(copy.text, from, to)};
  };
  if (order == Order::Forward) {
    qsizetype prev = 0;
    for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary()) {
      if (copy.byte(p) == copy.byte(prev)) continue;
      if (!visit(segment(prev, p))) return;
      prev = p;
    }
  } else {
    finder.toEnd();
    qsizetype next = copy.text.size();
    for (qsizetype p = finder.toPreviousBoundary(); p >= 0; p = finder.toPreviousBoundary()) {
      if (copy.byte(p) == copy.byte(next)) continue;
      if (!visit(segment(p, next))) return;
      next = p;
    }
  }
}

std::vector<WordSegment> word_segments(std::string_view text) {
  std::vector<WordSegment> out;
  visit_word_segments(text, Order::Forward, [&](const WordSegment& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

WordSegment word_segment_at(std::string_view text, std::size_t offset) {
  WordSegment found{text.size(), text.size(), false};
  if (offset >= text.size()) return found;
  visit_word_segments(text, Order::Forward, [&](const WordSegment& s) {
    if (s.end <= offset) return true;
    found = s;
    return false;
  });
  return found;
}

}  // namespace ui

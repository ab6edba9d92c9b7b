#include "input/editing.h"

#include "api/utf8.h"

#include <QChar>
#include <algorithm>
#include <QString>
#include <QTextBoundaryFinder>
#include <cstdint>
#include <vector>

namespace editing {

namespace {

// One well-formed UTF-8 sequence at `i`: its scalar value and length, or none (length 0).
char32_t decode(std::string_view s, std::size_t i, std::size_t* len) {
  char32_t cp = 0;
  *len = api::decode_utf8(s, i, cp);
  return *len ? cp : 0;
}

// A UTF-16 copy of valid UTF-8 with the byte offset of every code unit (and of the end).
struct Utf16Copy {
  QString text;
  std::vector<std::uint32_t> byte_of;

  explicit Utf16Copy(std::string_view s) {
    text.reserve(static_cast<qsizetype>(s.size()));
    byte_of.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
      std::size_t len = 0;
      char32_t c = decode(s, i, &len);
      if (len == 0) {
        c = 0xFFFD;
        len = 1;
      }
      if (c >= 0x10000) {
        text.append(QChar::highSurrogate(c));
        text.append(QChar::lowSurrogate(c));
        byte_of.push_back(static_cast<std::uint32_t>(i));
        byte_of.push_back(static_cast<std::uint32_t>(i));
      } else {
        text.append(QChar(static_cast<char16_t>(c)));
        byte_of.push_back(static_cast<std::uint32_t>(i));
      }
      i += len;
    }
    byte_of.push_back(static_cast<std::uint32_t>(s.size()));
  }
  std::size_t byte(qsizetype unit) const { return byte_of[static_cast<std::size_t>(unit)]; }
  // The first unit whose byte offset is at least `offset`.
  qsizetype unit(std::size_t offset) const {
    auto it = std::lower_bound(byte_of.begin(), byte_of.end(), offset);
    return static_cast<qsizetype>(it - byte_of.begin());
  }
};

bool has_alphanumeric(const QString& s, qsizetype from, qsizetype to) {
  for (qsizetype i = from; i < to; ++i) {
    char32_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < to && s[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(s[i], s[i + 1]);
      ++i;
    }
    if (QChar::isLetterOrNumber(c)) return true;
    // Marks of Other_Alphabetic (Indic vowel signs and the like) count as letters too.
    auto cat = QChar::category(c);
    if (cat == QChar::Mark_SpacingCombining) return true;
  }
  return false;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    decode(text, i, &len);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

namespace {

// A position right after a line feed is always a cluster boundary, so segmenting the logical line
// around an offset gives the same boundaries as segmenting the whole text, at the cost of that
// line alone.
std::size_t line_start_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return 0;
  std::size_t nl = text.rfind('\n', pos - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

}  // namespace

std::size_t next_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  std::size_t from = line_start_before(text, offset);
  std::size_t nl = text.find('\n', offset);
  std::size_t to = nl == std::string_view::npos ? text.size() : nl + 1;
  Utf16Copy copy(text.substr(from, to - from));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy.text);
  finder.setPosition(copy.unit(offset - from));
  // Step until the boundary lies after the offset (one unit may map to the same byte).
  for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary()) {
    if (from + copy.byte(p) > offset) return from + copy.byte(p);
  }
  return to;
}

std::size_t previous_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0) return 0;
  if (offset > text.size()) offset = text.size();
  // The line holding the character before the offset.
  std::size_t from = line_start_before(text, offset - 1);
  Utf16Copy copy(text.substr(from, offset - from));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy.text);
  finder.toEnd();
  for (qsizetype p = finder.toPreviousBoundary(); p >= 0; p = finder.toPreviousBoundary()) {
    if (from + copy.byte(p) < offset) return from + copy.byte(p);
  }
  return from;
}

std::size_t word_boundary(std::string_view text, std::size_t offset, Direction direction) {
  if (offset > text.size()) offset = text.size();
  if (direction == Direction::Right) {
    Utf16Copy copy(text.substr(offset));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, copy.text);
    qsizetype prev = 0;
    for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary()) {
      if (p > prev && has_alphanumeric(copy.text, prev, p)) return offset + copy.byte(p);
      prev = p;
    }
    return text.size();
  }
  Utf16Copy copy(text.substr(0, offset));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, copy.text);
  finder.toEnd();
  qsizetype next = copy.text.size();
  for (qsizetype p = finder.toPreviousBoundary(); p >= 0; p = finder.toPreviousBoundary()) {
    if (p < next && has_alphanumeric(copy.text, p, next)) return copy.byte(p);
    next = p;
  }
  return 0;
}

Range word_range_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return {text.size(), text.size()};
  Utf16Copy copy(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, copy.text);
  qsizetype prev = 0;
  for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary()) {
    if (copy.byte(p) > offset) return {copy.byte(prev), copy.byte(p)};
    prev = p;
  }
  return {offset, offset};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_non_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    char32_t c = char_at(text, i, &len);
    if (!is_white_space(c)) return true;
    i += len;
  }
  return false;
}

char32_t char_at(std::string_view text, std::size_t offset, std::size_t* len) {
  std::size_t n = 0;
  char32_t c = 0;
  if (offset < text.size()) {
    c = decode(text, offset, &n);
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
  }
  if (len) *len = n;
  return c;
}

char32_t char_before(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset > text.size()) return 0;
  std::size_t start = offset - 1;
  while (start > 0 && offset - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t len = 0;
  char32_t c = decode(text, start, &len);
  return start + len == offset ? c : 0xFFFD;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    std::size_t len = 0;
    char_at(text, i, &len);
    i += len;
  }
  return n;
}

}  // namespace editing

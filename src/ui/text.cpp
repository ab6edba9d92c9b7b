#include "ui/text.h"

#include <QColor>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <unordered_map>

#include "api/utf8.h"
#include "ui/font.h"

namespace ui {

// ---- SharedString ---------------------------------------------------------------------------

SharedString::SharedString(std::string s) {
  if (!s.empty()) s_ = std::make_shared<const std::string>(std::move(s));
}
SharedString::SharedString(std::string_view s) : SharedString(std::string(s)) {}
SharedString::SharedString(const char* s) : SharedString(std::string(s ? s : "")) {}

const std::string& SharedString::str() const {
  static const std::string empty;
  return s_ ? *s_ : empty;
}

bool same_style(const TextRun& a, const TextRun& b) {
  return a.font == b.font && a.color == b.color && a.background == b.background && a.underline == b.underline &&
         a.strikethrough == b.strikethrough;
}

namespace {

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

std::size_t hash_float(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

std::size_t hash_style(const TextRun& r) {
  std::size_t h = std::hash<std::string_view>()(r.font.family.view());
  mix(h, static_cast<std::size_t>(r.font.weight.value) * 2 + (r.font.style == FontStyle::Italic));
  mix(h, r.color.to_u32());
  mix(h, r.background ? r.background->to_u32() : 1);
  mix(h, r.underline ? hash_float(r.underline->thickness) ^ (r.underline->wavy ? 7 : 3) : 0);
  mix(h, r.strikethrough ? hash_float(r.strikethrough->thickness) ^ 5 : 0);
  return h;
}

}  // namespace

namespace {

// Runs packed by style, each style kept once. Most texts have a few styles, found by a look at
// each; a text of very many is searched by hashes.
void pack(PackedRuns& into, RunsView runs) {
  constexpr std::size_t kFew = 8;
  std::vector<const TextRun*> styles;
  std::unordered_multimap<std::size_t, std::uint32_t> known;  // once there are more than a few
  const auto find = [&](const TextRun& r) -> std::optional<std::uint32_t> {
    if (styles.size() <= kFew) {
      for (std::size_t k = 0; k < styles.size(); ++k)
        if (same_style(*styles[k], r)) return static_cast<std::uint32_t>(k);
      return std::nullopt;
    }
    auto [lo, hi] = known.equal_range(hash_style(r));
    auto it = std::find_if(lo, hi, [&](const auto& k) { return same_style(*styles[k.second], r); });
    return it == hi ? std::nullopt : std::optional(it->second);
  };
  into.reserve(runs.size());
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const TextRun& r = runs.style(i);
    // Neighbours mostly share their style.
    if (styles.empty() || !same_style(*styles[last], r)) {
      if (auto found = find(r)) {
        last = *found;
      } else {
        last = into.add_style(r);
        styles.push_back(&r);
        if (styles.size() == kFew + 1) {
          for (std::size_t k = 0; k < styles.size(); ++k) known.emplace(hash_style(*styles[k]), static_cast<std::uint32_t>(k));
        } else if (styles.size() > kFew + 1) {
          known.emplace(hash_style(r), last);
        }
      }
    }
    into.add_run(runs.len(i), last);
  }
}

}  // namespace

PackedRuns::PackedRuns(std::span<const TextRun> runs) { pack(*this, runs); }

std::uint32_t PackedRuns::add_style(TextRun style) {
  style.len = 0;
  styles_.push_back(std::move(style));
  return static_cast<std::uint32_t>(styles_.size() - 1);
}

void PackedRuns::add_run(std::size_t len, std::uint32_t style) {
  // A run past 4 GiB becomes several of its style (no text that long is ever shaped).
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  do {
    const std::size_t here = std::min(len, kMax);
    pieces_.push_back({static_cast<std::uint32_t>(here), style});
    len -= here;
  } while (len > 0);
}

std::vector<TextRun> PackedRuns::unpacked() const {
  std::vector<TextRun> out;
  out.reserve(pieces_.size());
  for (const Piece& p : pieces_) {
    out.push_back(styles_[p.style]);
    out.back().len = p.len;
  }
  return out;
}

std::size_t PackedRuns::bytes() const {
  return sizeof(PackedRuns) + styles_.capacity() * sizeof(TextRun) + pieces_.capacity() * sizeof(Piece);
}

bool operator==(const RunsView& a, const RunsView& b) {
  if (a.size() != b.size()) return false;
  if (a.packed_ && a.packed_ == b.packed_) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.len(i) != b.len(i) || !same_style(a.style(i), b.style(i))) return false;
  }
  return true;
}

std::vector<TextRun> single_run(std::string_view text, Font font, Rgba color) {
  TextRun run;
  run.len = text.size();
  run.font = std::move(font);
  run.color = color;
  return {std::move(run)};
}

// ---- UTF-8 ----------------------------------------------------------------------------------

namespace {

// Decodes one character at `i`; an invalid or truncated sequence yields U+FFFD over one byte, so
// every byte of the text maps to exactly one place in the UTF-16 text.
char32_t decode_one(std::string_view s, std::size_t i, std::size_t* len) {
  char32_t cp;
  *len = api::decode_utf8(s, i, cp);
  if (*len != 0) return cp;
  *len = 1;
  return 0xFFFD;
}

struct Decoded {
  QString text;
  std::vector<std::uint32_t> u16_to_byte;  // per UTF-16 unit, plus the end
};

Decoded decode(std::string_view s) {
  Decoded d;
  d.text.reserve(static_cast<qsizetype>(s.size()));
  d.u16_to_byte.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    char32_t cp = decode_one(s, i, &len);
    if (cp >= 0x10000) {
      d.text.append(QChar(QChar::highSurrogate(cp)));
      d.text.append(QChar(QChar::lowSurrogate(cp)));
      d.u16_to_byte.push_back(static_cast<std::uint32_t>(i));
      d.u16_to_byte.push_back(static_cast<std::uint32_t>(i));
    } else {
      d.text.append(QChar(static_cast<char16_t>(cp)));
      d.u16_to_byte.push_back(static_cast<std::uint32_t>(i));
    }
    i += len;
  }
  d.u16_to_byte.push_back(static_cast<std::uint32_t>(s.size()));
  return d;
}

QColor to_qcolor(Rgba c) {
  return QColor::fromRgbF(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f),
                          std::clamp(c.a, 0.0f, 1.0f));
}

}  // namespace

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  // A boundary is where a decoded character starts.
  std::size_t start = floor_char_boundary(text, offset);
  return start == offset;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  // Step back over at most three continuation bytes, then check that the sequence found really
  // covers `offset`; invalid bytes stand alone.
  std::size_t start = offset;
  for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++k) --start;
  if (start == offset) return offset;
  std::size_t len = 1;
  decode_one(text, start, &len);
  return start + len > offset ? start : offset;
}

std::size_t utf16_len(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    n += decode_one(text, i, &len) >= 0x10000 ? 2 : 1;
    i += len;
  }
  return n;
}

std::size_t utf8_to_utf16_offset(std::string_view text, std::size_t offset) {
  offset = floor_char_boundary(text, offset);
  return utf16_len(text.substr(0, offset));
}

std::size_t utf16_to_utf8_offset(std::string_view text, std::size_t offset16) {
  // Stop at the first character reached with the unit count at least the offset.
  std::size_t n = 0, i = 0;
  while (i < text.size() && n < offset16) {
    std::size_t len = 1;
    n += decode_one(text, i, &len) >= 0x10000 ? 2 : 1;
    i += len;
  }
  return i;
}

// ---- WrappedLine ----------------------------------------------------------------------------

struct RunPaint {
  Rgba color;
  std::optional<Rgba> background;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  Pixels underline_pos = 0;  // below the baseline
  Pixels strike_pos = 0;     // above the baseline
};

struct ShapedRun {
  std::uint32_t start16 = 0, end16 = 0;
  std::uint32_t paint = 0;  // into the line's paints
};

WrappedLine::~WrappedLine() = default;

std::size_t WrappedLine::u16_for_byte(std::size_t byte) const {
  // The map is non-decreasing; the first unit at or after `byte`, stepped back when `byte` lies
  // inside a character.
  auto it = std::lower_bound(u16_to_byte_.begin(), u16_to_byte_.end(), static_cast<std::uint32_t>(byte));
  if (it == u16_to_byte_.end()) return u16_to_byte_.size() - 1;
  if (*it != byte && it != u16_to_byte_.begin()) {
    --it;
    it = std::lower_bound(u16_to_byte_.begin(), it + 1, *it);
  }
  return static_cast<std::size_t>(it - u16_to_byte_.begin());
}

std::size_t WrappedLine::byte_for_u16(std::size_t u16) const {
  return u16_to_byte_[std::min(u16, u16_to_byte_.size() - 1)];
}

std::size_t WrappedLine::visual_line_of(std::size_t u16) const {
  int n = layout_->lineCount();
  for (int i = 1; i < n; ++i) {
    if (static_cast<std::size_t>(layout_->lineAt(i).textStart()) > u16) return static_cast<std::size_t>(i - 1);
  }
  return static_cast<std::size_t>(std::max(n - 1, 0));
}

std::size_t WrappedLine::previous_boundary(std::size_t index) const {
  int pos = layout_->previousCursorPosition(static_cast<int>(u16_for_byte(index)));
  return byte_for_u16(static_cast<std::size_t>(std::max(pos, 0)));
}

Pixels WrappedLine::baseline(std::size_t line) const {
  if (static_cast<int>(line) >= layout_->lineCount()) return line_height_ * 0.8f;
  QTextLine l = layout_->lineAt(static_cast<int>(line));
  return static_cast<Pixels>(l.y() + l.ascent());
}

std::optional<Point> WrappedLine::position_for_index(std::size_t index) const {
  if (index > len_ || layout_->lineCount() == 0) return std::nullopt;
  std::size_t u16 = u16_for_byte(index);
  std::size_t li = visual_line_of(u16);
  QTextLine line = layout_->lineAt(static_cast<int>(li));
  return Point{static_cast<Pixels>(line.cursorToX(static_cast<int>(u16))),
               line_height_ * static_cast<Pixels>(li)};
}

std::size_t WrappedLine::closest_index_for_position(Point p) const {
  int n = layout_->lineCount();
  if (n == 0) return 0;
  int li = static_cast<int>(std::floor(p.y / line_height_));
  li = std::clamp(li, 0, n - 1);
  QTextLine line = layout_->lineAt(li);
  // The caret positions of this visual line. Past the end of a wrapped visual line the caret stays
  // on it, before its last character (the space it wrapped at, or the last letter of a broken word),
  // instead of jumping to the start of the next.
  const int lo = line.textStart();
  int hi = lo + line.textLength();
  if (li + 1 < n) hi = std::max(lo, layout_->previousCursorPosition(hi));
  const qreal x = p.x;
  auto snap = [&](int pos) {
    pos = std::clamp(pos, lo, hi);
    return layout_->isValidCursorPosition(pos) ? pos : std::max(lo, layout_->previousCursorPosition(pos));
  };
  auto prev = [&](int pos) { return pos > lo ? std::max(lo, layout_->previousCursorPosition(pos)) : -1; };
  auto next = [&](int pos) { return pos < hi ? std::min(hi, layout_->nextCursorPosition(pos)) : -1; };
  auto dist = [&](int pos) { return std::abs(line.cursorToX(pos) - x); };

  const int guess = snap(line.xToCursor(x, QTextLine::CursorBetweenCharacters));
  if (!long_clusters_) return byte_for_u16(static_cast<std::size_t>(guess));

  // Near a cluster of several UTF-16 units Qt's answer stands when no neighbouring caret position
  // is nearer to the point; one lying beyond the point settles it alone.
  const qreal xg = line.cursorToX(guess), dg = std::abs(xg - x);
  bool nearest = true;
  for (int other : {next(guess), prev(guess)}) {
    if (other < 0) continue;
    const qreal xo = line.cursorToX(other);
    if ((xo - x) * (xg - x) <= 0) {
      return byte_for_u16(static_cast<std::size_t>(std::abs(xo - x) < dg ? other : guess));
    }
    nearest = nearest && std::abs(xo - x) >= dg;
  }
  if (nearest) return byte_for_u16(static_cast<std::size_t>(guess));

  // Qt 6.4 misplaces points inside a cluster of several UTF-16 units (a ZWJ emoji, a flag): its
  // answer may lie after the next character or at the end of the line. Walk from the character
  // under the point to the nearest caret position.
  int pos = snap(line.xToCursor(x, QTextLine::CursorOnCharacter));
  qreal best = dist(pos);
  for (bool forward : {true, false}) {
    const int start = pos;
    for (int cand = forward ? next(pos) : prev(pos); cand >= 0; cand = forward ? next(pos) : prev(pos)) {
      const qreal d = dist(cand);
      if (d >= best) break;
      best = d;
      pos = cand;
    }
    if (pos != start) break;
  }
  return byte_for_u16(static_cast<std::size_t>(pos));
}

std::optional<std::size_t> WrappedLine::index_for_position(Point p) const {
  int n = layout_->lineCount();
  if (n == 0 || p.y < 0 || p.y >= line_height_ * static_cast<Pixels>(n) || p.x < 0) return std::nullopt;
  int li = std::min(static_cast<int>(std::floor(p.y / line_height_)), n - 1);
  if (p.x > layout_->lineAt(li).naturalTextWidth()) return std::nullopt;
  return closest_index_for_position(p);
}

std::vector<Bounds> WrappedLine::selection_rects(std::size_t start, std::size_t end) const {
  std::vector<Bounds> rects;
  end = std::min(end, len_);
  if (start >= end) return rects;
  std::size_t s16 = u16_for_byte(start), e16 = u16_for_byte(end);
  for (int i = 0; i < layout_->lineCount(); ++i) {
    QTextLine line = layout_->lineAt(i);
    auto ls = static_cast<std::size_t>(line.textStart());
    auto le = ls + static_cast<std::size_t>(line.textLength());
    if (e16 <= ls || s16 >= le) continue;
    qreal x0 = line.cursorToX(static_cast<int>(std::max(s16, ls)));
    qreal x1 = line.cursorToX(static_cast<int>(std::min(e16, le)));
    if (x1 < x0) std::swap(x0, x1);
    if (x1 - x0 <= 0) continue;
    rects.push_back({{static_cast<Pixels>(x0), line_height_ * static_cast<Pixels>(i)},
                     {static_cast<Pixels>(x1 - x0), line_height_}});
  }
  return rects;
}

void WrappedLine::paint(QPainter& painter, Point origin, std::optional<Bounds> clip, std::optional<Pixels> centre_in) const {
  const int n = layout_->lineCount();
  // The visual lines within the clip: [first, last).
  int first = 0, last = n;
  if (clip) {
    const auto at = [&](Pixels y) { return static_cast<int>(std::floor((y - origin.y) / line_height_)); };
    first = std::clamp(at(clip->top()), 0, n);
    last = std::clamp(at(clip->bottom()) + 1, first, n);
  }
  // The runs are in text order and don't overlap: those of a visual line are found by a search,
  // so a paint costs the lines in view and their runs, whatever the number of runs in the text.
  const auto shift = [&](QTextLine line) -> qreal {
    return centre_in ? std::max<qreal>(0, (*centre_in - line.naturalTextWidth()) / 2) : 0;
  };
  auto runs_on = [&](int i, QTextLine line, auto&& f) {
    const qreal left = origin.x + shift(line);
    const auto ls = static_cast<std::size_t>(line.textStart());
    const auto le = ls + static_cast<std::size_t>(line.textLength());
    const auto measure = [&](auto&& each) {
      auto it = std::partition_point(runs_.begin(), runs_.end(), [&](const ShapedRun& r) { return r.end16 <= ls; });
      for (; it != runs_.end() && it->start16 < le; ++it) {
        qreal x0 = line.cursorToX(static_cast<int>(std::max<std::size_t>(it->start16, ls)));
        qreal x1 = line.cursorToX(static_cast<int>(std::min<std::size_t>(it->end16, le)));
        if (x1 < x0) std::swap(x0, x1);
        if (x1 - x0 > 0) each(it->paint, x0, x1);
      }
    };
    // A line of few runs is measured as it is painted; one of many keeps what it measured.
    constexpr std::size_t kKeptRuns = 64;
    if (runs_.size() <= kKeptRuns) {
      measure([&](std::uint32_t paint, qreal x0, qreal x1) { f(paints_[paint], x0 + left, x1 + left); });
      return;
    }
    if (spanned_.size() != static_cast<std::size_t>(n)) {
      spanned_.assign(static_cast<std::size_t>(n), false);
      spans_.assign(static_cast<std::size_t>(n), {});
    }
    std::vector<RunSpan>& spans = spans_[static_cast<std::size_t>(i)];
    if (!spanned_[static_cast<std::size_t>(i)]) {
      spanned_[static_cast<std::size_t>(i)] = true;
      measure([&](std::uint32_t paint, qreal x0, qreal x1) { spans.push_back({paint, x0, x1}); });
      spans.shrink_to_fit();
    }
    for (const RunSpan& sp : spans) f(paints_[sp.paint], sp.x0 + left, sp.x1 + left);
  };

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);

  // Backgrounds first, over the whole line height, so that tall glyphs of one line are never
  // covered by the next line's background.
  for (int i = first; backgrounds_ && i < last; ++i) {
    const Pixels top = origin.y + line_height_ * static_cast<Pixels>(i);
    runs_on(i, layout_->lineAt(i), [&](const RunPaint& run, qreal x0, qreal x1) {
      if (run.background && !run.background->is_transparent())
        painter.fillRect(QRectF(x0, top, x1 - x0, line_height_), to_qcolor(*run.background));
    });
  }

  for (int i = first; i < last; ++i) {
    QTextLine line = layout_->lineAt(i);
    line.draw(&painter, QPointF(origin.x + shift(line), origin.y));
  }

  // Decorations are ours: Qt can't give them their own thickness, colour or a wave.
  painter.setPen(Qt::NoPen);
  for (int i = first; decorations_ && i < last; ++i) {
    QTextLine line = layout_->lineAt(i);
    const qreal baseline_y = origin.y + line.y() + line.ascent();
    runs_on(i, line, [&](const RunPaint& run, qreal x0, qreal x1) {
      if (run.underline) {
        const UnderlineStyle& u = *run.underline;
        qreal t = std::max<qreal>(u.thickness, 0.5);
        qreal y = baseline_y + run.underline_pos + t / 2;
        QColor color = to_qcolor(u.color.value_or(run.color));
        if (u.wavy) {
          qreal half = std::max<qreal>(2.0, 2.0 * t);  // half a wavelength
          qreal amp = std::max<qreal>(1.5, 1.5 * t);  // peak height of the wave
          QPainterPath path(QPointF(x0, y));
          int k = 0;
          for (qreal x = x0; x < x1; x += half, ++k) {
            qreal nx = std::min(x + half, x1);
            path.quadTo(QPointF((x + nx) / 2, y + (k % 2 == 0 ? -amp : amp) * 2), QPointF(nx, y));
          }
          QPen pen(color, t);
          pen.setCapStyle(Qt::FlatCap);
          painter.strokePath(path, pen);
        } else {
          painter.fillRect(QRectF(x0, y - t / 2, x1 - x0, t), color);
        }
      }
      if (run.strikethrough) {
        const StrikethroughStyle& st = *run.strikethrough;
        qreal t = std::max<qreal>(st.thickness, 0.5);
        qreal y = baseline_y - run.strike_pos;
        painter.fillRect(QRectF(x0, y - t / 2, x1 - x0, t), to_qcolor(st.color.value_or(run.color)));
      }
    });
  }
  painter.restore();
}

std::size_t WrappedLine::format_ranges() const { return static_cast<std::size_t>(layout_->formats().size()); }

// ---- TextLayout -----------------------------------------------------------------------------

TextLayout::TextLayout(SharedString text, std::vector<Line> lines, Pixels line_height)
    : text_(std::move(text)), line_height_(line_height) {
  auto shared = std::make_shared<Lines>();
  // One line (most texts) needs no tops kept: see `tops_of`.
  if (lines.size() > 1) shared->tops.reserve(lines.size() + 1);
  Pixels top = 0;
  for (const Line& l : lines) {
    if (lines.size() > 1) shared->tops.push_back(top);
    top += l.shaped->size().height;
    shared->width = std::max(shared->width, l.shaped->width());
    shared->visual_lines += l.shaped->visual_lines();
  }
  if (lines.size() > 1) shared->tops.push_back(top);
  shared->lines = std::move(lines);
  lines_ = std::move(shared);
}

namespace {

// The tops of a layout's lines, then the bottom of the last: kept for several lines, made in
// `one` for a single line.
template <class Lines>
std::span<const Pixels> tops_of(const Lines& l, std::array<Pixels, 2>& one) {
  if (!l.tops.empty() || l.lines.empty()) return l.tops;
  one = {0, l.lines.front().shaped->size().height};
  return one;
}

}  // namespace

const std::vector<TextLayout::Line>& TextLayout::lines() const {
  static const std::vector<Line> none;
  return lines_ ? lines_->lines : none;
}

std::size_t TextLayout::visual_lines() const { return lines_ ? lines_->visual_lines : 0; }

Size TextLayout::size() const {
  if (!lines_ || lines_->lines.empty()) return {0, line_height_};
  std::array<Pixels, 2> one;
  return {lines_->width, std::max(tops_of(*lines_, one).back(), line_height_)};
}

Pixels TextLayout::baseline() const {
  return lines().empty() ? line_height_ * 0.8f : lines().front().shaped->baseline(0);
}

std::size_t TextLayout::line_of_index(std::size_t index) const {
  // The last line starting at or before `index`.
  const auto& ls = lines();
  auto it = std::upper_bound(ls.begin(), ls.end(), index, [](std::size_t i, const Line& l) { return i < l.start; });
  return it == ls.begin() ? 0 : static_cast<std::size_t>(it - ls.begin() - 1);
}

std::size_t TextLayout::line_of_y(Pixels y, Pixels* top) const {
  // The first line whose bottom lies below `y`; the last for a `y` below them all.
  const std::size_t n = lines().size();
  if (n == 0) {
    *top = 0;
    return 0;
  }
  std::array<Pixels, 2> one;
  const auto tops = tops_of(*lines_, one);
  auto it = std::upper_bound(tops.begin() + 1, tops.end(), y);
  const std::size_t i = std::min(static_cast<std::size_t>(it - (tops.begin() + 1)), n - 1);
  *top = tops[i];
  return i;
}

std::optional<Point> TextLayout::position_for_index(std::size_t index) const {
  if (lines().empty() || index > text_.size()) return std::nullopt;
  std::size_t li = line_of_index(index);
  std::array<Pixels, 2> one;
  const Pixels top = tops_of(*lines_, one)[li];
  const Line& line = lines()[li];
  auto p = line.shaped->position_for_index(std::min(index - line.start, line.shaped->len()));
  if (!p) return std::nullopt;
  return Point{p->x, p->y + top};
}

std::size_t TextLayout::closest_index_for_position(Point p) const {
  if (lines().empty()) return 0;
  Pixels top = 0;
  const Line& line = lines()[line_of_y(p.y, &top)];
  return line.start + line.shaped->closest_index_for_position({p.x, p.y - top});
}

std::optional<std::size_t> TextLayout::index_for_position(Point p) const {
  if (lines().empty() || p.y < 0) return std::nullopt;
  Pixels top = 0;
  const Line& line = lines()[line_of_y(p.y, &top)];
  auto i = line.shaped->index_for_position({p.x, p.y - top});
  if (!i) return std::nullopt;
  return line.start + *i;
}

std::vector<Bounds> TextLayout::selection_rects(std::size_t start, std::size_t end) const {
  std::vector<Bounds> rects;
  const auto& ls = lines();
  if (ls.empty()) return rects;
  std::array<Pixels, 2> one;
  const auto tops = tops_of(*lines_, one);
  for (std::size_t i = start < end ? line_of_index(start) : ls.size(); i < ls.size() && ls[i].start < end; ++i) {
    const Line& line = ls[i];
    std::size_t lo = line.start, hi = line.start + line.shaped->len();
    if (end > lo && start < hi) {
      for (Bounds b : line.shaped->selection_rects(std::max(start, lo) - lo, std::min(end, hi) - lo)) {
        rects.push_back(b.translated({0, tops[i]}));
      }
    }
  }
  return rects;
}

void TextLayout::paint(QPainter& painter, Point origin, std::optional<Bounds> clip, std::optional<Pixels> centre_in) const {
  const auto& ls = lines();
  if (ls.empty()) return;
  std::array<Pixels, 2> one;
  const auto tops = tops_of(*lines_, one);
  // The lines that reach into the clip, from one before the first whose bottom lies below its
  // top (the test below has the last word).
  std::size_t i = 0;
  if (clip) {
    const auto below = std::upper_bound(tops.begin() + 1, tops.end(), clip->top() - origin.y);
    i = static_cast<std::size_t>(std::max<std::ptrdiff_t>(below - (tops.begin() + 1) - 1, 0));
  }
  for (; i < ls.size(); ++i) {
    const Pixels top = tops[i], h = ls[i].shaped->size().height;
    if (clip && origin.y + top >= clip->bottom()) break;
    if (!clip || origin.y + top + h > clip->top()) ls[i].shaped->paint(painter, {origin.x, origin.y + top}, clip, centre_in);
  }
}

// ---- TextSystem -----------------------------------------------------------------------------

namespace {

struct Key {
  SharedString text;
  SharedRuns runs;
  Pixels font_size = 0;
  Pixels line_height = 0;
  Pixels wrap = -1;  // negative: no wrapping
  friend bool operator==(const Key&, const Key&) = default;
};

// The width lines break at, on Qt's grid of 1/64 px. Qt truncates a line width to that grid, so a
// width a float rounding short of a text's natural width (padding taken off a box sized to fit it)
// would lose a whole 1/64 px and wrap the text; rounding to the nearest step keeps it whole, and
// widths that differ only by such noise share one cache entry. Negative: no wrapping.
Pixels wrap_grid(const ShapeOptions& options) {
  if (!options.wrap_width) return -1;
  return std::round(std::max<Pixels>(*options.wrap_width, 0) * 64.0f) / 64.0f;
}

// The hash of a key, from its parts: a lookup that hits builds no key.
std::size_t hash_key(std::string_view text, RunsView runs, Pixels font_size, Pixels line_height, Pixels wrap) {
  std::size_t h = std::hash<std::string_view>()(text);
  mix(h, hash_float(font_size));
  mix(h, hash_float(line_height));
  mix(h, hash_float(wrap));
  // A style's hash is taken once for the runs of it in a row.
  const TextRun* last = nullptr;
  std::size_t last_hash = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const TextRun& r = runs.style(i);
    if (&r != last) {
      last = &r;
      last_hash = hash_style(r);
    }
    mix(h, runs.len(i));
    mix(h, last_hash);
  }
  return h;
}

bool key_is(const Key& k, const SharedString& text, RunsView runs, Pixels font_size, Pixels line_height,
            Pixels wrap) {
  return k.font_size == font_size && k.line_height == line_height && k.wrap == wrap && k.text == text &&
         RunsView(*k.runs) == runs;
}

// A key by the buffers of a text and its runs. The cache's own key holds both alive and unchanged,
// so a caller whose text and runs lie at the same addresses asks for that very key.
struct Identity {
  const char* text = nullptr;
  std::size_t text_size = 0;
  const PackedRuns* runs = nullptr;
  std::size_t run_count = 0;
  Pixels font_size = 0, line_height = 0, wrap = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

struct IdentityHash {
  std::size_t operator()(const Identity& k) const {
    std::size_t h = std::hash<const void*>()(k.text);
    mix(h, k.text_size);
    mix(h, std::hash<const void*>()(k.runs));
    mix(h, k.run_count);
    mix(h, hash_float(k.font_size));
    mix(h, hash_float(k.line_height));
    mix(h, hash_float(k.wrap));
    return h;
  }
};

Identity identity_of(const Key& k) {
  return {k.text.data(), k.text.size(), k.runs.get(), k.runs->size(), k.font_size, k.line_height, k.wrap};
}

}  // namespace

struct TextSystem::Cache {
  struct Entry {
    Key key;
    std::size_t hash;
    std::size_t cost;
    std::shared_ptr<const WrappedLine> line;
    std::uint64_t used = 0;  // the frame that last used it
  };
  TextCacheLimits limits;
  std::uint64_t frame = 0;  // 0 until a window draws
  std::list<Entry> lru;  // most recently used first
  std::unordered_multimap<std::size_t, std::list<Entry>::iterator> index;
  std::unordered_map<Identity, std::list<Entry>::iterator, IdentityHash> identities;
  TextCacheStats stats;

  // Whole texts of several lines by identity, as laid out last; their lines stay in `lru` too.
  struct Layout {
    Key key;
    TextLayout layout;
    std::uint64_t used = 0;
  };
  std::list<Layout> layouts;  // most recently used first
  std::unordered_map<Identity, std::list<Layout>::iterator, IdentityHash> layout_index;
  std::size_t layout_bytes = 0;

  std::shared_ptr<const WrappedLine> found(std::list<Entry>::iterator it) {
    if (it != lru.begin()) lru.splice(lru.begin(), lru, it);
    lru.front().used = frame;
    ++stats.hits;
    return lru.front().line;
  }
  void erase(std::list<Entry>::iterator e) {
    auto [a, b] = index.equal_range(e->hash);
    for (auto it = a; it != b; ++it) {
      if (it->second == e) {
        index.erase(it);
        break;
      }
    }
    if (auto id = identities.find(identity_of(e->key)); id != identities.end() && id->second == e) identities.erase(id);
    stats.bytes -= e->cost;
    lru.erase(e);
  }
};

TextSystem::TextSystem(TextCacheLimits limits) : cache_(std::make_unique<Cache>()) {
  cache_->limits = limits;
}

TextSystem::~TextSystem() = default;

corvane::Result<void, std::string> TextSystem::add_fonts(std::span<const std::span<const std::byte>> fonts) {
  auto r = register_fonts(fonts);
  clear_cache();  // shaped lines may have used a fallback face
  return r;
}

void TextSystem::begin_frame() { ++cache_->frame; }

TextCacheStats TextSystem::cache_stats() const {
  TextCacheStats s = cache_->stats;
  s.entries = cache_->lru.size();
  return s;
}

void TextSystem::clear_cache() {
  cache_->lru.clear();
  cache_->index.clear();
  cache_->identities.clear();
  cache_->layouts.clear();
  cache_->layout_index.clear();
  cache_->layout_bytes = 0;
  cache_->stats.bytes = 0;
}

corvane::Result<std::shared_ptr<const WrappedLine>, std::string> TextSystem::shape_line(
    const SharedString& text, std::span<const TextRun> runs, const ShapeOptions& options) {
  return shape_cached(text, runs, nullptr, options);
}

corvane::Result<std::shared_ptr<const WrappedLine>, std::string> TextSystem::shape_line(
    const SharedString& text, const SharedRuns& runs, const ShapeOptions& options) {
  if (!runs) return shape_cached(text, RunsView(), nullptr, options);
  return shape_cached(text, *runs, &runs, options);
}

corvane::Result<std::shared_ptr<const WrappedLine>, std::string> TextSystem::shape_cached(
    const SharedString& text, RunsView runs, const SharedRuns* shared, const ShapeOptions& options) {
  const Pixels wrap = wrap_grid(options);
  Cache& c = *cache_;
  // Only kept runs can be the cache's own: runs of the caller's are looked up by their contents.
  if (shared) {
    const Identity id{text.data(), text.size(), shared->get(), runs.size(), options.font_size, options.line_height, wrap};
    if (auto it = c.identities.find(id); it != c.identities.end()) {
      ++c.stats.identity_hits;
      return c.found(it->second);
    }
  }
  std::size_t h = hash_key(text.view(), runs, options.font_size, options.line_height, wrap);
  auto [lo, hi] = c.index.equal_range(h);
  for (auto it = lo; it != hi; ++it) {
    if (key_is(it->second->key, text, runs, options.font_size, options.line_height, wrap)) {
      auto entry = it->second;
      if (shared) {
        // Equal runs in buffers of the caller's: the entry keeps those from now on, so that the
        // caller's next ask finds it by identity.
        if (auto old = c.identities.find(identity_of(entry->key)); old != c.identities.end() && old->second == entry)
          c.identities.erase(old);
        entry->key.text = text;
        entry->key.runs = *shared;
        c.identities[identity_of(entry->key)] = entry;
      }
      return c.found(entry);
    }
  }
  auto shaped = shape_uncached(text, runs, options);
  if (!shaped) return shaped;
  ++c.stats.misses;
  SharedRuns kept = shared ? *shared : nullptr;
  if (!kept) {
    auto packed = std::make_shared<PackedRuns>();
    pack(*packed, runs);
    kept = std::move(packed);
  }
  Key key{text, std::move(kept), options.font_size, options.line_height, wrap};
  std::size_t cost = 1024 + 72 * text.size() + 64 * runs.size();
  c.lru.push_front(Cache::Entry{std::move(key), h, cost, *shaped, c.frame});
  c.index.emplace(h, c.lru.begin());
  c.identities[identity_of(c.lru.front().key)] = c.lru.begin();
  c.stats.bytes += cost;
  // The newest line always stays, however large, and so does every line the frame being drawn or
  // the one before used: texts that outgrow the limits are shaped once for each width, not once
  // per ask or per frame (a long text's shapes at two widths would otherwise evict each other, and
  // the first new line of a frame would evict the lines it is about to ask for again).
  while (c.lru.size() > 1 && (c.lru.size() > c.limits.max_entries || c.stats.bytes > c.limits.max_bytes)) {
    auto last = std::prev(c.lru.end());
    // Past 64 times the budget or 4 times the count even those go: shaping between frames can't
    // grow it without end, nor can one frame that sizes a list of very many short items.
    if (c.frame != 0 && last->used + 1 >= c.frame && c.stats.bytes <= 64 * c.limits.max_bytes &&
        c.lru.size() <= 4 * c.limits.max_entries)
      break;
    c.erase(last);
  }
  return shaped;
}

corvane::Result<std::shared_ptr<const WrappedLine>, std::string> TextSystem::shape_uncached(
    const SharedString& text, RunsView runs, const ShapeOptions& options) {
  std::string_view s = text.view();
  if (s.find('\n') != std::string_view::npos) return corvane::err(std::string("a shaped line can't hold a line feed"));
  if (!(options.line_height > 0) || !(options.font_size > 0)) {
    return corvane::err(std::string("font size and line height must be positive"));
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    total += runs.len(i);
    if (total > s.size()) break;
    if (!is_char_boundary(s, total)) return corvane::err(std::string("a text run ends inside a character"));
  }
  if (total != s.size()) {
    return corvane::err("text runs cover " + std::to_string(total) + " bytes of a " + std::to_string(s.size()) +
                        "-byte text");
  }

  Decoded d = decode(s);
  std::shared_ptr<WrappedLine> line(new WrappedLine());
  line->len_ = s.size();
  line->line_height_ = options.line_height;
  line->u16_to_byte_ = std::move(d.u16_to_byte);

  QFont base = runs.empty() ? to_qfont(Font{}, options.font_size) : to_qfont(runs.style(0).font, options.font_size);
  line->layout_ = std::make_unique<QTextLayout>(d.text, base, const_cast<QPaintDevice*>(reference_device()));
  QTextLayout& layout = *line->layout_;
  QTextOption option;
  option.setUseDesignMetrics(true);  // fractional advances: the same layout at every scale factor
  option.setWrapMode(options.wrap_width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);

  // Runs share their font, format and paint with the earlier runs of the same style: Qt holds a
  // format for every range, and a text of many links has a few styles over many thousand runs.
  struct Style {
    const TextRun* run;  // the first run of this style
    QTextCharFormat format;
    std::uint32_t paint;
  };
  std::vector<Style> styles;
  constexpr std::size_t kMaxStyles = 64;  // past this, runs get formats of their own
  const auto same_format = [](const TextRun& a, const TextRun& b) { return a.font == b.font && a.color == b.color; };
  const auto same_paint = [](const TextRun& a, const TextRun& b) {
    return a.color == b.color && a.background == b.background && a.underline == b.underline &&
           a.strikethrough == b.strikethrough;
  };
  // Not reserved: Qt keeps its copy of the ranges at the capacity of ours when that was reserved,
  // and ranges are far fewer than runs when links are parted by spaces.
  QList<QTextLayout::FormatRange> formats;
  // Qt draws each format range as an item of its own, looking its font up every time. A range of
  // spaces has no ink, so in the font of the range before it, it joins that range, and so does
  // the next run of that range's format: links parted by spaces draw as one item a line.
  const TextRun* ranged = nullptr;  // the run whose format the last range carries
  std::size_t at = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t len = runs.len(i);
    if (len == 0) continue;
    const TextRun& r = runs.style(i);
    const bool blank = s.substr(at, len).find_first_not_of(' ') == std::string_view::npos;
    ShapedRun sr;
    sr.start16 = static_cast<std::uint32_t>(line->u16_for_byte(at));
    sr.end16 = static_cast<std::uint32_t>(line->u16_for_byte(at + len));
    at += len;
    const auto style = std::find_if(styles.begin(), styles.end(), [&](const Style& st) {
      return same_format(*st.run, r) && same_paint(*st.run, r);
    });
    Style st = style != styles.end() ? *style : Style{&r, {}, 0};
    if (style == styles.end()) {
      const auto alike = std::find_if(styles.begin(), styles.end(), [&](const Style& o) { return same_format(*o.run, r); });
      if (alike != styles.end()) {
        st.format = alike->format;
      } else {
        st.format.setFont(to_qfont(r.font, options.font_size), QTextCharFormat::FontPropertiesAll);
        st.format.setForeground(to_qcolor(r.color));
      }
      RunPaint paint{r.color, r.background, r.underline, r.strikethrough, 0, 0};
      if (r.underline || r.strikethrough) {
        QFontMetricsF fm(to_qfont(r.font, options.font_size), const_cast<QPaintDevice*>(reference_device()));
        paint.underline_pos = static_cast<Pixels>(fm.underlinePos());
        paint.strike_pos = static_cast<Pixels>(fm.strikeOutPos());
      }
      line->backgrounds_ = line->backgrounds_ || (r.background && !r.background->is_transparent());
      line->decorations_ = line->decorations_ || r.underline || r.strikethrough;
      st.paint = static_cast<std::uint32_t>(line->paints_.size());
      line->paints_.push_back(std::move(paint));
      if (styles.size() < kMaxStyles) styles.push_back(st);
    }
    sr.paint = st.paint;
    if (ranged && (blank ? ranged->font == r.font : same_format(*ranged, r))) {
      formats.back().length = static_cast<int>(sr.end16) - formats.back().start;
    } else {
      QTextLayout::FormatRange fr;
      fr.start = static_cast<int>(sr.start16);
      fr.length = static_cast<int>(sr.end16 - sr.start16);
      fr.format = st.format;
      formats.push_back(fr);
      ranged = &r;
    }
    // Only what paints needs: a run of neither background nor decoration draws only its glyphs.
    if (r.background || r.underline || r.strikethrough) line->runs_.push_back(sr);
  }
  line->runs_.shrink_to_fit();
  layout.setFormats(formats);

  const qreal width = options.wrap_width ? static_cast<qreal>(wrap_grid(options)) : 1e6;
  const Pixels lh = options.line_height;
  layout.beginLayout();
  for (int i = 0;; ++i) {
    QTextLine l = layout.createLine();
    if (!l.isValid()) break;
    l.setLineWidth(width);
    // Glyphs sit centred in the fixed line height.
    qreal top = static_cast<qreal>(lh) * i;
    l.setPosition(QPointF(0, top + (lh - (l.ascent() + l.descent())) / 2));
    if (i > 0) line->wraps_.push_back(line->byte_for_u16(static_cast<std::size_t>(l.textStart())));
    line->width_ = std::max(line->width_, static_cast<Pixels>(l.naturalTextWidth()));
  }
  layout.endLayout();
  for (qsizetype i = 1; i < d.text.size() && !line->long_clusters_; ++i) {
    line->long_clusters_ = !layout.isValidCursorPosition(static_cast<int>(i));
  }
  return std::shared_ptr<const WrappedLine>(std::move(line));
}

corvane::Result<TextLayout, std::string> TextSystem::shape_text(const SharedString& text,
                                                                std::span<const TextRun> runs,
                                                                const ShapeOptions& options) {
  return shape_lines(text, runs, options);
}

corvane::Result<TextLayout, std::string> TextSystem::shape_lines(const SharedString& text, RunsView runs,
                                                                 const ShapeOptions& options) {
  std::string_view s = text.view();
  if (s.find('\n') == std::string_view::npos) {
    auto line = shape_cached(text, runs, nullptr, options);
    if (!line) return corvane::err(std::move(line).error());
    return TextLayout(text, {{0, *line}}, options.line_height);
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) total += runs.len(i);
  if (total != s.size()) {
    return corvane::err("text runs cover " + std::to_string(total) + " bytes of a " + std::to_string(s.size()) +
                        "-byte text");
  }

  std::vector<TextLayout::Line> lines;
  std::size_t k = 0, g = 0;  // run k covers [g, g + runs.len(k))
  for (std::size_t start = 0;;) {
    std::size_t nl = s.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl;
    while (k < runs.size() && g + runs.len(k) <= start && k + 1 < runs.size()) g += runs.len(k++);
    std::vector<TextRun> line_runs;
    for (std::size_t j = k, gj = g; j < runs.size() && gj < end; gj += runs.len(j), ++j) {
      std::size_t a = std::max(gj, start), b = std::min(gj + runs.len(j), end);
      if (b > a) {
        line_runs.push_back(runs.style(j));
        line_runs.back().len = b - a;
      }
    }
    // An empty line keeps the style it stands in, so its baseline matches its neighbours.
    if (line_runs.empty() && k < runs.size()) {
      line_runs.push_back(runs.style(k));
      line_runs.back().len = 0;
    }
    auto line = shape_line(SharedString(s.substr(start, end - start)), line_runs, options);
    if (!line) return corvane::err(std::move(line).error());
    lines.push_back({start, *line});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return TextLayout(text, std::move(lines), options.line_height);
}

corvane::Result<TextLayout, std::string> TextSystem::shape_text(const SharedString& text, const SharedRuns& runs,
                                                                const ShapeOptions& options) {
  if (!runs) return shape_lines(text, RunsView(), options);
  Cache& c = *cache_;
  const Pixels wrap = wrap_grid(options);
  // A line asked for before by these buffers, or a text of several lines: neither needs the text
  // searched for its line feeds again.
  const Identity id{text.data(), text.size(), runs.get(), runs->size(), options.font_size, options.line_height, wrap};
  if (auto it = c.identities.find(id); it != c.identities.end()) {
    ++c.stats.identity_hits;
    return TextLayout(text, {{0, c.found(it->second)}}, options.line_height);
  }
  if (auto found = c.layout_index.find(id); found != c.layout_index.end()) {
    auto it = found->second;
    if (it != c.layouts.begin()) c.layouts.splice(c.layouts.begin(), c.layouts, it);
    c.layouts.front().used = c.frame;
    ++c.stats.hits;
    ++c.stats.identity_hits;
    return c.layouts.front().layout;
  }
  if (text.view().find('\n') == std::string_view::npos) {
    auto line = shape_line(text, runs, options);
    if (!line) return corvane::err(std::move(line).error());
    return TextLayout(text, {{0, *line}}, options.line_height);
  }
  auto layout = shape_lines(text, *runs, options);
  if (!layout) return layout;
  c.layouts.push_front({Key{text, runs, options.font_size, options.line_height, wrap}, *layout, c.frame});
  c.layout_index[identity_of(c.layouts.front().key)] = c.layouts.begin();
  c.layout_bytes += text.size();
  // Kept past the bounds while the frame being drawn or the one before uses them, as lines are.
  constexpr std::size_t kMaxLayouts = 32, kMaxLayoutBytes = 8u << 20;
  while (c.layouts.size() > 1 && (c.layouts.size() > kMaxLayouts || c.layout_bytes > kMaxLayoutBytes)) {
    const Cache::Layout& last = c.layouts.back();
    if (c.frame != 0 && last.used + 1 >= c.frame && c.layout_bytes <= 64 * kMaxLayoutBytes) break;
    c.layout_bytes -= last.key.text.size();
    c.layout_index.erase(identity_of(last.key));
    c.layouts.pop_back();
  }
  return layout;
}

corvane::Result<StyledText, std::string> TextSystem::truncate(const StyledText& styled, Pixels width,
                                                              const ShapeOptions& options, std::string_view ellipsis) {
  std::string_view s = styled.text.view();
  std::size_t nl = s.find('\n');
  ShapeOptions nowrap = options;
  nowrap.wrap_width.reset();
  auto layout = shape_text(styled.text, styled.runs, nowrap);
  if (!layout) return corvane::err(std::move(layout).error());
  if (nl == std::string_view::npos && layout->size().width <= width) return styled;

  const WrappedLine& first = *layout->lines().front().shaped;
  // The run that styles the character before `byte` (the first run at 0).
  auto run_at = [&](std::size_t byte) -> const TextRun* {
    const TextRun* found = nullptr;
    std::size_t g = 0;
    for (const TextRun& r : styled.runs) {
      if (!found || (r.len > 0 && g < byte)) found = &r;
      g += r.len;
      if (g >= byte) break;
    }
    return found;
  };
  std::size_t limit = nl == std::string_view::npos ? s.size() : nl;
  TextRun style = run_at(limit) ? *run_at(limit) : TextRun{};
  style.len = ellipsis.size();
  auto shaped_ellipsis = shape_line(SharedString(ellipsis), std::span<const TextRun>(&style, 1), nowrap);
  Pixels room = width - (shaped_ellipsis ? (*shaped_ellipsis)->width() : 0);
  // The last caret position whose x leaves room for the ellipsis.
  std::size_t cut = std::min(first.closest_index_for_position({std::max<Pixels>(room, 0), 0}), limit);
  while (cut > 0) {
    auto p = first.position_for_index(cut);
    if (p && p->x <= room) break;
    cut = first.previous_boundary(cut);
  }

  StyledText out;
  std::string text(s.substr(0, cut));
  text += ellipsis;
  out.text = SharedString(std::move(text));
  std::size_t g = 0;
  for (const TextRun& r : styled.runs) {
    if (g >= cut) break;
    out.runs.push_back(r);
    out.runs.back().len = std::min(r.len, cut - g);
    g += r.len;
  }
  // The last kept piece is the style of the character before the cut: the ellipsis joins it.
  if (out.runs.empty()) {
    out.runs.push_back(styled.runs.empty() ? TextRun{} : styled.runs.front());
    out.runs.back().len = 0;
  }
  out.runs.back().len += ellipsis.size();
  return out;
}

TextSystem& text_system() {
  // Never destroyed: shaped lines hold fonts that must not outlive the QGuiApplication's teardown.
  static TextSystem* system = new TextSystem();
  // Lines shaped under one application hold its font engines, which die with it: empty the cache
  // when that application ends, so a later one (tests make several) never paints a dead engine.
  static QCoreApplication* hooked = nullptr;
  if (QCoreApplication* app = QCoreApplication::instance(); app && app != hooked) {
    hooked = app;
    qAddPostRoutine([] {
      system->clear_cache();
      hooked = nullptr;
    });
  }
  return *system;
}

}  // namespace ui

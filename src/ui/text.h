// Text: shared strings, styled runs and the text system that shapes them into wrapped lines.
//
// Models speak UTF-8 byte offsets; Qt speaks UTF-16. Every shaped line carries the map between the
// two, so callers never see a UTF-16 offset. A byte offset inside a multi-byte character is taken as
// the start of that character.
//
// Everything here belongs to the UI thread: the text system, its cache and the shaped lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "ui/color.h"
#include "ui/geometry.h"

class QPainter;
class QTextLayout;

namespace ui {

// An immutable UTF-8 string that is cheap to copy (one reference count).
class SharedString {
 public:
  SharedString() = default;
  SharedString(std::string s);       // NOLINT: implicit, like std::string
  SharedString(std::string_view s);  // NOLINT
  SharedString(const char* s);       // NOLINT

  std::string_view view() const { return s_ ? std::string_view(*s_) : std::string_view(); }
  const std::string& str() const;
  operator std::string_view() const { return view(); }  // NOLINT
  const char* data() const { return view().data(); }
  std::size_t size() const { return s_ ? s_->size() : 0; }
  bool empty() const { return size() == 0; }
  // True when both share one buffer; equal strings in two buffers compare equal but aren't identical.
  bool identical(const SharedString& o) const { return s_ == o.s_; }

  friend bool operator==(const SharedString& a, const SharedString& b) {
    return a.s_ == b.s_ || a.view() == b.view();
  }
  friend bool operator==(const SharedString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedString& a, const char* b) { return a.view() == std::string_view(b ? b : ""); }
  friend auto operator<=>(const SharedString& a, const SharedString& b) { return a.view() <=> b.view(); }

 private:
  std::shared_ptr<const std::string> s_;
};

// ---- fonts and runs -------------------------------------------------------------------------

enum class FontStyle : std::uint8_t { Normal, Italic };

// CSS weights: 400 regular, 500 medium, 700 bold.
struct FontWeight {
  int value = 400;
  static constexpr FontWeight normal() { return {400}; }
  static constexpr FontWeight medium() { return {500}; }
  static constexpr FontWeight semibold() { return {600}; }
  static constexpr FontWeight bold() { return {700}; }
  friend constexpr bool operator==(FontWeight, FontWeight) = default;
};

struct Font {
  SharedString family;
  FontWeight weight;
  FontStyle style = FontStyle::Normal;
  friend bool operator==(const Font&, const Font&) = default;
};

struct UnderlineStyle {
  Pixels thickness = 1;
  std::optional<Rgba> color;  // none: the run's colour
  bool wavy = false;
  friend bool operator==(const UnderlineStyle&, const UnderlineStyle&) = default;
};

struct StrikethroughStyle {
  Pixels thickness = 1;
  std::optional<Rgba> color;  // none: the run's colour
  friend bool operator==(const StrikethroughStyle&, const StrikethroughStyle&) = default;
};

// One style over `len` bytes. Runs follow each other: together they cover the text in order.
struct TextRun {
  std::size_t len = 0;
  Font font;
  Rgba color = Rgba::rgb(0x000000);
  std::optional<Rgba> background;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// A text with its runs: what a styled text element holds.
struct StyledText {
  SharedString text;
  std::vector<TextRun> runs;
};

// Runs kept by style: each run names one of the text's styles. A text of many thousand links has
// a few styles, so a run costs 8 bytes, not a whole `TextRun`.
class PackedRuns {
 public:
  PackedRuns() = default;
  explicit PackedRuns(std::span<const TextRun> runs);

  // Built style by style: `add_style` gives the index that `add_run` takes.
  std::uint32_t add_style(TextRun style);
  void add_run(std::size_t len, std::uint32_t style);
  void reserve(std::size_t runs) { pieces_.reserve(runs); }

  std::size_t size() const { return pieces_.size(); }
  bool empty() const { return pieces_.empty(); }
  std::size_t len(std::size_t i) const { return pieces_[i].len; }
  // The style of run i; its own `len` is not the run's.
  const TextRun& style(std::size_t i) const { return styles_[pieces_[i].style]; }
  std::vector<TextRun> unpacked() const;
  std::size_t bytes() const;  // the memory held, about

 private:
  struct Piece {
    std::uint32_t len = 0;
    std::uint32_t style = 0;
  };
  std::vector<TextRun> styles_;
  std::vector<Piece> pieces_;
};

// Runs as a caller holds them: in a vector or packed.
class RunsView {
 public:
  RunsView() = default;
  RunsView(std::span<const TextRun> runs) : plain_(runs) {}              // NOLINT: implicit, as a span
  RunsView(const std::vector<TextRun>& runs) : plain_(runs) {}           // NOLINT
  RunsView(const PackedRuns& runs) : packed_(&runs) {}                   // NOLINT

  std::size_t size() const { return packed_ ? packed_->size() : plain_.size(); }
  bool empty() const { return size() == 0; }
  std::size_t len(std::size_t i) const { return packed_ ? packed_->len(i) : plain_[i].len; }
  // The style of run i; its own `len` is not the run's.
  const TextRun& style(std::size_t i) const { return packed_ ? packed_->style(i) : plain_[i]; }
  // The same lengths in the same styles.
  friend bool operator==(const RunsView& a, const RunsView& b);

 private:
  std::span<const TextRun> plain_;
  const PackedRuns* packed_ = nullptr;
};

// Whether two runs draw alike, whatever their lengths.
bool same_style(const TextRun& a, const TextRun& b);

// Runs shared by the texts that draw them and the cache that keeps their shapes: runs handed in
// again are found without being hashed or compared, however many they are.
using SharedRuns = std::shared_ptr<const PackedRuns>;

// One run of `font` and `color` over the whole of `text`.
std::vector<TextRun> single_run(std::string_view text, Font font, Rgba color);

// ---- shaped text ----------------------------------------------------------------------------

struct ShapedRun;  // a run's place in the UTF-16 text and its paint; private to text.cpp
struct RunPaint;   // what a run draws besides its glyphs; private to text.cpp

// One logical line (no line feed) shaped and wrapped into visual lines of a fixed height.
// Positions are relative to the line's top left; the visual line i spans y in [i·h, (i+1)·h).
class WrappedLine {
 public:
  WrappedLine(const WrappedLine&) = delete;
  WrappedLine& operator=(const WrappedLine&) = delete;
  ~WrappedLine();

  std::size_t len() const { return len_; }
  // Byte offsets where visual lines after the first begin.
  const std::vector<std::size_t>& wrap_boundaries() const { return wraps_; }
  std::size_t visual_lines() const { return wraps_.size() + 1; }
  Pixels line_height() const { return line_height_; }
  Pixels width() const { return width_; }  // the widest visual line
  // The format ranges the line is drawn in; Qt looks a font up for each of them in every paint.
  std::size_t format_ranges() const;
  Size size() const { return {width_, line_height_ * static_cast<Pixels>(visual_lines())}; }
  // From the top of visual line `line` to its baseline.
  Pixels baseline(std::size_t line = 0) const;

  // Where the caret stands before byte `index`; none past the end. At a wrap boundary that is the
  // start of the following visual line.
  std::optional<Point> position_for_index(std::size_t index) const;
  // The character boundary closest to `p`; points above, below or beside the text snap to it.
  std::size_t closest_index_for_position(Point p) const;
  // The boundary closest to `p` when `p` lies on a visual line's text; none elsewhere.
  std::optional<std::size_t> index_for_position(Point p) const;
  // One rectangle per visual line that [start, end) touches, each one line height high.
  std::vector<Bounds> selection_rects(std::size_t start, std::size_t end) const;

  // Draws backgrounds, glyphs, underlines and strikethroughs with the line's top left at `origin`.
  // Visual lines outside `clip` (painter coordinates) are skipped. With `centre_in`, each visual
  // line stands in the middle of that width (never left of `origin`); hit testing stays left-aligned.
  void paint(QPainter& painter, Point origin, std::optional<Bounds> clip = std::nullopt,
             std::optional<Pixels> centre_in = std::nullopt) const;

 private:
  friend class TextSystem;
  WrappedLine() = default;
  std::size_t u16_for_byte(std::size_t byte) const;
  std::size_t byte_for_u16(std::size_t u16) const;
  std::size_t visual_line_of(std::size_t u16) const;
  std::size_t previous_boundary(std::size_t index) const;  // the caret position before `index`

  std::size_t len_ = 0;
  Pixels line_height_ = 0;
  Pixels width_ = 0;
  std::vector<std::size_t> wraps_;
  std::vector<std::uint32_t> u16_to_byte_;  // one entry per UTF-16 unit, plus the end
  std::unique_ptr<QTextLayout> layout_;
  // The runs with a background or a decoration, in text order. A text with many runs has few
  // styles: each run names its paint in `paints_`.
  std::vector<ShapedRun> runs_;
  std::vector<RunPaint> paints_;
  // Where the runs of each visual line painted so far begin and end: a line of many runs is
  // measured once, not at every paint. UI thread, as all of this.
  struct RunSpan {
    std::uint32_t paint;
    double x0, x1;
  };
  mutable std::vector<std::vector<RunSpan>> spans_;
  mutable std::vector<bool> spanned_;
  bool long_clusters_ = false;  // holds a cluster of several UTF-16 units (see closest_index_for_position)
  bool backgrounds_ = false;
  bool decorations_ = false;
};

// A whole text: its logical lines (split at line feeds), stacked.
class TextLayout {
 public:
  struct Line {
    std::size_t start = 0;  // byte offset of the line's first character in the text
    std::shared_ptr<const WrappedLine> shaped;
  };

  TextLayout() = default;
  TextLayout(SharedString text, std::vector<Line> lines, Pixels line_height);

  const SharedString& text() const { return text_; }
  const std::vector<Line>& lines() const;
  Pixels line_height() const { return line_height_; }
  std::size_t visual_lines() const;
  // Width of the widest visual line; height of all visual lines (at least one line high).
  Size size() const;
  Pixels baseline() const;  // of the first visual line

  std::optional<Point> position_for_index(std::size_t index) const;
  std::size_t closest_index_for_position(Point p) const;
  std::optional<std::size_t> index_for_position(Point p) const;
  std::vector<Bounds> selection_rects(std::size_t start, std::size_t end) const;
  void paint(QPainter& painter, Point origin, std::optional<Bounds> clip = std::nullopt,
             std::optional<Pixels> centre_in = std::nullopt) const;

 private:
  // The lines with their tops, shared by copies: a copy of a text of many lines costs nothing,
  // and finding a line by its place is a search.
  struct Lines {
    std::vector<Line> lines;
    std::vector<Pixels> tops;  // of each line, then the sum of their heights
    Pixels width = 0;
    std::size_t visual_lines = 0;
  };
  std::size_t line_of_index(std::size_t index) const;
  std::size_t line_of_y(Pixels y, Pixels* top) const;

  SharedString text_;
  std::shared_ptr<const Lines> lines_;
  Pixels line_height_ = 0;
};

struct ShapeOptions {
  Pixels font_size = 16;
  Pixels line_height = 20;
  std::optional<Pixels> wrap_width;  // none: never wrap
};

struct TextCacheStats {
  std::size_t hits = 0;
  std::size_t identity_hits = 0;  // of the hits, those found by the identity of the text and runs
  std::size_t misses = 0;
  std::size_t entries = 0;
  std::size_t bytes = 0;  // estimated memory held by the cached lines
};

// A shaped line holds its QTextLayout (about 70 bytes per character with its glyph data), so the
// cache is bounded by an estimate of its memory as well as by its number of lines. The lines of
// the frame being drawn and of the one before are kept past either bound.
struct TextCacheLimits {
  std::size_t max_entries = 2048;
  std::size_t max_bytes = 8u << 20;
};

// Shapes text through QTextLayout, with a cache of shaped lines keyed by text, runs, font size,
// line height and wrap width. Needs a QGuiApplication. UI thread only.
class TextSystem {
 public:
  explicit TextSystem(TextCacheLimits limits = {});
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // Registers font files held in memory (TrueType/OpenType). The bytes must outlive the program's
  // use of the fonts; nothing is copied. All are tried; the error names those that were refused.
  corvane::Result<void, std::string> add_fonts(std::span<const std::span<const std::byte>> fonts);

  // One logical line. Fails when `text` holds a line feed, when the runs don't cover the text
  // exactly, or when a run ends inside a character.
  corvane::Result<std::shared_ptr<const WrappedLine>, std::string> shape_line(
      const SharedString& text, std::span<const TextRun> runs, const ShapeOptions& options);
  // The same, keeping `runs` (not a copy) with the shape: asked again with this text buffer and
  // these runs, the cache finds it at once.
  corvane::Result<std::shared_ptr<const WrappedLine>, std::string> shape_line(const SharedString& text,
                                                                              const SharedRuns& runs,
                                                                              const ShapeOptions& options);
  // A whole text, split at line feeds; each line goes through the cache.
  corvane::Result<TextLayout, std::string> shape_text(const SharedString& text, std::span<const TextRun> runs,
                                                      const ShapeOptions& options);
  // The same; a text with line feeds asked again with this buffer and these runs is found whole,
  // without splitting it into its lines again.
  corvane::Result<TextLayout, std::string> shape_text(const SharedString& text, const SharedRuns& runs,
                                                      const ShapeOptions& options);

  // `text` cut to fit `width` with `ellipsis` appended (in the style of the last kept character),
  // or unchanged when it fits. Cuts fall on grapheme boundaries.
  corvane::Result<StyledText, std::string> truncate(const StyledText& text, Pixels width, const ShapeOptions& options,
                                                    std::string_view ellipsis = "…");

  // A window starts drawing a frame: the lines it and the frame before use stay in the cache,
  // whatever the limits.
  void begin_frame();

  TextCacheStats cache_stats() const;
  void clear_cache();

 private:
  struct Cache;
  corvane::Result<std::shared_ptr<const WrappedLine>, std::string> shape_cached(const SharedString& text,
                                                                                RunsView runs,
                                                                                const SharedRuns* shared,
                                                                                const ShapeOptions& options);
  corvane::Result<std::shared_ptr<const WrappedLine>, std::string> shape_uncached(
      const SharedString& text, RunsView runs, const ShapeOptions& options);
  corvane::Result<TextLayout, std::string> shape_lines(const SharedString& text, RunsView runs,
                                                       const ShapeOptions& options);

  std::unique_ptr<Cache> cache_;
};

// The process-wide text system (created on first use, after the QGuiApplication).
TextSystem& text_system();

// ---- UTF-8 helpers --------------------------------------------------------------------------

// Largest character boundary <= `offset` (clamped to the text).
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);
bool is_char_boundary(std::string_view text, std::size_t offset);
// UTF-16 length of the UTF-8 text; an invalid byte counts as one unit (it becomes U+FFFD).
std::size_t utf16_len(std::string_view text);
// UTF-16 offset of byte `offset` (floored to a character boundary) and back (an offset between
// the two units of a surrogate pair lands after that character; one past the end at the end).
std::size_t utf8_to_utf16_offset(std::string_view text, std::size_t offset);
std::size_t utf16_to_utf8_offset(std::string_view text, std::size_t offset16);

}  // namespace ui

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "support/qt_app.h"
#include "ui/font.h"
#include "ui/text.h"

namespace {

using namespace ui;

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::qt_app(); }

  static std::vector<TextRun> mono(std::string_view text) {
    return single_run(text, Font{"Consolas", FontWeight::normal(), FontStyle::Normal}, Rgba::rgb(0x101010));
  }
  static ShapeOptions opts(std::optional<Pixels> wrap = std::nullopt) { return {10, 16, wrap}; }

  std::shared_ptr<const WrappedLine> shape(std::string_view text, std::optional<Pixels> wrap = std::nullopt) {
    auto runs = mono(text);
    auto r = system.shape_line(SharedString(text), runs, opts(wrap));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : nullptr;
  }
  // Advance of one character of the monospaced face at size 10.
  Pixels advance() {
    auto l = shape("xxxxxxxxxx");
    return l->width() / 10;
  }

  TextSystem system;
};

// Wrapping: at word boundaries when a word fits, anywhere inside a word that doesn't.
TEST_F(TextTest, WrapsAtWordsElseAnywhere) {
  const Pixels a = advance();
  struct Case {
    const char* text;
    std::optional<Pixels> width_in_chars;
    std::vector<std::size_t> wraps;
  } cases[] = {
      {"hello world foo", std::nullopt, {}},
      {"hello world foo", 100, {}},
      {"hello world foo", 8.5, {6, 12}},   // "hello " | "world " | "foo"
      {"hello world foo", 12.5, {12}},     // "hello world " | "foo"
      {"abcdefghij", 4.5, {4, 8}},         // no word fits: broken anywhere
      {"ab cdefghijkl", 4.5, {3, 7, 11}},  // the short word alone, then the long one in pieces
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    std::optional<Pixels> width;
    if (c.width_in_chars) width = *c.width_in_chars * a;
    auto line = shape(c.text, width);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->wrap_boundaries(), c.wraps) << c.text << " at " << c.width_in_chars.value_or(-1);
    EXPECT_EQ(line->visual_lines(), c.wraps.size() + 1);
    EXPECT_FLOAT_EQ(line->size().height, 16.0f * static_cast<Pixels>(c.wraps.size() + 1));
    EXPECT_EQ(line->len(), std::string_view(c.text).size());
  }
}

TEST_F(TextTest, PositionAndIndexRoundTripAcrossWraps) {
  const Pixels a = advance();
  auto line = shape("hello world foo", 8.5f * a);
  ASSERT_TRUE(line);
  struct Case {
    std::size_t index;
    Pixels x_chars;
    int row;
  } cases[] = {{0, 0, 0}, {3, 3, 0}, {6, 0, 1}, {8, 2, 1}, {12, 0, 2}, {15, 3, 2}};
  for (const Case& c : cases) {
    auto p = line->position_for_index(c.index);
    ASSERT_TRUE(p) << c.index;
    EXPECT_NEAR(p->x, c.x_chars * a, 0.01) << c.index;
    EXPECT_FLOAT_EQ(p->y, 16.0f * static_cast<Pixels>(c.row)) << c.index;
    // Back from just right of the caret, in the middle of its visual line.
    EXPECT_EQ(line->closest_index_for_position({p->x + a * 0.3f, p->y + 8}), c.index);
    if (c.index < 15) {
      EXPECT_EQ(line->index_for_position({p->x + a * 0.3f, p->y + 8}), std::optional(c.index));
    }
  }
  EXPECT_FALSE(line->position_for_index(16));
  // Right of a wrapped visual line the caret stays on it, before the space it wrapped at, or before
  // the last letter of a word broken there.
  EXPECT_EQ(line->closest_index_for_position({40 * a, 8}), 5u);
  EXPECT_EQ(shape("abcdefghij", 4.5f * a)->closest_index_for_position({40 * a, 8}), 3u);
  EXPECT_EQ(line->closest_index_for_position({40 * a, 40}), 15u);
  // Above and below snap to the first and last visual lines; outside the text there is no index.
  EXPECT_EQ(line->closest_index_for_position({2.2f * a, -50}), 2u);
  EXPECT_EQ(line->closest_index_for_position({-10, 500}), 12u);
  EXPECT_FALSE(line->index_for_position({40 * a, 8}));
  EXPECT_FALSE(line->index_for_position({a, -1}));
  EXPECT_FALSE(line->index_for_position({a, 48}));
}

// Offsets stay UTF-8 byte offsets on grapheme boundaries for combining marks, emoji (a surrogate
// pair in UTF-16, a ZWJ sequence, a flag), CJK and invalid bytes, and a point anywhere on the line
// gives the boundary nearest to it, also inside a cluster of several UTF-16 units.
TEST_F(TextTest, MultibyteOffsetsOnlyLandOnGraphemeBoundaries) {
  struct Case {
    std::string text;
    std::set<std::size_t> boundaries;  // every grapheme boundary, in bytes
  } cases[] = {
      {"ae\xCC\x81z", {0, 1, 4, 5}},                                 // e + U+0301
      {"a\xF0\x9F\x98\x80z", {0, 1, 5, 6}},                          // U+1F600
      {"\xE4\xB8\xAD\xE6\x96\x87!", {0, 3, 6, 7}},                   // 中文!
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBBx", {0, 11, 12}},  // woman ZWJ laptop
      {"a \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB b c", {0, 1, 2, 13, 14, 15, 16, 17}},
      {"x\xF0\x9F\x87\xA9\xF0\x9F\x87\xAAy z", {0, 1, 9, 10, 11, 12}},  // a flag: two regional indicators
      {"a\xFF" "b", {0, 1, 2, 3}},                                   // an invalid byte stands alone
  };
  for (const Case& c : cases) {
    auto line = shape(c.text);
    ASSERT_TRUE(line);
    const Pixels w = line->width();
    for (Pixels x = -4; x <= w + 4; x += 0.25f) {
      std::size_t i = line->closest_index_for_position({x, 8});
      ASSERT_TRUE(c.boundaries.count(i)) << "x " << x << " gave " << i << " in case " << c.text.size();
      Pixels nearest = 1e9f;
      for (std::size_t b : c.boundaries) nearest = std::min(nearest, std::abs(line->position_for_index(b)->x - x));
      EXPECT_NEAR(std::abs(line->position_for_index(i)->x - x), nearest, 0.01f)
          << "x " << x << " gave " << i << ", not the nearest boundary, in case " << c.text.size();
      if (x >= 0 && x <= w) {
        EXPECT_EQ(line->index_for_position({x, 8}), std::optional(i)) << x;
      }
    }
    Pixels last = -1;
    for (std::size_t b : c.boundaries) {
      auto p = line->position_for_index(b);
      ASSERT_TRUE(p);
      EXPECT_GE(p->x, last);
      last = p->x;
    }
    // A byte inside a character stands where that character starts.
    for (std::size_t i = 0; i <= c.text.size(); ++i) {
      std::size_t start = floor_char_boundary(c.text, i);
      EXPECT_EQ(line->position_for_index(i)->x, line->position_for_index(start)->x) << i;
    }
  }

  // The same in a stacked, wrapped layout (selectable text hit-tests through it): a ZWJ emoji
  // on the second logical line, which wraps after the space that follows the emoji.
  const Pixels a = advance();
  const std::string text = "ok\nab \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB cdefgh";
  auto layout = system.shape_text(SharedString(text), mono(text), opts(8.5f * a));
  ASSERT_TRUE(layout) << layout.error();
  const Pixels x0 = layout->position_for_index(6)->x, x1 = layout->position_for_index(17)->x;
  ASSERT_EQ(layout->position_for_index(18)->y, 32) << "wrapped after the emoji's space";
  EXPECT_EQ(layout->closest_index_for_position({x0 + (x1 - x0) * 0.3f, 24}), 6u);
  EXPECT_EQ(layout->closest_index_for_position({x0 + (x1 - x0) * 0.7f, 24}), 17u);
  EXPECT_EQ(layout->closest_index_for_position({99 * a, 24}), 17u) << "the caret stays on the wrapped line";
}

TEST_F(TextTest, Utf16OffsetConversion) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z: bytes 0 1 3 7, UTF-16 0 1 2 4
  struct Case {
    std::size_t byte, u16;
  } to16[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {7, 4}, {8, 5}, {99, 5}};
  for (auto c : to16) EXPECT_EQ(utf8_to_utf16_offset(text, c.byte), c.u16) << c.byte;
  Case to8[] = {{0, 0}, {1, 1}, {3, 2}, {7, 3}, {7, 4}, {8, 5}, {8, 50}};
  for (auto c : to8) EXPECT_EQ(utf16_to_utf8_offset(text, c.u16), c.byte) << c.u16;
  EXPECT_EQ(utf16_len(text), 5u);
  EXPECT_EQ(utf16_len("\xFF\xFE"), 2u);
  EXPECT_TRUE(is_char_boundary(text, 3));
  EXPECT_FALSE(is_char_boundary(text, 4));
  EXPECT_EQ(floor_char_boundary(text, 6), 3u);
}

TEST_F(TextTest, SelectionRectsFollowVisualLines) {
  const Pixels a = advance();
  auto line = shape("hello world foo", 8.5f * a);
  ASSERT_TRUE(line);
  auto one = line->selection_rects(1, 4);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0].left(), a, 0.01);
  EXPECT_NEAR(one[0].size.width, 3 * a, 0.01);
  EXPECT_FLOAT_EQ(one[0].size.height, 16);

  auto three = line->selection_rects(3, 14);  // "lo " | "world " | "fo"
  ASSERT_EQ(three.size(), 3u);
  EXPECT_NEAR(three[0].left(), 3 * a, 0.01);
  EXPECT_NEAR(three[0].right(), 6 * a, 0.01);
  EXPECT_FLOAT_EQ(three[1].top(), 16);
  EXPECT_NEAR(three[1].size.width, 6 * a, 0.01);
  EXPECT_NEAR(three[2].right(), 2 * a, 0.01);
  EXPECT_FLOAT_EQ(three[2].top(), 32);

  EXPECT_TRUE(line->selection_rects(4, 4).empty());
  EXPECT_TRUE(line->selection_rects(9, 2).empty());
  EXPECT_EQ(line->selection_rects(12, 999).size(), 1u);
}

TEST_F(TextTest, TextLayoutStacksLogicalLines) {
  const Pixels a = advance();
  const std::string text = "ab\n\nhello world";
  // Two runs, the second starting inside the first line and covering the line feeds.
  std::vector<TextRun> runs = mono(text);
  runs[0].len = 1;
  runs.push_back(mono(text.substr(1))[0]);
  runs.back().font.weight = FontWeight::bold();
  auto layout = system.shape_text(SharedString(text), runs, opts(7.5f * a));
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->lines().size(), 3u);
  EXPECT_EQ(layout->lines()[1].start, 3u);
  EXPECT_EQ(layout->lines()[2].start, 4u);
  EXPECT_EQ(layout->lines()[1].shaped->len(), 0u);
  EXPECT_EQ(layout->visual_lines(), 4u);  // "hello world" wraps once
  EXPECT_FLOAT_EQ(layout->size().height, 64);

  EXPECT_FLOAT_EQ(layout->position_for_index(2)->y, 0);  // the end of "ab", before its line feed
  EXPECT_FLOAT_EQ(layout->position_for_index(3)->y, 16);
  EXPECT_FLOAT_EQ(layout->position_for_index(4)->y, 32);
  EXPECT_FLOAT_EQ(layout->position_for_index(10)->y, 48);
  EXPECT_EQ(layout->closest_index_for_position({99 * a, 20}), 3u);
  EXPECT_EQ(layout->closest_index_for_position({1.2f * a, 52}), 11u);
  EXPECT_EQ(layout->closest_index_for_position({0, 900}), 10u);
  EXPECT_EQ(layout->selection_rects(1, 6).size(), 2u);  // "b", the empty line has no width, "he"
  EXPECT_FALSE(layout->position_for_index(text.size() + 1));
}

// Qt draws every format range as an item with a font look-up of its own, so a line of many links
// parted by spaces must not be one range a run; the spaces have no ink whatever their colour.
TEST_F(TextTest, RunsPartedBySpacesShareOneFormatRange) {
  const Font plain{"Consolas", FontWeight::normal(), FontStyle::Normal}, bold{"Consolas", FontWeight::bold(), FontStyle::Normal},
      slanted{"Consolas", FontWeight::normal(), FontStyle::Italic};
  const Rgba ink = Rgba::rgb(0x101010), accent = Rgba::rgb(0x2060c0);
  const auto run = [](std::size_t len, Font f, Rgba c, bool underline = false) {
    TextRun r;
    r.len = len;
    r.font = std::move(f);
    r.color = c;
    if (underline) r.underline = UnderlineStyle{1, c, false};
    return r;
  };
  struct Case {
    const char* what;
    std::string text;
    std::vector<TextRun> runs;
    std::size_t ranges;
  } cases[] = {
      {"links parted by spaces", "l0 l1 l2", {run(2, plain, accent, true), run(1, plain, ink), run(2, plain, accent, true), run(1, plain, ink), run(2, plain, accent, true)}, 1},
      {"a space then another font", "l0 b", {run(2, plain, accent), run(1, plain, ink), run(1, bold, ink)}, 2},
      {"a space of another font", "a b", {run(1, plain, ink), run(1, slanted, ink), run(1, plain, ink)}, 3},
      {"letters of another colour", "ab", {run(1, plain, ink), run(1, plain, accent)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto line = system.shape_line(SharedString(c.text), c.runs, opts());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)->format_ranges(), c.ranges);
  }
}

// A text of many links has two styles over all its runs: what a shape keeps of them (its runs,
// the cache's key, Qt's format ranges) costs a few bytes a run, not a style each. Counted with the
// caller's runs gone, handed in as a vector and kept by the caller.
TEST_F(TextTest, ALineOfManyRunsKeepsAFewBytesARun) {
  const Font plain{"Consolas", FontWeight::normal(), FontStyle::Normal};
  const Rgba ink = Rgba::rgb(0x101010), accent = Rgba::rgb(0x2060c0);
  constexpr std::size_t kLinks = 20000;
  std::string text;
  for (std::size_t i = 0; i < kLinks; ++i) text += "l" + std::to_string(i % 10) + " ";
  const SharedString shared(text);
  const auto links = [&] {
    std::vector<TextRun> runs;
    for (std::size_t i = 0; i < kLinks; ++i) {
      TextRun link;
      link.len = 2;
      link.font = plain;
      link.color = accent;
      link.underline = UnderlineStyle{1, accent, false};
      runs.push_back(link);
      runs.push_back(TextRun{1, plain, ink, {}, {}, {}});
    }
    return runs;
  };
  const auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // large blocks are mapped apart
  };
  // What the same text holds shaped in one run: the glyphs and Qt's data for each character
  // (shaped once before, so that the font's own caches are filled).
  (void)*system.shape_line(shared, single_run(text, plain, ink), opts(400));
  system.clear_cache();
  std::size_t before = in_use();
  auto one = *system.shape_line(shared, single_run(text, plain, ink), opts(400));
  const std::size_t glyphs = in_use() - before;
  system.clear_cache();
  one.reset();

  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "runs kept by the caller" : "runs handed in as a vector");
    system.clear_cache();
    before = in_use();
    std::shared_ptr<const WrappedLine> line;
    SharedRuns runs;
    if (kept) {
      runs = std::make_shared<const PackedRuns>(links());
      line = *system.shape_line(shared, runs, opts(400));
    } else {
      line = *system.shape_line(shared, links(), opts(400));
    }
    const std::size_t held = in_use() - before;
    ASSERT_GT(line->visual_lines(), 100u);
    EXPECT_EQ(line->format_ranges(), 1u);
    EXPECT_LT(held, glyphs + 2 * kLinks * 32) << "bytes a run past the glyphs: " << (held - glyphs) / (2 * kLinks);
  }
}

TEST_F(TextTest, RejectsRunsThatDontFitTheText) {
  std::string text = "h\xC3\xA9llo";
  auto runs = mono(text);
  runs[0].len = 5;
  EXPECT_FALSE(system.shape_line(SharedString(text), runs, opts()));  // short
  runs[0].len = 7;
  EXPECT_FALSE(system.shape_line(SharedString(text), runs, opts()));  // long
  runs[0].len = 2;
  runs.push_back(runs[0]);
  runs[1].len = 4;
  EXPECT_FALSE(system.shape_line(SharedString(text), runs, opts()));  // inside "é"
  EXPECT_FALSE(system.shape_line(SharedString("a\nb"), mono("a\nb"), opts()));
  EXPECT_FALSE(system.shape_text(SharedString("a\nb"), mono("a\n"), opts()));
  EXPECT_TRUE(system.shape_text(SharedString("a\nb"), mono("a\nb"), opts()));
}

TEST_F(TextTest, CacheKeysOnTextRunsSizeAndWidth) {
  auto first = shape("cached words", 60);
  auto again = shape("cached words", 60);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(system.cache_stats().hits, 1u);

  EXPECT_NE(shape("cached words", 61).get(), first.get());
  EXPECT_NE(shape("cached word", 60).get(), first.get());
  auto runs = mono("cached words");
  runs[0].color = Rgba::rgb(0xff0000);
  auto recoloured = system.shape_line(SharedString("cached words"), runs, opts(60));
  EXPECT_NE(recoloured->get(), first.get());
  auto bigger = system.shape_line(SharedString("cached words"), mono("cached words"), {11, 16, 60});
  EXPECT_NE(bigger->get(), first.get());
  EXPECT_EQ(system.cache_stats().misses, 5u);

  // Least recently used lines leave first, by count and by memory.
  TextSystem small({2, 1u << 20});
  auto shape_in = [&](const char* t) { return *small.shape_line(SharedString(t), mono(t), opts()); };
  auto a = shape_in("a");
  shape_in("b");
  EXPECT_EQ(shape_in("a").get(), a.get());
  shape_in("c");  // evicts "b"
  EXPECT_EQ(small.cache_stats().entries, 2u);
  EXPECT_EQ(shape_in("a").get(), a.get());
  std::size_t misses = small.cache_stats().misses;
  shape_in("b");
  EXPECT_EQ(small.cache_stats().misses, misses + 1);

  TextSystem tight({100, 4000});
  const std::string big(2000, 'x');  // over the budget alone: kept, as the newest line
  auto big_line = *tight.shape_line(SharedString(big), mono(big), opts());
  EXPECT_EQ(tight.cache_stats().entries, 1u);
  EXPECT_GT(tight.cache_stats().bytes, 4000u);
  (void)*tight.shape_line(SharedString("y"), mono("y"), opts());
  EXPECT_EQ(tight.cache_stats().entries, 1u);  // the big line had to go
  EXPECT_LE(tight.cache_stats().bytes, 4000u);
  EXPECT_EQ(big_line->len(), big.size());      // a line in use outlives its eviction

  // The lines of the frame being drawn stay past the count, but not without end: one frame that
  // sizes a list of many thousand short items keeps at most four times the count.
  TextSystem framed({16, 1u << 20});
  framed.begin_frame();
  for (int i = 0; i < 1000; ++i) {
    const std::string t = "item " + std::to_string(i);
    (void)*framed.shape_line(SharedString(t), mono(t), opts());
  }
  EXPECT_EQ(framed.cache_stats().entries, 64u);
  framed.begin_frame();
  for (int i = 999; i >= 990; --i) {
    const std::string t = "item " + std::to_string(i);
    (void)*framed.shape_line(SharedString(t), mono(t), opts());
  }
  EXPECT_EQ(framed.cache_stats().misses, 1000u) << "the frame's latest lines were kept";
}

TEST_F(TextTest, ConsolasFallsBackToTheSystemMonospace) {
  if (QFontDatabase::hasFamily("Consolas")) GTEST_SKIP() << "Consolas is installed here";
  QFont f = to_qfont(Font{"Consolas", {}, {}}, 14);
  // Monospace by what it draws: Qt's fixed-pitch flag is false for some monospace families.
  const QFontMetricsF metrics(f);
  const qreal advance = metrics.horizontalAdvance(QLatin1Char('m'));
  EXPECT_GT(advance, 0);
  for (const char c : {'i', 'W', '.', ' ', '0'}) EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char(c)), advance) << c;
  EXPECT_EQ(resolve_family("Consolas"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  EXPECT_EQ(resolve_family("Libre Franklin"), "Libre Franklin");
}

TEST_F(TextTest, RegistersFontsFromMemoryAndNamesTheRefused) {
  QFile file("/usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf");
  if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no font file to register";
  static const QByteArray good = file.readAll();
  static const char junk[] = "not a font at all";
  std::vector<std::span<const std::byte>> fonts{
      std::as_bytes(std::span(good.constData(), static_cast<std::size_t>(good.size()))),
      std::as_bytes(std::span(junk, sizeof junk))};
  auto r = system.add_fonts(std::span(fonts).first(1));
  EXPECT_TRUE(r.has_value());
  auto bad = system.add_fonts(fonts);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("#2"), std::string::npos) << bad.error();
  EXPECT_TRUE(QFontDatabase::hasFamily("Comfortaa"));
}

TEST_F(TextTest, PaintsBackgroundsUnderlinesAndStrikethroughInTheirOwnColours) {
  const std::string text = "mmmm mmmm mmmm";
  std::vector<TextRun> runs = mono(text);
  runs[0].len = 4;
  runs[0].background = Rgba::rgb(0x00ff00);
  TextRun under = runs[0];
  under.len = 5;
  under.background.reset();
  under.underline = UnderlineStyle{2, Rgba::rgb(0xff0000), false};
  TextRun strike = under;
  strike.underline.reset();
  strike.strikethrough = StrikethroughStyle{2, Rgba::rgb(0x0000ff)};
  runs.push_back(under);
  runs.push_back(strike);
  auto line = system.shape_line(SharedString(text), runs, {20, 30, std::nullopt});
  ASSERT_TRUE(line) << line.error();

  QImage image(400, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    (*line)->paint(painter, {10, 5});
  }
  auto count = [&](QRgb colour, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (image.pixel(x, y) == colour) ++n;
    return n;
  };
  const int a = static_cast<int>((*line)->width() / 14);
  const int base = static_cast<int>(5 + (*line)->baseline());
  // The background spans the full line height, above and below the glyphs.
  EXPECT_EQ(image.pixel(11, 6), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(11, 33), qRgb(0, 255, 0));
  EXPECT_EQ(count(qRgb(0, 255, 0), 10 + 5 * a, 400, 0, 40), 0);
  // The underline lies below the baseline of its run only, the strikethrough above it.
  EXPECT_GT(count(qRgb(255, 0, 0), 10 + 4 * a, 10 + 9 * a, base, base + 6), 3 * a);
  EXPECT_EQ(count(qRgb(255, 0, 0), 0, 10 + 4 * a, 0, 40) + count(qRgb(255, 0, 0), 10 + 10 * a, 400, 0, 40), 0);
  EXPECT_GT(count(qRgb(0, 0, 255), 10 + 9 * a, 10 + 14 * a, base - 12, base - 2), 3 * a);
  EXPECT_EQ(count(qRgb(0, 0, 255), 0, 400, base, 40), 0);
}

TEST_F(TextTest, WavyUnderlineSpansMoreThanItsThickness) {
  std::string text = "wavy wavy";
  auto runs = mono(text);
  runs[0].underline = UnderlineStyle{1, Rgba::rgb(0xff0000), true};
  runs[0].color = Rgba::rgb(0xffffff);  // glyphs invisible on white
  auto line = system.shape_line(SharedString(text), runs, {20, 30, std::nullopt});
  ASSERT_TRUE(line);
  QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    (*line)->paint(painter, {0, 0});
  }
  int top = 40, bottom = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x)
      if (qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 200) top = std::min(top, y), bottom = std::max(bottom, y);
  EXPECT_GE(bottom - top, 3);
  EXPECT_GT(top, static_cast<int>((*line)->baseline()) - 1);
}

TEST_F(TextTest, TruncatesWithAnEllipsisOnGraphemeBoundaries) {
  const Pixels a = advance();
  StyledText plain{"short", mono("short")};
  auto same = system.truncate(plain, 20 * a, opts());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->text, "short");

  const std::string long_text = "abcde\xCC\x81" "fghij";
  StyledText long_one{SharedString(long_text), mono(long_text)};
  struct Case {
    Pixels chars;
    const char* expect;
  } cases[] = {{7, "abcde\xCC\x81" "f\xE2\x80\xA6"}, {5.5f, "abcd\xE2\x80\xA6"}, {0.5f, "\xE2\x80\xA6"}};
  for (const Case& c : cases) {
    auto t = system.truncate(long_one, c.chars * a, opts());
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->text, c.expect) << c.chars;
    std::size_t total = 0;
    for (const TextRun& r : t->runs) total += r.len;
    EXPECT_EQ(total, t->text.size());
  }
  // Only the first line of a multi-line text is kept.
  StyledText two{"ab\ncd", mono("ab\ncd")};
  EXPECT_EQ(system.truncate(two, 50 * a, opts())->text, "ab\xE2\x80\xA6");
}

TEST(SharedStringTest, CopiesShareOneBuffer) {
  SharedString a(std::string("shared text"));
  SharedString b = a;
  EXPECT_TRUE(a.identical(b));
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(SharedString("shared text"), a);
  EXPECT_FALSE(SharedString("shared text").identical(a));
  EXPECT_TRUE(SharedString().empty());
  EXPECT_EQ(SharedString().view(), "");
}

}  // namespace

/*
 * Checks how parsed inline text becomes styled runs, first as abstract fills and then as themed
 * text runs. Markdown is parsed into an InlineText, marked_runs lays a search match or a selection
 * over its spans, and text_runs resolves the result against a theme and the current zoom.
 * Positions are byte offsets into the displayed text, without the markdown markers. The zoom
 * factor is shared state outside the runs, so it has to be set before text_runs is called.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "markdown/parse.h"
#include "markdown_text.h"
#include "zoom.h"

namespace {

using namespace markdown;

// The highlighted byte ranges of some runs.
std::vector<std::pair<std::size_t, std::size_t>> highlighted(const StyledRuns& r) {
  // Runs carry only lengths, so g accumulates the byte offset at which the current run starts.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t g = 0;
  for (const auto& run : r.runs) {
    if (run.background == Fill::Highlight) {
      // A highlight crossing a style change is split into several runs; those that touch are
      // joined, so {2, 3} followed by a run of 2 bytes becomes {2, 5}.
      if (!out.empty() && out.back().second == g) out.back().second += run.length;
      else out.emplace_back(g, g + run.length);
    }
    g += run.length;
  }
  return out;
}

// Returns a copy, since the parsed blocks are gone once the call ends. The first block must be a
// paragraph.
InlineText para(const char* md) { return parse(md).at(0).as<Paragraph>()->text; }

TEST(MarkdownText, FindMarksTheFirstMatchOnly) {
  const QRegularExpression cat("cat", QRegularExpression::CaseInsensitiveOption);
  const InlineText t = para("a cat, a Cat and a `cat`");
  EXPECT_EQ(highlighted(marked_runs(t, TextMode::Body, &cat, std::nullopt, "p.0")),
            (std::vector<std::pair<std::size_t, std::size_t>>{{2, 5}}));

  // A match over inline code replaces its surface only for the matched bytes.
  const QRegularExpression od("od");
  // Displayed as "x code y": the fills below cover "x ", "c", "od", "e" and " y", 8 bytes in
  // total.
  const StyledRuns code = marked_runs(para("x `code` y"), TextMode::Body, &od, std::nullopt, "p.0");
  std::vector<std::pair<std::size_t, Fill>> fills;
  for (const auto& r : code.runs) fills.emplace_back(r.length, r.background);
  EXPECT_EQ(fills, (std::vector<std::pair<std::size_t, Fill>>{
                       {2, Fill::None}, {1, Fill::Surface}, {2, Fill::Highlight}, {1, Fill::Surface}, {2, Fill::None}}));

  // Multibyte text before the match: offsets are bytes, not UTF-16 units.
  const QRegularExpression dog("dog");
  // The emoji takes 4 bytes, é takes 2 and the two spaces 1 each, so "dog" starts at byte 8,
  // though at UTF-16 unit 5.
  EXPECT_EQ(highlighted(marked_runs(para("\xF0\x9F\x90\xB6 \xC3\xA9 dog"), TextMode::Body, &dog, std::nullopt, "p.0")),
            (std::vector<std::pair<std::size_t, std::size_t>>{{8, 11}}));

  // Table headers are searched as displayed (capitalised).
  const QRegularExpression upper("NAME");
  const InlineText header = parse("| name |\n|---|").at(0).as<Table>()->cell(0, 0);
  EXPECT_EQ(highlighted(marked_runs(header, TextMode::TableHeader, &upper, std::nullopt, "t.0.0")),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}}));
  // The pattern is case-sensitive, so it misses the same cell in Body mode, where the text stays
  // "name".
  EXPECT_TRUE(highlighted(marked_runs(header, TextMode::Body, &upper, std::nullopt, "t.0.0")).empty());
}

TEST(MarkdownText, SelectionIsDrawnOnlyInItsBlockAndWhenItFits) {
  const InlineText t = para("caf\xC3\xA9 society");
  struct Case {
    std::optional<SelectedRange> selection;
    std::vector<std::pair<std::size_t, std::size_t>> drawn;
  };
  const Case cases[] = {
      {SelectedRange{"m.1", 0, 5}, {{0, 5}}},
      {SelectedRange{"m.2", 0, 5}, {}},   // another block
      {SelectedRange{"m.1", 3, 3}, {}},   // empty
      {SelectedRange{"m.1", 4, 8}, {}},   // inside the é
      {SelectedRange{"m.1", 6, 99}, {}},  // past the end
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // With no search pattern, whatever is highlighted comes from the selection.
    EXPECT_EQ(highlighted(marked_runs(t, TextMode::Body, nullptr, c.selection, "m.1")), c.drawn);
  }
}

TEST(MarkdownText, ThemeRunsAtZoom) {
  const Theme theme = Theme::dark();
  const InlineText t = para("a [link](https://l.test) `c` ~~s~~");
  for (const float z : {1.0f, 2.0f}) {
    zoom::set_factor(z);
    const auto runs = text_runs(marked_runs(t, TextMode::Body, nullptr, std::nullopt, "p.0"), theme);
    // Six spans: "a ", "link", " ", "c", " " and "s", which puts the styled ones at indices 1, 3
    // and 5.
    ASSERT_EQ(runs.size(), t.spans.size());
    const ui::TextRun& link = runs[1];
    EXPECT_EQ(link.color, theme.text);
    ASSERT_TRUE(link.underline);
    EXPECT_EQ(link.underline->thickness, z);
    EXPECT_EQ(link.underline->color, theme.text_muted);
    EXPECT_FALSE(link.underline->wavy);
    const ui::TextRun& code = runs[3];
    EXPECT_EQ(code.font.family, "Consolas");
    EXPECT_EQ(code.background, theme.surface);
    const ui::TextRun& struck = runs[5];
    ASSERT_TRUE(struck.strikethrough);
    EXPECT_EQ(struck.strikethrough->color, theme.text);
    EXPECT_EQ(runs[0].font.family, "Libre Franklin");
    EXPECT_EQ(runs[0].background, std::nullopt);
  }
  zoom::set_factor(1.0f);
  const InlineText header = parse("| h |\n|---|").at(0).as<Table>()->cell(0, 0);
  // The selection covers the header's single character, so the text stays in one run, with the
  // highlight as its background.
  const auto hr = text_runs(marked_runs(header, TextMode::TableHeader, nullptr, SelectedRange{"c", 0, 1}, "c"), theme);
  ASSERT_EQ(hr.size(), 1u);
  EXPECT_EQ(hr[0].font.weight, ui::FontWeight::medium());
  EXPECT_EQ(hr[0].color, theme.text_muted);
  EXPECT_EQ(hr[0].background, theme.overlay_strong);
}

}  // namespace

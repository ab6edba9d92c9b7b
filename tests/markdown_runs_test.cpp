/*
 * Turns inline text into styled runs for several text modes, then lays highlights over runs and
 * checks byte ranges. first_text() supplies parsed input for styled_runs(), while
 * apply_highlights() and range_fits() get input built by hand. A run stores a length and no start,
 * so its position is the sum of the lengths before it, and the runs have to stay in text order.
 */
#include <gtest/gtest.h>

#include "markdown/parse.h"
#include "markdown/runs.h"

namespace {

using namespace markdown;

// Returns a copy, because the blocks end with this function. The snippet must begin with a
// paragraph or a table; of a table, the first header cell is taken.
InlineText first_text(const char* md) {
  const Blocks b = parse(md);
  if (auto* p = b.at(0).as<Paragraph>()) return p->text;
  return b.at(0).as<Table>()->cell(0, 0);
}

TEST(MarkdownRuns, FontsWeightsAndColoursByMode) {
  const InlineText t = first_text("a **b** *c* `d` [e](u) ~~f~~");
  const StyledRuns body = styled_runs(t, TextMode::Body);
  ASSERT_EQ(body.runs.size(), t.spans.size());
  std::size_t covered = 0;
  for (const auto& r : body.runs) covered += r.length;
  EXPECT_EQ(covered, body.text.size());

  // Finds the run holding a byte offset, with g as the start of the current run. For offset 2 the
  // first run, "a " of length 2, fails 2 < 0 + 2, so g becomes 2 and the next run, "b", matches.
  // An offset past the end gives a default RunStyle.
  const auto run_at = [&](const StyledRuns& s, std::size_t offset) {
    std::size_t g = 0;
    for (const auto& r : s.runs) {
      if (offset < g + r.length) return r;
      g += r.length;
    }
    return RunStyle{};
  };
  // "a b c d e f": b=2 c=4 d=6 e=8 f=10
  EXPECT_EQ(run_at(body, 0).family, FontFamily::Text);
  EXPECT_EQ(run_at(body, 0).weight, 400);
  EXPECT_EQ(run_at(body, 2).weight, 500);
  EXPECT_TRUE(run_at(body, 4).italic);
  EXPECT_EQ(run_at(body, 6).family, FontFamily::Code);
  EXPECT_EQ(run_at(body, 6).background, Fill::Surface);
  EXPECT_TRUE(run_at(body, 8).underline);
  EXPECT_EQ(run_at(body, 8).color, Ink::Text) << "links keep the colour of the text around them";
  EXPECT_TRUE(run_at(body, 10).strikethrough);

  const StyledRuns heading = styled_runs(t, TextMode::Heading);
  EXPECT_EQ(run_at(heading, 0).family, FontFamily::Heading);
  // Inline code keeps the code font while the text around it takes the heading font.
  EXPECT_EQ(run_at(heading, 6).family, FontFamily::Code);

  const StyledRuns header = styled_runs(t, TextMode::TableHeader);
  EXPECT_EQ(run_at(header, 0).weight, 500);
  EXPECT_EQ(run_at(header, 0).color, Ink::TextMuted);

  // Built by hand rather than parsed, so the asterisks are part of the text: five bytes under one
  // span with no styles set.
  InlineText code{"**x**", {{0, 5}}, {}};
  const StyledRuns c = styled_runs(code, TextMode::Code);
  ASSERT_EQ(c.runs.size(), 1u);
  EXPECT_EQ(c.runs[0].family, FontFamily::Code);
  EXPECT_EQ(c.runs[0].weight, 400);
  EXPECT_FALSE(c.runs[0].italic);
}

// Capitalising must not change the byte length, or the runs would no longer line up with the text.
// The two-byte letters therefore stay as they are, and so does the inline code.
TEST(MarkdownRuns, TableHeaderCapitalisesAsciiOnly) {
  const InlineText t = first_text("| caf\xC3\xA9 `code` n\xC3\xA4me |\n|---|");
  const StyledRuns header = styled_runs(t, TextMode::TableHeader);
  EXPECT_EQ(header.text, "CAF\xC3\xA9 code N\xC3\xA4ME");
  EXPECT_EQ(header.text.size(), t.text.size());
  EXPECT_EQ(t.text, "caf\xC3\xA9 code n\xC3\xA4me") << "the block keeps the text as written";
}

TEST(MarkdownRuns, ApplyHighlights) {
  const RunStyle plain{4};
  RunStyle code{3};
  code.family = FontFamily::Code;
  code.background = Fill::Surface;
  const std::vector<RunStyle> runs{plain, code, plain};  // [0,4) [4,7) [7,11)

  struct Case {
    std::size_t start, end;
    std::vector<std::pair<std::size_t, Fill>> expected;  // length and background of each run
  };
  // A range inside a run splits it: 1..3 cuts the first run into lengths 1, 2 and 1. Highlighted
  // neighbours are not merged, so 2..9 gives three highlighted runs of 2, 3 and 2. An empty or
  // reversed range changes nothing, and 8..50 is clipped to the end at 11.
  const Case cases[] = {
      {1, 3, {{1, Fill::None}, {2, Fill::Highlight}, {1, Fill::None}, {3, Fill::Surface}, {4, Fill::None}}},
      {4, 7, {{4, Fill::None}, {3, Fill::Highlight}, {4, Fill::None}}},
      {5, 6, {{4, Fill::None}, {1, Fill::Surface}, {1, Fill::Highlight}, {1, Fill::Surface}, {4, Fill::None}}},
      {2, 9, {{2, Fill::None}, {2, Fill::Highlight}, {3, Fill::Highlight}, {2, Fill::Highlight}, {2, Fill::None}}},
      {3, 3, {{4, Fill::None}, {3, Fill::Surface}, {4, Fill::None}}},
      {9, 2, {{4, Fill::None}, {3, Fill::Surface}, {4, Fill::None}}},
      {8, 50, {{4, Fill::None}, {3, Fill::Surface}, {1, Fill::None}, {3, Fill::Highlight}}},
  };
  for (const auto& c : cases) {
    const auto out = apply_highlights(runs, c.start, c.end, Fill::Highlight);
    ASSERT_EQ(out.size(), c.expected.size()) << c.start << ".." << c.end;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].length, c.expected[i].first) << c.start << ".." << c.end << " run " << i;
      EXPECT_EQ(out[i].background, c.expected[i].second) << c.start << ".." << c.end << " run " << i;
    }
  }
  // Only the background changes inside the range.
  const auto out = apply_highlights(runs, 5, 6, Fill::Highlight);
  EXPECT_EQ(out[2].family, FontFamily::Code);
}

// Both ends must lie on character boundaries, in order and within the text. Offset 2 falls between
// the two bytes of é, so it fails as a start and as an end; the empty range at the very end
// passes.
TEST(MarkdownRuns, RangeFits) {
  const std::string text = "a\xC3\xA9z";  // a é z: boundaries 0 1 3 4
  struct Case {
    std::size_t start, end;
    bool fits;
  };
  const Case cases[] = {{0, 4, true}, {1, 3, true}, {2, 3, false}, {1, 2, false},
                        {3, 1, false}, {0, 5, false}, {4, 4, true}};
  for (const auto& c : cases) EXPECT_EQ(range_fits(text, c.start, c.end), c.fits) << c.start << ".." << c.end;
}

}  // namespace

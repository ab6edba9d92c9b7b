#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "markdown/parse.h"

namespace {

using namespace markdown;

std::string table(int columns, int rows, const std::string& cell = "5") {
  std::string out = "|";
  for (int c = 0; c < columns; ++c) out += " h" + std::to_string(c % 10) + " |";
  out += "\n|";
  for (int c = 0; c < columns; ++c) out += c % 3 == 0 ? ":-:|" : "---|";
  for (int r = 0; r < rows; ++r) {
    out += "\n|";
    for (int c = 0; c < columns; ++c) out += " " + cell + std::to_string((r + c) % 10) + " |";
  }
  return out + "\n";
}

std::size_t library_peak(std::string_view text, std::size_t chunk_bytes, Parsed* parsed) {
  library_memory().peak = library_memory().live;
  *parsed = parse_resumable(text, chunk_bytes);
  return library_memory().peak - library_memory().live;
}

TEST(MarkdownTable, AHugeTableIsParsedInPiecesToTheSameBlocks) {
  // 400 columns × 300 rows: 120,000 cells, about 480 KB.
  const std::string text = "Intro\n\n" + table(400, 300, "*x*") + "\nThe end.\n";
  Parsed whole, pieces;
  const std::size_t whole_peak = library_peak(text, 0, &whole);
  const std::size_t pieces_peak = library_peak(text, kTableChunkBytes, &pieces);
  ASSERT_EQ(whole.blocks.size(), 3u);
  ASSERT_EQ(whole.blocks[1].as<Table>()->row_count(), 301u);
  EXPECT_EQ(pieces.blocks, whole.blocks);
  EXPECT_EQ(pieces.resume, whole.resume);
  EXPECT_GT(whole_peak, 40u << 20) << "the whole table's tree";
  EXPECT_LT(pieces_peak, 8u << 20) << "a piece's tree at a time";
}

TEST(MarkdownTable, ACellCostsAboutItsText) {
  const std::string text = table(500, 100, "");  // 50,500 cells of one or two characters
  const std::size_t before = mallinfo2().uordblks;
  const Blocks blocks = parse(text);
  const std::size_t held = mallinfo2().uordblks - before;
  ASSERT_EQ(blocks.size(), 1u);
  const Table& t = *blocks[0].as<Table>();
  ASSERT_EQ(t.row_count(), 101u);
  EXPECT_EQ(t.cell(0, 1).text, "h1");
  EXPECT_EQ(t.cell(100, 499).text, "8");
  EXPECT_EQ(t.cell(100, 499).spans, (std::vector<StyledSpan>{{0, 1}}));
  EXPECT_LT(held, 50500u * 16) << "bytes a cell: " << held / 50500;
}

TEST(MarkdownTable, PiecesReadAsTheWholeText) {
  const std::string rows = "| 3 | *4* |\n| 5 | `6|` |\n| 7 | \\| 8 |\n| [9](https://n.test) | ~~10~~ |\n";
  const std::string head = "| a | b |\n|---|--:|\n| 1 | 2 |\n";
  const std::vector<std::string> cases = {
      head + rows + "\nafter",
      head + rows,
      head + rows.substr(0, rows.size() - 1),                 // no final newline
      "intro\n" + head + rows + "\n",                          // grown out of a paragraph
      "# Title\n" + head + rows + "lazy line\n\n> quote\n",  // a line without "|" joins the table
      head + "| 1 |\n| 1 | 2 | 3 |\n| |\n|\n" + rows,         // short, long and empty rows
      "```\n" + head + rows + "```\n",                        // inside a fence
      "~~~\n" + head + rows,                                   // inside an unclosed fence
      "> q\n" + head + rows,                                   // lazy lines of a quote
      "> | a | b |\n> |---|---|\n" + head + rows,
      "- item\n" + head + rows,                                // after a list item
      "1. item\n\n   text\n" + head + rows,
      "<div>\n" + head + rows + "</div>\n",                    // inside an HTML block
      "<!--\n" + head + rows,
      head + rows + "\n[9]: https://d.test\n",                 // a link reference definition
      "| [x] | b |\n|---|---|\n| [x] | 2 |\n" + rows + "\n[x]: /x\n",
      "| a | b |\n|---|\n| 1 | 2 |\n" + rows,                  // not a table: columns differ
      "| a |\n| b |\n|---|\n" + rows,
      head + rows + "\n" + head + rows + "text\n" + head + rows,  // three tables
      "| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n| 3 | 4 |\r\n| 5 | 6 |\r\n| 7 | 8 |\r\n",
      "    " + head + rows,                                      // indented code
      head + "|---|---|\n| - | - |\n|===|\n" + rows,
  };
  for (const std::string& text : cases) {
    const Parsed whole = parse_resumable(text, 0);
    const Parsed pieces = parse_resumable(text, 8);
    EXPECT_EQ(pieces.blocks, whole.blocks) << text;
    EXPECT_EQ(pieces.resume, whole.resume) << text;
  }
}

}  // namespace

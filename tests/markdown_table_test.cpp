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


// One-line list items and quote paragraphs are parsed a piece at a time too.
std::string parts(int n, const std::string& marker, const std::string& between) {
  std::string out;
  for (int i = 0; i < n; ++i) out += marker + "item " + std::to_string(i) + "\n" + between;
  return out;
}

TEST(MarkdownPieces, ALongListOrQuoteIsParsedInPiecesToTheSameBlocks) {
  const struct {
    const char* name;
    std::string text;
    std::size_t parts;
  } cases[] = {
      {"list", "Intro\n\n" + parts(40000, "- ", "") + "\nThe end.\n", 40000},
      {"numbered list", parts(40000, "1. ", ""), 40000},
      {"quote", parts(40000, "> ", ">\n") + "The end.\n", 40000},
  };
  for (const auto& c : cases) {
    Parsed whole, pieces;
    const std::size_t whole_peak = library_peak(c.text, 0, &whole);
    const std::size_t pieces_peak = library_peak(c.text, kTableChunkBytes, &pieces);
    const MarkdownBlock& block = whole.blocks[whole.blocks[0].is<Paragraph>() ? 1 : 0];
    ASSERT_EQ(block.is<List>() ? block.as<List>()->items.size() : block.as<BlockQuote>()->blocks.size(), c.parts)
        << c.name;
    EXPECT_EQ(pieces.blocks, whole.blocks) << c.name;
    EXPECT_EQ(pieces.resume, whole.resume) << c.name;
    EXPECT_GT(whole_peak, 12u << 20) << c.name << ": the whole tree";
    EXPECT_LT(pieces_peak, 6u << 20) << c.name << ": a piece's tree at a time";
  }
}

TEST(MarkdownPieces, ListAndQuotePiecesReadAsTheWholeText) {
  const std::string list = parts(12, "- ", "");
  const std::string quote = parts(12, "> ", ">\n");
  const std::vector<std::string> cases = {
      list,
      list + "\nafter",
      list + "lazy line\n",                                  // joins the last item
      list.substr(0, list.size() - 1),                       // no final newline
      "intro\n" + list,                                      // grown out of a paragraph
      parts(12, "1. ", ""),
      "intro\n" + parts(12, "3) ", ""),                      // may not interrupt a paragraph
      parts(6, "- ", "") + parts(6, "* ", "") + parts(6, "+ ", ""),  // a new list a marker
      parts(6, "1. ", "") + parts(6, "1) ", ""),
      parts(12, "- ", "\n"),                                 // loose
      parts(12, "- ", "\n\n\n"),
      parts(6, "- ", "") + "  continued\n" + parts(6, "- ", ""),
      parts(6, "- ", "") + "-\n" + parts(6, "- ", ""),       // an empty item
      parts(6, "- ", "") + "- - -\n" + parts(6, "- ", ""),   // a rule
      parts(6, "* ", "") + "* * *\n" + parts(6, "* ", ""),
      list + "---\n",
      parts(12, "- ", "") + "  - nested\n",
      "- x\n  " + parts(12, "- ", "  "),                     // nested, not at the margin
      parts(12, "- item *a* `b` ~~c~~ [d](https://d.test) ", ""),
      "```\n" + list + "```\n",                              // inside a fence
      "~~~\n" + list,
      "<div>\n" + list + "</div>\n",                         // inside an HTML block
      "<!--\n" + list,
      "    " + list,                                         // indented code
      "> q\n" + list,
      list + "\n[x]: /x\n",                                  // a link reference definition
      quote,
      quote + "after\n",
      quote.substr(0, quote.size() - 2),                     // without the last blank quote line
      "> intro\nlazy\n>\n" + quote,
      "> intro\n" + quote,                                   // the first paragraph goes on
      "> - a\n>\n" + quote,
      "> - a\n" + quote,
      "> ```\n" + quote + "> ```\n",
      "```\n" + quote,
      "> > x\n>\n" + quote + "> > y\n",
      parts(6, "> ", ">\n") + "> # h\n>\n" + parts(6, "> ", ">\n"),
      parts(6, "> ", ">\n") + ">\n" + parts(6, "> ", ">\n"),
      parts(12, "> item *a* `b` [d](https://d.test) ", ">\n"),
      "- a\n" + quote,
      list + "\n" + quote + "\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n| 7 | 8 |\n\n" + list,
      "- a\r\n- b\r\n- c\r\n- d\r\n- e\r\n- f\r\n",
  };
  for (const std::string& text : cases) {
    const Parsed whole = parse_resumable(text, 0);
    const Parsed pieces = parse_resumable(text, 8);
    EXPECT_EQ(pieces.blocks, whole.blocks) << text;
    EXPECT_EQ(pieces.resume, whole.resume) << text;
  }
}

// A paragraph of one very long line of links is parsed a piece at a time as well.
std::string links(int n, const std::string& between = " ") {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[l" + std::to_string(i % 10) + "](https://e.test/" + std::to_string(i) + ")" + between;
  return out;
}

TEST(MarkdownPieces, ALongLineOfLinksIsParsedInPiecesToTheSameBlocks) {
  const std::string text = "Intro\n\n" + links(40000) + "\n\nThe end.\n";
  Parsed whole, pieces;
  const std::size_t whole_peak = library_peak(text, 0, &whole);
  const std::size_t pieces_peak = library_peak(text, kTableChunkBytes, &pieces);
  ASSERT_EQ(whole.blocks.size(), 3u);
  ASSERT_EQ(whole.blocks[1].as<Paragraph>()->text.links.size(), 40000u);
  EXPECT_EQ(pieces.blocks, whole.blocks);
  EXPECT_EQ(pieces.resume, whole.resume);
  EXPECT_GT(whole_peak, 12u << 20) << "the whole tree";
  EXPECT_LT(pieces_peak, 6u << 20) << "a piece's tree at a time";
}

TEST(MarkdownPieces, LongLinePiecesReadAsTheWholeText) {
  const std::string line = links(12);
  const std::vector<std::string> cases = {
      line,
      line + "\n",
      "intro\n\n" + line + "\n\nafter\n",
      "intro\n" + line,                                        // the line continues a paragraph
      line + "\nlazy\n",                                       // and is continued
      line + "\n===\n",                                        // a heading underlined
      line + "\n---\n",
      "# " + line,                                              // a heading's line
      "> " + line,                                              // in a quote
      "- " + line,                                              // in an item
      "    " + line,                                            // indented code
      "```\n" + line + "\n```\n",                              // inside a fence
      "<div>\n" + line + "\n</div>\n",                         // inside an HTML block
      line + "\n\n[l1]: /x\n",                                 // a link reference definition
      links(12, "  "),                                         // two spaces between
      links(12, " \n"),                                        // lines of a paragraph
      links(6) + "and *open " + links(6) + "close* " + links(6),  // emphasis across a cut
      links(6) + "`code " + links(6) + "` " + links(6),
      links(6) + "[outer " + links(6) + "](https://o.test) " + links(6),
      links(6) + "(plain " + links(6) + ") " + links(6),
      links(6) + "[x] " + links(6) + "[y](a b) " + links(6),   // a shortcut, a space in an address
      links(6) + "[q](https://q.test \"t\") " + links(6),       // a title
      links(6) + "<https://a.test> " + links(6) + "&amp; \\[ " + links(6),
      links(6) + "![i](https://i.test) " + links(6),
      links(6) + "| a | " + links(6),
      links(6) + "\xc3\xa9 \xff " + links(6),                   // UTF-8 and a stray byte
      links(12) + "trailing  ",
      line + "\n\n" + line + "\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n",
      links(6, " \r\n"),
  };
  for (const std::string& text : cases) {
    const Parsed whole = parse_resumable(text, 0);
    const Parsed pieces = parse_resumable(text, 8);
    EXPECT_EQ(pieces.blocks, whole.blocks) << text;
    EXPECT_EQ(pieces.resume, whole.resume) << text;
  }
}

}  // namespace

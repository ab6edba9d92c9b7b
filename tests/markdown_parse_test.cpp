/*
 * Parses short Markdown texts and compares the resulting blocks with expected values. Structure is
 * checked through outline(), which flattens a block tree into one line, so a mismatch prints as
 * two readable strings. Spans, links and table cells are read field by field, because the outline
 * shows text but no inline styles or link targets. The nesting test walks the tree with depth()
 * and contains_text(), which recurse through quotes and list items. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "markdown/parse.h"

namespace {

using namespace markdown;

// A compact outline of blocks: P:text, H2:text, Code[lang]:code, Quote{...}, List(start){[...]},
// Rule, Table[l,c,r,-]{[a|b]}; blocks of a column are separated by " ".
std::string outline(const Blocks& blocks);

// A newline becomes the two characters backslash and n, so a hard break or a line of code stays
// visible in a one-line outline: "a", newline, "b" prints as a\nb. All other bytes pass through
// unchanged.
std::string esc(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Tries the block types one after another; as<T>() yields null when the block is of another type.
// Quotes and list items go back through the overload for Blocks, which calls this one for each
// child, so the recursion follows the nesting. A type that no branch knows prints as "?", which
// makes the comparison fail visibly.
std::string outline(const MarkdownBlock& b) {
  if (auto* p = b.as<Paragraph>()) return "P:" + esc(p->text.text);
  if (auto* h = b.as<Heading>()) return "H" + std::to_string(h->level) + ":" + esc(h->text.text);
  if (auto* c = b.as<CodeBlock>()) {
    // The brackets appear only when a language is present, so a rejected info string such as "-x"
    // prints as "Code:x".
    return "Code" + (c->language ? "[" + *c->language + "]" : std::string()) + ":" + esc(c->code);
  }
  if (auto* q = b.as<BlockQuote>()) return "Quote{" + outline(q->blocks) + "}";
  if (auto* l = b.as<List>()) {
    std::string s = "List";
    // Tests whether a start number is present, not whether it is nonzero: "0. zero" prints as
    // List(0), a bullet list as plain List.
    if (l->start) s += "(" + std::to_string(*l->start) + ")";
    s += "{";
    // Each item is a block sequence of its own, so an item without content still leaves its
    // brackets: "-" gives List{[]}.
    for (std::size_t i = 0; i < l->items.size(); ++i) s += (i ? ",[" : "[") + outline(l->items[i]) + "]";
    return s + "}";
  }
  if (b.is<Rule>()) return "Rule";
  if (auto* t = b.as<Table>()) {
    std::string s = "Table[";
    for (std::size_t i = 0; i < t->alignments.size(); ++i) {
      // The numeric value of the alignment picks the letter, so this order must match the order of
      // the enum. A new enum value needs a letter here, or the index runs past the array.
      const char* a[] = {"-", "l", "c", "r"};
      s += (i ? "," : "") + std::string(a[static_cast<int>(t->alignments[i])]);
    }
    s += "]{";
    for (std::size_t r = 0; r < t->row_count(); ++r) {
      s += r ? ",[" : "[";
      for (std::size_t c = 0; c < t->cells_in(r); ++c) s += (c ? "|" : "") + esc(t->cell(r, c).text);
      s += "]";
    }
    return s + "}";
  }
  return "?";
}

std::string outline(const Blocks& blocks) {
  std::string s;
  // No block outline is an empty string, so an empty s means that this is the first block and
  // needs no separator. Without blocks the result is "", as the blank inputs expect.
  for (const auto& b : blocks) s += (s.empty() ? "" : " ") + outline(b);
  return s;
}

TEST(MarkdownParse, BlockModelOfEachConstruct) {
  struct Case {
    const char* markdown;
    const char* expected;
  };
  // Some rows sit on either side of a limit. The info word a to x has 24 letters and is kept as
  // the language; a to y has 25 and the code block gets none.
  const Case cases[] = {
      // blank input
      {"", ""},
      {"  \n \n\n   ", ""},
      // headings: no text gives no block; levels past 3 are filed as 3
      {"#", ""},
      {"# one\n## two\n### three\n#### four\n###### six", "H1:one H2:two H3:three H3:four H3:six"},
      {"Title\n=====\nSub\n---", "H1:Title H2:Sub"},
      // soft and hard breaks
      {"a\nb", "P:a b"},
      {"a  \nb", "P:a\\nb"},
      {"a\\\nb", "P:a\\nb"},
      {"one\n\ntwo", "P:one P:two"},
      // entities are decoded
      {"&amp; &copy; &#65; &lt;b&gt;", "P:& \xC2\xA9 A <b>"},
      // code blocks and their info strings
      {"```rust extra words\nfn main() {}\n```", "Code[rust]:fn main() {}"},
      {"```c++\nx\n```", "Code[c++]:x"},
      {"```-x\nx\n```", "Code:x"},
      {"```abcdefghijklmnopqrstuvwx\nx\n```", "Code[abcdefghijklmnopqrstuvwx]:x"},
      {"```abcdefghijklmnopqrstuvwxy\nx\n```", "Code:x"},
      {"```py{\nx\n```", "Code:x"},
      {"~~~Sh\nls\n~~~", "Code[Sh]:ls"},
      {"```\nx\n\n```", "Code:x\\n"},
      {"```\n```", "Code:"},
      {"    indented\n    code\n", "Code:indented\\ncode"},
      {"para\n```\nx\n```\nafter", "P:para Code:x P:after"},
      // quotes and lists, nested as written
      {"> q", "Quote{P:q}"},
      {"- a\n- b", "List{[P:a],[P:b]}"},
      {"- a\n\n- b", "List{[P:a],[P:b]}"},
      {"3. a\n4. b", "List(3){[P:a],[P:b]}"},
      {"0. zero", "List(0){[P:zero]}"},
      {"- > q", "List{[Quote{P:q}]}"},
      {"> - a\n> - b", "Quote{List{[P:a],[P:b]}}"},
      {"- a\n  - b\n- c", "List{[P:a List{[P:b]}],[P:c]}"},
      {"- ```\n  x\n  ```\n  after", "List{[Code:x P:after]}"},
      {"-", "List{[]}"},
      // rules
      {"a\n\n***\n\nb", "P:a Rule P:b"},
      // tables: row 0 is the header, empty cells are kept, short rows are filled
      {"| a | b |\n|:--|--:|\n| 1 |   |\n| 2 | 3 |", "Table[l,r]{[a|b],[1|],[2|3]}"},
      {"a | b | c\n-|:-:|-\n1", "Table[-,c,-]{[a|b|c],[1||]}"},
      {"| h |\n|---|", "Table[-]{[h]}"},
      // HTML is text: inline as its characters, an HTML block joins the next paragraph's flush
      {"x <b>y</b> z", "P:x <b>y</b> z"},
      {"<div>\nhi\n</div>\n\npara", "P:<div>\\nhi\\n</div>\\n P:para"},
      // images show their alternative text
      {"![alt *text*](pic.png \"title\")", "P:alt text"},
      // extensions that are off stay text
      {"see [^1]", "P:see [^1]"},
      {"- [ ] task\n- [x] done", "List{[P:[ ] task],[P:[x] done]}"},
      {"www.example.com", "P:www.example.com"},
  };
  // A failed EXPECT lets the loop go on, so one run reports every row that differs, with its
  // Markdown as the label.
  for (const auto& c : cases) {
    EXPECT_EQ(outline(parse(c.markdown)), c.expected) << c.markdown;
  }
}

// Spans are half-open byte ranges that follow one another without gaps. In "**a *b* c**" the text
// is "a b c": [0,2) is bold, [2,3) bold and italic, [3,5) bold. Neighbours of equal style are not
// merged: the soft break in the last case has a span of its own between two plain ones.
TEST(MarkdownParse, SpansCoverTheTextWithTheirStyles) {
  struct S {
    std::size_t start, end;
    const char* flags;  // b i c s u
  };
  struct Case {
    const char* markdown;
    const char* text;
    std::vector<S> spans;
  };
  const Case cases[] = {
      {"**a *b* c**", "a b c", {{0, 2, "b"}, {2, 3, "bi"}, {3, 5, "b"}}},
      {"~~gone~~ ~also~", "gone also", {{0, 4, "s"}, {4, 5, ""}, {5, 9, "s"}}},
      {"a `x*y` b", "a x*y b", {{0, 2, ""}, {2, 5, "c"}, {5, 7, ""}}},
      {"*[l `c`](u)* t", "l c t", {{0, 2, "iu"}, {2, 3, "icu"}, {3, 5, ""}}},
      {"a\nb", "a b", {{0, 1, ""}, {1, 2, ""}, {2, 3, ""}}},
  };
  for (const auto& c : cases) {
    const Blocks blocks = parse(c.markdown);
    ASSERT_EQ(blocks.size(), 1u) << c.markdown;
    // as<Paragraph>() is dereferenced without a check, so a new case has to parse to a single
    // paragraph.
    const InlineText& t = blocks[0].as<Paragraph>()->text;
    EXPECT_EQ(t.text, c.text) << c.markdown;
    // The loop indexes both lists by the same i, so unequal lengths must stop the test here.
    ASSERT_EQ(t.spans.size(), c.spans.size()) << c.markdown;
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      const StyledSpan& got = t.spans[i];
      // Letters are added in the fixed order b, i, c, s, u, and expected strings must keep it:
      // code inside an emphasised link is "icu".
      std::string flags;
      if (got.bold) flags += 'b';
      if (got.italic) flags += 'i';
      if (got.code) flags += 'c';
      if (got.strikethrough) flags += 's';
      if (got.underline) flags += 'u';
      EXPECT_EQ(got.start, c.spans[i].start) << c.markdown << " span " << i;
      EXPECT_EQ(got.end, c.spans[i].end) << c.markdown << " span " << i;
      EXPECT_EQ(flags, c.spans[i].flags) << c.markdown << " span " << i;
    }
  }
}

TEST(MarkdownParse, LinkSpans) {
  struct Case {
    const char* markdown;
    std::vector<LinkSpan> links;
  };
  const Case cases[] = {
      {"[a](https://x.test/)", {{0, 1, "https://x.test/"}}},
      {"see [two words](/rel \"title\") and <https://auto.test>",
       {{4, 13, "/rel"}, {18, 35, "https://auto.test"}}},
      {"[](https://empty.test) x", {}},
      {"![alt](https://pic.test/a.png)", {}},
      {"[x][ref]\n\n[ref]: https://ref.test/%20a", {{0, 1, "https://ref.test/%20a"}}},
      {"[caf\xC3\xA9](mailto:a@b.test)", {{0, 5, "mailto:a@b.test"}}},
  };
  for (const auto& c : cases) {
    const Blocks blocks = parse(c.markdown);
    ASSERT_FALSE(blocks.empty()) << c.markdown;
    EXPECT_EQ(blocks[0].as<Paragraph>()->text.links, c.links) << c.markdown;
  }
  // The link text is underlined; text after the link is not.
  const auto t = parse("[a](u)b")[0].as<Paragraph>()->text;
  // The text is "ab": span 0 covers the linked "a", span 1 the "b" behind it.
  ASSERT_EQ(t.spans.size(), 2u);
  EXPECT_TRUE(t.spans[0].underline);
  EXPECT_FALSE(t.spans[1].underline);
}

// Offsets start again at 0 in each cell, so the link in the second row is [0,1).
TEST(MarkdownParse, TableCellsCarryTheirOwnInlineText) {
  const Blocks blocks = parse("| **h** | `c` |\n|---|---|\n| [l](https://l.test) | *e* |");
  ASSERT_EQ(blocks.size(), 1u);
  // Refers into blocks, which therefore has to stay a named variable for the rest of the test.
  const Table& t = *blocks[0].as<Table>();
  ASSERT_EQ(t.row_count(), 2u);
  EXPECT_TRUE(t.cell(0, 0).spans.at(0).bold);
  EXPECT_TRUE(t.cell(0, 1).spans.at(0).code);
  EXPECT_EQ(t.cell(1, 0).links, (std::vector<LinkSpan>{{0, 1, "https://l.test"}}));
  EXPECT_TRUE(t.cell(1, 1).spans.at(0).italic);
}

TEST(MarkdownParse, InvalidUtf8BecomesReplacementCharacters) {
  // The length 5 is given because the text contains a zero byte, where a plain C string would end.
  // The literal is split after \xFF because "b" is a hex digit and would be read as part of the
  // escape. The bad byte and the zero byte each become the three bytes EF BF BD.
  const Blocks blocks = parse(std::string("a\xFF" "b\0c", 5));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].as<Paragraph>()->text.text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
}

// Counts only quotes and lists as levels and takes the deepest branch: a lone paragraph is 0, a
// quote holding a list is 2.
std::size_t depth(const Blocks& blocks) {
  std::size_t d = 0;
  for (const auto& b : blocks) {
    if (auto* q = b.as<BlockQuote>()) d = std::max(d, 1 + depth(q->blocks));
    if (auto* l = b.as<List>()) {
      for (const auto& item : l->items) d = std::max(d, 1 + depth(item));
    }
  }
  return d;
}

// Looks in paragraphs only, at any level of quotes and lists; text in headings, code or tables is
// not found. It matches substrings, so searching for "item1" would also accept "item10".
bool contains_text(const Blocks& blocks, const std::string& text) {
  for (const auto& b : blocks) {
    if (auto* p = b.as<Paragraph>(); p && p->text.text.find(text) != std::string::npos) return true;
    if (auto* q = b.as<BlockQuote>(); q && contains_text(q->blocks, text)) return true;
    if (auto* l = b.as<List>()) {
      for (const auto& item : l->items) {
        if (contains_text(item, text)) return true;
      }
    }
  }
  return false;
}

TEST(MarkdownParse, DeepNestingIsCappedAndKeepsTheContent) {
  const std::size_t cap = kMaxNesting;
  struct Case {
    std::string markdown;
    std::size_t depth;
  };
  std::string list;
  // Item i is indented by 2 * i spaces, exactly where the content of item i - 1 begins after its
  // "- ", so each item is a child of the one before.
  for (std::size_t i = 0; i < 200; ++i) list += std::string(2 * i, ' ') + "- item" + std::to_string(i) + "\n";
  std::string mixed;
  for (int i = 0; i < 300; ++i) mixed += "> - ";
  const Case cases[] = {
      {std::string(cap, '>') + " deep", cap},
      {std::string(cap + 1, '>') + " deep", cap},
      {std::string(50'000, '>') + " deep", cap},
      {list + "deep", cap},
      {mixed + "deep", cap},
  };
  for (const auto& c : cases) {
    const Blocks blocks = parse(c.markdown);
    // The label is cut to 40 characters because one of the inputs is over 50,000 long.
    EXPECT_EQ(depth(blocks), c.depth) << c.markdown.substr(0, 40);
    EXPECT_TRUE(contains_text(blocks, "deep")) << c.markdown.substr(0, 40);
  }
  // Items below the cap still arrive, in order, inside the deepest list allowed.
  const Blocks blocks = parse(list);
  EXPECT_TRUE(contains_text(blocks, "item31"));
  EXPECT_TRUE(contains_text(blocks, "item199"));
}

// The language is the first word of the info string, taken whole or not at all: "a/b" gives
// nothing rather than "a". A digit may come first, an underscore may not. The bytes E3 80 80 are
// the ideographic space, which ends the word just as an ASCII space does.
TEST(MarkdownParse, CodeLanguageRule) {
  struct Case {
    const char* info;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {"rust", "rust"},      {"objective-c x", "objective-c"}, {"C#", "C#"},
      {"9p", "9p"},          {"_x", std::nullopt},              {"", std::nullopt},
      {"a/b", std::nullopt}, {"caf\xC3\xA9", std::nullopt},     {"py\xE3\x80\x80rest", "py"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_language(c.info), c.language) << c.info;
}

}  // namespace

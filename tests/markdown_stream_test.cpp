// A streamed reply parsed step by step, each step taking up the last: always the whole parse.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "markdown/cache.h"
#include "markdown/parse.h"

namespace {

using namespace markdown;

// Texts whose blocks change shape as they grow: fences opened and closed across steps, lists and
// quotes that go on or end, tables, setext headings, link definitions, lazy continuation, HTML.
const char* const kTexts[] = {
    "para one\n\npara two\n\n```cpp\nint a;\n\nint b;\n```\n\nafter the fence\n",
    "~~~\nopen fence\n\n# not a heading\n\n- nor a list\n~~~~\ndone\n",
    "    indented code\n\n    more\nnext\n\n  - item\n",
    "- one\n- two\n\n  still two\n\n- three\n\nout of the list\n\n1. first\n2) other list\n",
    "1. a\n   1. nested\n\n      deep para\n\n   back in a\n10. b\n",
    "> quote\n> > inner\nlazy line\n\n> new quote\n- list\n>\n\nplain\n",
    "> - quoted item\ncontinued lazily\n> > deeper\n\n---\n",
    "| a | b |\n|:--|--:|\n| 1 | 2 |\n| 3 |\nrow or paragraph\n\nx\n\n| c |\n| - |\n",
    "text\nbefore | a table\n--- | ---\ncell | cell\n\nafter\n",
    "Title\n=====\n\nSub\n---\n\npara\n- - -\n\nline\n***\n",
    "[ref] and [other][ref]\n\n[ref]: https://example.test/x \"title\"\n\nafter [ref]\n",
    "- [x]: /def-in-item\n\n[x] used\n",
    "use [later] first\n\n> [later]:\n> /url\n",
    "<div>\nhtml block\n\n<p>second html</p>\n\npara\n<!-- comment\n\nstill comment -->\nend\n",
    "a\n\n\n\nb  \nhard break\\\nand\n\n\n",
    "* star\n+ plus\n- minus\n\n*emph* **strong *nest* ** ~~del~~ `code` [l](u) <a href=\"x\">\n",
    "#\n# h1\n## h2 ##\n####### seven\n#hashtag\n\n\xEF\xBB\xBF""bom\n",
    "crlf\r\nline\r\n\r\n- item\r\n\r\nend\rcr only\r\rafter\n",
    "caf\xC3\n\nbad \xFF utf8\n\n\xE2\x82\n\ntail\n",
    "- a\n\n    code in item?\n\n  para\n-\n  empty start\n\n-\n\n  after blank\n",
    // nested past the limit: the skipped containers' content joins the deepest one kept
    "> > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > deep\nlazy\n\nafter\n",
    "- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - x\n  y\n\nz\n",
};

std::string describe(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

TEST(MarkdownStream, EveryStepEqualsTheWholeParse) {
  for (const char* t : kTexts) {
    const std::string text(t);
    // One byte a step, each step taking up the one before.
    Parsed step = parse_resumable("");
    for (std::size_t n = 1; n <= text.size(); ++n) {
      const std::string_view prefix(text.data(), n);
      step = parse_resumed(step.blocks, step.resume, prefix);
      ASSERT_EQ(step.blocks, parse(prefix)) << "streamed to \"" << describe(prefix) << "\"";
      ASSERT_LE(step.resume.offset, n);
    }
    // From every split point straight to the whole text.
    for (std::size_t split = 0; split <= text.size(); ++split) {
      const Parsed head = parse_resumable(std::string_view(text.data(), split));
      ASSERT_EQ(parse_resumed(head.blocks, head.resume, text).blocks, parse(text))
          << "taken up after \"" << describe(text.substr(0, split)) << "\"";
    }
  }
}

TEST(MarkdownStream, FinalBlocksAreKept) {
  struct Case {
    const char* text;
    std::size_t kept;  // top-level blocks before the resume point
    bool links = false;  // a link definition may be there: every step is parsed whole
  };
  const Case cases[] = {
      {"one\n\ntwo\n\nthree", 1},       // the last line may still open a block
      {"one\n\ntwo\n\nthree\n", 2},     // ended lines are final
      {"one\n\n```\ncode\n\nmore\n", 1},  // the open fence is the block that can change
      {"- a\n\n- b\n\nc\n", 1},         // the list is final once a paragraph follows it
      {"- a\n\n- b\n", 0},              // the list may go on
      {"> q\n>\n> r\n", 0},             // one quote, still open
      {"<div>\n\n<p>\n\npara\n", 0},    // HTML blocks run into what follows them
      {"one\n\ntwo\n", 1},
      {"one\n\n[a]: /u\n\ntwo\n", 1, true},
      {"one\n\n> - [a]:\n\ntwo\n", 2, true},
      {"one\n\n[a] and x]: y\n\ntwo\n", 2, true},  // cautious: better parsed whole than wrong
  };
  for (const Case& c : cases) {
    const Parsed p = parse_resumable(c.text);
    EXPECT_EQ(p.resume.blocks, c.kept) << describe(c.text);
    EXPECT_EQ(p.resume.may_define_links, c.links) << describe(c.text);
    EXPECT_EQ(p.blocks, parse(c.text)) << describe(c.text);
  }
}

TEST(MarkdownStream, ACacheTakesUpTheStepBeforeAndStillFindsEveryStep) {
  const std::string reply =
      "## Heading\n\nSome **bold** text.\n\n- a\n- b\n\n```\ncode\n```\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\nend\n";
  ParseCache cache;
  std::vector<SharedBlocks> steps;
  for (std::size_t n = 1; n <= reply.size(); n += 3) {
    const std::string_view prefix(reply.data(), n);
    steps.push_back(parse_cached(cache, prefix));
    ASSERT_EQ(*steps.back(), parse(prefix)) << describe(prefix);
  }
  // The hash carried over from step to step is the text's own: every step is found again.
  std::size_t i = 0;
  for (std::size_t n = 1; n <= reply.size(); n += 3, ++i) {
    EXPECT_EQ(parse_cached(cache, std::string_view(reply.data(), n)).get(), steps[i].get());
  }
  EXPECT_EQ(cache.size(), steps.size());
}

TEST(MarkdownStream, KeptBlocksAreTheStepBeforesOwn) {
  // The view knows a kept block by its body: the step after shares it instead of a copy.
  ParseCache cache;
  const SharedBlocks one = parse_cached(cache, "# Title\n\nfirst\n\nsecond\n\nthi");
  const SharedBlocks two = parse_cached(cache, "# Title\n\nfirst\n\nsecond\n\nthird\n\nfou");
  ASSERT_EQ(one->size(), 4u);
  ASSERT_EQ(two->size(), 5u);
  EXPECT_TRUE((*two)[0].same_body((*one)[0]));
  EXPECT_TRUE((*two)[1].same_body((*one)[1]));
  EXPECT_FALSE((*two)[3].same_body((*one)[3])) << "the last blocks are parsed again";
}

TEST(MarkdownStream, StreamsInterleavedAndEditedTextsStayExact) {
  const std::string a = "first reply\n\n- item\n- item two\n\nend of a\n";
  const std::string b = "second reply\n\n> quote\n\n```\nfence\n```\n";
  ParseCache cache([](std::string_view) -> std::uint64_t { return 7; });  // every key collides
  for (std::size_t n = 1; n <= std::max(a.size(), b.size()); ++n) {
    const std::string_view pa(a.data(), std::min(n, a.size()));
    const std::string_view pb(b.data(), std::min(n, b.size()));
    ASSERT_EQ(*parse_cached(cache, pa), parse(pa));
    ASSERT_EQ(*parse_cached(cache, pb), parse(pb));
  }
  // A text that does not extend the last one (edited, or cut short) is parsed on its own.
  const std::string edited = "first reply\n\n- item\n- changed\n\nend of a\n";
  EXPECT_EQ(*parse_cached(cache, edited), parse(edited));
  EXPECT_EQ(*parse_cached(cache, "first"), parse("first"));
}

}  // namespace

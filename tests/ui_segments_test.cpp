// Word segments over UTF-8: they cover the text byte for byte, ill-formed bytes and astral
// characters included, and say which of them are words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/utf8.h"
#include "ui/segments.h"

namespace {

using ui::WordSegment;

// Offsets are in bytes with the end exclusive, and each segment starts where the one before ended.
// A full stop between letters stays inside the word, as in `example.com`, but at the end it is a
// segment of its own.
TEST(UiSegments, WordSegmentsCoverTheTextAndMarkWords) {
  struct Case {
    // A literal with \xFF before a `b` is written in two pieces, because a hex escape would take
    // the `b` as another digit.
    std::string text;
    std::vector<WordSegment> want;
  } cases[] = {
      {"", {}},
      {"foo, bar", {{0, 3, true}, {3, 4, false}, {4, 5, false}, {5, 8, true}}},
      {"see example.com.", {{0, 3, true}, {3, 4, false}, {4, 15, true}, {15, 16, false}}},
      // Ill-formed bytes are one character each and never a word; a line feed is its own segment.
      {"a\xFF" "b\n\xC3", {{0, 1, true}, {1, 2, false}, {2, 3, true}, {3, 4, false}, {4, 5, false}}},
      // An astral letter (U+1D400) takes four bytes and two UTF-16 units.
      {"\xF0\x9D\x90\x80x.y z", {{0, 7, true}, {7, 8, false}, {8, 9, true}}},
  };
  for (const auto& c : cases) {
    const std::vector<WordSegment> got = ui::word_segments(c.text);
    // Must stop on a mismatch, since the loop indexes both lists by the length of one.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.want[i].start) << c.text << " #" << i;
      EXPECT_EQ(got[i].end, c.want[i].end) << c.text << " #" << i;
      EXPECT_EQ(got[i].word, c.want[i].word) << c.text << " #" << i;
    }
  }
}

// An offset past the end is treated as the end: 9 in a text of 2 bytes gives the segment at 2, not
// at 9.
TEST(UiSegments, SegmentAtTheEndIsEmpty) {
  EXPECT_EQ(ui::word_segment_at("ab", 2), (WordSegment{2, 2, false}));
  EXPECT_EQ(ui::word_segment_at("ab", 9), (WordSegment{2, 2, false}));
  EXPECT_EQ(ui::word_segment_at("", 0), (WordSegment{0, 0, false}));
}

// Unicode's own break tests (Debian's unicode-data): each line is code points with "÷" (a
// boundary) or "×" (none) between and around them.
struct BreakCase {
  std::string text;
  std::vector<std::size_t> boundaries;  // byte offsets, the end included, the start not
  std::string line;
};

// Turns each line into a text and its expected boundaries. For `÷ 0061 ÷ 00E9 ÷` the text is 1 + 2
// bytes long and the boundaries are 1 and 3. A file that cannot be opened yields an empty list.
std::vector<BreakCase> read_break_test(const std::filesystem::path& path) {
  std::vector<BreakCase> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Cuts off the trailing remark. Without a '#', find() gives npos and the whole line is kept.
    const std::string body = line.substr(0, line.find('#'));
    if (body.find_first_not_of(" \t") == std::string::npos) continue;
    BreakCase c;
    c.line = body;
    std::istringstream words(body);
    for (std::string w; words >> w;) {
      if (w == "\xC3\xB7") {  // ÷
        // The text built so far ends at this mark, so its length is the offset. The mark before
        // the first code point is dropped, matching loops that never report 0.
        if (!c.text.empty()) c.boundaries.push_back(c.text.size());
      } else if (w != "\xC3\x97") {  // ×
        // Code points are in hex; anything else makes stoul throw, so a malformed file cannot pass
        // unnoticed.
        api::append_utf8(c.text, static_cast<char32_t>(std::stoul(w, nullptr, 16)));
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// A missing file gives an empty list, which the tests take as a reason to skip and not to fail.
std::vector<BreakCase> unicode_cases(const char* file) {
  const std::filesystem::path path = std::filesystem::path("/usr/share/unicode/auxiliary") / file;
  if (!std::filesystem::exists(path)) return {};
  return read_break_test(path);
}

TEST(UiSegments, PassesUnicodesGraphemeBreakTest) {
  const auto cases = unicode_cases("GraphemeBreakTest.txt");
  if (cases.empty()) GTEST_SKIP() << "no /usr/share/unicode/auxiliary/GraphemeBreakTest.txt (unicode-data)";
  // Catches a truncated or misread file, which would otherwise pass with next to nothing tested.
  EXPECT_GT(cases.size(), 500u);
  std::size_t failed = 0;
  for (const BreakCase& c : cases) {
    std::vector<std::size_t> forward, backward;
    // Each boundary found is recorded and is also the next starting point, so the function must
    // move forward on every call or the loop never ends.
    for (std::size_t at = 0; at < c.text.size();) forward.push_back(at = ui::next_grapheme_boundary(c.text, at));
    // Walks from the end to 0, recording the end but not 0, and inserts in front so that the list
    // comes out ascending like the expected one.
    for (std::size_t at = c.text.size(); at > 0; at = ui::previous_grapheme_boundary(c.text, at)) {
      backward.insert(backward.begin(), at);
    }
    const bool ok = forward == c.boundaries && backward == c.boundaries &&
                    ui::grapheme_count(c.text) == c.boundaries.size();
    // Every failure is counted, but only the first 20 lines are printed, which keeps the log
    // readable if a whole rule breaks.
    if (!ok && ++failed <= 20) ADD_FAILURE() << c.line;
  }
  EXPECT_EQ(failed, 0u) << "of " << cases.size();
}

TEST(UiSegments, PassesUnicodesWordBreakTest) {
  const auto cases = unicode_cases("WordBreakTest.txt");
  if (cases.empty()) GTEST_SKIP() << "no /usr/share/unicode/auxiliary/WordBreakTest.txt (unicode-data)";
  EXPECT_GT(cases.size(), 1500u);
  std::size_t failed = 0;
  for (const BreakCase& c : cases) {
    std::vector<std::size_t> forward, backward;
    // The segments cover the text without holes, so their ends alone are the boundaries. Whether a
    // segment is a word plays no part here.
    for (const WordSegment& s : ui::word_segments(c.text)) forward.push_back(s.end);
    // The same segments must come out when visited from the end; inserting in front restores
    // ascending order for the comparison.
    ui::visit_word_segments(c.text, ui::Order::Backward, [&](const WordSegment& s) {
      backward.insert(backward.begin(), s.end);
      return true;
    });
    if ((forward != c.boundaries || backward != c.boundaries) && ++failed <= 20) ADD_FAILURE() << c.line;
  }
  EXPECT_EQ(failed, 0u) << "of " << cases.size();
}

}  // namespace

// Word segments over UTF-8: they cover the text byte for byte, ill-formed bytes and astral
// characters included, and say which of them are words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/segments.h"

namespace {

using ui::WordSegment;

TEST(UiSegments, WordSegmentsCoverTheTextAndMarkWords) {
  struct Case {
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
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.want[i].start) << c.text << " #" << i;
      EXPECT_EQ(got[i].end, c.want[i].end) << c.text << " #" << i;
      EXPECT_EQ(got[i].word, c.want[i].word) << c.text << " #" << i;
    }
  }
}

TEST(UiSegments, SegmentAtTheEndIsEmpty) {
  EXPECT_EQ(ui::word_segment_at("ab", 2), (WordSegment{2, 2, false}));
  EXPECT_EQ(ui::word_segment_at("ab", 9), (WordSegment{2, 2, false}));
  EXPECT_EQ(ui::word_segment_at("", 0), (WordSegment{0, 0, false}));
}

}  // namespace

/*
 * Drives a Selection through presses, drags and releases and checks the range, the copied text and
 * the link to open. press() sets anchor and head from the click count, drag() moves the head
 * within the pressed block, and release() ends the drag and may return a URL. The calls build on
 * one another, so their order within a test matters.
 */
#include <gtest/gtest.h>

#include "markdown_selection.h"

namespace {

using namespace markdown;

TEST(MarkdownSelection, ClickCountsPickCaretWordOrBlock) {
  const std::string text = "Hello,  w\xC3\xB6rld and more";
  struct Case {
    std::size_t offset;
    int clicks;
    std::size_t anchor, head;
    bool dragging;
  };
  // Offsets are bytes: ö takes 9 and 10, so "wörld" runs from 8 to 14. Only a single click starts
  // a drag; the double click at 23 also leaves a caret but does not. Five clicks act like three.
  const Case cases[] = {
      {3, 1, 3, 3, true},     // caret
      {2, 2, 0, 5, false},    // "Hello"
      {5, 2, 5, 6, false},    // the comma on its own
      {6, 2, 6, 8, false},    // the run of two spaces
      {9, 2, 8, 14, false},   // "wörld", 6 bytes
      {23, 2, 23, 23, false}, // at the very end: a caret
      {9, 3, 0, 23, false},   // the whole block
      {9, 5, 0, 23, false},
  };
  for (const auto& c : cases) {
    Selection sel;
    sel.press(text, "m.0", c.offset, c.clicks);
    EXPECT_EQ(sel.anchor, c.anchor) << c.offset << " x" << c.clicks;
    EXPECT_EQ(sel.head, c.head) << c.offset << " x" << c.clicks;
    EXPECT_EQ(sel.dragging, c.dragging) << c.offset << " x" << c.clicks;
    EXPECT_EQ(sel.block_id, "m.0");
  }

  // A double click takes letters joined by "." ":" "’" "'" and digits joined by "." "," whole.
  struct Word {
    std::string text;
    std::size_t offset;
    std::string want;
  };
  // A joining mark counts only between two fitting characters: "e.g. this" gives "e.g" without the
  // last dot, and "a..b" gives just "a". In "don’t" offset 4 lies inside the three-byte apostrophe
  // and still selects the whole word.
  const Word words[] = {
      {"see example.com now", 5, "example.com"},
      {"see example.com now", 12, "example.com"},
      {"file.txt", 0, "file.txt"},
      {"e.g. this", 1, "e.g"},
      {"e.g. this", 3, "."},
      {"a:b", 0, "a:b"},
      {"don\xE2\x80\x99t", 4, "don\xE2\x80\x99t"},
      {"pi is 3.14", 7, "3.14"},
      {"1,000 items", 2, "1,000"},
      {"the end.", 5, "end"},
      {"the end.", 7, "."},
      {"a..b", 0, "a"},
      {"a..b", 1, "."},
      {"a. b", 0, "a"},
  };
  for (const auto& w : words) {
    Selection sel;
    sel.press(w.text, "m.0", w.offset, 2);
    EXPECT_EQ(sel.copied_text(), w.want) << w.text << " @" << w.offset;
  }
}

TEST(MarkdownSelection, DragStaysInItsBlockAndOnlyAfterOneClick) {
  Selection sel;
  sel.press("first paragraph", "m.0", 2, 1);
  EXPECT_TRUE(sel.drag("m.0", 8, true));
  EXPECT_FALSE(sel.drag("m.1", 1, true)) << "another block never extends the selection";
  EXPECT_EQ(sel.head, 8u);
  // Only this move is refused. The drag itself goes on, as the next call with the button down
  // shows.
  EXPECT_FALSE(sel.drag("m.0", 10, false)) << "button released elsewhere";
  EXPECT_TRUE(sel.drag("m.0", 0, true));
  // The anchor stays at 2 while the head moves to 0; current() returns the ends in ascending
  // order.
  EXPECT_EQ(sel.current(), (SelectedRange{"m.0", 0, 2})) << "head before the anchor";
  EXPECT_EQ(sel.copied_text(), "fi");
  sel.release({}, 0);
  EXPECT_FALSE(sel.drag("m.0", 5, true)) << "a release ends the drag";

  sel.press("two words", "m.0", 1, 2);
  EXPECT_FALSE(sel.drag("m.0", 7, true)) << "a double click does not drag";
  EXPECT_EQ(sel.copied_text(), "two");
}

TEST(MarkdownSelection, ReleaseOpensOnlyWebLinksAfterAClick) {
  const std::vector<LinkSpan> links{{0, 4, "https://a.test/"}, {5, 9, "http://b.test"},
                                    {10, 14, "mailto:x@y.test"}, {15, 19, "/relative"},
                                    {20, 24, "HTTPS://caps.test"}};
  const std::string text = "aaaa bbbb cccc dddd eeee tail";
  struct Case {
    std::size_t press, release;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {1, 1, "https://a.test/"}, {6, 6, "http://b.test"}, {11, 11, std::nullopt},
      {16, 16, std::nullopt},    {21, 21, std::nullopt},  {26, 26, std::nullopt},
      {1, 3, std::nullopt},  // a drag that ends with a selection does not open
  };
  for (const auto& c : cases) {
    Selection sel;
    sel.press(text, "m.0", c.press, 1);
    // Runs for plain clicks too, with the offset of the press, so a move that leaves the range
    // empty still counts as a click. In the last case both ends lie in the first link, but the
    // range 1..3 is not empty and nothing opens.
    sel.drag("m.0", c.release, true);
    EXPECT_EQ(sel.release(links, c.release), c.opened) << c.press << ".." << c.release;
    EXPECT_FALSE(sel.dragging);
  }
}

TEST(MarkdownSelection, ClearAndCopy) {
  Selection sel;
  // clear() reports whether there was a selection to remove: false on a new object, true after the
  // press below.
  EXPECT_FALSE(sel.clear());
  EXPECT_EQ(sel.copied_text(), std::nullopt);
  sel.press("caf\xC3\xA9 au lait", "m.2.1", 0, 3);
  EXPECT_EQ(sel.copied_text(), "caf\xC3\xA9 au lait");
  EXPECT_TRUE(sel.clear());
  EXPECT_EQ(sel.current(), std::nullopt);
  EXPECT_EQ(sel.copied_text(), std::nullopt);
  sel.press("abc", "m.0", 1, 1);
  EXPECT_EQ(sel.copied_text(), std::nullopt) << "an empty range copies nothing";
}

}  // namespace

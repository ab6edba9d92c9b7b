// The text field's model: segmentation, the public operations, the key table and its actions, the
// clipboard, undo and redo, and the input-method operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "input.h"
#include "support/qt_app.h"
#include "ui/test_app.h"

namespace {

using editing::Direction;
using namespace std::chrono_literals;

// The length comes from the view, so a string literal passed here ends at its first zero byte. The
// result is a copy that owns its bytes and can be compared with an image's payload.
std::vector<std::byte> bytes(std::string_view s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

// A field in a test app, with a fake clipboard and a log of its events.
struct Field {
  // Declared first because the input is created from it, and because members are destroyed in
  // reverse order: the app outlives the input made in it.
  ui::TestApp t;
  ui::Entity<TextInput> input = TextInput::create(t, "Placeholder");
  ui::Keymap keymap;
  std::vector<std::string> events;
  std::vector<PastedImages> pasted;
  // Declared after `events` and `pasted`, so the subscriptions are destroyed before the vectors
  // their callbacks write to.
  std::vector<ui::Subscription> subs;

  // The callbacks capture `this`, so a Field has to stay where it was built; a copied or moved one
  // would still log into the old object. The tests keep it as a local and pass it by reference.
  Field() {
    keymap.add(input::text_input_bindings());
    subs.push_back(t->subscribe<InputChanged>(input, [this](auto&, const InputChanged&, ui::App&) {
      events.push_back("changed");
    }));
    subs.push_back(t->subscribe<InputSubmitted>(input, [this](auto&, const InputSubmitted&, ui::App&) {
      events.push_back("submitted");
    }));
    // Pasted images are logged twice: the name in `events` shows their order among the other
    // events, and the payload in `pasted` lets a test look at the images themselves.
    subs.push_back(t->subscribe<PastedImages>(input, [this](auto&, const PastedImages& p, ui::App&) {
      events.push_back("images");
      pasted.push_back(p);
    }));
  }

  // Runs `f` on the field inside an app update, the way to reach the mutable input together with
  // the context its operations take. The result of `f` comes back to the caller; press() relies on
  // that for its handled flag.
  template <class F>
  decltype(auto) with(F&& f) {
    return t->update(input, [&](TextInput& ti, TextInput::Cx& cx) { return f(ti, cx); });
  }
  const TextInput& get() { return t->read(input); }
  std::string text() { return get().text(); }

  // A reference to the fake clipboard's own item, so a test can seed it, empty it with `= {}` and
  // read what the field put there, all through this one call.
  ui::ClipboardItem& clipboard() { return t.clipboard().item; }

  // Sets the text with the selection given by | (cursor) or [ ] (anchor, cursor).
  void set(std::string_view marked) {
    // Offsets are in bytes. "ab|c" becomes the text "abc" with the cursor at 2. Without a | both
    // brackets must be present, since erasing at a position that was not found throws. With a |
    // any brackets stay in the text, so the output of shown() for a selection, such as "[ab]|",
    // can't be fed back in here.
    std::string s(marked);
    auto bar = s.find('|');
    with([&](TextInput& ti, auto& cx) {
      if (bar != std::string::npos) {
        s.erase(bar, 1);
        ti.set_text(s, cx);
        ti.move_to(bar, cx);
      } else {
        auto a = s.find('['), c = s.find(']');
        // Both positions were found while the brackets were still in the string. In "a[bc]d" they
        // are 1 and 4; taking out the "[" moves the "]" down to 3, and the selection in "abcd" is
        // 1 to 3.
        if (c > a) --c;
        s.erase(s.find('['), 1);
        s.erase(s.find(']'), 1);
        ti.set_text(s, cx);
        // The order gives the selection its direction: move_to places the anchor and select_to
        // then carries the cursor away from it.
        ti.move_to(a, cx);
        ti.select_to(c, cx);
      }
    });
    // set_text has just emitted a change, so the log is emptied here and a test sees only the
    // events of what it does next.
    events.clear();
  }
  // The text with the cursor shown as |, or a selection as [ ].
  std::string shown() {
    const TextInput& ti = get();
    std::string s = ti.text();
    // With nothing selected the single | is the whole picture; the brackets below are for a real
    // selection.
    if (ti.selection_start() == ti.selection_end()) return s.insert(ti.cursor_offset(), "|");
    bool rev = ti.selection_reversed();
    // The end marker goes in before the start marker, because an insertion at the start would
    // shift the end offset. For "abcd" with 1 to 3 selected backwards the string becomes "abc]d"
    // and then "a|[bc]d"; the | stands on the side where the cursor is.
    s.insert(ti.selection_end(), rev ? "]" : "]|");
    s.insert(ti.selection_start(), rev ? "|[" : "[");
    return s;
  }

  // A keystroke through the key table in the field's context; false when the field passed it on.
  bool press(std::string_view keystroke) {
    auto typed = ui::Keystroke::parse(keystroke);
    EXPECT_TRUE(typed.has_value()) << keystroke;
    ui::KeyContext context{input::kKeyContext};
    auto matches = keymap.match(*typed, std::span(&context, 1));
    // A keystroke without a binding fails the test here, so that its false result is not mistaken
    // for a field that passed the key on.
    EXPECT_FALSE(matches.empty()) << keystroke;
    if (matches.empty()) return false;
    // Of several matches the first one is run. The action goes straight to the field, so there is
    // no focus or window involved in these tests.
    bool handled = with([&](TextInput& ti, auto& cx) { return ti.handle_action(*matches.front().action, cx); });
    // Lets work that the action queued run out before the caller looks at the text, the events or
    // the clipboard.
    t.run_until_parked();
    return handled;
  }
  // Typed text, one character at a time, as the input method delivers it.
  void type(std::string_view text, ui::Duration gap = 100ms) {
    // `len` is the byte length of the character at `i`, so a multi-byte character reaches the
    // field whole, in one call, and the loop moves on by that many bytes.
    for (std::size_t i = 0; i < text.size();) {
      std::size_t len = 0;
      editing::char_at(text, i, &len);
      with([&](TextInput& ti, auto& cx) { ti.replace_text_in_range(std::nullopt, text.substr(i, len), cx); });
      i += len;
      // The clock also moves after the last character, so the gap separates one type() call from
      // the next as well. With the default 100ms, two calls in a row still count as quick typing;
      // a test that wants a new undo step has to advance the clock further.
      t.advance_clock(gap);
    }
  }
};

class TextInputTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the Qt application exists by the time a
  // Field is built. The plain TESTs in this file build no Field and do without it.
  static void SetUpTestSuite() { test_support::qt_app(); }
};

// ---- segmentation --------------------------------------------------------------------------------

TEST(TextInputSegments, GraphemeClustersAreSteppedOverWhole) {
  const std::string e_acute = "e\xCC\x81";            // e + combining acute
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // regional indicators F, R
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
  // DEVANAGARI SIGN VISARGA is a spacing mark: a nukta after it, and a space or a sign before it,
  // are of its cluster.
  const std::string ka_visarga_nukta = "\xE0\xA4\x95\xE0\xA4\x83\xE0\xA4\xBC";
  const std::string space_visarga = " \xE0\xA4\x83";
  const std::string sign_visarga_zwj = "\xC2\xA9\xE0\xA4\x83\xE2\x80\x8D";
  // Each cluster is put between "a" and "b", so it starts at byte 1 and ends at 1 plus its size.
  // The flag is 8 bytes: a step right from 1 must land on 9, and a step left from 9 must land on
  // 1, with no stop between its two halves.
  for (const std::string& g : {e_acute, flag, family, std::string("\xC3\xA9"), std::string("\r\n"), ka_visarga_nukta,
                               space_visarga, sign_visarga_zwj}) {
    std::string text = "a" + g + "b";
    EXPECT_EQ(editing::next_boundary(text, 1), 1 + g.size()) << text;
    EXPECT_EQ(editing::previous_boundary(text, 1 + g.size()), 1u) << text;
  }
  // At either end of the text a step stays where it is, so callers get a valid offset back without
  // a check of their own.
  EXPECT_EQ(editing::next_boundary("ab", 2), 2u);
  EXPECT_EQ(editing::previous_boundary("ab", 0), 0u);
}

// Left goes to the start of the word before the offset and Right to the end of the word after it,
// skipping spaces and punctuation on the way: in "foo, bar" that is 8, 5, 0 going left and 0, 3, 8
// going right. With no word in that direction the step goes to the end of the text, as in "...".
// Offsets are bytes, so the combining mark in the "naïve" case makes that word 7 long.
TEST(TextInputSegments, WordBoundaries) {
  struct Case {
    std::string text;
    std::size_t offset;
    Direction dir;
    std::size_t want;
  } cases[] = {
      {"foo, bar", 8, Direction::Left, 5},  {"foo, bar", 5, Direction::Left, 0},
      {"foo, bar", 0, Direction::Right, 3}, {"foo, bar", 3, Direction::Right, 8},
      {"foo bar", 2, Direction::Right, 3},  {"foo bar", 2, Direction::Left, 0},
      {"...", 3, Direction::Left, 0},       {"...", 3, Direction::Right, 3},
      {"hello ", 6, Direction::Left, 0},    {"", 0, Direction::Left, 0},
      // Multibyte words: "ça va" and "naïve-ish", and a combining mark inside a word.
      {"\xC3\xA7" "a va", 0, Direction::Right, 3},
      {"nai\xCC\x88ve x", 0, Direction::Right, 7},
      {"x 42 !", 6, Direction::Left, 2},
      // Letters joined by "." ":" "’" "'" and digits by "." "," are one word; a "." that joins
      // nothing stands alone.
      {"example.com", 0, Direction::Right, 11}, {"example.com", 11, Direction::Left, 0},
      {"example.com", 9, Direction::Left, 0},   {"example.com", 7, Direction::Right, 11},
      {"file.txt", 0, Direction::Right, 8},     {"e.g.", 0, Direction::Right, 3},
      {"e.g.", 4, Direction::Left, 0},          {"a:b", 0, Direction::Right, 3},
      {"a:b", 3, Direction::Left, 0},           {"don\xE2\x80\x99t", 0, Direction::Right, 7},
      {"don't", 5, Direction::Left, 0},         {"3.14", 0, Direction::Right, 4},
      {"1,000", 5, Direction::Left, 0},         {"end.", 0, Direction::Right, 3},
      {"end.", 4, Direction::Left, 0},          {"a..b", 0, Direction::Right, 1},
      {"a..b", 4, Direction::Left, 3},          {"a. b", 0, Direction::Right, 1},
      {"a. b", 4, Direction::Left, 3},          {"12:30", 0, Direction::Right, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editing::word_boundary(c.text, c.offset, c.dir), c.want)
        << c.text << " @" << c.offset << (c.dir == Direction::Left ? " left" : " right");
  }
}

// Unlike a word step, this takes the segment under the offset even when it is a space or
// punctuation. An offset on a border belongs to the segment that starts there: 5 in "hello, world"
// gives the comma, {5, 6}. At the end of the text no segment starts, and the range is empty. A run
// of spaces is one segment, while the two dots of "a..b" are two.
TEST(TextInputSegments, WordRangeCountsEverySegment) {
  struct Case {
    std::string text;
    std::size_t offset;
    editing::Range want;
  } cases[] = {
      {"hello, world", 2, {0, 5}},
      {"hello, world", 5, {5, 6}},  // the comma
      {"a   b", 2, {1, 4}},         // a run of spaces
      {"hello", 5, {5, 5}},
      // Joined words are taken whole; a "." that joins nothing is a segment of its own.
      {"see example.com now", 6, {4, 15}},
      {"file.txt", 1, {0, 8}},
      {"e.g.", 0, {0, 3}},
      {"e.g.", 3, {3, 4}},
      {"a:b", 2, {0, 3}},
      {"don\xE2\x80\x99t", 0, {0, 7}},
      {"3.14", 3, {0, 4}},
      {"1,000", 0, {0, 5}},
      {"end.", 3, {3, 4}},
      {"a..b", 1, {1, 2}},
      {"a..b", 2, {2, 3}},
      {"a. b", 0, {0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editing::word_range_at(c.text, c.offset), c.want) << c.text << " @" << c.offset;
  }
}

TEST(TextInputSegments, WhiteSpaceAndInvalidBytes) {
  // White space is meant in the Unicode sense: the last two characters are a no-break space and an
  // ideographic space, which a check of ASCII alone would take for text.
  EXPECT_FALSE(editing::has_non_white_space(" \t\n\r\xC2\xA0\xE3\x80\x80"));
  EXPECT_TRUE(editing::has_non_white_space("  x"));
  // A stray byte and a sequence cut short at the end each become one U+FFFD. The literals are
  // split because a hex escape takes in every hex digit after it, and "b" is one.
  EXPECT_EQ(editing::valid_utf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(editing::valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a lone surrogate
}

// ---- public operations ---------------------------------------------------------------------------

TEST_F(TextInputTest, NewFieldAndHasText) {
  Field f;
  const TextInput& ti = f.get();
  EXPECT_EQ(ti.text(), "");
  EXPECT_EQ(ti.cursor_offset(), 0u);
  EXPECT_FALSE(ti.single_line());
  EXPECT_FALSE(ti.has_text());
  EXPECT_TRUE(ti.history().undo().empty());
  // has_text() asks for something other than white space, so a field can hold characters and still
  // count as having no text.
  f.with([](TextInput& t, auto& cx) { t.set_text(" \t\n ", cx); });
  EXPECT_FALSE(f.get().has_text());
  f.with([](TextInput& t, auto& cx) { t.set_text(" x ", cx); });
  EXPECT_TRUE(f.get().has_text());
}

// Some text is typed first so that there is a history for set_text to empty. The undo that follows
// is still consumed by the field, which is why press() gives true, but it changes nothing and
// emits nothing.
TEST_F(TextInputTest, SetTextPutsTheCursorAtTheEndAndEmptiesTheHistory) {
  Field f;
  f.type("xy");
  f.with([](TextInput& t, auto& cx) { t.set_text("abc", cx); });
  EXPECT_EQ(f.shown(), "abc|");
  EXPECT_EQ(f.events.back(), "changed");
  f.events.clear();
  EXPECT_TRUE(f.press("ctrl-z"));
  EXPECT_EQ(f.shown(), "abc|");
  EXPECT_TRUE(f.events.empty());
  // Invalid bytes from outside never reach the model as such.
  f.with([](TextInput& t, auto& cx) { t.set_text("a\xFF", cx); });
  EXPECT_EQ(f.text(), "a\xEF\xBF\xBD");
}

// A space is added on a side only where the neighbour calls for one: none after "(" and none
// before a comma or a full stop. The baseline is the text as it was earlier. While the field still
// equals it, the insertion goes to the cursor; when it differs, as "abc" does from "ab", the
// insertion goes to the end. An added space on the right lies before the new cursor.
TEST_F(TextInputTest, InsertSpaced) {
  struct Case {
    const char* before;  // | marks the cursor, [ ] a selection
    const char* baseline;
    const char* inserted;
    const char* after;
  } cases[] = {
      {"|", "", "hello", "hello|"},
      {"hello|", "hello", "world", "hello world|"},
      {"hello|", "hello", ".", "hello.|"},
      {"hello|, there", "hello, there", "big", "hello big|, there"},
      {"(|x", "(x", "y", "(y |x"},
      {"ab|c", "ab", "d", "abc d|"},            // typed since the dictation began: to the end
      {"[ab]c", "abc", "d", "abc d|"},          // a selection is never replaced
      {"a|b", "ab", "", "a  |b"},               // an empty insert still spaces
      {"hello |there", "hello there", "big", "hello big |there"},
  };
  for (const auto& c : cases) {
    Field f;
    f.set(c.before);
    f.with([&](TextInput& t, auto& cx) { t.insert_spaced(c.baseline, c.inserted, cx); });
    EXPECT_EQ(f.shown(), c.after) << c.before << " + " << c.inserted;
    // The spaces and the words arrive as one edit, so there is one change event. set() has already
    // cleared the log.
    EXPECT_EQ(f.events, std::vector<std::string>{"changed"});
  }
}

// The gaps of 10ms are short enough for typed characters to join into one undo step, so what
// separates the steps here is the insertion itself, both from "ab" before it and from the "d"
// after it.
TEST_F(TextInputTest, InsertSpacedIsItsOwnUndoStep) {
  Field f;
  f.type("ab", 10ms);
  f.with([](TextInput& t, auto& cx) { t.insert_spaced("ab", "c", cx); });
  f.type("d", 10ms);
  EXPECT_EQ(f.text(), "ab cd");
  f.press("ctrl-z");
  EXPECT_EQ(f.text(), "ab c");
  f.press("ctrl-z");
  EXPECT_EQ(f.text(), "ab");
}

// The two resets differ in more than the text. reset() keeps the single-line mode and the
// placeholder and emits a change. reset_composer() goes back to a multi-line field with the
// placeholder "Message" and emits nothing, so a listener on InputChanged won't hear of it.
TEST_F(TextInputTest, ResetAndResetComposer) {
  Field f;
  f.with([](TextInput& t, auto& cx) {
    t.set_single_line(true);
    t.set_text("abc", cx);
  });
  f.events.clear();
  f.with([](TextInput& t, auto& cx) { t.reset(cx); });
  EXPECT_EQ(f.events, std::vector<std::string>{"changed"});
  EXPECT_TRUE(f.get().single_line());
  EXPECT_EQ(f.get().placeholder(), "Placeholder");
  EXPECT_EQ(f.text(), "");

  f.with([](TextInput& t, auto& cx) { t.set_text("abc", cx); });
  f.events.clear();
  f.with([](TextInput& t, auto& cx) { t.reset_composer(cx); });
  EXPECT_TRUE(f.events.empty());
  EXPECT_FALSE(f.get().single_line());
  EXPECT_EQ(f.get().placeholder(), "Message");
  EXPECT_EQ(f.text(), "");
}

// The anchor stays at 2 through both calls. Selecting to 0 puts the cursor before it, which makes
// the selection reversed; selecting to 4 measures from the same anchor, so the result is 2 to 4
// and not 0 to 4.
TEST_F(TextInputTest, SelectToAcrossTheAnchorSwapsTheEnds) {
  Field f;
  f.set("ab|cd");
  f.with([](TextInput& t, auto& cx) { t.select_to(0, cx); });
  EXPECT_EQ(f.shown(), "|[ab]cd");
  EXPECT_TRUE(f.get().selection_reversed());
  f.with([](TextInput& t, auto& cx) { t.select_to(4, cx); });
  EXPECT_EQ(f.shown(), "ab[cd]|");
  EXPECT_FALSE(f.get().selection_reversed());
  EXPECT_TRUE(f.events.empty()) << "selection moves emit nothing";
}

// ---- key table and actions -----------------------------------------------------------------------

TEST(TextInputKeys, TwentySevenBindingsInOrderInTheFieldsContext) {
  auto bindings = input::text_input_bindings();
  ASSERT_EQ(bindings.size(), 27u);
  // Compared by index, so a binding that is added or moved in the table has to be added or moved
  // here at the same place.
  const char* want[][2] = {
      {"ctrl-z", "Undo"}, {"ctrl-shift-z", "Redo"}, {"ctrl-left", "WordLeft"}, {"ctrl-right", "WordRight"},
      {"ctrl-shift-left", "SelectWordLeft"}, {"ctrl-shift-right", "SelectWordRight"},
      {"ctrl-backspace", "DeleteWordLeft"}, {"ctrl-delete", "DeleteWordRight"}, {"backspace", "Backspace"},
      {"delete", "Delete"}, {"left", "Left"}, {"right", "Right"}, {"shift-left", "SelectLeft"},
      {"shift-right", "SelectRight"}, {"ctrl-a", "SelectAll"}, {"ctrl-v", "Paste"}, {"ctrl-c", "Copy"},
      {"ctrl-x", "Cut"}, {"home", "Home"}, {"end", "End"}, {"enter", "Submit"}, {"shift-enter", "Newline"},
      {"up", "Up"}, {"down", "Down"}, {"shift-up", "SelectUp"}, {"shift-down", "SelectDown"},
      {"ctrl-cmd-space", "ShowCharacterPalette"},
  };
  // A context the bindings must not match: outside the field, keys such as "left" or "enter" have
  // to stay free for others.
  ui::KeyContext other{"Corvane"};
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    EXPECT_EQ(bindings[i].keystroke().to_string(), want[i][0]);
    EXPECT_EQ(bindings[i].action().name(), std::string("text_input::") + want[i][1]);
    ASSERT_TRUE(bindings[i].predicate().has_value());
    EXPECT_TRUE(bindings[i].predicate()->eval(ui::KeyContext{"TextInput"}));
    EXPECT_FALSE(bindings[i].predicate()->eval(other));
  }
  ui::ActionRegistry registry;
  ASSERT_TRUE(input::register_text_input_actions(registry).has_value());
  ASSERT_TRUE(input::register_text_input_actions(registry).has_value());  // twice is harmless
  // The JSON is null, so this also shows that the action can be built without arguments.
  EXPECT_TRUE(registry.build("text_input::SelectWordLeft", nlohmann::ordered_json()).has_value());
  EXPECT_EQ(registry.names().size(), 27u);
}

// With a selection, left and right go to its edge and no further, and a word deletion takes just
// the selection. Home and End go to the ends of the whole text even when it has several lines. The
// key counts as handled even if the cursor can't move, as with ctrl-right at the end of "...".
TEST_F(TextInputTest, MovesAndDeletions) {
  const std::string acute = "\xCC\x81";
  struct Case {
    std::string before;
    const char* keys;
    std::string after;
  } cases[] = {
      {"ab|c", "left", "a|bc"},
      {"a[b]c", "left", "a|bc"},
      {"a[b]c", "right", "ab|c"},
      {"e" + acute + "|", "left", "|e" + acute},
      {"xe" + acute + "|", "backspace", "x|"},
      {"|e" + acute + "x", "delete", "|x"},
      {"foo, bar|", "ctrl-left", "foo, |bar"},
      {"foo, |bar", "ctrl-left", "|foo, bar"},
      {"|foo, bar", "ctrl-right", "foo|, bar"},
      {"foo|, bar", "ctrl-right", "foo, bar|"},
      {"fo|o bar", "ctrl-right", "foo| bar"},
      {"fo|o bar", "ctrl-left", "|foo bar"},
      {"...|", "ctrl-left", "|..."},
      {"...|", "ctrl-right", "...|"},
      {"...|", "ctrl-backspace", "|"},
      {"hello |", "ctrl-backspace", "|"},
      {"|foo bar", "ctrl-delete", "| bar"},
      {"a[bc]d", "ctrl-backspace", "a|d"},
      {"see example.com|", "ctrl-backspace", "see |"},
      {"|file.txt x", "ctrl-right", "file.txt| x"},
      {"x e.g.|", "ctrl-left", "x |e.g."},
      {"x e.g.|", "ctrl-backspace", "x |"},
      {"|a:b c", "ctrl-delete", "| c"},
      {"ab|c", "shift-left", "a|[b]c"},
      {"ab|c", "shift-right", "ab[c]|"},
      {"foo b|ar", "ctrl-shift-left", "foo |[b]ar"},
      {"f|oo bar", "ctrl-shift-right", "f[oo]| bar"},
      {"a\nb|\nc", "home", "|a\nb\nc"},
      {"a\n|b\nc", "end", "a\nb\nc|"},
      {"a|bc", "ctrl-a", "[abc]|"},
      {"a[bc]", "shift-enter", "a\n|"},
  };
  for (const auto& c : cases) {
    Field f;
    f.set(c.before);
    EXPECT_TRUE(f.press(c.keys));
    EXPECT_EQ(f.shown(), c.after) << c.before << " " << c.keys;
  }
}

// The field takes the key even with nothing to delete, but records no undo step and emits no
// change. Otherwise a held backspace in an empty field would fill the history with equal states.
TEST_F(TextInputTest, DeletionsAtTheEdgesDoNothing) {
  Field f;
  for (const char* key : {"backspace", "delete", "ctrl-backspace", "ctrl-delete"}) {
    EXPECT_TRUE(f.press(key));
  }
  EXPECT_TRUE(f.events.empty());
  EXPECT_TRUE(f.get().history().undo().empty());
}

// In single-line mode the three keys give false, so whoever hosts the field can use them. In
// multi-line mode the field takes them, even though up and down have no layout to move in here:
// the line break lands at 2, where the cursor was set.
TEST_F(TextInputTest, SingleLineFieldsPassUpDownAndNewlineOn) {
  for (bool single : {false, true}) {
    Field f;
    f.with([&](TextInput& t, auto&) { t.set_single_line(single); });
    f.set("ab|c");
    EXPECT_EQ(f.press("up"), !single);
    EXPECT_EQ(f.press("down"), !single);
    EXPECT_EQ(f.press("shift-enter"), !single);
    EXPECT_EQ(f.text(), single ? "abc" : "ab\nc");
    EXPECT_TRUE(f.press("enter"));
    EXPECT_TRUE(f.press("ctrl-c")) << "consumed even without a selection";
    EXPECT_EQ(f.events.back(), "submitted");
    EXPECT_EQ(f.text(), single ? "abc" : "ab\nc");
  }
}

// The first Enter only ends the composition: the text stays, its mark goes, and one change is
// emitted. The second finds nothing marked and submits.
TEST_F(TextInputTest, EnterWhileComposingConfirmsAndNeverSubmits) {
  Field f;
  f.with([](TextInput& t, auto& cx) { t.replace_and_mark_text_in_range(std::nullopt, "ni", std::nullopt, cx); });
  f.events.clear();
  EXPECT_TRUE(f.press("enter"));
  EXPECT_EQ(f.events, std::vector<std::string>{"changed"});
  EXPECT_FALSE(f.get().marked_range().has_value());
  EXPECT_EQ(f.text(), "ni");
  f.press("enter");
  EXPECT_EQ(f.events.back(), "submitted");
}

// ---- clipboard -----------------------------------------------------------------------------------

class TempDir {
 public:
  // The process id keeps test processes that run side by side apart, and the counter keeps the
  // directories of one process apart.
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("text-input-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto p = path_ / name;
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

TEST_F(TextInputTest, CopyCutAndUndoOfTheCut) {
  Field f;
  f.set("abcd|");
  // The notation of set() has the cursor after the anchor, so a backward selection is made by
  // hand: anchor at 3, cursor at 1.
  f.with([](TextInput& t, auto& cx) {
    t.move_to(3, cx);
    t.select_to(1, cx);
  });
  ASSERT_EQ(f.shown(), "a|[bc]d");
  f.press("ctrl-c");
  EXPECT_EQ(f.clipboard().text(), "bc");
  // Emptied so that the cut has to fill the clipboard itself and can't pass on what the copy left
  // there.
  f.clipboard() = {};
  f.press("ctrl-x");
  EXPECT_EQ(f.shown(), "a|d");
  EXPECT_EQ(f.clipboard().text(), "bc");
  f.press("ctrl-z");
  EXPECT_EQ(f.shown(), "a|[bc]d") << "the selection comes back with its direction";
  f.set("ab|");
  f.clipboard() = {};
  f.press("ctrl-x");
  f.press("ctrl-c");
  EXPECT_TRUE(f.clipboard().empty()) << "nothing to cut or copy";
}

TEST_F(TextInputTest, PasteRules) {
  TempDir dir;
  auto png = dir.write("shot.PNG", "\x89PNG fake");
  auto txt = dir.write("notes.txt", "hello");
  // Written and then removed, which leaves a path with an image's extension and no file behind it.
  auto missing = dir.write("gone.gif", "");
  std::filesystem::remove(missing);
  auto screenshot = ui::clipboard_image("image/png", bytes("pixels"));

  // In a multi-line field one readable image is enough for the paste to become images only: the
  // caption or the text file beside it is dropped. If no image can be read, the paths are pasted
  // as text, one per line. A single-line field takes no images: paths are joined by spaces, and
  // each line feed turns into a space while a carriage return stays, so "a\nb\r\n" gives "a b\r ".
  struct Case {
    const char* name;
    bool single_line;
    ui::ClipboardItem item;
    std::string text_after;
    std::size_t images;
  } cases[] = {
      {"screenshot into the composer", false, {{screenshot, std::string("caption")}}, "|", 1},
      {"screenshot into the find bar", true, {{screenshot, std::string("caption")}}, "caption|", 0},
      {"lines into a single-line field", true, {{std::string("a\nb\r\n")}}, "a b\r |", 0},
      {"lines into a multi-line field", false, {{std::string("a\nb")}}, "a\nb|", 0},
      {"png and txt into the composer", false, {{ui::ClipboardPaths{{txt.string(), png.string()}}}}, "|", 1},
      {"png and txt into the find bar", true, {{ui::ClipboardPaths{{txt.string(), png.string()}}}}, txt.string() + " " + png.string() + "|",
       0},
      {"a txt and a vanished gif", false, {{ui::ClipboardPaths{{txt.string(), missing.string()}}}},
       txt.string() + "\n" + missing.string() + "|", 0},
      {"nothing", false, {}, "|", 0},
  };
  for (auto& c : cases) {
    Field f;
    f.with([&](TextInput& t, auto&) { t.set_single_line(c.single_line); });
    f.clipboard() = c.item;
    f.press("ctrl-v");
    f.t.run_until_parked();
    EXPECT_EQ(f.shown(), c.text_after) << c.name;
    // Fatal on purpose: the checks below read the first entry. All images of one paste come in a
    // single event, so there is one entry or none.
    ASSERT_EQ(f.pasted.size(), c.images ? 1u : 0u) << c.name;
    if (c.images) {
      EXPECT_EQ(f.pasted[0].images.size(), c.images) << c.name;
      EXPECT_EQ(f.events, std::vector<std::string>{"images"}) << c.name;
    }
  }
}

// An image held in the clipboard stands between two that are read from files, so collecting the
// files separately from the clipboard's own images would show up as a wrong order.
TEST_F(TextInputTest, PastedImagesKeepTheClipboardOrder) {
  TempDir dir;
  auto a = dir.write("a.jpeg", "AAA");
  auto b = dir.write("b.webp", "BBB");
  auto shot = ui::clipboard_image("image/gif", bytes("GIF"));
  Field f;
  f.clipboard() = ui::ClipboardItem{{ui::ClipboardPaths{{a.string()}}, shot, ui::ClipboardPaths{{b.string()}}}};
  f.press("ctrl-v");
  ASSERT_EQ(f.pasted.size(), 1u);
  const auto& images = f.pasted[0].images;
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].bytes, bytes("AAA"));
  EXPECT_EQ(images[0].format, ui::ImageFormat::Jpeg);
  EXPECT_EQ(images[1], shot);
  EXPECT_EQ(images[2].format, ui::ImageFormat::Webp);
}

TEST(TextInputImageFiles, FormatFromTheNameAndTheSizeCap) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<ui::ImageFormat> format;
  } cases[] = {
      {"a.JPG", ui::ImageFormat::Jpeg}, {"a.jpeg", ui::ImageFormat::Jpeg}, {"a.Png", ui::ImageFormat::Png},
      {"a.gif", ui::ImageFormat::Gif},  {"a.webp", ui::ImageFormat::Webp}, {"a.jpe", std::nullopt},
      {"noext", std::nullopt},          {".png", std::nullopt},             {"a.", std::nullopt},
  };
  // Every file gets the same bytes, so any difference in the result comes from the name. ".png"
  // gives none because a leading dot starts a file name and not an extension.
  for (const auto& c : cases) {
    auto p = dir.write(c.name, "\xFF\xD8 jpeg bytes");
    auto img = input::load_image_file(p);
    EXPECT_EQ(img.has_value(), c.format.has_value()) << c.name;
    if (img) {
      EXPECT_EQ(img->format, *c.format) << c.name << ": the name decides, not the content";
      EXPECT_EQ(img->bytes, bytes("\xFF\xD8 jpeg bytes"));
    }
  }
  // The cap is inclusive: 1000 bytes are refused at a limit of 999 and read at 1000.
  auto big = dir.write("big.png", std::string(1000, 'x'));
  EXPECT_FALSE(input::load_image_file(big, 999).has_value());
  EXPECT_TRUE(input::load_image_file(big, 1000).has_value());
  // TempDir keeps its path to itself, so a file is written to learn the directory from it. The
  // folder carries an image's name, which leaves its type as the only reason to refuse it.
  auto folder = dir.write("x", "").parent_path() / "folder.png";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(input::load_image_file(folder).has_value()) << "only regular files are read";
}

// ---- undo and redo -------------------------------------------------------------------------------

TEST_F(TextInputTest, QuickTypingIsOneStep) {
  Field f;
  f.type("abc", 200ms);
  f.press("ctrl-z");
  EXPECT_EQ(f.shown(), "|");
  f.press("ctrl-shift-z");
  EXPECT_EQ(f.shown(), "abc|");
}

// `undos` lists the text after each ctrl-z, newest step first. A space is a step of its own, and
// the letter after it starts another, so "a b" takes three undos. The character that replaces a
// selection is also a step of its own: after "ab" typed over "xy", the undos give "a" and then
// "xy".
TEST_F(TextInputTest, CoalescingBreaks) {
  struct Case {
    const char* name;
    std::function<void(Field&)> act;
    std::vector<std::string> undos;  // the text after each undo
  } cases[] = {
      {"a pause of a second", [](Field& f) { f.type("ab"); f.t.advance_clock(1s); f.type("c"); }, {"ab", ""}},
      {"a space is not typing", [](Field& f) { f.type("a b", 10ms); }, {"a ", "a", ""}},
      {"a cursor move", [](Field& f) { f.type("a"); f.press("left"); f.press("right"); f.type("b"); }, {"a", ""}},
      {"typing over a selection",
       [](Field& f) {
         f.set("[xy]");
         f.type("ab", 10ms);
       },
       {"a", "xy"}},
      {"a one-character paste joins the run",
       [](Field& f) {
         f.type("a", 10ms);
         f.clipboard() = ui::ClipboardItem::text_item("b");
         f.press("ctrl-v");
       },
       {""}},
  };
  for (auto& c : cases) {
    Field f;
    c.act(f);
    for (const auto& want : c.undos) {
      f.press("ctrl-z");
      EXPECT_EQ(f.text(), want) << c.name;
    }
    // The listed undos should have used up the history, so one more must leave the text alone.
    std::string last = f.text();
    f.press("ctrl-z");
    EXPECT_EQ(f.text(), last) << c.name << ": one undo too many changes nothing";
  }
}

TEST_F(TextInputTest, NewEditAfterUndoDropsRedo) {
  Field f;
  f.type("a");
  // Without this pause "a" and "b" would be one step, and the undo would take both.
  f.t.advance_clock(1s);
  f.type("b");
  // This leaves "b" waiting to be redone. Typing "c" makes a new branch, and bringing "b" back on
  // top of it would give a text that never existed, so the redo below must find nothing.
  f.press("ctrl-z");
  f.type("c");
  f.events.clear();
  f.press("ctrl-shift-z");
  EXPECT_EQ(f.text(), "ac");
  EXPECT_TRUE(f.events.empty());
}

TEST_F(TextInputTest, HistoryBounds) {
  Field f;
  // 101 steps: characters and spaces alternate, each a step of its own.
  for (int i = 0; i < 101; ++i) f.type(i % 2 ? " " : "x", 1s);
  // An undo entry is the state before an edit. 101 edits make 101 entries, from the empty text
  // onwards, and the limit of 100 drops the oldest.
  EXPECT_EQ(f.get().history().undo().size(), 100u);
  // More undos than there are entries; the surplus ones do nothing, and the text stops at the
  // oldest state kept.
  for (int i = 0; i < 150; ++i) f.press("ctrl-z");
  EXPECT_EQ(f.text(), "x") << "the oldest state (empty) is gone";

  Field g;
  // 3 MiB in one snapshot is over the byte bound by itself, so the edit goes ahead without an undo
  // entry, and ctrl-z leaves the typed "b" in place.
  g.with([](TextInput& t, auto& cx) { t.set_text(std::string(3u << 20, 'a'), cx); });
  g.type("b");
  EXPECT_TRUE(g.get().history().undo().empty());
  g.press("ctrl-z");
  EXPECT_EQ(g.text().size(), (3u << 20) + 1);

  // The byte bound holds by dropping the oldest: 1 MiB snapshots, two fit.
  Field h;
  h.with([](TextInput& t, auto& cx) { t.set_text(std::string(1u << 20, 'a'), cx); });
  // The snapshots before the four spaces hold 1 MiB plus 0, 1, 2 and 3 bytes. The newest two would
  // come to 2 MiB and 5 bytes together, and the newest alone remains.
  for (int i = 0; i < 4; ++i) h.type(" ", 1s);
  std::size_t total = 0;
  for (const auto& s : h.get().history().undo()) total += s.text.size();
  EXPECT_LE(total, EditHistory::kMaxBytes);
  EXPECT_EQ(h.get().history().undo().size(), 1u);
}

// ---- the input-method operations -----------------------------------------------------------------

TEST_F(TextInputTest, AstralCharactersAtTheUtf16Edge) {
  Field f;
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600
  f.with([&](TextInput& t, auto& cx) { t.set_text(smile, cx); });
  const TextInput& t = f.get();
  // The input method counts in UTF-16 units while the model's own offsets are bytes: this one
  // character is 2 units and 4 bytes.
  EXPECT_EQ(t.text_length_utf16(), 2u);
  // Unit 1 falls between the two halves of the pair. The end moves up to 2 so that the character
  // is returned whole, and the adjusted range tells the caller what it really got.
  auto [text, adjusted] = t.text_for_range({0, 1});
  EXPECT_EQ(text, smile);
  EXPECT_EQ(adjusted, (ui::Utf16Range{0, 2}));
  // The start inside the pair moves up to 2 and the end is cut to the length, also 2, which leaves
  // an empty range.
  EXPECT_EQ(t.text_for_range({1, 9}).second, (ui::Utf16Range{2, 2}));
  // An astral character typed at once replaces the selection.
  f.with([&](TextInput& t, auto& cx) { t.replace_text_in_range(ui::Utf16Range{2, 2}, smile, cx); });
  EXPECT_EQ(f.text(), smile + smile);
  EXPECT_EQ(f.get().selected_text_range(), (ui::SelectedRange{{4, 4}, false}));
}

TEST_F(TextInputTest, ReversedRangesFromTheInputMethodAreOrdered) {
  Field f;
  f.set("h\xC3\xA9llo|");
  // Units 1 to 4 are bytes 1 to 5, because "é" is one unit but two bytes. The ends are put in
  // order, so the cursor is at the end and the selection isn't reversed.
  f.with([](TextInput& t, auto& cx) { t.select_text_in_range({4, 1}, cx); });
  EXPECT_EQ(f.shown(), "h[\xC3\xA9ll]|o");
  f.with([](TextInput& t, auto& cx) { t.replace_text_in_range(ui::Utf16Range{5, 0}, "x", cx); });
  EXPECT_EQ(f.shown(), "x|");
  f.with([](TextInput& t, auto& cx) {
    // The first range is the text to replace, here the "x". The second is the selection within the
    // new text: {9, 1} is ordered and cut to the length of "ab", giving 1 to 2, so "b" is
    // selected.
    t.replace_and_mark_text_in_range(ui::Utf16Range{1, 0}, "ab", ui::Utf16Range{9, 1}, cx);
  });
  const TextInput& t = f.get();
  EXPECT_LE(t.selection_start(), t.selection_end());
  EXPECT_EQ(f.shown(), "a[b]|");
}

TEST_F(TextInputTest, CompositionCommitAndCancel) {
  Field f;
  f.set("x|");
  f.events.clear();
  for (const char* step : {"n", "ni", "\xE4\xBD\xA0"}) {  // n, ni, 你
    // Without a range each step replaces what the step before it marked: the text goes "xn",
    // "xni", "x你".
    f.with([&](TextInput& t, auto& cx) { t.replace_and_mark_text_in_range(std::nullopt, step, std::nullopt, cx); });
  }
  EXPECT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.text(), "x\xE4\xBD\xA0");
  EXPECT_EQ(f.get().marked_text_range(), (ui::Utf16Range{1, 2}));
  f.with([](TextInput& t, auto& cx) { t.replace_text_in_range(std::nullopt, "\xE4\xBD\xA0\xE5\xA5\xBD", cx); });
  EXPECT_EQ(f.shown(), "x\xE4\xBD\xA0\xE5\xA5\xBD|") << "the commit replaces the marked text, no duplicate";
  EXPECT_FALSE(f.get().marked_range().has_value());
  // The three composition steps and the commit are one undo step, so a single ctrl-z goes back to
  // the text before the composition began.
  EXPECT_EQ(f.get().history().undo().size(), 1u);
  f.press("ctrl-z");
  EXPECT_EQ(f.shown(), "x|");

  // Cancelled: the marked text goes and the state before the composition stays recorded.
  Field g;
  g.set("ab|");
  g.with([](TextInput& t, auto& cx) {
    // The first call starts a composition and the second replaces its text with nothing, which
    // cancels it.
    t.replace_and_mark_text_in_range(std::nullopt, "k", std::nullopt, cx);
    t.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt, cx);
  });
  EXPECT_EQ(g.shown(), "ab|");
  EXPECT_FALSE(g.get().marked_range().has_value());
  ASSERT_EQ(g.get().history().undo().size(), 1u);
  EXPECT_EQ(g.get().history().undo().back().text, "ab");

  // Unmarked: the composed text stays as ordinary text.
  Field h;
  h.with([](TextInput& t, auto& cx) {
    // The selection is counted from the start of the composed text in UTF-16 units, so {0, 2}
    // covers the one astral character.
    t.replace_and_mark_text_in_range(std::nullopt, "\xF0\x9F\x98\x80", ui::Utf16Range{0, 2}, cx);
  });
  EXPECT_EQ(h.get().selected_text_range(), (ui::SelectedRange{{0, 2}, false}));
  h.with([](TextInput& t, auto& cx) { t.unmark_text(cx); });
  EXPECT_EQ(h.text(), "\xF0\x9F\x98\x80");
  EXPECT_FALSE(h.get().marked_range().has_value());
}

// Paste treats the marked text as it would a selection: "zz" goes and "P" takes its place, with no
// mark left for the input method to go on with.
TEST_F(TextInputTest, PasteDuringACompositionReplacesIt) {
  Field f;
  f.set("a|");
  f.with([](TextInput& t, auto& cx) { t.replace_and_mark_text_in_range(std::nullopt, "zz", std::nullopt, cx); });
  f.clipboard() = ui::ClipboardItem::text_item("P");
  f.press("ctrl-v");
  EXPECT_EQ(f.shown(), "aP|");
  EXPECT_FALSE(f.get().marked_range().has_value());
}

// Nothing in this test draws the field, so there are no measured lines to answer from. The queries
// say so with an empty result, while the mouse lookup, which has to return some offset, gives 0.
TEST_F(TextInputTest, LayoutQueriesWithoutALayoutAnswerNone) {
  Field f;
  const TextInput& t = f.get();
  EXPECT_FALSE(t.bounds_for_range({0, 0}, {{0, 0}, {100, 20}}).has_value());
  EXPECT_TRUE(t.rects_for_range({0, 0}, {{0, 0}, {100, 20}}).empty());
  EXPECT_FALSE(t.character_index_for_point({1, 1}).has_value());
  EXPECT_FALSE(t.vertical_move(1).has_value());
  EXPECT_EQ(t.index_for_mouse_position({5, 5}), 0u);
}

}  // namespace

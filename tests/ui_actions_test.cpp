/*
 * Checks how key presses become actions, and how text ranges are converted between UTF-16 and
 * bytes. Text or a Qt key event becomes a `Keystroke`, which a `Keymap` compares with its bindings
 * along a path of key contexts running from the root to the focused element. The matches come back
 * in order of precedence, each with its action and the depth at which it applied. Actions are
 * identified by their C++ type, and a registry builds them from their names. The range checks at
 * the end stand apart from the keymap.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ui/actions.h"
#include "ui/input.h"

namespace {

using namespace ui;

UI_ACTION(Quit, "corvane::Quit");
UI_ACTION(Escape, "corvane::Escape");
UI_ACTION(ClosePalette, "corvane::ClosePalette");
UI_ACTION(CopySelection, "corvane::CopySelection");
UI_ACTION(FindInThread, "corvane::FindInThread");
UI_ACTION(ZoomIn, "corvane::ZoomIn");
UI_ACTION(Copy, "text_input::Copy");
UI_ACTION(Dismiss, "quick_ask::Dismiss");
// Shares its name with `Quit` on purpose, to show that equality and registration go by the type
// and not by the name alone.
UI_ACTION(OtherQuit, "corvane::Quit");
UI_ACTION(Outer, "test::Outer");
UI_ACTION(Inner, "test::Inner");
UI_ACTION(Later, "test::Later");

// Modifiers may be written in different orders but are printed in a fixed one, so equal keystrokes
// give equal texts. The key is whatever follows the modifiers, which is why "ctrl--" means the
// minus key and "ctrl-" is refused for lack of a key. A repeated or unknown modifier, a sequence
// of two strokes and a modifier on its own are refused too.
TEST(KeystrokeTest, ParsesTheNotation) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {"ctrl-shift-z", "ctrl-shift-z"},
      {"shift-ctrl-z", "ctrl-shift-z"},
      {"shift-enter", "shift-enter"},
      {"ctrl--", "ctrl--"},
      {"ctrl-=", "ctrl-="},
      {"ctrl-+", "ctrl-+"},
      {"ctrl-shift-=", "ctrl-shift-="},
      {"ctrl-0", "ctrl-0"},
      {"ctrl-tab", "ctrl-tab"},
      {"escape", "escape"},
      {"ctrl-shift-space", "ctrl-shift-space"},
      {"ctrl-cmd-space", "ctrl-cmd-space"},
      {"super-a", "cmd-a"},
      {"alt-f4", "alt-f4"},
      {"-", "-"},
      {"ctrl-A", "ctrl-a"},
      {"ctrl-\xD0\x96", "ctrl-\xD0\xB6"},  // Ж is named by its lower case
      {"", nullptr},
      {"ctrl-", nullptr},
      {"ctrl-ctrl-a", nullptr},
      {"hyper-a", nullptr},
      {"ctrl-k ctrl-c", nullptr},
      {"f25", nullptr},
      {"f0", nullptr},
      {"shift", nullptr},
      {"ctrl-return", nullptr},
      {"ctrl-\xFF", nullptr},
  };
  for (const Case& c : cases) {
    auto k = Keystroke::parse(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(k) << c.text;
      if (!k) {
        // A refusal must come with a message. It is read just when parsing failed, since a
        // successful result holds no error.
        EXPECT_FALSE(k.error().empty());
      }
      continue;
    }
    ASSERT_TRUE(k) << c.text << ": " << k.error();
    EXPECT_EQ(k->to_string(), c.canonical);
  }
  auto k = *Keystroke::parse("ctrl-cmd-space");
  // What the notation calls "cmd", or "super" on input, is stored as `platform`.
  EXPECT_TRUE(k.modifiers.control && k.modifiers.platform);
  EXPECT_FALSE(k.modifiers.shift || k.modifiers.alt);
  EXPECT_EQ(k.key, "space");
}

// Qt's key codes have to end up in the notation bindings use. Backtab becomes tab with Shift, the
// keypad's Enter and the main Return are both "enter" with the keypad flag dropped, and a Cyrillic
// letter is lowered as in parsing. Pressing a modifier alone gives no keystroke, so it can't
// trigger a binding.
TEST(KeystrokeTest, FromQtKeyEvents) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    const char* expect;  // nullptr: no keystroke
  } cases[] = {
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-z"},
      {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-+"},
      {Qt::Key_Equal, Qt::ControlModifier, "ctrl-="},
      {Qt::Key_Minus, Qt::ControlModifier, "ctrl--"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "shift-tab"},
      {Qt::Key_Tab, Qt::ControlModifier, "ctrl-tab"},
      {Qt::Key_Enter, Qt::KeypadModifier, "enter"},
      {Qt::Key_Return, Qt::ShiftModifier, "shift-enter"},
      {Qt::Key_Space, Qt::ControlModifier | Qt::MetaModifier, "ctrl-cmd-space"},
      {Qt::Key_F5, Qt::NoModifier, "f5"},
      {0x0416, Qt::ControlModifier, "ctrl-\xD0\xB6"},
      {Qt::Key_Control, Qt::ControlModifier, nullptr},
      {Qt::Key_Shift, Qt::ShiftModifier, nullptr},
  };
  for (const Case& c : cases) {
    auto k = Keystroke::from_qt(c.key, c.mods);
    if (!c.expect) {
      EXPECT_FALSE(k) << c.key;
      continue;
    }
    ASSERT_TRUE(k) << c.expect;
    EXPECT_EQ(k->to_string(), c.expect);
  }
}

TEST(KeystrokeTest, ShiftedSymbolsDontAskForShiftTwice) {
  // Dereferences without a check, so it may only be given texts that parse.
  auto typed = [](const char* t) { return *Keystroke::parse(t); };
  struct Case {
    const char* binding;
    const char* typed;
    bool matches;
  } cases[] = {
      {"ctrl-+", "ctrl-shift-+", true},   // Qt reports shift-= as "+" with Shift held
      {"ctrl-+", "ctrl-+", true},         // the keypad's plus
      {"ctrl-=", "ctrl-=", true},
      {"ctrl-=", "ctrl-shift-=", true},   // Shift is part of a symbol, not a modifier of it
      {"ctrl-shift-=", "ctrl-shift-=", true},
      {"ctrl-shift-=", "ctrl-=", false},
      {"ctrl-z", "ctrl-shift-z", false},  // letters keep Shift apart
      {"shift-enter", "enter", false},
      {"enter", "shift-enter", false},
      {"ctrl-tab", "ctrl-tab", true},
      {"ctrl-+", "ctrl-alt-+", false},
  };
  for (const Case& c : cases) {
    // The comparison has a direction: the binding is the object and the typed keystroke the
    // argument. A typed "ctrl-shift-=" satisfies the binding "ctrl-=", but a typed "ctrl-=" does
    // not satisfy "ctrl-shift-=".
    EXPECT_EQ(typed(c.binding).matches(typed(c.typed)), c.matches) << c.binding << " / " << c.typed;
  }
}

TEST(KeyContextTest, PredicatesParseAndEvaluate) {
  KeyContext corvane{"Corvane"};
  KeyContext field{"TextInput"};
  // One context may carry several names, separated by any run of spaces; the double space here
  // adds no empty name.
  KeyContext both = *KeyContext::parse("Palette  TextInput");
  EXPECT_EQ(both.ids().size(), 2u);
  struct Case {
    const char* text;
    bool on_corvane, on_field, on_both;
  } cases[] = {
      {"Corvane", true, false, false},
      {"!TextInput", true, false, false},
      {"Palette && TextInput", false, false, true},
      {"Corvane || TextInput", true, true, true},
      {"(Corvane || Palette) && !TextInput", true, false, false},
      {"!!Corvane", true, false, false},
  };
  for (const Case& c : cases) {
    auto p = KeyContextPredicate::parse(c.text);
    ASSERT_TRUE(p) << c.text << ": " << p.error();
    EXPECT_EQ(p->eval(corvane), c.on_corvane) << c.text;
    EXPECT_EQ(p->eval(field), c.on_field) << c.text;
    // With both names present, "(Corvane || Palette) && !TextInput" is false: `Palette` satisfies
    // the bracket, but `TextInput` is there as well and its negation fails.
    EXPECT_EQ(p->eval(both), c.on_both) << c.text;
  }
  // Besides missing operands and unbalanced brackets, this refuses two names with no operator
  // between them and a name that begins with a digit. The empty text is no predicate either.
  for (const char* bad : {"", "&&", "A &&", "(A", "A B", "1abc", "A || || B", "A)"}) {
    EXPECT_FALSE(KeyContextPredicate::parse(bad)) << bad;
  }
  // The brackets are balanced, so it is the depth of 200 that is refused. A limit on nesting keeps
  // long input from exhausting the parser's stack.
  EXPECT_FALSE(KeyContextPredicate::parse(std::string(200, '(') + "A" + std::string(200, ')')));
  EXPECT_FALSE(KeyContext::parse("Corvane!"));
}

// The bindings are added in an order that does not follow their precedence, so a keymap that
// merely returned them as added, or reversed, would fail the tests.
class KeymapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keymap.add({
        KeyBinding::make("ctrl-c", Copy{}, "TextInput"),
        KeyBinding::make("escape", Escape{}),
        KeyBinding::make("ctrl-f", FindInThread{}, "Corvane"),
        KeyBinding::make("ctrl-c", CopySelection{}),
        KeyBinding::make("escape", ClosePalette{}, "Palette"),
        KeyBinding::make("ctrl-=", ZoomIn{}),
        KeyBinding::make("ctrl-+", ZoomIn{}),
        KeyBinding::make("ctrl-shift-=", ZoomIn{}),
    });
  }
  // Reduces the matches to action names, strongest first, so a whole ranking can be compared at
  // once. `typed` must be a valid keystroke.
  std::vector<std::string> names(const char* typed, const std::vector<KeyContext>& path) {
    std::vector<std::string> out;
    for (const KeyMatch& m : keymap.match(*Keystroke::parse(typed), path)) out.emplace_back(m.action->name());
    return out;
  }
  Keymap keymap;
  // root, the account view, the palette, its search field
  std::vector<KeyContext> palette_field{{}, {"Corvane"}, {"Palette"}, {"TextInput"}};
  // The empty context is an element without names. It satisfies no named binding but still takes
  // up a level, which counts towards the depth of those below it.
  std::vector<KeyContext> composer{{}, {"Corvane"}, {}, {"TextInput"}};
  std::vector<KeyContext> nothing_focused{{}};
};

TEST_F(KeymapTest, ContextBeatsNoneAndDeeperBeatsShallower) {
  using V = std::vector<std::string>;
  EXPECT_EQ(names("escape", palette_field), (V{"corvane::ClosePalette", "corvane::Escape"}));
  EXPECT_EQ(names("escape", composer), (V{"corvane::Escape"}));
  // `CopySelection` was added later but has no context. `Copy` matches at the `TextInput` level,
  // and depth is compared before the order of adding.
  EXPECT_EQ(names("ctrl-c", composer), (V{"text_input::Copy", "corvane::CopySelection"}));
  EXPECT_EQ(names("ctrl-c", {{}, {"Corvane"}}), (V{"corvane::CopySelection"}));
  // A context anywhere up the path counts, at its own depth.
  EXPECT_EQ(names("ctrl-f", composer), (V{"corvane::FindInThread"}));
  EXPECT_TRUE(names("ctrl-f", nothing_focused).empty());
  EXPECT_TRUE(names("ctrl-shift-f", composer).empty());
  // Only "ctrl-+" fits here. The two bindings on "=" name another key, so `ZoomIn` is listed once
  // although it has three bindings.
  EXPECT_EQ(names("ctrl-shift-+", nothing_focused), (V{"corvane::ZoomIn"}));

  auto m = keymap.match(*Keystroke::parse("escape"), palette_field);
  ASSERT_EQ(m.size(), 2u);
  // Depth counts from one along the path, and 0 is kept for bindings without a context. `Palette`
  // is at index 2, which gives 3; plain `Escape` gives 0.
  EXPECT_EQ(m[0].depth, 3u);
  EXPECT_EQ(m[1].depth, 0u);

  // Two contexts on the path: the deeper wins whichever was added first; at one depth, the later.
  Keymap k;
  k.add({KeyBinding::make("up", Inner{}, "B"), KeyBinding::make("up", Outer{}, "A"),
         KeyBinding::make("up", Later{}, "A")});
  std::vector<std::string> order;
  // `Inner` matches at B, depth 2, and comes first although it was added first. `Outer` and
  // `Later` both match at A, depth 1, where the later one goes ahead.
  for (const KeyMatch& x : k.match(*Keystroke::parse("up"), std::vector<KeyContext>{{"A"}, {"B"}})) {
    order.emplace_back(x.action->name());
  }
  EXPECT_EQ(order, (V{"test::Inner", "test::Later", "test::Outer"}));
}

TEST_F(KeymapTest, BindingsAddedAtRunTimeTakePart) {
  std::vector<KeyContext> quick_ask{{}, {"QuickAsk"}, {"TextInput"}};
  // Nothing on this path is called `Palette`, so the general `Escape` is the single match. The
  // list is held across the `add` below, which may make the keymap's own storage grow.
  auto before = keymap.match(*Keystroke::parse("escape"), quick_ask);
  keymap.add({KeyBinding::make("escape", Dismiss{}, "QuickAsk"), KeyBinding::make("ctrl-w", Dismiss{}, "QuickAsk")});
  // A list taken before the change stays valid.
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].action->name(), "corvane::Escape");
  EXPECT_EQ(names("escape", quick_ask), (std::vector<std::string>{"quick_ask::Dismiss", "corvane::Escape"}));
  EXPECT_EQ(names("ctrl-w", quick_ask), (std::vector<std::string>{"quick_ask::Dismiss"}));
  EXPECT_TRUE(names("ctrl-w", composer).empty());

  // The bindings of an action come back in the order they were added, whatever their context or
  // key.
  auto zoom = keymap.bindings_for("corvane::ZoomIn");
  ASSERT_EQ(zoom.size(), 3u);
  EXPECT_EQ(zoom[0]->keystroke().to_string(), "ctrl-=");
  EXPECT_EQ(zoom[2]->keystroke().to_string(), "ctrl-shift-=");
}

// `create` returns a failure for a bad keystroke, a bad predicate or a missing action, so texts
// read at run time can be reported.
TEST(KeyBindingTest, CreationReportsBadTexts) {
  EXPECT_FALSE(KeyBinding::create("ctrl-", std::make_unique<Quit>()));
  EXPECT_FALSE(KeyBinding::create("ctrl-q", std::make_unique<Quit>(), "Corvane &&"));
  EXPECT_FALSE(KeyBinding::create("ctrl-q", nullptr));
  // An empty context text means a binding that applies everywhere. This differs from
  // `KeyContextPredicate::parse`, which refuses an empty text.
  auto b = KeyBinding::create("ctrl-q", std::make_unique<Quit>(), "");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->predicate());
  EXPECT_TRUE(b->action().is<Quit>());
}

TEST(ActionTest, RegistryBuildsActionsByName) {
  ActionRegistry registry;
  ASSERT_TRUE(registry.add<Quit>());
  ASSERT_TRUE(registry.add<Quit>());  // the same type again is harmless
  ASSERT_TRUE(registry.add<Copy>());
  EXPECT_FALSE(registry.add<OtherQuit>());  // another type under a taken name
  // `Quit` has no fields, so the JSON given with it is ignored whatever its kind: null, an object
  // with unknown members and a bare number all build the same action.
  for (const char* json : {"null", "{}", "{\"x\": [1, 2]}", "7"}) {
    auto a = registry.build("corvane::Quit", nlohmann::ordered_json::parse(json));
    ASSERT_TRUE(a) << json;
    EXPECT_TRUE((*a)->is<Quit>());
    EXPECT_EQ(**a, Quit{});
  }
  EXPECT_FALSE(registry.build("corvane::Nope", nullptr));
  // The refused `OtherQuit` and the repeated `Quit` leave no trace: each name is listed once.
  EXPECT_EQ(registry.names(), (std::vector<std::string_view>{"corvane::Quit", "text_input::Copy"}));

  Quit q;
  EXPECT_EQ(q.name(), "corvane::Quit");
  // The clone is a separate object, so equality has to compare type and content and not addresses.
  EXPECT_EQ(*q.clone(), q);
  EXPECT_FALSE(Quit{} == Copy{});
  EXPECT_FALSE(Quit{} == OtherQuit{});  // same name, other type
}

TEST(InputRangeTest, Utf16RangesBecomeOrderedByteRanges) {
  // The literal is split before "b" because b is a hexadecimal digit and would otherwise be read
  // as part of the escape \x80.
  const std::string text = "a\xF0\x9F\x98\x80" "b\xC3\xA9";  // a 😀 b é: bytes 0 1 5 6 (8), UTF-16 0 1 3 4 (5)
  struct Case {
    Utf16Range in;
    ByteRange out;
  } cases[] = {
      {{1, 3}, {1, 5}},
      {{3, 1}, {1, 5}},    // reversed: swapped
      {{0, 2}, {0, 5}},    // a bound inside the pair lands after the emoji
      {{2, 2}, {5, 5}},
      {{4, 99}, {6, 8}},   // beyond the text: its end
      {{99, 4}, {6, 8}},
      {{5, 5}, {8, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_from_utf16(text, c.in), c.out) << c.in.start << "," << c.in.end;
    // Whatever range comes in, the end stays within the text, so the result can be used to slice
    // it.
    EXPECT_LE(range_from_utf16(text, c.in).end, text.size());
  }
  EXPECT_EQ(range_to_utf16(text, {1, 5}), (Utf16Range{1, 3}));
  EXPECT_EQ(range_to_utf16(text, {6, 8}), (Utf16Range{4, 5}));
  // Byte 7 is inside é and falls back to 6, which is UTF-16 4; byte 2 is inside the emoji and
  // falls back to 1. Swapped into order that gives 1 to 4. In this direction a bound inside a
  // character moves back, while from UTF-16 it moves forward.
  EXPECT_EQ(range_to_utf16(text, {7, 2}), (Utf16Range{1, 4}));  // floored, ordered
  EXPECT_EQ((Utf16Range{5, 2}).ordered(), (Utf16Range{2, 5}));
}

}  // namespace

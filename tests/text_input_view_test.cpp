// The text field in a window: keys, typed text and the input method through the window's dispatch,
// growth up to five lines and scrolling, painting, and mouse selection.
#include <gtest/gtest.h>

#include <QImage>
#include <QVariant>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "input.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/dispatch.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using namespace std::chrono_literals;
using ui::Point;

// Both constants enter the expected geometry: with 10 px of padding on each side, a 300 px window
// leaves a field 280 px wide, and a field of two lines is 40 px high.
constexpr ui::Pixels kLine = 20;
constexpr ui::Pixels kPad = 10;

// The window's page: the dark theme's colours, 20 px lines, 10 px padding.
ui::Div page() {
  const Theme theme = Theme::dark();
  return ui::div().size_full().bg(theme.background).text_color(theme.text).line_height(kLine).p(kPad);
}

// Fixture that drives one field through a real window and the test clock. log_ collects the
// field's events and the actions it passes on, in order, so tests clear it before checking a
// single step. Members are destroyed in reverse order: the subscriptions, whose callbacks write to
// log_, go first and the app goes last. window_ is only a borrowed pointer, null until open() or
// open_two() has run.
class TextInputView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  void SetUp() override {
    // The checks compare with unscaled pixel values such as kLine, so they need a zoom factor of
    // exactly 1.
    zoom::set_factor(1.0f);
    t_->set_global(Theme::dark());
    input::bind_text_input_keys(t_);
    input_ = TextInput::create(t_, "Write a message");
    subs_.push_back(t_->subscribe<InputChanged>(input_, [this](auto&, const InputChanged&, ui::App&) {
      log_.push_back("changed");
    }));
    subs_.push_back(t_->subscribe<InputSubmitted>(input_, [this](auto&, const InputSubmitted&, ui::App&) {
      log_.push_back("submitted");
    }));
  }

  // A window `width` wide holding the field inside a padded box; the box logs Up, Down and Newline
  // that the field passes on.
  ui::Window& open(ui::Pixels width = 300, bool single_line = false) {
    t_->update(input_, [&](TextInput& ti, auto&) { ti.set_single_line(single_line); });
    ui::WindowOptions o;
    o.size = {width, 200};
    o.show = false;
    // The element builder outlives this call, so it captures a copy of the entity handle and not a
    // reference to a local.
    auto field = input_;
    auto& windows = t_->extension<ui::Windows>();
    window_ = windows.get(windows.open_element(o, [this, field](ui::Window&, ui::App&) -> ui::AnyElement {
      return page()
          .on_action<text_input::Up>([this](const auto&, ui::Window&, ui::App&) { log_.push_back("up"); })
          .on_action<text_input::Newline>([this](const auto&, ui::Window&, ui::App&) { log_.push_back("newline"); })
          .child(ui::ViewElement(ui::AnyView(field)));
    }));
    // Focus comes before the draw so that the first frame already shows the focused state. The
    // draw itself is required: bounds() and at() dereference the bounds and layout that a drawn
    // frame leaves behind.
    window_->focus(t_->read(input_).focus_handle());
    t_.draw(*window_);
    return *window_;
  }

  // A window holding the field and `second` one above the other, each in a bordered box; the field
  // has the focus.
  ui::Window& open_two(const ui::Entity<TextInput>& second, ui::Size size) {
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    auto first = input_;
    auto& windows = t_->extension<ui::Windows>();
    window_ = windows.get(windows.open_element(o, [first, second](ui::Window&, ui::App&) -> ui::AnyElement {
      const Theme theme = Theme::dark();
      auto box = [&](const ui::Entity<TextInput>& f) {
        return ui::div().p(8).border_1().border_color(theme.border).rounded(8).child(ui::ViewElement(ui::AnyView(f)));
      };
      return page().flex().flex_col().gap(12).child(box(first)).child(box(second));
    }));
    window_->focus(field().focus_handle());
    t_.draw(*window_);
    return *window_;
  }

  const TextInput& field() { return t_->read(input_); }
  template <class F>
  void with(F&& f) {
    // Changes the field and then draws, so that bounds, layout and scroll offset describe the new
    // content when the test reads them. Needs an open window.
    t_->update(input_, [&](TextInput& ti, TextInput::Cx& cx) { f(ti, cx); });
    t_.draw(*window_);
  }
  void keys(std::string_view k) { t_.simulate_keystrokes(*window_, k); }
  ui::Bounds bounds() { return *field().last_bounds(); }
  // The window point of the caret position before byte `offset`, in the middle of its line.
  Point at(std::size_t offset) {
    // Layout positions count from the top of the whole text, so the scroll offset is taken off to
    // reach the visible place. For a caret on the sixth line with the field scrolled by 20, that
    // is 100 - 20 + 10 = 90 px below the field's top, inside the fifth visible row.
    Point p = field().last_layout()->position_for_offset(offset);
    ui::Bounds b = bounds();
    return {b.left() + p.x, b.top() - field().scroll_offset() + p.y + kLine / 2};
  }
  std::string selected() {
    // Selection ends are byte offsets, which is what substr expects; with offsets 3 and 9 in
    // "hello, world" this gives "lo, wo".
    const TextInput& ti = field();
    return ti.text().substr(ti.selection_start(), ti.selection_end() - ti.selection_start());
  }
  // Renders the window anew for each call and truncates the point to whole pixels. Tests that
  // sample several points of one state keep a single image instead.
  QColor pixel(ui::Point p) { return window_->render_image().pixelColor(static_cast<int>(p.x), static_cast<int>(p.y)); }
  static QColor qcolor(ui::Rgba c) {
    // Alpha is dropped, so the result can be compared with a rendered pixel only for opaque
    // colours such as the theme's background and text.
    return QColor::fromRgbF(c.r, c.g, c.b);
  }
  // A single click that no earlier press turns into a double click.
  void click(Point p, ui::Modifiers m = {}) {
    t_.advance_clock(1s);
    t_.click_at(*window_, p, ui::MouseButton::Left, m);
  }

  ui::TestApp t_;
  ui::Entity<TextInput> input_;
  ui::Window* window_ = nullptr;
  std::vector<std::string> log_;
  std::vector<ui::Subscription> subs_;
};

// ---- keys, text and the input method through the window ------------------------------------------

TEST_F(TextInputView, TypingEditingUndoAndSubmit) {
  open();
  t_.simulate_input(*window_, "hello wo");
  // Deletes the word before the cursor, "wo", but leaves the space, so typing "world" completes
  // "hello world".
  keys("ctrl-backspace");
  t_.simulate_input(*window_, "world");
  EXPECT_EQ(field().text(), "hello world");
  keys("ctrl-shift-left ctrl-x");
  EXPECT_EQ(field().text(), "hello ");
  // Undo has to bring back the selection as well as the text: the cut word is selected again.
  keys("ctrl-z");
  EXPECT_EQ(field().text(), "hello world");
  EXPECT_EQ(selected(), "world");
  // End first collapses the restored selection; without it the line break would replace "world".
  keys("end shift-enter");
  t_.simulate_input(*window_, "x");
  EXPECT_EQ(field().text(), "hello world\nx");
  // Drops the "changed" entries of the typing so that the exact comparison below also proves that
  // Enter changes no text.
  log_.clear();
  keys("enter");
  EXPECT_EQ(log_, std::vector<std::string>{"submitted"});
  EXPECT_EQ(field().text(), "hello world\nx");
}

TEST_F(TextInputView, SingleLineFieldsHandUpAndNewlineToTheEnclosingView) {
  open(300, true);
  t_.simulate_input(*window_, "abc");
  // Up is passed on without moving the cursor, which stays at offset 3. That is why shift-up can
  // then select all of "abc"; had Up moved the cursor to 0, nothing would be left to select.
  // Shift-up is handled by the field itself, so "newline" stays the last entry and "up" is logged
  // once.
  keys("up shift-enter shift-up");
  EXPECT_EQ(log_.back(), "newline");
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "up"), 1);
  EXPECT_EQ(field().text(), "abc");
  EXPECT_EQ(selected(), "abc") << "SelectUp on one visual line selects to the start";
}

TEST_F(TextInputView, CompositionCommitCancelAndAstralCharacters) {
  open();
  t_.simulate_input(*window_, "a");
  log_.clear();
  // Each compose step replaces the marked text of the step before and reports one change, hence
  // three log entries for three steps.
  t_.simulate_ime_compose(*window_, "n");
  t_.simulate_ime_compose(*window_, "ni");
  t_.simulate_ime_compose(*window_, "\xE4\xBD\xA0");
  EXPECT_EQ(log_.size(), 3u);
  // The range counts UTF-16 units, not bytes: "a" is unit 0 and the composed character is the
  // single unit 1, although it takes three bytes in the string.
  EXPECT_EQ(field().marked_text_range(), (ui::Utf16Range{1, 2}));
  t_.simulate_ime_commit(*window_, "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(field().text(), "a\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_FALSE(field().marked_range());

  // Astral characters, composed and committed: no unit of a surrogate pair is lost or doubled.
  const std::string smile = "\xF0\x9F\x98\x80", cat = "\xF0\x9F\x90\x88";
  // The caret argument counts UTF-16 units inside the composition. Three units stand before it and
  // the first emoji takes two, so the caret lands at 3 + 2 = 5, between the two emoji. A position
  // counted in characters or bytes would miss that boundary.
  t_.simulate_ime_compose(*window_, smile + cat, 2);
  EXPECT_EQ(field().text(), "a\xE4\xBD\xA0\xE5\xA5\xBD" + smile + cat);
  EXPECT_EQ(field().selected_text_range().range, (ui::Utf16Range{5, 5}));
  // The commit replaces the whole composition, so the second character disappears and the length
  // is 3 + 2 = 5 units.
  t_.simulate_ime_commit(*window_, smile);
  EXPECT_EQ(field().text(), "a\xE4\xBD\xA0\xE5\xA5\xBD" + smile);
  EXPECT_EQ(field().text_length_utf16(), 5u);

  // Cancelled: the marked text goes, nothing else.
  t_.simulate_ime_compose(*window_, "zz");
  t_.simulate_ime_cancel(*window_);
  EXPECT_EQ(field().text(), "a\xE4\xBD\xA0\xE5\xA5\xBD" + smile);
  EXPECT_FALSE(field().marked_range());

  // One undo takes back a whole composition; the cancelled one left its state before it.
  keys("ctrl-z");
  EXPECT_EQ(field().text(), "a\xE4\xBD\xA0\xE5\xA5\xBD" + smile);
  keys("ctrl-z");
  EXPECT_EQ(field().text(), "a\xE4\xBD\xA0\xE5\xA5\xBD");
  keys("ctrl-z");
  EXPECT_EQ(field().text(), "a");
}

TEST_F(TextInputView, ACommitReplacingTextBeforeTheCompositionTakesTheCompositionToo) {
  open();
  t_.simulate_input(*window_, "ab");
  t_.simulate_ime_compose(*window_, "c");
  // The replacement starts one unit before the composition and is one unit long. From "abc" with
  // "c" marked, both the marked "c" and the "b" go and "X" takes their place, leaving the cursor
  // at 2.
  t_.simulate_ime_commit(*window_, "X", -1, 1);  // "X" for the "b" before the composition
  EXPECT_EQ(field().text(), "aX");
  EXPECT_FALSE(field().marked_range());
  EXPECT_EQ(field().cursor_offset(), 2u);
  keys("ctrl-z");
  EXPECT_EQ(field().text(), "ab") << "one undo takes back the composition and its commit";
}

TEST_F(TextInputView, EnterWhileComposingConfirmsAndNeverSubmits) {
  open();
  t_.simulate_ime_compose(*window_, "ni");
  log_.clear();
  // The first Enter is used up by the composition: it adds no line break and sends no submit
  // event. Only the second one, with nothing marked, submits.
  keys("enter");
  EXPECT_EQ(field().text(), "ni");
  EXPECT_FALSE(field().marked_range());
  // Counts submissions instead of expecting an empty log, since confirming may report a change.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "submitted"), 0);
  keys("enter");
  EXPECT_EQ(log_.back(), "submitted");
}

TEST_F(TextInputView, ACompositionLeftByTheFocusBecomesText) {
  // Composing in the field, then clicking into a second one.
  auto second = TextInput::create(t_, "Second");
  open_two(second, {300, 200});
  t_.simulate_input(*window_, "abc ");
  t_.simulate_ime_compose(*window_, "ni");
  // The second field's bounds exist because open_two has already drawn both fields.
  click(t_->read(second).last_bounds()->center());
  ASSERT_TRUE(window_->is_focused(t_->read(second).focus_handle()));
  EXPECT_FALSE(field().marked_range()) << "the composed text stays as ordinary text";

  // Back in the first field, keys type again and a new composition leaves the old text alone.
  click(at(6));
  t_.simulate_input(*window_, "x");
  EXPECT_EQ(field().text(), "abc nix");
  // If the old mark had survived, this composition would replace "ni" instead of adding to the
  // text.
  t_.simulate_ime_compose(*window_, "y");
  t_.simulate_ime_commit(*window_, "y");
  EXPECT_EQ(field().text(), "abc nixy");
}

TEST_F(TextInputView, MovingTheFocusCommitsTheCompositionFirst) {
  auto second = TextInput::create(t_, "Second");
  open_two(second, {300, 200});
  t_.simulate_input(*window_, "ab");
  t_.simulate_ime_compose(*window_, "ni");
  // Nothing is drawn between this call and the checks, so the commit has to happen inside focus()
  // itself. A later commit could send the text to the second field, which now receives the input.
  window_->focus(t_->read(second).focus_handle());
  EXPECT_FALSE(field().marked_range()) << "committed before the focus moved, not at the next paint";
  EXPECT_EQ(field().text(), "abni");
  t_.simulate_ime_compose(*window_, "x");
  t_.simulate_ime_commit(*window_, "x");
  EXPECT_EQ(t_->read(second).text(), "x");
  EXPECT_EQ(field().text(), "abni");
}

TEST_F(TextInputView, InputMethodQueriesUseTheCurrentLayout) {
  open();
  EXPECT_FALSE(window_->input_method_query(Qt::ImCursorRectangle).toRectF().isValid())
      << "no rectangle while the placeholder is shown";
  t_.simulate_input(*window_, "hello");
  QRectF caret = window_->input_method_query(Qt::ImCursorRectangle).toRectF();
  // at() gives window coordinates, so this also fixes the coordinate space of the rectangle that
  // the input method is given.
  EXPECT_NEAR(caret.left(), at(5).x, 0.5);
  EXPECT_EQ(caret.height(), kLine);
  ui::Bounds b = bounds();
  // The field's right edge is exclusive. It spans x from 10 up to 290, so a query at 290 is
  // outside and gives -1, while 289 is inside but past the text and gives its end, 5.
  EXPECT_EQ(window_->input_method_query(Qt::ImCursorPosition, Point{b.right(), b.top() + 5}).toInt(), -1);
  EXPECT_EQ(window_->input_method_query(Qt::ImCursorPosition, Point{b.right() - 1, b.top() + 5}).toInt(), 5);
  EXPECT_EQ(window_->input_method_query(Qt::ImCursorPosition, Point{b.left(), b.top() + 5}).toInt(), 0);
}

// ---- growth and scrolling ------------------------------------------------------------------------

TEST_F(TextInputView, GrowsLineByLineUpToFiveThenScrolls) {
  open();
  EXPECT_EQ(bounds().size.height, kLine);
  EXPECT_EQ(bounds().size.width, 300 - 2 * kPad);

  // The first frame measures with the old lines; its paint asks for the frame that fits.
  t_->update(input_, [](TextInput& ti, auto& cx) { ti.set_text("one\ntwo", cx); });
  t_.run_until_parked();
  window_->render_image();
  EXPECT_TRUE(window_->is_dirty());
  t_.draw(*window_);
  EXPECT_EQ(bounds().size.height, 2 * kLine);

  // Seven lines need 140 px but the field stops at 100, so showing the cursor on the last line
  // takes a scroll of 40.
  with([](TextInput& ti, auto& cx) { ti.set_text("1\n2\n3\n4\n5\n6\n7", cx); });
  EXPECT_EQ(bounds().size.height, 5 * kLine);
  EXPECT_EQ(field().scroll_offset(), 2 * kLine) << "the cursor at the end stays in view";
  // Home and End go to the ends of the whole text here, not of the current line; otherwise the
  // scroll offset would stay where it was.
  keys("home");
  EXPECT_EQ(field().scroll_offset(), 0);
  // Five steps from the first line reach the sixth, whose bottom edge is at 120 px. The field
  // scrolls only as far as needed: 120 - 100 = 20.
  keys("down down down down down");
  EXPECT_EQ(field().scroll_offset(), kLine) << "the sixth line is the last one shown";
  keys("end");
  EXPECT_EQ(field().scroll_offset(), 2 * kLine);

  // A long paragraph wraps at the field's width.
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  with([&](TextInput& ti, auto& cx) { ti.set_text(words, cx); });
  EXPECT_GT(field().last_layout()->visual_lines(), 5u);
  EXPECT_EQ(bounds().size.height, 5 * kLine);
}

TEST_F(TextInputView, UpAndDownMoveByVisualLines) {
  open();
  // The lines start at bytes 0, 4 and 8, and setting the text leaves the cursor at its end, 11.
  // Moving up keeps the column, so it passes through 7 and 3.
  with([](TextInput& ti, auto& cx) { ti.set_text("aaa\naaa\naaa", cx); });
  keys("up");
  EXPECT_EQ(field().cursor_offset(), 7u);
  keys("up");
  EXPECT_EQ(field().cursor_offset(), 3u);
  keys("up");
  EXPECT_EQ(field().cursor_offset(), 0u) << "up from the first line goes to the start";
  // Right moves to column 1 of the first line, and Down keeps that column: 4 + 1 = 5.
  keys("right down");
  EXPECT_EQ(field().cursor_offset(), 5u);
  keys("down down");
  EXPECT_EQ(field().cursor_offset(), 11u) << "down from the last line goes to the end";
  // The anchor stays at 11 while the moving end goes up to 7.
  keys("shift-up");
  EXPECT_EQ(field().selection_start(), 7u);
  EXPECT_EQ(field().selection_end(), 11u);

  // An empty field whose placeholder wraps: Down has no layout of the text to move in.
  with([](TextInput& ti, auto& cx) {
    ti.clear(cx);
    ti.set_placeholder("a placeholder long enough to wrap onto a second line of the field");
  });
  keys("down");
  EXPECT_EQ(field().cursor_offset(), 0u);
}

// ---- painting ------------------------------------------------------------------------------------

TEST_F(TextInputView, CursorOnlyWithFocusSelectionInThreeRectangles) {
  open();
  const Theme theme = Theme::dark();
  Point left_edge{bounds().left() + 1, bounds().top() + kLine / 2};
  EXPECT_EQ(pixel(left_edge), qcolor(theme.text)) << "the cursor of an empty focused field at the left edge";
  window_->blur();
  t_.draw(*window_);
  EXPECT_EQ(pixel(left_edge), qcolor(theme.background));

  window_->focus(field().focus_handle());
  with([](TextInput& ti, auto& cx) {
    // The third line starts at byte 8 with two spaces, so the sample near its left edge meets the
    // selection's colour and no glyph. Offset 12 lies after the second "c", well short of the
    // right edge.
    ti.set_text("aaaa\nbb\n  cccc", cx);
    ti.move_to(2, cx);
    ti.select_to(12, cx);  // from the middle of the first line to the middle of the third
  });
  // Removes the cursor from the picture, so the samples see only background, text and selection.
  // The selection is still painted without focus.
  window_->blur();
  QImage img = window_->render_image();
  auto at_px = [&](ui::Pixels x, int line) {
    return img.pixelColor(static_cast<int>(bounds().left() + x), static_cast<int>(bounds().top() + line * kLine + 10));
  };
  const QColor bg = qcolor(theme.background);
  const ui::Pixels w = bounds().size.width;
  EXPECT_NE(at_px(w - 2, 0), bg) << "the tail of the first line";
  EXPECT_EQ(at_px(1, 0), bg) << "before the selection's start, no cursor either";
  EXPECT_NE(at_px(w - 2, 1), bg) << "the middle line, full width";
  EXPECT_NE(at_px(1, 2), bg) << "the head of the last line";
  EXPECT_EQ(at_px(w - 2, 2), bg);
  // The same colour in both tails shows that neighbouring selection rectangles do not overlap here
  // and paint the translucent colour twice.
  EXPECT_EQ(at_px(w - 2, 1), at_px(w - 2, 0));
}

TEST_F(TextInputView, OffscreenPicture) {
  const std::string marked = "composing";
  t_->update(input_, [&](TextInput& ti, auto& cx) {
    // The final line break puts the composition on a line of its own, below the words that are
    // selected later.
    ti.set_text("Selected words and a composition:\n", cx);
    ti.replace_and_mark_text_in_range(std::nullopt, marked, std::nullopt, cx);
  });
  // Two fields one above the other: this one, and an empty one showing its placeholder. The
  // composition lives in the focused field.
  ui::Window& pic = open_two(TextInput::create(t_, "Write a message"), {360, 140});
  t_->update(input_, [](TextInput& ti, auto& cx) {
    ti.move_to(0, cx);
    // Fourteen bytes cover exactly "Selected words".
    ti.select_to(14, cx);
  });
  t_.draw(pic);
  t_.draw(pic);
  auto path = std::filesystem::path(CORVANE_BINARY_DIR) / "text_input_view.png";
  // Only rendering and writing the file are checked; no pixel is compared with a stored picture.
  ASSERT_TRUE(pic.render_png(path).has_value());
}

// ---- mouse selection -----------------------------------------------------------------------------

TEST_F(TextInputView, ClicksDoubleClicksAndTripleClicks) {
  open();
  with([](TextInput& ti, auto& cx) { ti.set_text("hello, world", cx); });
  click(at(2));
  EXPECT_EQ(field().cursor_offset(), 2u);
  EXPECT_EQ(selected(), "");

  // Double clicks: a word, a comma, and past the end of the text (a caret there).
  const Point end{bounds().right() - 5, bounds().top() + 5};
  struct Double {
    // Points are moved a pixel or two to the right of a caret position, so they fall inside the
    // character after it and not on the boundary between two.
    Point at;
    const char* selects;
  } doubles[] = {{at(2) + Point{2, 0}, "hello"}, {at(5) + Point{1, 0}, ","}, {end, ""}};
  for (const auto& d : doubles) {
    // The pause separates the pairs; within a pair the clock stands still, so the two clicks count
    // as a double click.
    t_.advance_clock(1s);
    t_.click_at(*window_, d.at);
    t_.click_at(*window_, d.at);
    EXPECT_EQ(selected(), d.selects);
  }
  EXPECT_EQ(field().cursor_offset(), 12u) << "a double click past the end leaves a caret there";
  // Third click of the series begun by the last table row: the clock has not moved and the point
  // is the same. That row therefore has to stay last. A triple click selects the whole line.
  t_.click_at(*window_, end);
  EXPECT_EQ(selected(), "hello, world");

  click(at(3));
  click(at(9), ui::Modifiers{.shift = true});
  EXPECT_EQ(selected(), "lo, wo");
  EXPECT_FALSE(field().selection_reversed());
  // The anchor is still 3 from the plain click, so the selection flips to bytes 1 to 3 and its
  // moving end is now the start.
  click(at(1), ui::Modifiers{.shift = true});
  EXPECT_EQ(selected(), "el") << "shift extends from the anchor";
  EXPECT_TRUE(field().selection_reversed());
}

TEST_F(TextInputView, DragSelectsAndEndsOutsideTheField) {
  open();
  with([](TextInput& ti, auto& cx) { ti.set_text("drag across these words", cx); });
  t_.advance_clock(1s);
  // "across" covers bytes 5 to 11, so the press sets the anchor at its start and the move ends
  // just behind it.
  t_.mouse_down(*window_, at(5));
  EXPECT_TRUE(field().is_selecting());
  t_.mouse_move(*window_, at(11), ui::MouseButton::Left);
  EXPECT_EQ(selected(), "across");
  Point outside{bounds().left() + 40, bounds().bottom() + 40};
  t_.mouse_move(*window_, outside, ui::MouseButton::Left);
  EXPECT_EQ(selected(), "across") << "moves outside the field change nothing";
  // The release has to reach the field although the pointer is outside it; otherwise the next move
  // over the text would go on selecting.
  t_.mouse_up(*window_, outside);
  EXPECT_FALSE(field().is_selecting());
  t_.mouse_move(*window_, at(17));
  EXPECT_EQ(selected(), "across") << "after the release, moves over the field select nothing";
}

}  // namespace

// The window's accessibility tree as Qt's accessibility hands it to a reader, offscreen: roles,
// names and states in paint order, the text field's text and caret in UTF-16, which elements have
// no node (invisible, clipped away, list rows not built), ids that last while an element keeps
// appearing, and rectangles at zoom 2. Events need a platform bridge: ui_accessibility_atspi_test.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QMainWindow>
#include <QWidget>
#include <string>
#include <vector>

#include "input.h"
#include "support/accessible_sample.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/list.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using test_support::AccessibleSample;

// Each test gets a fresh app, while the zoom factor is shared by the whole process and has to be
// reset by hand. `t_` is declared before `sample_` so that it is destroyed after it: the sample is
// built on the app and must not outlive it.
class Accessibility : public ::testing::Test {
 protected:
  // Qt allows one application object per process, so it is set up once for the suite, before the
  // first fixture and its `TestApp` are constructed.
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }
  void SetUp() override {
    zoom::set_factor(1.0f);
    t_->set_global(Theme::dark());
    input::bind_text_input_keys(t_);
  }
  // The zoom factor outlives the fixture, so the test that sets it to 2 would otherwise pass it on
  // to whatever runs next.
  void TearDown() override { zoom::set_factor(1.0f); }

  // The `Windows` extension keeps the window and `window_` merely borrows it. One frame is drawn
  // before returning, because the nodes come from drawing and a window not yet drawn has none to
  // look at.
  ui::Window& open(ui::RenderFn render, ui::Size size = {700, 560}) {
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    o.title = AccessibleSample::kTitle;
    auto& windows = t_->extension<ui::Windows>();
    window_ = windows.get(windows.open_element(o, std::move(render)));
    t_.draw(*window_);
    return *window_;
  }
  // The sample has to exist before `open`, which draws at once and calls the closure. The closure
  // goes through `this` at every draw, so a flag changed on `sample_` shows after the next
  // `redraw`.
  ui::Window& open_sample() {
    sample_.emplace(t_);
    return open([this](ui::Window&, ui::App&) { return sample_->render(); });
  }
  // Needed after a change to focus, text or sample flags and before looking at the tree, which
  // describes the last frame drawn.
  void redraw() {
    window_->refresh();
    t_.draw(*window_);
  }
  QAccessibleInterface* canvas() {
    return QAccessible::queryAccessibleInterface(window_->qt_window()->centralWidget());
  }
  // The child named `name`, if there is one.
  QAccessibleInterface* named(const QString& name) {
    // Looks the canvas up afresh and walks the children of the current frame. With two children of
    // the same name the first in paint order is returned.
    QAccessibleInterface* c = canvas();
    for (int i = 0; i < c->childCount(); ++i)
      if (c->child(i)->text(QAccessible::Name) == name) return c->child(i);
    return nullptr;
  }

  ui::TestApp t_;
  ui::Window* window_ = nullptr;
  std::optional<AccessibleSample> sample_;
};

// One row per child, in child order. `editable` does double duty: it is compared with the state
// bit and also says whether the child must offer a text interface.
struct Expected {
  QAccessible::Role role;
  const char* name;
  bool disabled, focusable, focused, editable, multi_line;
};

TEST_F(Accessibility, CanvasHoldsTheDrawnNodesInPaintOrderWithRolesNamesAndStates) {
  ui::Window& w = open_sample();
  // The focus is given before the redraw so that the frame under test is drawn with the field
  // focused.
  w.focus(t_->read(sample_->message).focus_handle());
  redraw();

  QAccessibleInterface* c = canvas();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->role(), QAccessible::Client);
  EXPECT_EQ(c->text(QAccessible::Name), QString::fromUtf8(AccessibleSample::kTitle));

  // The invisible "Hidden" button has no node.
  const std::vector<Expected> expected = {
      {QAccessible::Button, "Send", false, false, false, false, false},
      {QAccessible::Button, "Retry", true, false, false, false, false},
      {QAccessible::Button, "Wrap", false, true, false, false, false},
      {QAccessible::Button, "Copy", false, true, false, false, false},
      {QAccessible::Button, "Previous matching message", false, false, false, false, false},
      {QAccessible::Button, "Next matching message", false, false, false, false, false},
      {QAccessible::Button, "Close find", false, false, false, false, false},
      {QAccessible::EditableText, "Message", false, true, true, true, true},
      {QAccessible::EditableText, "Find in thread", false, true, false, true, false},
  };
  // This stops the test on a wrong count, since the loop below indexes the children by the rows of
  // `expected`.
  ASSERT_EQ(c->childCount(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    QAccessibleInterface* child = c->child(static_cast<int>(i));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->role(), expected[i].role);
    EXPECT_EQ(child->text(QAccessible::Name), QString::fromUtf8(expected[i].name));
    const QAccessible::State s = child->state();
    EXPECT_EQ(bool(s.disabled), expected[i].disabled);
    EXPECT_EQ(bool(s.focusable), expected[i].focusable);
    EXPECT_EQ(bool(s.focused), expected[i].focused);
    EXPECT_EQ(bool(s.editable), expected[i].editable);
    EXPECT_EQ(bool(s.multiLine), expected[i].multi_line);
    EXPECT_EQ(child->parent(), c);
    // The link between canvas and child is checked in both directions: a reader walks up through
    // `parent` and finds its place among the siblings through `indexOfChild`.
    EXPECT_EQ(c->indexOfChild(child), static_cast<int>(i));
    EXPECT_EQ(child->textInterface() != nullptr, expected[i].editable);
  }
  // Index 7 is "Message", the one row above with `focused` set.
  EXPECT_EQ(c->focusChild(), c->child(7));
  // A point inside a button finds it.
  QRect close = c->child(6)->rect();
  // Both `rect` and `childAt` work in screen coordinates, so the centre can be passed on without
  // mapping it to the window.
  EXPECT_EQ(c->childAt(close.center().x(), close.center().y()), c->child(6));
}

TEST_F(Accessibility, TextFieldGivesItsTextCaretAndSelectionInUtf16AndIgnoresReadersMovingTheCaret) {
  open_sample();
  QAccessibleInterface* field = named("Message");
  ASSERT_NE(field, nullptr);
  QAccessibleTextInterface* text = field->textInterface();
  ASSERT_NE(text, nullptr);
  const QString whole = QString::fromUtf8(AccessibleSample::kMessage);
  EXPECT_EQ(text->characterCount(), 14);  // the 👋 counts two
  // `text` takes a start and an end offset, the end not included. "héllo " fills 0 to 5, so the 👋
  // is the range 6 to 8, and an end of -1 stands for the end of the text.
  EXPECT_EQ(text->text(0, text->characterCount()), whole);
  EXPECT_EQ(text->text(6, 8), QString::fromUtf8("👋"));
  EXPECT_EQ(text->text(8, -1), QString::fromUtf8(" wörld"));
  EXPECT_EQ(field->text(QAccessible::Value), whole);
  EXPECT_EQ(text->cursorPosition(), 8);  // after the 👋: byte 11
  EXPECT_EQ(text->selectionCount(), 0);

  // The three calls a reader could use to move the caret or select must change nothing. After a
  // redraw both sides are checked: the field's own byte offset is still 11 and the reader's UTF-16
  // offset still 8.
  text->setCursorPosition(0);
  text->setSelection(0, 0, 3);
  text->addSelection(0, 3);
  redraw();
  EXPECT_EQ(t_->read(sample_->message).cursor_offset(), std::string("héllo 👋").size());
  EXPECT_EQ(text->cursorPosition(), 8);

  // A selection from "ö" to the end, made by the field itself.
  t_->update(sample_->message, [](TextInput& ti, TextInput::Cx& cx) {
    // The field counts bytes. "héllo 👋 w" is 13 bytes, because é takes two and 👋 four, but 10
    // UTF-16 units; the whole text is 18 bytes and 14 units. The reader must therefore be given 10
    // and 14.
    ti.move_to(std::string("héllo 👋 w").size(), cx);
    ti.select_to(std::string(AccessibleSample::kMessage).size(), cx);
  });
  redraw();
  ASSERT_EQ(text->selectionCount(), 1);
  // Starting from -1 makes a call that leaves the out parameters alone fail the checks below.
  int start = -1, end = -1;
  text->selection(0, &start, &end);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, 14);
  // The caret is the moving end of the selection, so it sits at 14 and not at the start.
  EXPECT_EQ(text->cursorPosition(), 14);

  // The empty single-line field: named by its placeholder, no text of its own.
  QAccessibleInterface* search = named("Find in thread");
  ASSERT_NE(search, nullptr);
  // The placeholder serves as the name alone. A reader asking for the content must get an empty
  // text and not the placeholder's words.
  EXPECT_EQ(search->textInterface()->characterCount(), 0);
  EXPECT_TRUE(search->textInterface()->text(0, 0).isEmpty());
  EXPECT_FALSE(search->state().multiLine);
}

TEST_F(Accessibility, AnElementKeepsItsIdAcrossFramesAndItsIdLeadsNowhereOnceItIsGone) {
  open_sample();
  QAccessibleInterface* close = named("Close find");
  QAccessibleInterface* prev = named("Previous matching message");
  ASSERT_NE(close, nullptr);
  ASSERT_NE(prev, nullptr);
  // The ids are kept as plain values because the interface behind `close` goes away with the
  // button. From then on the test looks things up by id or by name and leaves the old pointers
  // alone.
  const QAccessible::Id close_id = QAccessible::uniqueId(close);
  const QAccessible::Id prev_id = QAccessible::uniqueId(prev);
  const int count = canvas()->childCount();

  redraw();
  redraw();
  EXPECT_EQ(QAccessible::uniqueId(named("Close find")), close_id);
  // The id leads back to the very same interface object, so a reader's handle stays good over
  // several frames.
  EXPECT_EQ(QAccessible::accessibleInterface(close_id), close);

  sample_->show_close = false;
  redraw();
  // A reader may still hold the id of a vanished element, so looking it up must give null and not
  // a stale interface.
  EXPECT_EQ(QAccessible::accessibleInterface(close_id), nullptr);
  EXPECT_EQ(named("Close find"), nullptr);
  EXPECT_EQ(canvas()->childCount(), count - 1);
  // Removing "Close find" moves its later siblings up by one. The ids of the elements that stay
  // must not depend on that position.
  EXPECT_EQ(QAccessible::uniqueId(named("Previous matching message")), prev_id);

  // Back again: a new interface for a new appearance.
  sample_->show_close = true;
  redraw();
  ASSERT_NE(named("Close find"), nullptr);
  EXPECT_EQ(canvas()->childCount(), count);
}

TEST_F(Accessibility, RectanglesFollowTheElementsOnTheScreenAtZoomTwo) {
  // Set before the window opens, so that its first frame is already laid out at zoom 2.
  zoom::set_factor(2.0f);
  ui::Window& w = open_sample();
  const QPoint canvas_origin = w.qt_window()->centralWidget()->mapToGlobal(QPoint(0, 0));
  QAccessibleInterface* close = named("Close find");
  ASSERT_NE(close, nullptr);
  auto bounds = w.bounds_of("find-close");
  ASSERT_TRUE(bounds);
  const QRect r = close->rect();
  EXPECT_EQ(r.width(), 64);
  EXPECT_EQ(r.height(), 64);
  // `bounds_of` is relative to the canvas and `rect` to the screen, so the canvas origin is
  // subtracted first. The bounds may be fractional while a `QRect` holds integers, hence the
  // rounding.
  EXPECT_EQ(r.topLeft() - canvas_origin, QPoint(qRound(bounds->left()), qRound(bounds->top())));
  const QRect field = named("Message")->rect();
  EXPECT_EQ(field.width(), 600);
}

TEST_F(Accessibility, OnlyWhatIsDrawnHasANode) {
  // A thousand rows in a list, of which only those near the viewport are built; and a box that
  // clips away the second of its two buttons.
  ui::ListState rows(1000, ui::ListAlignment::Top, 0);
  // `rows` is captured by reference and has to be alive for every draw, here the single one made
  // inside `open`.
  open([&rows](ui::Window&, ui::App&) -> ui::AnyElement {
    // Buttons are placed absolutely so that `y` alone decides whether the 40 px box shows them: 10
    // to 30 lies inside it, 60 to 80 entirely below its edge.
    auto button = [](std::string name, ui::Pixels y) {
      return ui::div().id(name).absolute().top(y).left(0.0f).w(100.0f).h(20.0f).role(ui::Role::Button).accessible_name(name);
    };
    // The window is 240 px high and the clipping box takes 40, so `flex_1` leaves 200 px for the
    // list.
    return ui::div().size_full().flex().flex_col()
        .child(ui::div().relative().h(40.0f).overflow_hidden().child(button("inside", 10)).child(button("outside", 60)))
        .child(ui::list(rows, [](std::size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
          return ui::div().id(static_cast<std::uint64_t>(i)).h(20.0f).role(ui::Role::Button).accessible_name("Row " + std::to_string(i));
        }).flex_1());
  }, {300, 240});
  QAccessibleInterface* c = canvas();
  std::vector<QString> names;
  for (int i = 0; i < c->childCount(); ++i) names.push_back(c->child(i)->text(QAccessible::Name));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "inside");
  EXPECT_EQ(std::count(names.begin(), names.end(), "outside"), 0);
  EXPECT_EQ(names[1], "Row 0");
  // 200 px of list: rows 0 to 9, none past them.
  EXPECT_EQ(names.size(), 1u + 10u);
  // At 20 px a row, row 9 covers 180 to 200 and ends exactly at the list's lower edge. Row 10
  // would start on that edge and must not get a node.
  EXPECT_EQ(names.back(), "Row 9");
}

}  // namespace

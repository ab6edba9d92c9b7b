// The input-method bridge: Qt's UTF-16 events and queries against a field that keeps UTF-8.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMainWindow>
#include <QRectF>
#include <QVariant>
#include <functional>
#include <utility>

#include "support/ui_input_fixture.h"
#include "ui/dispatch.h"

namespace {

using namespace ui;
using ui_test::FakeField;
using ui_test::InputFor;
using ui_test::WindowTest;

UI_ACTION(Submit, "text_input::Submit");

// "a", an emoji (two UTF-16 units, four bytes), "é" (one unit, two bytes), "b".
const std::string kText = "a\xF0\x9F\x98\x80\xC3\xA9" "b";

class Ime : public WindowTest {
 protected:
  void SetUp() override {
    field_ = std::make_shared<FakeField>();
    bind_keys(app_, {KeyBinding::make("enter", Submit{}, "TextInput")});
    open([this] {
      return div().size_full().child(div()
                                         .w(100)
                                         .h(20)
                                         .key_context("TextInput")
                                         .track_focus(handle_)
                                         .on_action<Submit>([this](const Submit&, Window&, App&) {
                                           log_.push_back("submit");
                                         })
                                         .child(InputFor(handle_, field_)));
    });
    handle_.focus(*window_);
  }
  QVariant query(Qt::InputMethodQuery q, std::optional<Point> at = std::nullopt) {
    return window_->input_method_query(q, at);
  }

  FocusHandle handle_;
  std::shared_ptr<FakeField> field_;
};

TEST_F(Ime, ComposingThenCommittingMultibyteText) {
  field_->set(kText, 5, 5);  // after the emoji
  app_.simulate_ime_compose(*window_, "\xE6\x97\xA5", 1);  // 日, cursor after it
  EXPECT_EQ(field_->text, "a\xF0\x9F\x98\x80\xE6\x97\xA5\xC3\xA9" "b");
  ASSERT_TRUE(window_->composing());
  // The composition in UTF-16: the emoji counts two units.
  auto marked = field_->marked_text_range(*window_, app_);
  EXPECT_EQ(marked, (Utf16Range{3, 4}));
  app_.simulate_ime_compose(*window_, "\xE6\x97\xA5\xE6\x9C\xAC");  // 日本 replaces 日
  app_.simulate_ime_commit(*window_, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");  // 日本語
  EXPECT_EQ(field_->text, "a\xF0\x9F\x98\x80\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xC3\xA9" "b");
  EXPECT_FALSE(window_->composing());
  EXPECT_EQ(field_->sel_start, 14u);
  EXPECT_TRUE(field_->invariant());
}

TEST_F(Ime, EnterConfirmsACompositionAndNeverReachesABinding) {
  field_->set("", 0, 0);
  app_.simulate_ime_compose(*window_, "ka");
  app_.simulate_keystrokes(*window_, "enter");
  EXPECT_TRUE(log_.empty()) << "the binding took a key of the input method";
  EXPECT_FALSE(window_->composing());
  EXPECT_EQ(field_->text, "ka");
  // Outside a composition Enter is an ordinary key again.
  app_.simulate_keystrokes(*window_, "enter");
  EXPECT_EQ(log_, (std::vector<std::string>{"submit"}));
}

TEST_F(Ime, AnAbandonedCompositionLeavesTheTextAsItWas) {
  field_->set(kText, 0, 0);
  app_.simulate_ime_compose(*window_, "x");
  app_.simulate_ime_cancel(*window_);
  EXPECT_EQ(field_->text, kText);
  EXPECT_FALSE(field_->marked);
  app_.simulate_ime_compose(*window_, "y");
  app_.simulate_keystrokes(*window_, "escape");
  EXPECT_EQ(field_->text, kText);
}

TEST_F(Ime, ACommitMayReplaceTextBeforeTheCursor) {
  // An input method turning the "e" typed before the cursor into "é".
  field_->set("caf" "e", 4, 4);
  app_.simulate_ime_commit(*window_, "\xC3\xA9", -1, 1);
  EXPECT_EQ(field_->text, "caf\xC3\xA9");
  EXPECT_EQ(field_->sel_start, 5u);
}

// An input-method event first drops the composition, then replaces the text around where it stood
// (counted as if it were gone) with the commit, then inserts its own composition after that.
TEST_F(Ime, AnEventReplacesTheCompositionAndTheTextAroundIt) {
  struct Case {
    const char* text;
    std::size_t at;  // where "c" is composed
    const char* commit;
    int replace_start, replace_length;
    const char* preedit;
    const char* result;
    const char* marked;  // the composition afterwards, or null
  } cases[] = {
      {"ab", 2, "X", -1, 1, "", "aX", nullptr},
      {"ab", 2, "X", 0, 0, "", "abX", nullptr},
      {"ab", 2, "", 0, 0, "", "ab", nullptr},  // abandoned
      {"ab", 2, "", -1, 1, "", "a", nullptr},
      {"abz", 2, "X", -1, 2, "", "aX", nullptr},  // one before and one after the composition
      {"ab", 2, "X", -1, 1, "d", "aXd", "d"},
      {"ab", 2, "X", -2, 1, "", "Xb", nullptr},  // apart from the composition
      {"a\xF0\x9F\x98\x80", 5, "\xC3\xA9", -2, 2, "", "a\xC3\xA9", nullptr},  // an astral character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " + " + c.commit + " from " + std::to_string(c.replace_start));
    field_->set(c.text, c.at, c.at);
    field_->marked.reset();
    app_.simulate_ime_compose(*window_, "c");
    ASSERT_TRUE(window_->composing());
    QList<QInputMethodEvent::Attribute> attrs;
    const QString preedit = QString::fromUtf8(c.preedit);
    if (!preedit.isEmpty()) attrs.append({QInputMethodEvent::Cursor, static_cast<int>(preedit.size()), 1, {}});
    QInputMethodEvent e(preedit, attrs);
    e.setCommitString(QString::fromUtf8(c.commit), c.replace_start, c.replace_length);
    window_->dispatch_input_method(e);
    EXPECT_EQ(field_->text, c.result);
    EXPECT_EQ(window_->composing(), c.marked != nullptr);
    if (c.marked && field_->marked) {
      EXPECT_EQ(field_->text.substr(field_->marked->start, field_->marked->end - field_->marked->start), c.marked);
    }
    EXPECT_TRUE(field_->invariant());
  }
}

// However the focus leaves a field while it composes, the composition stays there as ordinary text
// and the field that takes the focus receives none of it.
TEST_F(Ime, TheFocusLeavingAFieldCommitsItsComposition) {
  auto other = std::make_shared<FakeField>();
  FocusHandle other_handle;
  open([&] {
    return div()
        .size_full()
        .child(div().w(100).h(20).track_focus(handle_).child(InputFor(handle_, field_)))
        .child(div().id("other").w(100).h(20).track_focus(other_handle).child(InputFor(other_handle, other)));
  });
  const std::pair<const char*, std::function<void()>> moves[] = {
      {"focus", [&] { other_handle.focus(*window_); }},
      {"click", [&] { ASSERT_TRUE(app_.click(*window_, "other")); }},
      {"blur", [&] { window_->blur(); }},
  };
  for (const auto& [how, move] : moves) {
    SCOPED_TRACE(how);
    handle_.focus(*window_);
    field_->set("ab", 2, 2);
    field_->marked.reset();
    app_.simulate_ime_compose(*window_, "c");
    ASSERT_TRUE(window_->composing());
    field_->calls.clear();
    move();
    EXPECT_EQ(field_->text, "abc");
    EXPECT_FALSE(field_->marked);
    EXPECT_EQ(field_->calls, (std::vector<std::string>{"unmark"}));
    EXPECT_FALSE(window_->composing());
    EXPECT_EQ(other->text, "");
  }
}

TEST_F(Ime, AReversedSelectionIsPutTheRightWayRound) {
  field_->set(kText, 0, 0);
  // From after "é" back over it and the emoji: units 4 → 1.
  app_.simulate_ime_select(*window_, 4, -3);
  EXPECT_TRUE(field_->invariant());
  EXPECT_EQ(field_->sel_start, 1u);
  EXPECT_EQ(field_->sel_end, 7u);
  // Beyond the end: clamped to the text.
  app_.simulate_ime_select(*window_, 2, 40);
  EXPECT_TRUE(field_->invariant());
  EXPECT_EQ(field_->sel_end, kText.size());
}

TEST_F(Ime, QueriesAnswerInUtf16) {
  field_->set(kText, 5, 7);  // "é" selected
  field_->reversed = true;   // the cursor at its start
  EXPECT_TRUE(query(Qt::ImEnabled).toBool());
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 3);
  EXPECT_EQ(query(Qt::ImAnchorPosition).toInt(), 4);
  EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString::fromStdString(kText));
  EXPECT_EQ(query(Qt::ImCurrentSelection).toString(), QString::fromUtf8("\xC3\xA9"));
  EXPECT_EQ(query(Qt::ImTextBeforeCursor).toString(), QString::fromUtf8("a\xF0\x9F\x98\x80"));
  EXPECT_EQ(query(Qt::ImCursorRectangle).toRectF(), QRectF(10, 20, 4, 18));
  EXPECT_EQ(query(Qt::ImCursorPosition, Point{35, 5}).toInt(), 3);
  EXPECT_EQ(query(Qt::ImCursorPosition, Point{100, 5}).toInt(), -1);
  // As the input method asks: by name, with the point as the argument.
  QVariant index;
  ASSERT_TRUE(QMetaObject::invokeMethod(window_->qt_window()->centralWidget(), "inputMethodQuery", Qt::DirectConnection,
                                        Q_RETURN_ARG(QVariant, index), Q_ARG(Qt::InputMethodQuery, Qt::ImCursorPosition),
                                        Q_ARG(QVariant, QVariant(QPointF(35, 5)))));
  EXPECT_EQ(index.toInt(), 3);

  window_->blur();
  EXPECT_FALSE(query(Qt::ImEnabled).toBool());
  EXPECT_FALSE(query(Qt::ImSurroundingText).isValid());
}

TEST_F(Ime, InputMethodEventsThroughTheQtHost) {
  field_->set("", 0, 0);
  QInputMethodEvent e;
  e.setCommitString(QString::fromUtf8("\xF0\x9F\x98\x80"));
  QCoreApplication::sendEvent(window_->qt_window()->centralWidget(), &e);
  EXPECT_EQ(field_->text, "\xF0\x9F\x98\x80");
}

// The input method asks whether the focus takes text when the focus moves. A field focused as it
// is made answers no then, having no frame yet; once its first frame is drawn it is asked again,
// or the input method would stay off in it.
TEST_F(Ime, AFieldFocusedBeforeItsFirstFrameTurnsTheInputMethodOnOnceDrawn) {
  FocusHandle root, fresh;
  bool shown = false;
  auto other = std::make_shared<FakeField>();
  open([&] {
    return div().size_full().track_focus(root).when(shown, [&](Div d) {
      return std::move(d).child(div().w(100).h(20).track_focus(fresh).child(InputFor(fresh, other)));
    });
  });
  window_->activate();
  QWidget* canvas = window_->qt_window()->centralWidget();
  for (int i = 0; i < 20 && QGuiApplication::focusObject() != canvas; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(QGuiApplication::focusObject(), canvas);
  root.focus(*window_);
  app_.draw(*window_);

  // The answers the input method got to "does the focus take text?", in order.
  struct Asked final : QObject {
    Window* window;
    std::vector<bool> answers;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::InputMethodQuery &&
          (static_cast<QInputMethodQueryEvent*>(e)->queries() & Qt::ImEnabled))
        answers.push_back(window->input_method_query(Qt::ImEnabled).toBool());
      return false;
    }
  } asked;
  asked.window = window_.get();
  canvas->installEventFilter(&asked);
  shown = true;
  fresh.focus(*window_);
  app_.draw(*window_);
  canvas->removeEventFilter(&asked);
  ASSERT_FALSE(asked.answers.empty());
  EXPECT_TRUE(asked.answers.back());
}

}  // namespace

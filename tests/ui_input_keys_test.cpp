// Keys through a live window: contexts of the focus path, dispatch order, propagate, bindings
// added at run time, Tab traversal, focus loss, key events as Qt delivers them, and keys typed
// before the frame that draws a newly focused field.
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMainWindow>

#include "support/ui_input_fixture.h"
#include "ui/dispatch.h"

namespace {

using namespace ui;
using ui_test::FakeField;
using ui_test::WindowTest;

UI_ACTION(Escape, "corvane::Escape");
UI_ACTION(ClosePalette, "corvane::ClosePalette");
UI_ACTION(Dismiss, "quick_ask::Dismiss");
UI_ACTION(CopySelection, "corvane::CopySelection");
UI_ACTION(Copy, "text_input::Copy");
UI_ACTION(Up, "text_input::Up");
UI_ACTION(Submit, "text_input::Submit");
UI_ACTION(FocusPeer, "corvane::FocusPeer");
UI_ACTION(ZoomIn, "corvane::ZoomIn");
UI_ACTION(Palette, "corvane::Palette");

class Keys : public WindowTest {
 protected:
  // Logs every action that reaches `d` in the bubble phase, by name, and ends it there.
  template <class... A>
  Div log_all(Div d, std::string who) {
    ((d = std::move(d).on_action<A>([this, who](const A& a, Window&, App&) {
        log_.push_back(who + ":" + std::string(a.name()));
      })),
     ...);
    return d;
  }
};

// The account view > the palette > its search field, each with its own context.
TEST_F(Keys, ContextsOfTheFocusPathPickTheBinding) {
  bind_keys(app_, {KeyBinding::make("escape", Escape{}), KeyBinding::make("escape", ClosePalette{}, "Palette"),
                   KeyBinding::make("escape", Dismiss{}, "QuickAsk"), KeyBinding::make("ctrl-c", CopySelection{}),
                   KeyBinding::make("ctrl-c", Copy{}, "TextInput")});
  FocusHandle root, input;
  Window& w = open([&] {
    return log_all<Escape, ClosePalette, Dismiss, CopySelection, Copy>(
               div().size_full().key_context("Corvane").track_focus(root), "root")
        .child(div().id("palette").key_context("Palette").child(
            div().id("search").w(100).h(20).key_context("TextInput").track_focus(input)));
  });
  struct Case {
    const char* focus;
    const char* keys;
    const char* got;
  } cases[] = {
      {"input", "escape", "root:corvane::ClosePalette"},
      {"input", "ctrl-c", "root:text_input::Copy"},
      {"root", "escape", "root:corvane::Escape"},
      {"root", "ctrl-c", "root:corvane::CopySelection"},
      {"none", "escape", "root:corvane::Escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " " + c.keys);
    if (std::string(c.focus) == "input") input.focus(w);
    else if (std::string(c.focus) == "root") root.focus(w);
    else w.blur();
    log_.clear();
    app_.simulate_keystrokes(w, c.keys);
    EXPECT_EQ(log_, (std::vector<std::string>{c.got}));
  }
  input.focus(w);
  EXPECT_TRUE(root.contains_focused(w));
  EXPECT_TRUE(input.within_focused(w));
  EXPECT_FALSE(root.within_focused(w));
}

TEST_F(Keys, CaptureRootFirstThenBubbleLeafFirstThenGlobalHandlers) {
  bind_keys(app_, {KeyBinding::make("ctrl-k", Palette{})});
  bool root_propagates = false;
  on_global_action<Palette>(app_, [&](const Palette&, App&) { log_.push_back("global"); });
  FocusHandle leaf;
  Window& w = open([&] {
    auto bubble = [&](std::string who, bool* propagates) {
      return [this, who, propagates](const Palette&, Window& win, App&) {
        log_.push_back(who + " bubble");
        if (!propagates || *propagates) win.propagate();
      };
    };
    return div()
        .size_full()
        .capture_action<Palette>([&](const Palette&, Window&, App&) { log_.push_back("root capture"); })
        .on_action<Palette>(bubble("root", &root_propagates))
        .child(div()
                   .capture_action<Palette>([&](const Palette&, Window&, App&) { log_.push_back("mid capture"); })
                   .on_action<Palette>(bubble("mid", nullptr))
                   .child(div().w(10).h(10).track_focus(leaf).on_action<Palette>(bubble("leaf", nullptr))));
  });
  leaf.focus(w);
  app_.simulate_keystrokes(w, "ctrl-k");
  EXPECT_EQ(log_, (std::vector<std::string>{"root capture", "mid capture", "leaf bubble", "mid bubble", "root bubble"}));

  log_.clear();
  root_propagates = true;
  app_.simulate_keystrokes(w, "ctrl-k");
  EXPECT_EQ(log_.back(), "global");
}

TEST_F(Keys, AStopInCaptureEndsTheActionAndAnUnhandledOneLetsTheNextBindingTry) {
  // ctrl-c in a field that does not handle Copy: the next binding, CopySelection, gets its turn.
  bind_keys(app_, {KeyBinding::make("ctrl-c", CopySelection{}), KeyBinding::make("ctrl-c", Copy{}, "TextInput")});
  bool stop = false;
  FocusHandle input;
  Window& w = open([&] {
    return div()
        .size_full()
        .capture_action<CopySelection>([&](const CopySelection&, Window& win, App&) {
          log_.push_back("capture");
          if (stop) win.stop_propagation();
        })
        .on_action<CopySelection>([&](const CopySelection&, Window&, App&) { log_.push_back("copy selection"); })
        .child(div().w(10).h(10).key_context("TextInput").track_focus(input));
  });
  input.focus(w);
  app_.simulate_keystrokes(w, "ctrl-c");
  EXPECT_EQ(log_, (std::vector<std::string>{"capture", "copy selection"}));
  log_.clear();
  stop = true;
  app_.simulate_keystrokes(w, "ctrl-c");
  EXPECT_EQ(log_, (std::vector<std::string>{"capture"}));
}

TEST_F(Keys, BindingsAddedAtRunTimeApplyAtOnceAndWinTiesWithOlderOnes) {
  FocusHandle panel;
  Window& w = open([&] {
    return log_all<Escape, Dismiss>(div().size_full().key_context("QuickAsk").track_focus(panel), "panel");
  });
  panel.focus(w);
  app_.simulate_keystrokes(w, "escape");
  EXPECT_TRUE(log_.empty());
  bind_keys(app_, {KeyBinding::make("escape", Escape{}, "QuickAsk")});
  app_.simulate_keystrokes(w, "escape");
  bind_keys(app_, {KeyBinding::make("escape", Dismiss{}, "QuickAsk")});
  app_.simulate_keystrokes(w, "escape");
  EXPECT_EQ(log_, (std::vector<std::string>{"panel:corvane::Escape", "panel:quick_ask::Dismiss"}));
}

TEST_F(Keys, SingleLineFieldPassesUpToThePalette) {
  bind_keys(app_, {KeyBinding::make("up", Up{}, "TextInput")});
  FocusHandle input;
  Window& w = open([&] {
    return div()
        .size_full()
        .key_context("Palette")
        .on_action<Up>([&](const Up&, Window&, App&) { log_.push_back("palette up"); })
        .child(div().w(10).h(10).key_context("TextInput").track_focus(input).on_action<Up>(
            [&](const Up&, Window& win, App&) {
              log_.push_back("field up");
              win.propagate();
            }));
  });
  input.focus(w);
  app_.simulate_keystrokes(w, "up");
  EXPECT_EQ(log_, (std::vector<std::string>{"field up", "palette up"}));
}

TEST_F(Keys, TabMovesBetweenTabStopsAndNeverTypesIntoAField) {
  FocusHandle a, b, c, plain;
  a.tab_stop(true);
  b.tab_stop(true);
  c.tab_stop(true).tab_index(-1);  // a lower tab index comes first
  auto field = std::make_shared<FakeField>();
  Window& w = open([&] {
    return div()
        .size_full()
        .flex()
        .child(div().id("a").w(20).h(20).track_focus(a))
        .child(div().id("plain").w(20).h(20).track_focus(plain))
        .child(div().id("b").w(20).h(20).track_focus(b))
        .child(div().id("c").w(20).h(20).track_focus(c))
        .child(ui_test::InputFor(a, field));
  });
  auto focused = [&] {
    auto f = w.focused();
    if (!f) return std::string("none");
    if (*f == a) return std::string("a");
    if (*f == b) return std::string("b");
    if (*f == c) return std::string("c");
    if (*f == plain) return std::string("plain");
    return std::string("?");
  };
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) {
    app_.simulate_keystrokes(w, "tab");
    order.push_back(focused());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "c"}));
  EXPECT_TRUE(w.focus_visible());
  app_.simulate_keystrokes(w, "shift-tab shift-tab");
  EXPECT_EQ(focused(), "a");
  EXPECT_TRUE(field->text.empty()) << "a tab was typed into the field";

  // A click focuses without the focus ring; Tab goes on from the clicked element.
  ASSERT_TRUE(app_.click(w, "plain"));
  EXPECT_EQ(focused(), "plain");
  EXPECT_FALSE(w.focus_visible());
  app_.simulate_keystrokes(w, "tab");
  EXPECT_EQ(focused(), "b");
}

TEST_F(Keys, FocusLossIsReportedWhenTheFocusedElementGoesOrTheWindowBlurs) {
  FocusHandle h;
  bool shown = true;
  int lost = 0;
  Window& w = open([&] { return div().size_full().when(shown, [&](Div d) { return std::move(d).child(div().track_focus(h)); }); });
  Subscription sub = w.on_focus_lost([&](Window&, App&) { ++lost; });
  h.focus(w);
  app_.run_until_parked();
  EXPECT_EQ(lost, 0);
  shown = false;
  redraw();
  EXPECT_FALSE(w.focused());
  EXPECT_EQ(lost, 1);

  shown = true;
  redraw();
  h.focus(w);
  w.blur();
  h.focus(w);  // focus came back before the observers ran: nothing was lost
  app_.run_until_parked();
  EXPECT_EQ(lost, 1);
  w.blur();
  app_.run_until_parked();
  EXPECT_EQ(lost, 2);
}

TEST_F(Keys, QtKeyEventsReachTheKeymapTabAndCtrlTabIncluded) {
  bind_keys(app_, {KeyBinding::make("ctrl-tab", FocusPeer{}, "Corvane"), KeyBinding::make("ctrl-+", ZoomIn{})});
  on_global_action<ZoomIn>(app_, [&](const ZoomIn&, App&) { log_.push_back("zoom in"); });
  FocusHandle root, a, b;
  a.tab_stop(true);
  b.tab_stop(true);
  auto field = std::make_shared<FakeField>();
  Window& w = open([&] {
    return div()
        .size_full()
        .key_context("Corvane")
        .track_focus(root)
        .on_action<FocusPeer>([&](const FocusPeer&, Window&, App&) { log_.push_back("peer"); })
        .child(div().w(10).h(10).track_focus(a))
        .child(div().w(10).h(10).track_focus(b).child(ui_test::InputFor(b, field)));
  });
  QWidget* canvas = w.qt_window()->centralWidget();
  auto press = [&](int key, Qt::KeyboardModifiers m, const QString& text = {}) {
    QKeyEvent override_event(QEvent::ShortcutOverride, key, m, text);
    QCoreApplication::sendEvent(canvas, &override_event);
    QKeyEvent e(QEvent::KeyPress, key, m, text);
    QCoreApplication::sendEvent(canvas, &e);
    app_.draw(w);
  };
  root.focus(w);
  press(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(log_, (std::vector<std::string>{"peer"}));
  press(Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(w.is_focused(a));
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(w.is_focused(b));
  press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+");
  EXPECT_EQ(log_.back(), "zoom in");
  // Typed text that no binding takes goes to the focused field.
  press(Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
  press(Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(field->text, "\xC3\xA9");
}

// An action focuses a field that only the next frame draws; keys (and input-method text) typed
// before that frame, with no frame drawn between them, as a fast typist sends them under load.
TEST_F(Keys, KeysTypedBeforeTheFrameThatDrawsANewlyFocusedFieldReachItInOrder) {
  bind_keys(app_, {KeyBinding::make("ctrl-k", Palette{}, "Corvane"), KeyBinding::make("ctrl-tab", FocusPeer{}, "Corvane"),
                   KeyBinding::make("escape", Escape{}), KeyBinding::make("escape", ClosePalette{}, "Palette"),
                   KeyBinding::make("ctrl-+", ZoomIn{})});
  on_global_action<ZoomIn>(app_, [&](const ZoomIn&, App&) { log_.push_back("zoom"); });
  on_global_action<Escape>(app_, [&](const Escape&, App&) { log_.push_back("escape"); });
  FocusHandle root, input, ghost;  // no element ever tracks `ghost`
  bool open_palette = false;
  auto field = std::make_shared<FakeField>();
  Window& w = open([&] {
    return div()
        .size_full()
        .key_context("Corvane")
        .track_focus(root)
        .on_action<Palette>([&](const Palette&, Window& win, App&) {
          open_palette = true;
          input.focus(win);
        })
        .on_action<FocusPeer>([&](const FocusPeer&, Window& win, App&) { ghost.focus(win); })
        .when(open_palette, [&](Div d) {
          return std::move(d).child(
              div()
                  .key_context("Palette")
                  .on_action<ClosePalette>([&](const ClosePalette&, Window& win, App&) {
                    log_.push_back("close:" + field->text);
                    open_palette = false;
                    root.focus(win);
                  })
                  .child(div().w(100).h(20).key_context("TextInput").track_focus(input).child(
                      ui_test::InputFor(input, field))));
        });
  });
  // Each key straight to the window, as the Qt host hands it over; "ime:…" commits text through
  // the input method.
  auto type = [&](std::string_view keys) {
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t end = std::min(keys.find(' ', i), keys.size());
      const std::string key(keys.substr(i, end - i));
      i = end + 1;
      if (key.rfind("ime:", 0) == 0) {
        QInputMethodEvent e;
        e.setCommitString(QString::fromStdString(key.substr(4)));
        w.dispatch_input_method(e);
        continue;
      }
      auto k = Keystroke::parse(key);
      ASSERT_TRUE(k) << key;
      w.dispatch_keystroke(*k, key.size() == 1 ? key : std::string());
    }
  };
  struct Case {
    const char* keys;
    const char* text;
    std::vector<std::string> log;
  } cases[] = {
      {"ctrl-k a b c", "abc", {}},
      {"ctrl-k ime:\xE6\x97\xA5 x", "\xE6\x97\xA5x", {}},
      // A shortcut typed after text runs after it, in the context of the field it waited for.
      {"ctrl-k a b escape c ctrl-+", "ab", {"close:ab", "zoom"}},
      // The focus names an element that the next frame does not draw either: the keys go as they
      // would have gone without waiting, after that one frame.
      {"ctrl-tab x ctrl-+", "", {"zoom"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    open_palette = false;
    root.focus(w);
    app_.draw(w);
    field->set("", 0, 0);
    log_.clear();
    type(c.keys);
    app_.draw(w);
    EXPECT_EQ(field->text, c.text);
    EXPECT_EQ(log_, c.log);
    // Nothing waits once the frame is drawn: the next key goes at once.
    log_.clear();
    type("ctrl-+");
    EXPECT_EQ(log_, (std::vector<std::string>{"zoom"}));
  }

  // No frame comes at all: past a bound, what waits goes as it would have gone without waiting.
  open_palette = false;
  root.focus(w);
  app_.draw(w);
  log_.clear();
  type("ctrl-k");
  for (int i = 0; i < 1000; ++i) type("a");
  type("ctrl-+");
  EXPECT_EQ(log_, (std::vector<std::string>{"zoom"}));
}

}  // namespace

// TestApp's input: keys, typed text, the input method and the mouse, through the same paths as
// the Qt host's events.
#include <QImage>
#include <QInputMethodEvent>
#include <QString>

#include "result.h"
#include "ui/actions.h"
#include "ui/appearance.h"
#include "ui/clipboard.h"
#include "ui/open_url.h"
#include "ui/prompt.h"
#include "ui/qstring.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace ui {

namespace {

// The text a keystroke types, if any.
std::string typed_text(const Keystroke& k) {
  // Tested before the key itself, so a keystroke for which `command()` holds carries no text even
  // when its key is "space".
  if (k.modifiers.command()) return {};
  if (k.key == "space") return " ";
  QString key = to_qstring(k.key);
  // QString counts UTF-16 units, so a character outside the basic plane has size 2 and starts with
  // a high surrogate. "a" with shift gives "A", while "1" with shift stays "1", as upper-casing
  // leaves digits alone. A named key such as "enter" is longer and types nothing.
  if (key.size() == 1 || (key.size() == 2 && key[0].isHighSurrogate()))
    return (k.modifiers.shift ? key.toUpper() : key).toStdString();
  return {};
}

}  // namespace

void TestApp::install_fakes() {
  auto clipboard = std::make_unique<FakeClipboard>();
  // The plain pointer has to be taken before the move gives the fake away; the opener and the
  // prompt below follow the same order.
  clipboard_ = clipboard.get();
  set_clipboard(*app_, std::move(clipboard));
  auto opener = std::make_unique<FakeUrlOpener>();
  url_opener_ = opener.get();
  set_url_opener(*app_, std::move(opener));
  auto prompt = std::make_unique<FakePathPrompt>();
  path_prompt_ = prompt.get();
  set_path_prompt(*app_, std::move(prompt));
  set_appearance_source(*app_, nullptr);  // the palette alone
}

namespace {

// Whether `window` is one of the app's open windows; compares addresses only, so it may be asked
// about a window that is gone.
bool listed(App& app, const Window* window) {
  auto& windows = app.extension<Windows>();
  for (WindowHandle h : windows.all()) {
    if (windows.get(h) == window) return true;
  }
  return false;
}

}  // namespace

void TestApp::draw(Window& window) {
  // A window of the app that closes while the queue runs is destroyed by it: from then on the
  // reference must not be touched.
  if (!window.is_open()) {
    run_until_parked();
    return;
  }
  // Noted before the queue runs: a window that was never in the list must not be mistaken later
  // for one that closed.
  const bool managed = listed(*app_, &window);
  run_until_parked();
  // Work run after a frame can make the window dirty again, hence the repeats. The limit ends the
  // loop for a window that asks for a frame every time, so it may still be dirty on return.
  for (int i = 0; i < 4; ++i) {
    // Must come before `is_open()`, which needs a living window; this test uses only the address.
    if (managed && !listed(*app_, &window)) return;
    if (!window.is_open() || !window.is_dirty()) return;
    window.render_image();
    run_until_parked();
  }
}

void TestApp::simulate_keystrokes(Window& window, std::string_view keys) {
  std::size_t i = 0;
  while (i < keys.size()) {
    // Spaces only separate keystrokes, and runs of them are skipped, so the space bar has to be
    // written "space".
    if (keys[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = keys.find(' ', i);
    if (end == std::string_view::npos) end = keys.size();
    auto k = Keystroke::parse(keys.substr(i, end - i));
    if (!k) corvane::fatal(("simulate_keystrokes: " + k.error()).c_str());
    // Drawn before the key so that it meets the current dispatch tree, and after it so that the
    // next key sees its effects.
    draw(window);
    window.dispatch_keystroke(*k, typed_text(*k));
    draw(window);
    i = end;
  }
}

void TestApp::simulate_input(Window& window, std::string_view text) {
  // Split by code point, so a surrogate pair becomes one keystroke rather than two halves.
  const QList<uint> chars = ui::to_qstring(text).toUcs4();
  for (uint c : chars) {
    char32_t cp = c;
    QString ch = QString::fromUcs4(&cp, 1);
    Keystroke k;
    if (c == ' ') {
      k.key = "space";
    } else {
      k.key = ch.toLower().toStdString();
      // Shift is inferred from case alone: "A" becomes key "a" with shift and text "A", while "!"
      // equals its lower-case form and goes without shift.
      k.modifiers.shift = ch != ch.toLower();
    }
    draw(window);
    window.dispatch_keystroke(k, ch.toStdString());
    draw(window);
  }
}

void TestApp::simulate_ime_compose(Window& window, std::string_view text, std::optional<int> cursor) {
  QString preedit = ui::to_qstring(text);
  QList<QInputMethodEvent::Attribute> attrs;
  // Without `cursor` the caret goes to the end of the preedit, counted in UTF-16 units: 2 for
  // "ab". The length of 1 keeps it visible.
  attrs.append({QInputMethodEvent::Cursor, cursor.value_or(static_cast<int>(preedit.size())), 1, {}});
  QInputMethodEvent e(preedit, attrs);
  draw(window);
  window.dispatch_input_method(e);
  draw(window);
}

void TestApp::simulate_ime_commit(Window& window, std::string_view text, int replace_start, int replace_length) {
  QInputMethodEvent e;
  // The start is relative to the caret or preedit, so -1 with length 1 replaces the character just
  // before it.
  e.setCommitString(ui::to_qstring(text), replace_start, replace_length);
  draw(window);
  window.dispatch_input_method(e);
  draw(window);
}

void TestApp::simulate_ime_cancel(Window& window) {
  // With both preedit and commit text empty, the event ends a composition without inserting
  // anything.
  QInputMethodEvent e;
  draw(window);
  window.dispatch_input_method(e);
  draw(window);
}

void TestApp::simulate_ime_select(Window& window, int start, int length) {
  QList<QInputMethodEvent::Attribute> attrs;
  attrs.append({QInputMethodEvent::Selection, start, length, {}});
  QInputMethodEvent e(QString(), attrs);
  draw(window);
  window.dispatch_input_method(e);
  draw(window);
}

void TestApp::mouse_move(Window& window, Point p, std::optional<MouseButton> pressed, Modifiers m) {
  draw(window);
  window.dispatch_mouse_move({p, pressed, m});
  draw(window);
}

void TestApp::mouse_down(Window& window, Point p, MouseButton button, Modifiers m) {
  draw(window);
  window.dispatch_mouse_down({button, p, m});
  draw(window);
}

void TestApp::mouse_up(Window& window, Point p, MouseButton button, Modifiers m) {
  draw(window);
  window.dispatch_mouse_up({button, p, m});
  draw(window);
}

void TestApp::click_at(Window& window, Point p, MouseButton button, Modifiers m) {
  // Each of the three steps draws, so the release meets whatever layout the press led to, still at
  // the same point.
  mouse_move(window, p, std::nullopt, m);
  mouse_down(window, p, button, m);
  mouse_up(window, p, button, m);
}

std::optional<Bounds> TestApp::bounds_of(Window& window, const ElementId& id) {
  draw(window);
  return window.bounds_of(id);
}

bool TestApp::click(Window& window, const ElementId& id, MouseButton button, Modifiers m) {
  auto b = bounds_of(window, id);
  // An element without bounds or with empty ones gets no mouse events. True means only that the
  // click was sent to the center, not that a listener took it.
  if (!b || b->empty()) return false;
  click_at(window, b->center(), button, m);
  return true;
}

}  // namespace ui

/*
 * Routes keys, actions, focus and presses outside an element through a window. Each frame builds a
 * tree of dispatch nodes in the "next" tables, which replace the current ones when the frame ends;
 * focus, tab order and key contexts are then looked up in that tree. A keystroke goes to a
 * composition in progress, then to key bindings along the focus path, then to Tab movement,
 * keyboard clicks and finally text input. Input for a focused element that hasn't been drawn yet
 * is queued and replayed after a frame. Handlers may destroy the window, so a shared alive flag is
 * checked after calling them.
 */
#include "ui/dispatch.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QStyleHints>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "api/utf8.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/frame.h"
#include "ui/window.h"

namespace ui {

// ---- the app's keymap and global handlers -----------------------------------------------------

void bind_keys(App& app, std::vector<KeyBinding> bindings) { app.extension<AppKeys>().keymap.add(std::move(bindings)); }

const Keymap& keymap(App& app) { return app.extension<AppKeys>().keymap; }

namespace {

// The global handlers of `action`; each ends it unless it calls propagate (through `propagate`).
bool run_globals(App& app, const Action& action, bool& propagate) {
  auto& globals = app.extension<AppKeys>().globals;
  auto it = globals.find(action.type());
  if (it == globals.end()) return false;
  auto handlers = it->second;  // a handler may add handlers
  for (const auto& h : handlers) {
    propagate = false;
    (*h)(action, app);
    if (!propagate) return true;
  }
  return false;
}

bool printable(std::string_view text) {
  if (text.empty()) return false;
  // The bytes must be read as unsigned: with a signed char, the UTF-8 bytes of "é" would be
  // negative and look like control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string key_label(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"enter", "Enter"}, {"escape", "Esc"},   {"tab", "Tab"},       {"backspace", "Backspace"},
      {"delete", "Del"},  {"insert", "Ins"},   {"home", "Home"},     {"end", "End"},
      {"pageup", "PgUp"}, {"pagedown", "PgDown"}, {"up", "Up"},      {"down", "Down"},
      {"left", "Left"},   {"right", "Right"},  {"space", "Space"},   {"menu", "Menu"}};
  for (const auto& [name, label] : kNames)
    if (key == name) return std::string(label);
  // Turns "f5" into "F5" and "f12" into "F12". A lone "f" is too short to match and is upper-cased
  // as a letter below.
  if (key.size() >= 2 && key[0] == 'f' && key[1] >= '1' && key[1] <= '9') return "F" + std::string(key.substr(1));
  return api::upper_case(key);
}

}  // namespace

bool dispatch_global_action(App& app, const Action& action) {
  bool propagate = true;
  return run_globals(app, action, propagate);
}

std::string key_text_for(App& app, std::string_view action_name) {
  auto bindings = keymap(app).bindings_for(action_name);
  if (bindings.empty()) return {};
  // Only the first binding is shown when an action has several. Ctrl and Shift with "p" gives
  // "Ctrl+Shift+P".
  const Keystroke& k = bindings.front()->keystroke();
  std::string s;
  if (k.modifiers.control) s += "Ctrl+";
  if (k.modifiers.alt) s += "Alt+";
  if (k.modifiers.shift) s += "Shift+";
  if (k.modifiers.platform) s += "Meta+";
  if (k.modifiers.function) s += "Fn+";
  return s + key_label(k.key);
}

// ---- observers ----------------------------------------------------------------------------------

Subscription ObserverList::add(std::function<void(Window&, App&)> fn) {
  using Fn = detail::UniqueFunction<void(App&, const void*)>;
  // The window travels as an untyped pointer through the generic handler, so notify must pass a
  // Window and nothing else.
  auto h = std::make_shared<detail::HandlerImpl<Fn>>([fn = std::move(fn)](App& app, const void* window) {
    fn(*static_cast<Window*>(const_cast<void*>(window)), app);
  });
  handlers_.push_back(h);
  return Subscription(h);
}

void ObserverList::notify(Window& window, App& app) {
  std::erase_if(handlers_, [](const auto& h) { return h->dead; });
  // Iterating over a copy lets an observer add others, and the shared pointers keep each handler
  // alive during its call.
  auto snapshot = handlers_;
  for (const auto& h : snapshot) h->invoke(app, &window);
}

// ---- Div ----------------------------------------------------------------------------------------

DivKeys& Div::keys() {
  if (!keys_) keys_ = std::make_shared<DivKeys>();
  return *keys_;
}

Div&& Div::key_context(std::string_view context) && {
  auto parsed = KeyContext::parse(context);
  // The code below reads the parsed value without another check, so it relies on fatal not
  // returning.
  if (!parsed) corvane::fatal(("Div::key_context: " + parsed.error()).c_str());
  for (const std::string& id : parsed->ids()) keys().context.add(id);
  return std::move(*this);
}

Div&& Div::track_focus(const FocusHandle& handle) && {
  keys().focus = handle;
  return std::move(*this);
}

Div&& Div::on_mouse_down_out(MouseListener<MouseDownEvent> f, ElementId opener) && {
  keys().down_out = std::move(f);
  keys().opener = std::move(opener);
  return std::move(*this);
}

Div&& Div::on_mouse_up_out(MouseListener<MouseUpEvent> f) && {
  keys().up_out = std::move(f);
  return std::move(*this);
}

void Div::register_keys(FrameContext& frame, Bounds bounds) {
  // The click listener is copied into the shared keys so that Enter and Space can reach it after
  // the Div is gone. keys_ must already exist here.
  keys_->click = click_;
  frame.push_dispatch_node(keys_, bounds);
}

void Div::paint_outside_listeners(Bounds bounds, FrameContext& frame) {
  // Only the part left by clipping counts as inside, so a press where the element is scrolled out
  // of sight is an outside press.
  const Bounds visible = bounds.intersect(frame.content_mask());
  std::shared_ptr<const DivKeys> keys = keys_;
  if (keys->down_out) {
    // The opener is the popup's sibling in its id scope: where a view is drawn twice (the panes of
    // a split), each popup knows its own opener and a press on the other one's closes it.
    const GlobalElementId scope = frame.current_scope();
    frame.on_mouse_event<MouseDownEvent>([visible, keys, scope](const MouseDownEvent& e, DispatchPhase phase, Window& win,
                                                                App& a) {
      // Acting in the capture phase alone makes the listener run once per press, before the bubble
      // handlers.
      if (phase != DispatchPhase::Capture || visible.contains(e.position)) return;
      if (keys->opener) {
        auto opener = win.bounds_of(scope, *keys->opener);
        // A press on the opener is left to the opener. Closing the popup here could let the
        // opener's own click open it again at once.
        if (opener && opener->contains(e.position)) return;
      }
      keys->down_out(e, win, a);
    });
  }
  if (keys->up_out) {
    frame.on_mouse_event<MouseUpEvent>([visible, keys](const MouseUpEvent& e, DispatchPhase phase, Window& win, App& a) {
      if (phase == DispatchPhase::Capture && !visible.contains(e.position)) keys->up_out(e, win, a);
    });
  }
}

Div&& Div::on_drop_files(std::function<void(const std::vector<std::string>&, Window&, App&)> f) && {
  keys().drop = std::move(f);
  return std::move(*this);
}

// ---- the window: frames -------------------------------------------------------------------------

std::pair<std::chrono::milliseconds, Pixels> double_click_settings() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QStyleHints* hints = app->styleHints();
    return {std::chrono::milliseconds(hints->mouseDoubleClickInterval()),
            static_cast<Pixels>(hints->mouseDoubleClickDistance())};
  }
  // Without a QGuiApplication there are no style hints to ask, so fixed values stand in.
  return {std::chrono::milliseconds(400), 5};
}

Subscription Window::observe_activation(std::function<void(Window&, App&)> fn) {
  return input_->activation.add(std::move(fn));
}

void Window::activation_changed() { input_->activation.notify(*this, app_); }

void Window::InputDeleter::operator()(WindowInput* input) const { delete input; }

void Window::input_init() {
  input_.reset(new WindowInput);
  QWidget* canvas = host_ ? qt_window()->centralWidget() : nullptr;
  if (canvas) {
    canvas->setAttribute(Qt::WA_InputMethodEnabled, true);
    canvas->setAcceptDrops(true);
    // The canvas is the window's only focus widget: keys reach it as soon as the window is active.
    canvas->setFocus(Qt::OtherFocusReason);
  }
}

namespace {

// How much input may wait for the focused element's first frame: beyond either bound no frame is
// coming for it, and what waits goes as if it never had.
constexpr std::size_t kMostHeld = 256;
constexpr std::uint32_t kFramesHeld = 3;

// True while the focus is on an element that the last frame didn't contain, unless waiting for
// that element has already been given up.
bool focus_undrawn(const WindowInput& in) {
  return in.focused && !in.focus_nodes.count(in.focused->id()) && in.given_up != in.focused->id();
}

}  // namespace

bool input_must_wait(WindowInput& in) {
  // release_held sets this flag so that the event it replays isn't queued again. It is cleared on
  // reading, so it lets through one event and not others raised while that one is handled.
  if (std::exchange(in.releasing, false)) return false;
  // While older input is queued, new input queues behind it even if the focus is drawn by now;
  // otherwise a later key would overtake an earlier one.
  return !in.held.empty() || focus_undrawn(in);
}

bool hold_input(Window& window, WindowInput& in, HeldInput e, const std::shared_ptr<bool>& alive) {
  // With the queue full, everything in it is dispatched first. Returning false then tells the
  // caller to go on with its own event, which keeps the order, provided the window still lives.
  if (in.held.size() >= kMostHeld) {
    release_held(window, in, alive, true);
    return false;
  }
  in.held.push_back(std::move(e));
  window.refresh();
  return true;
}

void release_held(Window& window, WindowInput& in, const std::shared_ptr<bool>& alive, bool force) {
  // Remembering the element stops focus_undrawn from holding further input for it. set_focus
  // forgets this when the focus moves.
  if (force && in.focused) in.given_up = in.focused->id();
  while (!in.held.empty()) {
    // Checked again for each event, because the one just replayed may have moved the focus to
    // another element that isn't drawn yet. The rest then waits for the next frame.
    if (!force && focus_undrawn(in)) {
      window.refresh();
      return;
    }
    // The event leaves the queue before it is dispatched, since its handlers may change the queue
    // or destroy the window along with it.
    HeldInput e = std::move(in.held.front());
    in.held.pop_front();
    in.releasing = true;
    if (auto* key = std::get_if<HeldKey>(&e)) window.dispatch_keystroke(key->keystroke, key->text);
    else window.dispatch_input_method(*std::get<std::shared_ptr<const QInputMethodEvent>>(e));
    // Once the window is gone, in refers to freed memory, so even the flag below must not be
    // reset.
    if (!*alive) return;
    in.releasing = false;
  }
  in.held_frames = 0;
}

void Window::input_frame_begin() {
  WindowInput& in = *input_;
  in.next_nodes.clear();
  // Node 0 is the root and has no keys. Elements are numbered from 1, and the stack starts at the
  // root so that they find a parent.
  in.next_nodes.push_back({});
  in.stack.assign(1, 0);
  in.next_focus_nodes.clear();
  in.next_element_nodes.clear();
  in.next_focus_by_global.clear();
  in.next_handlers.clear();
  in.next_id_bounds.clear();
  in.next_global_bounds.clear();
}

void Window::input_frame_end() {
  WindowInput& in = *input_;
  // This has to be read before the swap, while handlers still describes the previous frame.
  const bool took_text = in.focused && in.handlers.count(in.focused->id());
  in.nodes.swap(in.next_nodes);
  in.focus_nodes.swap(in.next_focus_nodes);
  in.element_nodes.swap(in.next_element_nodes);
  in.focus_by_global.swap(in.next_focus_by_global);
  in.handlers.swap(in.next_handlers);
  in.id_bounds.swap(in.next_id_bounds);
  in.global_bounds.swap(in.next_global_bounds);
  in.stack.assign(1, 0);
  // The cached focus path holds indices into the old node table. Zero marks it as stale, so the
  // next keystroke rebuilds it.
  in.path_frame = 0;
  if (in.focused && !in.focus_nodes.count(in.focused->id())) {
    // A frame drawn without the focused element: the focus has nowhere to be.
    set_focus(std::nullopt, false);
  } else if (in.focused && took_text != (in.handlers.count(in.focused->id()) != 0) &&
             QGuiApplication::focusObject() == qt_window()->centralWidget()) {
    // The input method asked whether the focus takes text when the focus moved: a field focused
    // as it was made said no then, and says yes now that it is drawn.
    QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  }
  // Input that waited for this frame goes once the frame is over, never from inside the paint.
  if (!in.held.empty()) {
    ++in.held_frames;
    // One posted task is enough for the whole queue; frames that end before it runs just raise the
    // count.
    if (!in.release_posted) {
      in.release_posted = true;
      // The task may run after the window is destroyed, so it holds a weak flag and checks it
      // before using this.
      std::weak_ptr<bool> alive = alive_;
      app_.foreground().post([this, alive] {
        auto a = alive.lock();
        if (!a || !*a) return;
        input_->release_posted = false;
        // With one task per frame, the first three frames leave undrawn input waiting and the
        // fourth forces it out.
        release_held(*this, *input_, a, input_->held_frames > kFramesHeld);
      });
    }
  }
}

std::size_t Window::dispatch_cursor() const { return input_->stack.back(); }

void Window::set_dispatch_cursor(std::size_t node) { input_->stack.assign(1, node); }

std::optional<Bounds> Window::bounds_of(const ElementId& id) const {
  // The first match wins, so an id used in several scopes gives the one recorded first. The
  // overload with a scope tells them apart.
  for (const auto& [hash, bounds] : input_->id_bounds)
    if (hash == id.hash()) return bounds;
  return std::nullopt;
}

std::optional<Bounds> Window::bounds_of(GlobalElementId scope, const ElementId& id) const {
  auto it = input_->global_bounds.find(hash_combine(scope, id.hash()));
  if (it == input_->global_bounds.end()) return std::nullopt;
  return it->second;
}

// ---- the window: focus --------------------------------------------------------------------------

void Window::set_focus(std::optional<FocusHandle> handle, bool keyboard) {
  WindowInput& in = *input_;
  const bool had = in.focused.has_value();
  // Focusing the same element again can turn the visible focus on but not off, and it leaves the
  // composition and the input method alone.
  if (handle && in.focused && *handle == *in.focused) {
    if (keyboard && !in.focus_visible) {
      in.focus_visible = true;
      refresh();
    }
    return;
  }
  // A composition never follows the focus: the input method commits it to the field it was typed
  // in, which then holds it as ordinary text.
  if (composing()) {
    // A shared copy keeps the handler alive while the commit runs code that may redraw the window.
    // The entry exists, because composing() found it.
    std::shared_ptr<InputHandler> leaving = in.handlers[in.focused->id()];
    std::shared_ptr<bool> alive = alive_;
    if (QGuiApplication::focusObject() == qt_window()->centralWidget()) QGuiApplication::inputMethod()->commit();
    // The input method may not have ended the composition, or Qt's focus may be elsewhere; the
    // handler then turns the marked text into ordinary text itself.
    if (*alive && composing()) leaving->unmark_text(*this, app_);
    if (!*alive) return;
  }
  in.focused = std::move(handle);
  // The newly focused element gets its own chance to be drawn before its input is given up.
  in.given_up.reset();
  in.focus_visible = in.focused && keyboard;
  in.path_frame = 0;
  refresh();
  if (a11y_) a11y_->focus_changed();
  QWidget* canvas = qt_window()->centralWidget();
  if (QGuiApplication::focusObject() == canvas) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  // The notice is posted rather than sent at once, and checked again when it runs. A blur followed
  // directly by a new focus therefore reports no loss, and lost_pending keeps several blurs to one
  // notice.
  if (had && !in.focused && !in.lost_pending) {
    in.lost_pending = true;
    std::weak_ptr<bool> alive = alive_;
    app_.foreground().post([this, alive] {
      if (auto a = alive.lock(); !a || !*a) return;
      input_->lost_pending = false;
      if (!input_->focused) input_->focus_lost.notify(*this, app_);
    });
  }
}

// The visible focus follows the last kind of input: code that moves the focus after a key shows
// it, after a press it doesn't.
void Window::focus(const FocusHandle& handle) { set_focus(handle, input_->keyboard_last); }

void Window::blur() { set_focus(std::nullopt, false); }

std::optional<FocusHandle> Window::focused() const { return input_->focused; }

bool Window::is_focused(const FocusHandle& handle) const { return input_->focused && *input_->focused == handle; }

bool Window::focus_visible() const { return input_->focused && input_->focus_visible; }

namespace {

// Whether node `inner` is `outer` or lies below it.
bool node_within(const std::vector<DispatchNode>& nodes, std::size_t inner, std::size_t outer) {
  // Climbs the parent links from inner. A node counts as within itself, and the climb ends after
  // the root, whose parent is kNone.
  for (std::size_t n = inner; n != DispatchNode::kNone; n = nodes[n].parent)
    if (n == outer) return true;
  return false;
}

}  // namespace

bool Window::contains_focused(const FocusHandle& handle) const {
  const WindowInput& in = *input_;
  if (!in.focused) return false;
  // Equal handles suffice even before the element is drawn; the tree lookup below needs both
  // elements to be in the last frame.
  if (*in.focused == handle) return true;
  auto f = in.focus_nodes.find(in.focused->id()), h = in.focus_nodes.find(handle.id());
  return f != in.focus_nodes.end() && h != in.focus_nodes.end() && node_within(in.nodes, f->second, h->second);
}

bool Window::within_focused(const FocusHandle& handle) const {
  const WindowInput& in = *input_;
  if (!in.focused) return false;
  if (*in.focused == handle) return true;
  auto f = in.focus_nodes.find(in.focused->id()), h = in.focus_nodes.find(handle.id());
  // The mirror of contains_focused: here the handle's node must lie below the focused one.
  return f != in.focus_nodes.end() && h != in.focus_nodes.end() && node_within(in.nodes, h->second, f->second);
}

namespace {

// The tab stops of the last frame in traversal order: tab index, then tree order.
std::vector<std::size_t> tab_stops(const WindowInput& in) {
  std::vector<std::size_t> stops;
  for (std::size_t i = 1; i < in.nodes.size(); ++i) {
    const auto& k = in.nodes[i].keys;
    if (k && k->focus && k->focus->is_tab_stop()) stops.push_back(i);
  }
  // The sort must be stable, since the stops were collected in tree order and that order breaks
  // ties. Nodes 1, 2 and 3 with tab indices 1, 0 and 0 come out as 2, 3, 1.
  std::stable_sort(stops.begin(), stops.end(), [&](std::size_t a, std::size_t b) {
    return in.nodes[a].keys->focus->tab_index() < in.nodes[b].keys->focus->tab_index();
  });
  return stops;
}

}  // namespace

namespace {

// The tab stop that Tab (forward) or Shift-Tab reaches from the focus; none without tab stops.
std::optional<std::size_t> next_tab_stop(const WindowInput& in, bool forward) {
  auto stops = tab_stops(in);
  if (stops.empty()) return std::nullopt;
  // The starting point when nothing drawn is focused, and the place to wrap to when no stop lies
  // further in the wanted direction.
  std::size_t pick = forward ? stops.front() : stops.back();
  if (!in.focused) return pick;
  auto at = in.focus_nodes.find(in.focused->id());
  if (at == in.focus_nodes.end()) return pick;
  auto it = std::find(stops.begin(), stops.end(), at->second);
  if (it != stops.end()) {
    // Both directions wrap around: with stops 2, 3, 1, going forward from 1 gives 2 and going back
    // from 2 gives 1.
    if (forward) return ++it == stops.end() ? stops.front() : *it;
    return it == stops.begin() ? stops.back() : *(it - 1);
  }
  // Focus on an element that is no tab stop: the nearest stop after (before) it in tree order.
  std::optional<std::size_t> best;
  for (std::size_t s : stops) {
    // With stops at nodes 2, 5 and 9 and the focus at 6, forward finds 9 and backward 5. From node
    // 10, forward finds none and falls back to pick.
    if (forward ? s > at->second && (!best || s < *best) : s < at->second && (!best || s > *best)) best = s;
  }
  return best ? *best : pick;
}

}  // namespace

void Window::focus_next() {
  if (auto n = next_tab_stop(*input_, true)) set_focus(*input_->nodes[*n].keys->focus, true);
}

void Window::focus_prev() {
  if (auto n = next_tab_stop(*input_, false)) set_focus(*input_->nodes[*n].keys->focus, true);
}

Subscription Window::on_focus_lost(std::function<void(Window&, App&)> fn) { return input_->focus_lost.add(std::move(fn)); }

void Window::focus_on_press(Point p) {
  WindowInput& in = *input_;
  // Cleared before any focus moves, so that a handler of this press calling focus() doesn't show
  // the keyboard's focus mark.
  in.keyboard_last = false;
  // The first hit element with a focus handle takes the focus. A press that meets none leaves the
  // focus where it was.
  for (std::size_t i : hit_test(p)) {
    auto it = in.element_nodes.find(hitboxes_[i].key);
    if (it == in.element_nodes.end()) continue;
    const auto& keys = in.nodes[it->second].keys;
    if (keys && keys->focus) {
      set_focus(*keys->focus, false);
      return;
    }
  }
}

// ---- the window: actions and keys ---------------------------------------------------------------

std::vector<std::size_t> Window::focus_path() const {
  const WindowInput& in = *input_;
  std::vector<std::size_t> path;
  std::size_t leaf = DispatchNode::kNone;
  if (in.focused) {
    auto it = in.focus_nodes.find(in.focused->id());
    if (it != in.focus_nodes.end()) leaf = it->second;
  }
  if (leaf == DispatchNode::kNone) {
    // Nothing focused: the root, and the outermost element's node when it has one.
    path.push_back(0);
    // Including the outermost element lets its bindings and actions work while nothing is focused.
    if (in.nodes.size() > 1 && in.nodes[1].parent == 0) path.push_back(1);
    return path;
  }
  // Collected from the leaf upwards and then reversed, because key contexts and the capture phase
  // expect the root first.
  for (std::size_t n = leaf; n != DispatchNode::kNone; n = in.nodes[n].parent) path.push_back(n);
  std::reverse(path.begin(), path.end());
  return path;
}

bool Window::dispatch_action_on_path(const Action& action, const std::vector<std::size_t>& path) {
  // The listeners stay alive through the dispatch even if a handler redraws the window.
  std::vector<std::shared_ptr<const DivKeys>> chain;
  chain.reserve(path.size());
  for (std::size_t n : path)
    if (input_->nodes[n].keys) chain.push_back(input_->nodes[n].keys);
  // An action can be dispatched from inside another handler, so the outer dispatch's flag is put
  // back on every exit where the window still lives.
  const bool saved = propagate_;
  std::shared_ptr<bool> alive = alive_;
  const std::type_index type = action.type();
  auto done = [&] {
    if (*alive) propagate_ = saved;
    return true;
  };
  // Capture runs from the root to the leaf and goes on unless a listener clears the flag.
  propagate_ = true;
  for (const auto& keys : chain) {
    for (const auto& l : keys->actions) {
      if (l.phase != DispatchPhase::Capture || l.type != type) continue;
      l.fn(action, *this, app_);
      if (!*alive || !propagate_) return done();
    }
  }
  for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
    for (const auto& l : (*k)->actions) {
      if (l.phase != DispatchPhase::Bubble || l.type != type) continue;
      // Bubbling runs from the leaf to the root with the opposite default: a listener ends the
      // action unless it sets the flag again. If all of them pass it on, the global handlers are
      // next.
      propagate_ = false;
      l.fn(action, *this, app_);
      if (!*alive || !propagate_) return done();
    }
  }
  bool propagate = true;
  bool taken = run_globals(app_, action, propagate);
  if (*alive) propagate_ = saved;
  return taken;
}

bool Window::dispatch_action(const Action& action) { return dispatch_action_on_path(action, focus_path()); }

InputHandler* Window::input_handler() {
  WindowInput& in = *input_;
  if (!in.focused) return nullptr;
  auto it = in.handlers.find(in.focused->id());
  // The pointer is borrowed from the handler table. Code that calls into the handler and may cause
  // a redraw should hold the shared pointer instead, as dispatch_keystroke does.
  return it == in.handlers.end() ? nullptr : it->second.get();
}

void Window::input_changed() {
  QWidget* canvas = qt_window()->centralWidget();
  // The input method is told only while Qt's focus is on this canvas; otherwise the update would
  // concern some other widget.
  if (QGuiApplication::focusObject() == canvas) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

bool Window::composing() {
  InputHandler* h = input_handler();
  if (!h) return false;
  auto marked = h->marked_text_range(*this, app_);
  // An empty marked range doesn't count as composing, so keys go to bindings and text as usual.
  return marked && !marked->empty();
}

bool Window::dispatch_keystroke(const Keystroke& keystroke, std::string_view text) {
  WindowInput& in = *input_;
  in.keyboard_last = true;
  std::shared_ptr<bool> alive = alive_;
  if (input_must_wait(in)) {
    // Queued input counts as handled, since it will be replayed later. When hold_input returns
    // false the queue has just been emptied, which may have destroyed the window.
    if (hold_input(*this, in, HeldKey{keystroke, std::string(text)}, alive)) return true;
    if (!*alive) return true;
  }

  // While text is being composed, plain keys belong to the input method: Enter confirms the
  // composition, Escape abandons it, and no binding sees them.
  if (!keystroke.modifiers.command() && composing()) {
    auto handler = in.handlers[in.focused->id()];
    QWidget* canvas = qt_window()->centralWidget();
    const bool qt_focus = QGuiApplication::focusObject() == canvas;
    if (keystroke.key == "enter" || keystroke.key == "tab") {
      if (qt_focus) QGuiApplication::inputMethod()->commit();
      // Covers a composition that the commit left open, and the case where Qt's focus is elsewhere
      // and no commit was asked for.
      if (*alive && composing()) handler->unmark_text(*this, app_);
    } else if (keystroke.key == "escape") {
      if (qt_focus) QGuiApplication::inputMethod()->reset();
      // Replacing the marked text with nothing removes what was being composed instead of leaving
      // it in the field.
      if (*alive && composing()) handler->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt, *this, app_);
    }
    // Other plain keys end here too: they are swallowed and reach neither bindings nor text input.
    return true;
  }

  // The focus path and its contexts, kept while neither the frame nor the focus changes.
  if (in.path_frame != frame_ || in.path_frame == 0) {
    in.path = focus_path();
    in.contexts.clear();
    for (std::size_t n : in.path) in.contexts.push_back(in.nodes[n].keys ? in.nodes[n].keys->context : KeyContext{});
    in.path_frame = frame_;
  }
  // A copy, because a handler may press keys or move the focus and so rebuild in.path during the
  // loop.
  std::vector<std::size_t> path = in.path;
  std::vector<KeyMatch> matches = keymap(app_).match(keystroke, in.contexts);
  for (const KeyMatch& m : matches) {
    // If nobody on the path takes the action, the next match gets its turn, and after the last one
    // the key goes on to its built-in meanings.
    if (dispatch_action_on_path(*m.action, path)) return true;
    if (!*alive) return true;
  }

  // Tab moves the focus only after the bindings, so an element can bind it for its own use.
  if (keystroke.key == "tab" && !keystroke.modifiers.command()) {
    if (keystroke.modifiers.shift) focus_prev();
    else focus_next();
    return true;
  }

  // Enter or Space on a focused element that takes clicks (and no text) clicks it.
  if ((keystroke.key == "enter" || keystroke.key == "space") && !keystroke.modifiers.any() && in.focused &&
      !input_handler()) {
    auto node = in.focus_nodes.find(in.focused->id());
    if (node != in.focus_nodes.end() && in.nodes[node->second].keys->click) {
      // The shared copy keeps the listener alive if the click redraws the window and replaces the
      // nodes.
      auto click = in.nodes[node->second].keys->click;
      ClickEvent c;
      c.source = ClickSource::Keyboard;
      // A key has no pointer position, so the element's centre stands in for both press and
      // release.
      c.down.position = c.up.position = in.nodes[node->second].bounds.center();
      (*click)(c, *this, app_);
      return true;
    }
  }

  // AltGr arrives as ctrl+alt on some platforms and still types text.
  const Modifiers& m = keystroke.modifiers;
  const bool text_keys = !m.command() || (m.control && m.alt && !m.platform);
  if (text_keys && printable(text)) {
    if (InputHandler* h = input_handler(); h && h->accepts_text_input(*this, app_)) {
      // The text change may redraw the window and drop the handler from the table, so it is kept
      // alive until the call returns.
      auto keep = in.handlers[in.focused->id()];
      keep->replace_text_in_range(std::nullopt, text, *this, app_);
      if (*alive) input_changed();
      return true;
    }
  }
  return false;
}

// ---- the window: Qt events ----------------------------------------------------------------------

bool Window::qt_event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride:
      // Every key goes to the keymap; Qt's own shortcuts never take one first.
      e->accept();
      return true;
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(e);
      auto keystroke = Keystroke::from_qt(k->key(), k->modifiers(), k->text());
      // A key with no keystroke form is reported as unhandled and left to Qt.
      if (!keystroke) return false;
      // The result is ignored: every key that forms a keystroke is accepted, even if nothing acted
      // on it, so Qt doesn't pass it on to a parent widget.
      dispatch_keystroke(*keystroke, k->text().toStdString());
      e->accept();
      return true;
    }
    case QEvent::InputMethod:
      dispatch_input_method(*static_cast<QInputMethodEvent*>(e));
      e->accept();
      return true;
    default:
      return qt_drop_event(e);
  }
}

}  // namespace ui

// Key and action dispatch.
//
// Every frame, the elements that declare a key context, track a focus handle or listen to actions
// add a node to the window's dispatch tree (in prepaint, in tree order; overlays hang below the
// element that placed them). A keystroke is matched against the keymap with the key contexts of the
// focus path: the nodes from the root to the one that tracks the focused handle, or the root alone
// when nothing has the focus. Each matching binding's action, best first, travels the path: capture
// listeners root to leaf, bubble listeners leaf to root, then the app's global handlers. A capture
// listener lets the action go on unless it calls `stop_propagation()`; a bubble listener or global
// handler ends it unless it calls `propagate()`. An action that nobody ended lets the next binding
// try. A keystroke no binding took: Tab and Shift-Tab move the focus between tab stops; printable
// text goes to the focused element's input handler.
//
// A focus set on an element no frame has drawn yet (a field focused as it is made) has neither
// its key contexts nor its input handler until the next frame: keys and input-method events that
// arrive meanwhile wait, in order, and go after the frame that draws it, before any newer input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ui/actions.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/focus.h"
#include "ui/hitbox.h"
#include "ui/input.h"

class QInputMethodEvent;

namespace ui {

class App;
class Window;

using ActionListener = std::function<void(const Action&, Window&, App&)>;

// ---- the app's keymap and global handlers -----------------------------------------------------

// An App extension (`app.extension<AppKeys>()`); the free functions below are the usual way in.
class AppKeys {
 public:
  explicit AppKeys(App&) {}
  Keymap keymap;
  std::unordered_map<std::type_index, std::vector<std::shared_ptr<std::function<void(const Action&, App&)>>>> globals;
};

// Adds bindings to the app's keymap, at launch or at run time; later bindings win ties.
void bind_keys(App& app, std::vector<KeyBinding> bindings);
const Keymap& keymap(App& app);
// A handler of `A` wherever the focus is; it runs after the focus path's listeners.
template <class A>
void on_global_action(App& app, std::function<void(const A&, App&)> fn) {
  app.extension<AppKeys>().globals[std::type_index(typeid(A))].push_back(
      std::make_shared<std::function<void(const Action&, App&)>>(
          [fn = std::move(fn)](const Action& a, App& cx) { fn(static_cast<const A&>(a), cx); }));
}
// Runs the global handlers of `action` (for actions with no window to go through); whether one ran
// and kept it.
bool dispatch_global_action(App& app, const Action& action);
// The key text of the first binding of `action_name` ("Ctrl+Shift+G" style), for menus.
std::string key_text_for(App& app, std::string_view action_name);

// ---- what an element declares for the keyboard -----------------------------------------------

struct DivKeys {
  struct Listener {
    std::type_index type;
    DispatchPhase phase;
    ActionListener fn;
  };
  KeyContext context;
  std::optional<FocusHandle> focus;
  std::vector<Listener> actions;
  // Mouse presses and releases outside the element; presses on `opener` don't count.
  std::function<void(const MouseDownEvent&, Window&, App&)> down_out;
  std::optional<ElementId> opener;
  std::function<void(const MouseUpEvent&, Window&, App&)> up_out;
  // The element's click listener, for clicks from the keyboard (Enter or Space on the focused element).
  std::shared_ptr<std::function<void(const ClickEvent&, Window&, App&)>> click;
  // External files dropped onto the element.
  std::function<void(const std::vector<std::string>& paths, Window&, App&)> drop;
};

// ---- the window's part ------------------------------------------------------------------------

struct DispatchNode {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t parent = kNone;
  std::shared_ptr<const DivKeys> keys;  // none for the window's root node
  ElementKey element = 0;
  Bounds bounds;
};

// Observers that live as long as their Subscription (or, detached, as long as the window).
class ObserverList {
 public:
  Subscription add(std::function<void(Window&, App&)> fn);
  void notify(Window& window, App& app);
  bool empty() const { return handlers_.empty(); }

 private:
  std::vector<std::shared_ptr<detail::Handler>> handlers_;
  Window* window_ = nullptr;
};

// A key press or an input-method event waiting for the frame that draws the focused element.
struct HeldKey {
  Keystroke keystroke;
  std::string text;
};
using HeldInput = std::variant<HeldKey, std::shared_ptr<const QInputMethodEvent>>;

struct WindowInput {
  // The last frame's dispatch tree, and the one being built.
  std::vector<DispatchNode> nodes, next_nodes;
  std::vector<std::size_t> stack;
  std::unordered_map<FocusId, std::size_t> focus_nodes, next_focus_nodes;
  std::unordered_map<ElementKey, std::size_t> element_nodes, next_element_nodes;
  std::unordered_map<GlobalElementId, FocusId> focus_by_global, next_focus_by_global;
  std::unordered_map<FocusId, std::shared_ptr<InputHandler>> handlers, next_handlers;
  // Bounds of elements with an id, by the id's hash (for tests that find elements by id).
  std::vector<std::pair<std::uint64_t, Bounds>> id_bounds, next_id_bounds;
  // The same by global id path, the first drawn of each kept.
  std::unordered_map<GlobalElementId, Bounds> global_bounds, next_global_bounds;

  std::optional<FocusHandle> focused;
  bool focus_visible = false;
  bool keyboard_last = false;  // the last input came from the keyboard
  bool lost_pending = false;
  std::uint64_t path_frame = 0;  // the frame `path` and `contexts` were made for; 0: stale

  // Input that waits for the focused element's first frame, oldest first. Once anything waits,
  // everything after it waits too, so that shortcuts keep their place among the typed text.
  std::deque<HeldInput> held;
  std::uint32_t held_frames = 0;      // frames drawn while something waited
  bool release_posted = false;
  bool releasing = false;             // the event being dispatched is one that waited
  std::optional<FocusId> given_up;    // a focus whose element never came: nothing waits for it

  ObserverList focus_lost, appearance, activation;
  // Reused by dispatch: the focus path and its contexts.
  std::vector<std::size_t> path;
  std::vector<KeyContext> contexts;
};

// Whether the event the window is about to dispatch must wait (queued by `hold_input`): something
// already waits, or the focus names an element that no frame has drawn yet. An event released by
// `release_held` never waits again.
bool input_must_wait(WindowInput& in);
// Queues `e` and asks for a frame; whether it did. Past a bound (no frame came), it delivers what
// waits instead, and the caller dispatches `e` at once (after checking `alive`).
bool hold_input(Window& window, WindowInput& in, HeldInput e, const std::shared_ptr<bool>& alive);
// Dispatches what waits, oldest first, until the focus names an undrawn element again (a released
// key made and focused one); `force`: all of it, wherever the focus is.
void release_held(Window& window, WindowInput& in, const std::shared_ptr<bool>& alive, bool force);

}  // namespace ui

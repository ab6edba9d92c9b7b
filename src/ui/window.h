// Window: one top-level window, its Qt host, and the frame cycle of its element tree.
//
// A frame: the root renders a fresh element tree → request_layout → flexbox → prepaint (hitboxes,
// scroll offsets, list rows, deferred overlays) → paint. The elements see the frame through a
// `FrameContext` (ui/frame.h); views see only this public side. The tree of the last frame
// is kept until the next one, so its mouse listeners and hitboxes answer the events in between.
// Hover, press and per-element state carry over from frame to frame by element key or id.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "result.h"
#include "ui/accessibility.h"
#include "ui/app.h"
#include "ui/clock.h"
#include "ui/element.h"
#include "ui/focus.h"
#include "ui/hitbox.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/style.h"

class QEvent;
class QImage;
class QInputMethodEvent;
class QMainWindow;
class QPainter;
class QVariant;

namespace ui {

class Action;
class InputHandler;
class WindowHost;
struct DivKeys;
struct Keystroke;
struct WindowInput;

// The platform's double-click interval and distance (logical pixels).
std::pair<std::chrono::milliseconds, Pixels> double_click_settings();

struct EntityIdHash {
  std::size_t operator()(EntityId id) const { return std::hash<std::uint64_t>{}(id.value); }
};

enum class Appearance : std::uint8_t { Light, Dark };

enum class WindowKind : std::uint8_t {
  Normal,   // an ordinary top-level window with its own taskbar entry
  PopUp,    // kept above other windows, no taskbar entry
  Tooltip,  // never takes activation or the mouse
};

struct WindowOptions {
  Size size{1100, 760};
  std::optional<Point> origin;  // none: centred on the primary display
  std::optional<Size> min_size;
  std::string title;
  bool titlebar = true;         // false: no system title bar (the view provides a drag region)
  bool transparent_titlebar = false;
  bool resizable = true;
  bool minimizable = true;
  bool focus = true;            // take the keyboard focus when shown
  bool show = true;
  bool fit_content = false;     // the window takes the size of its content (tooltips)
  WindowKind kind = WindowKind::Normal;
  std::string app_id;
};

// Builds the window's element tree for a frame.
using RenderFn = std::function<AnyElement(Window&, App&)>;
// Builds a tooltip's content when the pointer has rested on an element.
using TooltipBuilder = std::function<AnyElement(Window&, App&)>;

class Window {
 public:
  Window(App& app, WindowOptions options, RenderFn root);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() { return app_; }
  const WindowOptions& options() const { return options_; }
  // A tooltip's pixels left transparent show what lies beneath. Without a compositing manager they
  // would be black, so the window is opaque and its content should leave no corner unpainted.
  bool translucent() const { return translucent_; }

  // ---- the window ----
  void refresh();                        // redraw at the next opportunity (coalesced)
  bool is_dirty() const { return dirty_; }
  Size viewport_size() const;            // logical pixels
  Bounds bounds() const;                 // on the screen, logical pixels
  float scale_factor() const;
  void set_scale_factor_for_tests(float scale) { forced_scale_ = scale; }
  void resize(Size size);
  // Fits the window's height to its content (kept within the minimum size).
  void set_content_height(Pixels height);
  void set_title(const std::string& title);
  void activate();
  bool is_active() const;
  void close();
  bool is_open() const { return open_; }
  void start_window_move();
  std::size_t window_moves_started() const { return moves_started_; }  // for tests
  void titlebar_double_click();          // maximise or restore, as the platform does
  void on_close(std::function<void()> fn) { on_close_ = std::move(fn); }
  void on_activation_changed(std::function<void(bool active)> fn) { on_activation_ = std::move(fn); }
  QMainWindow* qt_window();              // for the menu bar

  // Light or dark, as the system shows windows now. Observers run once right after the window has
  // opened, then whenever the system switches; they last as long as the window.
  Appearance appearance() const;
  void observe_appearance(std::function<void(Window&, App&)> fn);

  // The base text size: text without a size of its own is this large.
  void set_rem_size(Pixels size) { rem_ = size; }
  Pixels rem_size() const { return rem_; }
  // The line height of the text style in force (the base one outside a frame).
  Pixels line_height() const { return text_styles_.back().line_height_px(); }

  // ---- frames ----
  // Runs a whole frame onto `painter` (whose device is `size` × scale).
  void draw(QPainter& painter);
  // A frame rendered offscreen at the window's size and scale factor.
  QImage render_image();
  corvane::Result<void, std::string> render_png(const std::filesystem::path& path);
  // Asks for another frame soon: at most `fps` frames per second.
  void request_animation_frame(float fps = 60);
  std::uint64_t frame_number() const { return frame_; }
  Instant now() const;
  // Whether the last frame drew the view: a notification of it redraws the window.
  bool drew(EntityId id) const { return views_.count(id) != 0; }

  // ---- input (from the Qt host, and from tests) ----
  void dispatch_mouse_move(const MouseMoveEvent& e);
  void dispatch_mouse_down(MouseDownEvent e);
  void dispatch_mouse_up(MouseUpEvent e);
  void dispatch_scroll(const ScrollWheelEvent& e);
  void dispatch_mouse_exit();
  // Convenience for tests: a press and release at `p`.
  void simulate_click(Point p, MouseButton button = MouseButton::Left, Modifiers m = {});
  Point mouse_position() const { return mouse_; }
  Point mouse_down_position() const { return last_click_.position; }
  void stop_propagation() { propagate_ = false; }
  bool propagating() const { return propagate_; }

  // ---- keyboard focus, keys, actions, the input method (dispatch.cpp, ime.cpp) ----
  void focus(const FocusHandle& handle);
  void blur();
  std::optional<FocusHandle> focused() const;
  bool is_focused(const FocusHandle& handle) const;
  bool contains_focused(const FocusHandle& handle) const;
  bool within_focused(const FocusHandle& handle) const;
  // The focus was reached from the keyboard (Tab, or a key that moved it): focus rings show.
  bool focus_visible() const;
  void focus_next();
  void focus_prev();
  // Runs whenever the focus leaves every element of the window.
  Subscription on_focus_lost(std::function<void(Window&, App&)> fn);
  // A key press: bindings first, then Tab traversal, then `text` to the focused input handler.
  // Whether anything took it.
  bool dispatch_keystroke(const Keystroke& keystroke, std::string_view text = {});
  // Sends `action` along the focus path, then to the global handlers; whether one took it.
  bool dispatch_action(const Action& action);
  // From an action listener: let the action go on to the next listener.
  void propagate() { propagate_ = true; }
  // The focused element's input handler, as its last paint left it.
  InputHandler* input_handler();
  // From the focused text field: its text or selection changed, so the input method asks again
  // (where its candidate window goes, what surrounds the cursor).
  void input_changed();
  // The focused input handler holds marked (composed, not yet committed) text.
  bool composing();
  void dispatch_input_method(const QInputMethodEvent& e);
  // A query of the input method; `at` is the point of a query that takes one (the offset under it).
  QVariant input_method_query(int query, std::optional<Point> at = std::nullopt);
  // External files dropped at `p`: the topmost drop target there takes them. Whether one did.
  bool dispatch_drop(Point p, const std::vector<std::string>& paths);
  // The last frame's bounds of the element whose id is `id` (the first one drawn), for tests.
  std::optional<Bounds> bounds_of(const ElementId& id) const;
  // The last frame's bounds of the element `id` among the children of id scope `scope`.
  std::optional<Bounds> bounds_of(GlobalElementId scope, const ElementId& id) const;
  // The Qt host's events that the window takes itself (keys, the input method, drops).
  bool qt_event(QEvent* e);
  // Runs whenever the window becomes active or stops being active.
  Subscription observe_activation(std::function<void(Window&, App&)> fn);
  void activation_changed();

  // The accessibility tree of the last frame (ui/accessibility.h).
  const Accessibility& accessibility() const { return *a11y_; }

  // ---- the last frame, for mouse listeners and tests ----
  // Whether the event being dispatched hits `key`'s hitbox (not hidden by a blocking one above).
  bool hit(ElementKey key) const { return event_hit_keys_.count(key) != 0; }
  // Whether `key`'s hitbox took the press that the button being released made.
  bool is_pressed(ElementKey key) const { return pressed_.count(key) != 0; }
  // For tests: the last frame's hitboxes and the visible tooltip, if any.
  const std::vector<Hitbox>& hitboxes() const { return hitboxes_; }
  Window* tooltip_window() const { return tooltip_.get(); }
  std::optional<Cursor> cursor() const { return cursor_; }

 private:
  friend class AnyElement;
  friend class FrameContext;
  friend class WindowHost;
  using Event = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, ScrollWheelEvent, MouseExitEvent>;
  // The position of E among the event types: dispatch tells listeners apart by it, cheaper than
  // comparing type_infos (which compares names) for every listener of every event.
  template <class E, class... T>
  static constexpr std::size_t event_index(const std::variant<T...>*) {
    constexpr bool same[] = {std::is_same_v<E, T>...};
    std::size_t i = 0;
    while (!same[i]) ++i;
    return i;
  }
  struct Listener {
    template <class E, class F>
    Listener(std::in_place_type_t<E>, F&& f)
        : event(event_index<E>(static_cast<const Event*>(nullptr))), fn(std::forward<F>(f)) {}
    std::size_t event;  // Event's index of the listener's event type
    std::function<void(const Event&, DispatchPhase, Window&, App&)> fn;
  };
  struct Current {
    ElementKey key = 0;
    GlobalElementId global = 0;
    bool has_id = false;
    std::uint32_t next_child = 0;
    GlobalElementId scope = 0;  // the parent's global id: where the element's id is looked up
  };
  struct StateSlot {
    std::shared_ptr<void> value;
    const std::type_info* type = nullptr;
    std::uint64_t frame = 0;
  };
  struct Deferred {
    AnyElement* element;
    Point origin;
    LayoutEngine* engine;
    std::size_t dispatch_parent = 0;  // the dispatch node of the element that placed it
  };
  struct HitboxExtra {
    std::optional<Cursor> cursor;
    bool drag_region = false;
  };

  struct InputDeleter {
    void operator()(WindowInput* input) const;
  };
  void input_init();
  void input_frame_begin();
  void input_frame_end();
  void focus_on_press(Point p);
  bool qt_drop_event(QEvent* e);
  std::vector<std::size_t> focus_path() const;
  bool dispatch_action_on_path(const Action& action, const std::vector<std::size_t>& path);
  void set_focus(std::optional<FocusHandle> handle, bool keyboard);

  void dispatch(const Event& e);
  // The dispatch node that overlays placed in prepaint hang below.
  std::size_t dispatch_cursor() const;
  void set_dispatch_cursor(std::size_t node);
  // Indices, topmost first; valid until the next hit test at another point.
  // A wheel event passes the hitboxes that block all but the wheel.
  const std::vector<std::size_t>& hit_test(Point p, bool wheel = false) const;
  void update_hover(bool refresh_if_changed);
  void update_tooltip();
  void hide_tooltip();
  void schedule(std::chrono::milliseconds delay, std::function<void()> fn);
  int click_count_for(const MouseDownEvent& e);

  App& app_;
  WindowOptions options_;
  RenderFn root_;
  std::unique_ptr<WindowHost> host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool open_ = true;
  bool dirty_ = true;
  std::optional<float> forced_scale_;
  bool translucent_ = false;
  Pixels rem_ = 16;
  std::uint64_t frame_ = 0;
  std::unordered_set<EntityId, EntityIdHash> views_, next_views_;
  bool refresh_in_frame_ = false;
  std::size_t moves_started_ = 0;
  std::function<void()> on_close_;
  std::function<void(bool)> on_activation_;
  std::vector<std::shared_ptr<std::function<void(Window&, App&)>>> appearance_observers_;
  Appearance last_appearance_ = Appearance::Light;
  void appearance_may_have_changed();

  // The last frame.
  AnyElement tree_;
  std::vector<std::unique_ptr<LayoutEngine>> engines_;
  std::size_t engines_used_ = 0;
  LayoutEngine* layout_ = nullptr;
  std::vector<Hitbox> hitboxes_, next_hitboxes_;
  mutable std::vector<std::size_t> hit_memo_;
  mutable Point hit_memo_point_;
  mutable bool hit_memo_valid_ = false;
  mutable bool hit_memo_wheel_ = false;
  std::vector<HitboxExtra> hitbox_extra_, next_hitbox_extra_;
  std::vector<Listener> listeners_;
  std::unordered_map<ElementKey, std::shared_ptr<TooltipBuilder>> tooltips_;
  std::vector<Deferred> deferred_;
  std::unordered_map<std::uint64_t, StateSlot> states_;
  std::vector<TextStyle> text_styles_;
  std::vector<std::pair<std::string, ElementKey>> groups_;
  std::vector<Bounds> masks_;
  Current current_;
  // What the elements prepainted so far under the current one draw over (AnyElement::prepaint_at).
  struct Reach {
    Bounds extent;
    bool any = false;       // extent holds something
    bool cullable = true;   // every one of them may skip its paint out of sight
  };
  Reach reach_;
  Painter* painter_ = nullptr;
  bool in_frame_ = false;

  // Input state.
  Point mouse_;
  bool mouse_inside_ = false;
  std::vector<std::size_t> event_hits_;
  std::unordered_set<ElementKey> event_hit_keys_;
  bool propagate_ = true;
  std::unordered_set<ElementKey> hovered_;
  std::unordered_set<ElementKey> pressed_;
  std::unordered_set<ElementKey> state_dependent_;  // keys whose style read hover or press
  std::optional<Cursor> cursor_;
  struct LastClick {
    Instant at;
    Point position;
    MouseButton button = MouseButton::Left;
    int count = 0;
  } last_click_;
  Instant last_animation_frame_{};
  std::optional<Instant> next_animation_frame_;  // the earliest frame asked for
  std::uint64_t animation_generation_ = 0;

  // Tooltip.
  ElementKey tooltip_key_ = 0;
  std::uint64_t tooltip_generation_ = 0;
  std::unique_ptr<Window> tooltip_;

  // Keyboard, focus and the input method (dispatch.h).
  std::unique_ptr<WindowInput, InputDeleter> input_;

  std::unique_ptr<Accessibility> a11y_;
};

// A view entity as a child element: it renders itself in the same pass, and the window redraws when
// it is notified.
class AnyView {
 public:
  template <class V>
    requires requires(V& v, Window& w, Context<V>& cx) { AnyElement(v.render(w, cx)); }
  AnyView(const Entity<V>& entity)  // NOLINT: views are used as children directly
      : id_(entity.id()), render_([entity](Window& w, App& app) {
          return app.update(entity, [&](V& v, Context<V>& cx) { return AnyElement(v.render(w, cx)); });
        }) {}

  EntityId id() const { return id_; }
  AnyElement render(Window& w, App& app) const { return render_(w, app); }
  // As a child element, or as what a tooltip builder returns.
  operator AnyElement() const;  // NOLINT

 private:
  EntityId id_;
  std::function<AnyElement(Window&, App&)> render_;
};

class ViewElement final : public Element {
 public:
  explicit ViewElement(AnyView view) : view_(std::move(view)), id_(view_.id().value) {}
  const ElementId* element_id() const override { return &id_; }
  LayoutId request_layout(FrameContext& frame, App& app) override;
  void prepaint(Bounds bounds, FrameContext& frame, App& app) override { child_.prepaint_at(bounds, frame, app); }
  void paint(Bounds, FrameContext& frame, App& app) override { child_.paint(frame, app); }
  std::optional<Bounds> paint_extent(Bounds bounds) const override { return bounds; }

 private:
  AnyView view_;
  ElementId id_;
  AnyElement child_;
};

inline AnyView::operator AnyElement() const { return ViewElement(*this); }

// A window of the app by number; stale once the window has closed.
struct WindowHandle {
  std::uint64_t id = 0;
  Window* get(App& app) const;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(WindowHandle, WindowHandle) = default;
};

// The app's windows (an App extension): opening, lookup, refresh, and redrawing the windows that
// drew an entity when it is notified.
class Windows {
 public:
  explicit Windows(App& app);
  ~Windows();
  WindowHandle open(WindowOptions options, std::function<AnyView(Window&, App&)> build);
  WindowHandle open_element(WindowOptions options, RenderFn root);
  Window* get(WindowHandle h);
  std::vector<WindowHandle> all() const;
  // The handle of `window` while it is open; none for a window the app does not keep.
  std::optional<WindowHandle> handle_of(const Window& window) const;
  void refresh_all();
  // Whether one of the app's open windows is the system's active window; tests may fix the answer.
  bool any_active() const;
  void set_active_for_tests(std::optional<bool> active) { active_override_ = active; }

 private:
  App& app_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t next_ = 0;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<Window>>> windows_;
  std::optional<bool> active_override_;
  Subscription notify_;
};

WindowHandle open_window(App& app, WindowOptions options, std::function<AnyView(Window&, App&)> build);
void refresh_windows(App& app);

}  // namespace ui

/*
 * Joins a Qt top-level window to the element tree drawn in it. A paint runs one whole frame
 * (render, layout, prepaint, paint), which also leaves behind the hitboxes, listeners and tooltips
 * that input uses until the next frame. Qt events reach the canvas, are turned into the library's
 * own events, hit tested and passed to those listeners, and a change that shows asks for a repaint
 * through refresh(). Handlers may destroy the window, so code that goes on after a callback checks
 * a shared alive flag first. At the end a registry owns the open windows, finds them by handle,
 * and refreshes those that drew an entity when it notifies.
 */
#include "ui/window.h"

#include "ui/appearance.h"
#include "ui/frame.h"
#include "ui/text.h"
#include "ui/qstring.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPalette>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ui {

namespace {

// Counted from when the pointer enters an element with a tooltip; moving about inside that element
// doesn't start it again.
constexpr auto kTooltipDelay = std::chrono::milliseconds(500);

// Whether a window's transparent pixels show what lies beneath. On X11 that takes a compositing
// manager (the owner of _NET_WM_CM_S<screen>); without one they come out black. Other platforms
// (Wayland, offscreen) always blend.
bool compositing() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // With no X11 connection there is no manager to ask about, so blending is assumed.
  if (!x11 || !x11->connection()) return true;
  xcb_connection_t* c = x11->connection();
  const int screens = xcb_setup_roots_length(xcb_get_setup(c));
  // One owned selection on any screen is enough for the answer to be true.
  for (int i = 0; i < screens; ++i) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(i);
    // The argument 1 asks for the atom only if it exists, so a name nobody has interned gives
    // XCB_ATOM_NONE and isn't created by asking. Replies are malloc'ed by xcb and must be freed
    // here.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) continue;
    const xcb_atom_t a = atom->atom;
    std::free(atom);
    if (a == XCB_ATOM_NONE) continue;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    if (owned) return true;
  }
  return false;
}

Qt::CursorShape qt_cursor(Cursor c) {
  switch (c) {
    case Cursor::Arrow: return Qt::ArrowCursor;
    case Cursor::PointingHand: return Qt::PointingHandCursor;
    case Cursor::IBeam: return Qt::IBeamCursor;
    case Cursor::ResizeLeftRight: return Qt::SizeHorCursor;
    case Cursor::ResizeUpDown: return Qt::SizeVerCursor;
    case Cursor::NotAllowed: return Qt::ForbiddenCursor;
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new cursor is left out.
  return Qt::ArrowCursor;
}

// None for a button without a counterpart; the canvas then drops the press or release.
std::optional<MouseButton> button_of(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    case Qt::MiddleButton: return MouseButton::Middle;
    case Qt::BackButton: return MouseButton::Back;
    case Qt::ForwardButton: return MouseButton::Forward;
    default: return std::nullopt;
  }
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ShiftModifier),
          m.testFlag(Qt::MetaModifier)};
}

Point point_of(const QPointF& p) { return {static_cast<Pixels>(p.x()), static_cast<Pixels>(p.y())}; }

}  // namespace

// The drawing surface inside the top-level window: paints frames and forwards input.
class Canvas final : public QWidget {
  Q_OBJECT

 public:
  Canvas(Window& w, std::shared_ptr<bool> alive, QWidget* parent) : QWidget(parent), w_(w), alive_(std::move(alive)) {
    // Without tracking, Qt sends moves only while a button is held, and hover would not follow the
    // pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
  }
  // Keys (Tab and ctrl-tab included), the input method and drops go to the window first.
  bool event(QEvent* e) override {
    // While the window is being destroyed nothing reaches it.
    if (!*alive_) return true;
    // The order matters: what the window takes never reaches QWidget::event, which is what calls
    // the paint, mouse and wheel handlers below.
    return w_.qt_event(e) || QWidget::event(e);
  }
  // Returning false stops Qt from moving the focus between widgets on Tab, so the key stays with
  // the window.
  bool focusNextPrevChild(bool) override { return false; }
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override { return w_.input_method_query(q); }
  // The input method's queries that take an argument (the offset under a point), by name.
  Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery q, const QVariant& argument) const {
    // Stays none when the argument isn't a point, and the query is then answered without a
    // position.
    std::optional<Point> at;
    if (argument.canConvert<QPointF>()) at = point_of(argument.toPointF());
    return w_.input_method_query(q, at);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The exposed region is ignored: any paint event, however small, draws a complete frame.
    w_.draw(p);
  }
  void resizeEvent(QResizeEvent*) override { w_.refresh(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    MouseMoveEvent ev{point_of(e->position()), std::nullopt, modifiers_of(e->modifiers())};
    // One button at most is reported: with left and right both held the event says Left. Back and
    // Forward are not reported as held.
    if (e->buttons() & Qt::LeftButton) ev.pressed_button = MouseButton::Left;
    else if (e->buttons() & Qt::RightButton) ev.pressed_button = MouseButton::Right;
    else if (e->buttons() & Qt::MiddleButton) ev.pressed_button = MouseButton::Middle;
    w_.dispatch_mouse_move(ev);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (auto b = button_of(e->button())) w_.dispatch_mouse_down({*b, point_of(e->position()), modifiers_of(e->modifiers())});
  }
  // Qt sends this in place of the second press. It is handled as a plain press, because
  // click_count_for does the counting.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (auto b = button_of(e->button())) w_.dispatch_mouse_up({*b, point_of(e->position()), modifiers_of(e->modifiers())});
  }
  void wheelEvent(QWheelEvent* e) override {
    // Touchpads may give pixels directly, and these are used as they are. Otherwise an angle of
    // 120 becomes 120 / 120 * 60 = 60, and the sign is turned below, so the window gets -60.
    QPointF d = e->pixelDelta();
    // Wheels report angles (120 per notch); a notch scrolls three lines of about 20 px.
    if (d.isNull()) d = QPointF(e->angleDelta()) / 120.0 * 60.0;
    w_.dispatch_scroll({point_of(e->position()), {static_cast<Pixels>(-d.x()), static_cast<Pixels>(-d.y())},
                        modifiers_of(e->modifiers())});
  }
  void leaveEvent(QEvent*) override { w_.dispatch_mouse_exit(); }

 private:
  Window& w_;
  std::shared_ptr<bool> alive_;
};

// The top-level window around the canvas. It turns Qt's close, activation and palette events into
// calls on the Window, whose callbacks and open flag it uses directly.
class WindowHost final : public QMainWindow {
 public:
  WindowHost(Window& w, std::shared_ptr<bool> alive, Qt::WindowFlags flags) : QMainWindow(nullptr, flags), w_(w) {
    canvas = new Canvas(w, std::move(alive), this);
    setCentralWidget(canvas);
  }
  Canvas* canvas = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override {
    QMainWindow::closeEvent(e);
    if (!w_.open_) return;
    // Cleared before the callback, so the callback already sees a closed window and a second close
    // event doesn't call it again.
    w_.open_ = false;
    if (w_.on_close_) w_.on_close_();
  }
  void changeEvent(QEvent* e) override {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && w_.on_activation_) w_.on_activation_(isActiveWindow());
    if (e->type() == QEvent::ActivationChange) w_.activation_changed();
    // One change of theme can bring several of these events; appearance_may_have_changed compares
    // with the last value, so the observers aren't called for the repeats.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ThemeChange ||
        e->type() == QEvent::ApplicationPaletteChange)
      w_.appearance_may_have_changed();
  }

 private:
  Window& w_;
};

// Builds the host first, since the accessibility object needs its canvas, then sets flags,
// attributes, size and place before showing, so that the window doesn't appear in one state and
// jump to another. With `show` off it stays hidden until activate() is called.
Window::Window(App& app, WindowOptions options, RenderFn root)
    : app_(app), options_(std::move(options)), root_(std::move(root)) {
  Qt::WindowFlags flags = Qt::Window;
  switch (options_.kind) {
    case WindowKind::Normal: break;
    case WindowKind::PopUp: flags = Qt::Tool | Qt::WindowStaysOnTopHint; break;
    case WindowKind::Tooltip: flags = Qt::ToolTip | Qt::FramelessWindowHint; break;
  }
  if (!options_.titlebar) flags |= Qt::FramelessWindowHint;
  // CustomizeWindowHint switches the default title bar hints off, so the title and the close
  // button have to be asked for again; the minimize button is left out.
  if (!options_.minimizable && options_.kind == WindowKind::Normal)
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  host_ = std::make_unique<WindowHost>(*this, alive_, flags);
  a11y_ = std::make_unique<Accessibility>(*this, host_->canvas);
  input_init();
  if (options_.kind == WindowKind::Tooltip || !options_.focus) host_->setAttribute(Qt::WA_ShowWithoutActivating);
  if (options_.kind == WindowKind::Tooltip) {
    host_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Asked before the attribute is set, as translucency must be in place before the native window
    // is made. The answer is kept for this window's whole life.
    translucent_ = compositing();
    if (translucent_) host_->setAttribute(Qt::WA_TranslucentBackground);
  }
  host_->setWindowTitle(to_qstring(options_.title));
  // Rounded up so that the minimum is not undercut: 100.2 becomes 101.
  if (options_.min_size)
    host_->setMinimumSize(static_cast<int>(std::ceil(options_.min_size->width)),
                          static_cast<int>(std::ceil(options_.min_size->height)));
  QSize size(static_cast<int>(std::round(options_.size.width)), static_cast<int>(std::round(options_.size.height)));
  if (options_.resizable) host_->resize(size);
  else host_->setFixedSize(size);
  // A given origin is cut to whole pixels. Without one the window is centred in the part of the
  // primary screen that panels leave free; with no screen at all its place is left to the
  // platform.
  if (options_.origin) {
    host_->move(static_cast<int>(options_.origin->x), static_cast<int>(options_.origin->y));
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    host_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
  if (options_.show) {
    host_->show();
    if (options_.focus && options_.kind != WindowKind::Tooltip) activate();
  }
}

// The flag goes down first, so that Qt events and scheduled calls arriving during the teardown do
// nothing. Listeners and the tree go while the host still exists, and the accessibility object
// goes before the canvas it was built on.
Window::~Window() {
  *alive_ = false;
  tooltip_.reset();
  listeners_.clear();
  tree_ = AnyElement();
  a11y_.reset();
  host_.reset();
  input_.reset();
}

// ---- the window ----------------------------------------------------------------------------

void Window::refresh() {
  // draw() overwrites dirty_ when it ends; this flag carries a request made during the frame past
  // that point.
  if (in_frame_) refresh_in_frame_ = true;
  dirty_ = true;
  // update() only queues a paint, so several refreshes before the next turn of the event loop cost
  // one frame.
  if (host_) host_->canvas->update();
}

Size Window::viewport_size() const {
  QSize s = host_->canvas->size();
  // Before the first show the central widget has no size yet; the window's own size is right then.
  if (!host_->isVisible()) s = host_->size();
  return {static_cast<Pixels>(s.width()), static_cast<Pixels>(s.height())};
}

Bounds Window::bounds() const {
  QRect g = host_->geometry();
  return {{static_cast<Pixels>(g.x()), static_cast<Pixels>(g.y())},
          {static_cast<Pixels>(g.width()), static_cast<Pixels>(g.height())}};
}

float Window::scale_factor() const {
  // A forced scale wins over the screen's, for painting as well as for render_image().
  if (forced_scale_) return *forced_scale_;
  return static_cast<float>(host_->devicePixelRatioF());
}

void Window::resize(Size size) {
  QSize s(static_cast<int>(std::round(size.width)), static_cast<int>(std::round(size.height)));
  // A window that isn't resizable has its minimum and maximum fixed at its size, so a plain
  // resize() would have no effect; the fixed size itself is moved.
  if (options_.resizable) host_->resize(s);
  else host_->setFixedSize(s);
  refresh();
}

void Window::set_content_height(Pixels height) {
  Pixels h = height;
  if (options_.min_size) h = std::max(h, options_.min_size->height);
  // Less than half a pixel counts as no change: 300.3 in a window 300 high would round to 300
  // again, and resize() would ask for a frame for nothing.
  if (std::abs(h - viewport_size().height) < 0.5f) return;
  resize({viewport_size().width, h});
}

void Window::set_title(const std::string& title) {
  options_.title = title;
  host_->setWindowTitle(to_qstring(title));
}

void Window::activate() {
  host_->show();
  host_->raise();
  host_->activateWindow();
}

bool Window::is_active() const { return host_->isActiveWindow(); }

void Window::close() {
  if (!open_) return;
  hide_tooltip();
  // Goes through the host's closeEvent, which clears open_ and calls the close callback. The
  // Window object itself stays until its owner drops it.
  host_->close();
}

void Window::start_window_move() {
  // Counted even when there is no native window yet and no move can start.
  ++moves_started_;
  if (QWindow* w = host_->windowHandle()) w->startSystemMove();
}

void Window::titlebar_double_click() {
  if (host_->isMaximized()) host_->showNormal();
  else host_->showMaximized();
}

QMainWindow* Window::qt_window() { return host_.get(); }

Appearance Window::appearance() const {
  return system_appearance(app_);  // appearance.cpp
}

void Window::observe_appearance(std::function<void(Window&, App&)> fn) {
  auto observer = std::make_shared<std::function<void(Window&, App&)>>(std::move(fn));
  appearance_observers_.push_back(observer);
  // Only the first observer starts the system watch; later ones are served by the same one through
  // appearance_observers_.
  if (appearance_observers_.size() == 1) watch_system_appearance(app_, alive_, [this] { appearance_may_have_changed(); });
  last_appearance_ = appearance();
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<std::function<void(Window&, App&)>> weak = observer;
  // The new observer gets one call with the present appearance, from the queue and not from inside
  // this call. Both references are weak, so the call is dropped if the window has gone by then.
  app_.foreground().post([this, alive, weak] {
    auto a = alive.lock();
    auto f = weak.lock();
    if (a && *a && f) (*f)(*this, app_);
  });
}

void Window::appearance_may_have_changed() {
  Appearance now = appearance();
  if (now == last_appearance_) return;
  // Stored before the observers run, so a repeated notice arriving from inside one of them ends at
  // the comparison above.
  last_appearance_ = now;
  // A copy, since an observer may register another and so move the vector while it is being
  // walked.
  auto observers = appearance_observers_;
  // The flag is held by a local copy: if an observer destroys the window, the member can no longer
  // be read.
  std::shared_ptr<bool> alive = alive_;
  for (auto& f : observers) {
    (*f)(*this, app_);
    if (!*alive) return;
  }
}

Instant Window::now() const { return app_.now(); }

// On the app's clock, so tests drive hover delays and animation frames with the test clock.
void Window::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
  // Weak, so a pending call neither keeps the flag alive nor runs `fn` after the window has gone.
  std::weak_ptr<bool> alive = alive_;
  app_.foreground().queue()->schedule(app_.now() + delay, [alive, fn = std::move(fn)] {
    if (auto a = alive.lock(); a && *a) fn();
  });
}

// ---- frames --------------------------------------------------------------------------------

// Several animations share one frame clock: the next frame comes when the fastest one wants it.
void Window::request_animation_frame(float fps) {
  // Rates below 1 count as 1, which also rules out a division by zero. 60 gives about 16.7 ms.
  auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / std::max(1.0f, fps)));
  Instant at = std::max(now(), last_animation_frame_ + period);
  // A frame already due at or before that time serves this request too.
  if (next_animation_frame_ && *next_animation_frame_ <= at) return;
  next_animation_frame_ = at;
  // An earlier request isn't removed from the queue but made stale. With 10 fps waiting for 100
  // ms, a request for 60 fps takes over at about 17 ms, and the 100 ms call finds an old
  // generation and returns.
  std::uint64_t generation = ++animation_generation_;
  // Rounded up, so the frame doesn't come before its period is over: 16.7 ms waits 17.
  auto delay = std::chrono::ceil<std::chrono::milliseconds>(at - now());
  schedule(delay, [this, generation] {
    if (generation != animation_generation_) return;
    next_animation_frame_.reset();
    refresh();
  });
}

void Window::draw(QPainter& qp) {
  // The layout, stacks and lists reset below are members shared by the whole frame; a nested draw
  // would empty them under the outer one.
  if (in_frame_) corvane::fatal("Window::draw: a frame is already being drawn");
  in_frame_ = true;
  ++frame_;
  text_system().begin_frame();
  // Set by each frame, whatever caused it, so animation periods are counted from the last drawing.
  last_animation_frame_ = now();
  const Size viewport = viewport_size();

  FrameContext frame(*this);
  engines_used_ = 0;
  layout_ = frame.acquire_layout_engine();
  TextStyle base;
  base.size = rem_;
  // The style and mask stacks start with one base entry, which elements build on: text at the root
  // size, clipped to the viewport.
  text_styles_.assign(1, base);
  groups_.clear();
  masks_.assign(1, Bounds{{0, 0}, viewport});
  next_hitboxes_.clear();
  next_hitbox_extra_.clear();
  // The old listeners and what they capture stay alive until the new tree has replaced the old one
  // near the end.
  std::vector<Listener> previous_listeners = std::move(listeners_);
  listeners_.clear();
  tooltips_.clear();
  deferred_.clear();
  state_dependent_.clear();
  next_views_.clear();
  refresh_in_frame_ = false;
  current_ = {};
  input_frame_begin();
  a11y_->begin_frame();

  // Render → layout → prepaint → paint.
  AnyElement root = root_(*this, app_);
  LayoutId id = root.request_layout(frame, app_);
  // A window that fits its content measures it at its own size, never at the window's (whole
  // pixels a little less than the content would wrap it again), and lays it out filling that size
  // rounded up to whole pixels, so that no sliver of the window stays unpainted.
  Size fit = viewport;
  if (options_.fit_content) {
    const Size content = layout_->compute_for(
        id, {std::nullopt, std::nullopt, AvailableSpace::max_content(), AvailableSpace::max_content()});
    // Content of 203.2 by 41.5 is laid out at 204 by 42.
    fit = {std::ceil(content.width), std::ceil(content.height)};
  }
  layout_->compute(id, fit);
  root.prepaint({0, 0}, frame, app_);
  // The size is read again on each turn, so elements deferred during a deferred prepaint get their
  // turn as well. Each starts from the plain viewport mask, free of the clips of the place that
  // deferred it, and with the layout engine it was laid out in.
  for (std::size_t i = 0; i < deferred_.size(); ++i) {
    masks_.assign(1, Bounds{{0, 0}, viewport});
    layout_ = deferred_[i].engine;
    set_dispatch_cursor(deferred_[i].dispatch_parent);
    deferred_[i].element->prepaint(deferred_[i].origin, frame, app_);
  }
  // Back to the root's engine, since the loop may have left another one current.
  layout_ = engines_[0].get();
  Painter painter(qp, scale_factor());
  painter_ = &painter;
  root.paint(frame, app_);
  // Painted after the root, so deferred elements lie above it, later ones on top.
  for (std::size_t i = 0; i < deferred_.size(); ++i) deferred_[i].element->paint(frame, app_);
  painter_ = nullptr;

  // Swapped in only now, so a hit test made during the frame still gets the previous frame's
  // complete list. The memo holds indices into that old list and must go with it.
  hitboxes_.swap(next_hitboxes_);
  hitbox_extra_.swap(next_hitbox_extra_);
  hit_memo_valid_ = false;
  tree_ = std::move(root);
  previous_listeners.clear();
  // States not stamped with this frame's number belong to elements that weren't part of it; they
  // are dropped, and such an element starts afresh if it returns.
  for (auto it = states_.begin(); it != states_.end();) {
    if (it->second.frame != frame_) it = states_.erase(it);
    else ++it;
  }
  views_.swap(next_views_);
  in_frame_ = false;
  // Clean unless something asked for a refresh while the frame was being drawn.
  dirty_ = refresh_in_frame_;
  input_frame_end();
  a11y_->end_frame();

  if (options_.fit_content) {
    // Done after the frame has ended, as resize() asks for another one. That frame finds the
    // viewport equal to the fit, and the resizing stops as long as the content keeps its size.
    if (fit.width != viewport.width || fit.height != viewport.height) {
      resize(fit);
      // Kept inside the screen it opened on.
      if (QScreen* screen = host_->screen()) {
        QRect area = screen->availableGeometry();
        QRect g = host_->frameGeometry();
        // On an area from 0 to 1919, a window 300 wide at 1800 moves to 1619. The inner max keeps
        // the upper bound from falling below the lower, which std::clamp requires; a window wider
        // than the screen goes to the left edge.
        int x = std::clamp(g.x(), area.left(), std::max(area.left(), area.right() - g.width()));
        int y = std::clamp(g.y(), area.top(), std::max(area.top(), area.bottom() - g.height()));
        if (x != g.x() || y != g.y()) host_->move(x, y);
      }
    }
  }
  // The tree moved under the pointer: hover follows, and a changed hover style needs a frame.
  update_hover(true);
}

// Draws a real frame, replacing listeners, hitboxes and states just as a paint event does, so it
// must not be called while a frame is being drawn. A viewport of 400 by 300 at scale 1.5 gives an
// image of 600 by 450.
QImage Window::render_image() {
  const float scale = scale_factor();
  const Size size = viewport_size();
  QImage image(static_cast<int>(std::ceil(size.width * scale)), static_cast<int>(std::ceil(size.height * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter p(&image);
  draw(p);
  // The painter must let go of the image before it is handed out.
  p.end();
  return image;
}

corvane::Result<void, std::string> Window::render_png(const std::filesystem::path& path) {
  QImage image = render_image();
  if (!image.save(to_qstring(path.string()), "PNG"))
    return corvane::err("couldn't write " + path.string());
  return {};
}

// ---- input ---------------------------------------------------------------------------------

const std::vector<std::size_t>& Window::hit_test(Point p, bool wheel) const {
  // One event asks several times at one point (hover, dispatch, tooltip): the last answer holds
  // until the point, the kind of event or the frame changes.
  if (hit_memo_valid_ && hit_memo_point_ == p && hit_memo_wheel_ == wheel) return hit_memo_;
  hit_memo_.clear();
  // Walks from the last hitbox, the topmost, downwards and stops after the first that blocks,
  // which is itself included. If boxes 0, 1 and 2 hold the point and 1 blocks, the result is 2, 1.
  // A wheel event goes on through a blocker that passes the wheel.
  for (std::size_t i = hitboxes_.size(); i-- > 0;) {
    if (!hitboxes_[i].bounds.contains(p)) continue;
    hit_memo_.push_back(i);
    if (hitboxes_[i].blocks_mouse && !(wheel && hitboxes_[i].passes_wheel)) break;
  }
  hit_memo_point_ = p;
  hit_memo_wheel_ = wheel;
  hit_memo_valid_ = true;
  return hit_memo_;
}

void Window::update_hover(bool refresh_if_changed) {
  std::unordered_set<ElementKey> now_hovered;
  std::optional<Cursor> cursor;
  if (mouse_inside_) {
    for (std::size_t i : hit_test(mouse_)) {
      now_hovered.insert(hitboxes_[i].key);
      // The topmost hit that names a cursor decides; those beneath it are ignored.
      if (!cursor && hitbox_extra_[i].cursor) cursor = hitbox_extra_[i].cursor;
    }
  }
  if (now_hovered != hovered_) {
    // A frame is worth drawing only if an element that entered or left the hovered set has a look
    // that depends on its state; crossing plain elements costs none.
    bool matters = false;
    for (ElementKey k : now_hovered)
      if (!hovered_.count(k) && state_dependent_.count(k)) matters = true;
    for (ElementKey k : hovered_)
      if (!now_hovered.count(k) && state_dependent_.count(k)) matters = true;
    hovered_ = std::move(now_hovered);
    if (matters && refresh_if_changed) refresh();
  }
  if (cursor != cursor_) {
    cursor_ = cursor;
    if (cursor) host_->canvas->setCursor(qt_cursor(*cursor));
    else host_->canvas->unsetCursor();
  }
}

void Window::dispatch(const Event& e) {
  Point pos = std::visit([](const auto& ev) { return ev.position; }, e);
  // Copied, because a handler may cause another hit test, which overwrites the memo.
  event_hits_ = hit_test(pos, std::holds_alternative<ScrollWheelEvent>(e));
  event_hit_keys_.clear();
  for (std::size_t i : event_hits_) event_hit_keys_.insert(hitboxes_[i].key);
  propagate_ = true;
  // The listeners stay with the frame that made them even if a handler redraws the window.
  std::vector<Listener> listeners = std::move(listeners_);
  listeners_.clear();
  std::shared_ptr<bool> alive = alive_;
  const std::size_t type = e.index();
  // Capture runs in the order the listeners were registered, bubble in the reverse. Both loops
  // look at propagate_ before each call, so stopping during capture skips the bubble phase
  // entirely.
  for (std::size_t i = 0; i < listeners.size() && propagate_; ++i) {
    if (listeners[i].event != type) continue;
    listeners[i].fn(e, DispatchPhase::Capture, *this, app_);
    if (!*alive) return;
  }
  for (std::size_t i = listeners.size(); i-- > 0 && propagate_;) {
    if (listeners[i].event != type) continue;
    listeners[i].fn(e, DispatchPhase::Bubble, *this, app_);
    if (!*alive) return;
  }
  // Not empty means a handler redrew the window: the new frame's listeners stay and the old ones
  // are dropped here.
  if (listeners_.empty()) listeners_ = std::move(listeners);
}

void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
  mouse_ = e.position;
  mouse_inside_ = true;
  update_hover(true);
  dispatch(e);
  update_tooltip();
}

int Window::click_count_for(const MouseDownEvent& e) {
  auto t = now();
  Point d = e.position - last_click_.position;
  const auto [interval, distance] = double_click_settings();  // dispatch.cpp
  // Time and distance are taken from the previous press, not from the first of the series, and the
  // limits themselves still count. The count has no ceiling: a third quick press gives 3.
  bool repeat = last_click_.count > 0 && e.button == last_click_.button && t - last_click_.at <= interval &&
                std::abs(d.x) <= distance && std::abs(d.y) <= distance;
  last_click_ = {t, e.position, e.button, repeat ? last_click_.count + 1 : 1};
  return last_click_.count;
}

void Window::dispatch_mouse_down(MouseDownEvent e) {
  mouse_ = e.position;
  mouse_inside_ = true;
  e.click_count = click_count_for(e);
  hide_tooltip();
  update_hover(true);
  pressed_.clear();
  std::optional<std::size_t> drag;
  bool blocked = false;
  for (std::size_t i : hit_test(e.position)) {
    pressed_.insert(hitboxes_[i].key);
    // Tested before `blocked` is updated, so a drag region that itself blocks the mouse still
    // counts, while one beneath a blocker doesn't.
    if (hitbox_extra_[i].drag_region && !blocked && !drag) drag = i;
    if (hitboxes_[i].blocks_mouse) blocked = true;
  }
  for (ElementKey k : pressed_)
    if (state_dependent_.count(k)) {
      // One refresh covers all the pressed elements, hence the break.
      refresh();
      break;
    }
  focus_on_press(e.position);
  std::shared_ptr<bool> alive = alive_;
  dispatch(e);
  if (!*alive) return;
  // A press on the window's drag region that nothing above took moves the window.
  if (drag && e.button == MouseButton::Left && e.click_count == 1) start_window_move();
}

void Window::dispatch_mouse_up(MouseUpEvent e) {
  mouse_ = e.position;
  // A release takes the count of the press before it; with no press so far it counts as 1.
  e.click_count = last_click_.count > 0 ? last_click_.count : 1;
  std::shared_ptr<bool> alive = alive_;
  dispatch(e);
  if (!*alive) return;
  bool matters = false;
  for (ElementKey k : pressed_)
    if (state_dependent_.count(k)) matters = true;
  // Cleared only after the dispatch, so the release listeners can still tell which elements the
  // press began on.
  pressed_.clear();
  if (matters) refresh();
}

void Window::dispatch_scroll(const ScrollWheelEvent& e) {
  // Hover isn't worked out here; if the scroll leads to a new frame, draw() does it at the end.
  mouse_ = e.position;
  dispatch(e);
}

void Window::dispatch_mouse_exit() {
  mouse_inside_ = false;
  update_hover(true);
  hide_tooltip();
  // Forgotten, so coming back onto the same element starts the tooltip delay again.
  tooltip_key_ = 0;
}

void Window::simulate_click(Point p, MouseButton button, Modifiers m) {
  // The move comes first so that hover, cursor and tooltip state are what a real pointer would
  // have left.
  dispatch_mouse_move({p, std::nullopt, m});
  dispatch_mouse_down({button, p, m});
  dispatch_mouse_up({button, p, m});
}

// ---- tooltips ------------------------------------------------------------------------------

void Window::update_tooltip() {
  // 0 stands for no tooltip. The topmost hit that has one wins, so a child without a tooltip shows
  // that of an element beneath it.
  ElementKey key = 0;
  for (std::size_t i : hit_test(mouse_)) {
    if (tooltips_.count(hitboxes_[i].key)) {
      key = hitboxes_[i].key;
      break;
    }
  }
  if (key == tooltip_key_) return;
  hide_tooltip();
  tooltip_key_ = key;
  if (!key) return;
  std::uint64_t generation = ++tooltip_generation_;
  schedule(kTooltipDelay, [this, key, generation] {
    // hide_tooltip() raises the generation too, so a timer from before a press, an exit or a
    // change of element ends here.
    if (generation != tooltip_generation_ || tooltip_key_ != key || !open_) return;
    // Looked up anew, since each frame in between has rebuilt the map.
    auto it = tooltips_.find(key);
    if (it == tooltips_.end()) return;
    // The tooltip window's root shares the builder, which then outlives the next frame's clearing
    // of tooltips_.
    std::shared_ptr<TooltipBuilder> builder = it->second;
    WindowOptions o;
    o.kind = WindowKind::Tooltip;
    o.titlebar = false;
    o.focus = false;
    o.fit_content = true;
    // Just a starting size; fit_content brings the window to its content after the first frame.
    o.size = {400, 200};
    Bounds wb = bounds();
    // With the window at (100, 50) and the pointer at (30, 40) inside it, the tooltip opens at
    // (130, 110), clear of the pointer.
    o.origin = Point{wb.origin.x + mouse_.x, wb.origin.y + mouse_.y + 20};
    tooltip_ = std::make_unique<Window>(app_, o, [builder](Window& w, App& a) { return (*builder)(w, a); });
  });
}

void Window::hide_tooltip() {
  // Cancels a tooltip still waiting for its delay; the reset takes away one already shown.
  ++tooltip_generation_;
  tooltip_.reset();
}

}  // namespace ui

namespace ui {

LayoutId ViewElement::request_layout(FrameContext& frame, App& app) {
  // Recorded so that a later notify from this view's entity can find the windows that drew it.
  frame.record_view(view_.id());
  child_ = view_.render(frame.window(), app);
  return child_.request_layout(frame, app);
}

// ---- the app's windows ---------------------------------------------------------------------

Window* WindowHandle::get(App& app) const { return app.extension<Windows>().get(*this); }

Windows::Windows(App& app) : app_(app) {
  notify_ = app.on_notify([this](EntityId id, App&) {
    for (auto& [n, w] : windows_)
      if (w->drew(id)) w->refresh();
  });
}

Windows::~Windows() {
  // The order matters: the flag first, so queued removals do nothing; then the subscription, whose
  // callback walks windows_; the windows last.
  alive_.reset();
  notify_ = Subscription();
  windows_.clear();
}

WindowHandle Windows::open_element(WindowOptions options, RenderFn root) {
  // Ids only count up, so a handle to a closed window doesn't come to mean a later one.
  std::uint64_t id = ++next_;
  auto w = std::make_unique<Window>(app_, std::move(options), std::move(root));
  // A closed window goes at the end of the effect cycle, outside its own Qt event handler.
  // A closed window goes later, from the event loop, never inside its own Qt event handler.
  w->on_close([this, id] {
    std::weak_ptr<bool> alive = alive_;
    app_.foreground().post([this, alive, id] {
      if (alive.expired()) return;
      // Destroys the Window. Until this runs the closed window is still in the list, which is why
      // the lookups below test is_open().
      std::erase_if(windows_, [id](const auto& p) { return p.first == id; });
    });
  });
  windows_.emplace_back(id, std::move(w));
  return WindowHandle{id};
}

WindowHandle Windows::open(WindowOptions options, std::function<AnyView(Window&, App&)> build) {
  // `build` needs the window, and the window needs its root function first. This shared slot joins
  // the two: the root gives an empty element until the slot is filled, and the refresh below
  // replaces any frame drawn in between.
  auto view = std::make_shared<std::optional<AnyView>>();
  WindowHandle h = open_element(std::move(options), [view](Window&, App&) -> AnyElement {
    if (!*view) return AnyElement();
    return ViewElement(**view);
  });
  Window* w = get(h);
  *view = build(*w, app_);
  w->refresh();
  return h;
}

Window* Windows::get(WindowHandle h) {
  for (auto& [n, w] : windows_)
    if (n == h.id && w->is_open()) return w.get();
  return nullptr;
}

bool Windows::any_active() const {
  // When set, the override answers for all the windows, whatever Qt says.
  if (active_override_) return *active_override_;
  for (const auto& [n, w] : windows_)
    if (w->is_open() && w->is_active()) return true;
  return false;
}

// Compared by address. Tooltip windows belong to the window that shows them and aren't in this
// list, so they give none.
std::optional<WindowHandle> Windows::handle_of(const Window& window) const {
  for (const auto& [n, w] : windows_)
    if (w.get() == &window && w->is_open()) return WindowHandle{n};
  return std::nullopt;
}

std::vector<WindowHandle> Windows::all() const {
  std::vector<WindowHandle> out;
  for (const auto& [n, w] : windows_)
    if (w->is_open()) out.push_back(WindowHandle{n});
  return out;
}

void Windows::refresh_all() {
  for (auto& [n, w] : windows_) w->refresh();
}

WindowHandle open_window(App& app, WindowOptions options, std::function<AnyView(Window&, App&)> build) {
  return app.extension<Windows>().open(std::move(options), std::move(build));
}

void refresh_windows(App& app) { app.extension<Windows>().refresh_all(); }

}  // namespace ui

#include "window.moc"

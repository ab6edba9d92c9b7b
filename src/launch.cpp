/*
 * Brings the program up and takes it down again. run checks the display, makes the Qt application
 * and the App, and calls launch, which installs the globals, key bindings and menus and then
 * chains two tasks: one opens the main window, the other awaits it and polls the hot key. A window
 * failure is recorded in exit_status and quits the loop, and run turns it into the process status.
 * After the loop, shutdown decides whether the App can be destroyed or the process must end
 * without destructors.
 */
#include "launch.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QtGlobal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "actions.h"
#include "fonts.h"
#include "icons.h"
#include "input.h"
#include "markdown.h"
#include "markdown_selection.h"
#include "platform/identity.h"
#include "theme.h"
#include "ui/appearance.h"
#include "ui/dispatch.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "zoom.h"

namespace corvane_desktop::main {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kHotKeyPoll{80};
constexpr char kWindowFailure[] = "couldn't open the main window: ";

// Written by window_failed and read by run once the loop has ended; nonzero overrides the loop's
// own status.
int exit_status = 0;

// Only the exact value "1" turns the report on; unset, empty or "true" leave it off.
bool first_frame_wanted() {
  const char* v = std::getenv("CORVANE_REPORT_FIRST_FRAME");
  return v && std::string_view(v) == "1";
}

// Quitting alone would not mark the run as failed, so the status is kept apart for run to pick up.
void window_failed(ui::App& app, const std::string& reason) {
  corvane::report(kWindowFailure + reason);
  exit_status = 1;
  app.quit();
}

// A press of the hot key: the main window's Desktop hears of it, if both are still there.
void hotkey_pressed(const ui::AsyncApp& async, const DesktopWindow& main) {
  // The poll can outlive the App or the window, so both are looked up anew for each press.
  ui::App* app = async.get();
  if (!app) return;
  ui::Window* window = main.window.get(*app);
  if (!window) return;
  main.desktop.update(*app, [&](Desktop& desktop, Desktop::Cx& cx) { desktop.request_quick_ask(*window, cx); });
}

}  // namespace

// ---- keys and menus -----------------------------------------------------------------------------

std::vector<ui::KeyBinding> global_key_bindings() {
  using namespace corvane;
  using ui::KeyBinding;
  // Escape stands here twice: once without a context and once for "Palette", where it closes the
  // palette. Bindings with a third argument apply in the context it names.
  return {
      KeyBinding::make("ctrl-q", Quit{}),
      KeyBinding::make("ctrl-n", NewThread{}),
      KeyBinding::make("ctrl-d", ToggleSplit{}, "Corvane"),
      KeyBinding::make("ctrl-b", ToggleRailLabels{}, "Corvane"),
      KeyBinding::make("ctrl-tab", FocusPeer{}, "Corvane"),
      KeyBinding::make("ctrl-f", FindInThread{}, "Corvane"),
      KeyBinding::make("ctrl-g", FindNext{}, "Corvane"),
      KeyBinding::make("ctrl-shift-g", FindPrevious{}, "Corvane"),
      KeyBinding::make("escape", Escape{}),
      KeyBinding::make("ctrl-k", Palette{}),
      KeyBinding::make("ctrl-c", CopySelection{}),
      KeyBinding::make("escape", ClosePalette{}, "Palette"),
      KeyBinding::make("ctrl-1", Agent1{}),
      KeyBinding::make("ctrl-2", Agent2{}),
      KeyBinding::make("ctrl-3", Agent3{}),
      KeyBinding::make("ctrl-4", Agent4{}),
      KeyBinding::make("ctrl-5", Agent5{}),
      KeyBinding::make("ctrl-6", Agent6{}),
      KeyBinding::make("ctrl-7", Agent7{}),
      KeyBinding::make("ctrl-8", Agent8{}),
      KeyBinding::make("ctrl-9", Agent9{}),
  };
}

std::vector<ui::KeyBinding> zoom_key_bindings() {
  struct ZoomKey {
    std::string_view keys;
    int step;
  };
  // Plus needs Shift on many keyboards, and the chord may arrive as the equals key or as the plus
  // sign, so three spellings zoom in. Step 0 stands for the reset.
  static constexpr ZoomKey kZoomKeys[] = {
      {"ctrl-=", +1}, {"ctrl-+", +1}, {"ctrl-shift-=", +1}, {"ctrl--", -1}, {"ctrl-0", 0},
  };
  std::vector<ui::KeyBinding> out;
  for (const auto& [keys, step] : kZoomKeys) {
    if (step == 1) out.push_back(ui::KeyBinding::make(keys, corvane::ZoomIn{}));
    else if (step == -1) out.push_back(ui::KeyBinding::make(keys, corvane::ZoomOut{}));
    else out.push_back(ui::KeyBinding::make(keys, corvane::ResetZoom{}));
  }
  return out;
}

std::vector<ui::Menu> app_menus() {
  using namespace corvane;
  using ui::EditRole;
  using ui::MenuItem;
  return {
      {"Corvane",
       {MenuItem::make("Settings\u2026", OpenSettings{}), MenuItem::separator(), MenuItem::make("Quit Corvane", Quit{})}},
      {"File", {MenuItem::make("New Thread", NewThread{}), MenuItem::make("Go to\u2026", Palette{})}},
      {"Edit",
       {MenuItem::make("Undo", text_input::Undo{}, EditRole::Undo),
        MenuItem::make("Redo", text_input::Redo{}, EditRole::Redo), MenuItem::separator(),
        MenuItem::make("Cut", text_input::Cut{}, EditRole::Cut),
        MenuItem::make("Copy", text_input::Copy{}, EditRole::Copy),
        MenuItem::make("Paste", text_input::Paste{}, EditRole::Paste),
        MenuItem::make("Select All", text_input::SelectAll{}, EditRole::SelectAll), MenuItem::separator(),
        MenuItem::make("Find in Thread\u2026", FindInThread{}), MenuItem::make("Find Next", FindNext{}),
        MenuItem::make("Find Previous", FindPrevious{})}},
      {"View",
       {MenuItem::make("Toggle Sidebar Labels", ToggleRailLabels{}), MenuItem::make("Toggle Split", ToggleSplit{}),
        MenuItem::make("Focus Other Chat", FocusPeer{}), MenuItem::make("Home", GoHome{}),
        MenuItem::make("Inbox", GoInbox{}), MenuItem::make("Threads", GoThreads{}),
        MenuItem::make("Memory", GoMemory{}), MenuItem::make("Routines", GoRoutines{}), MenuItem::separator(),
        MenuItem::make("Zoom In", ZoomIn{}), MenuItem::make("Zoom Out", ZoomOut{}),
        MenuItem::make("Actual Size", ResetZoom{})}},
      {"Agent", {MenuItem::make("Stop", Stop{})}},
  };
}

// ---- launch -------------------------------------------------------------------------------------

ui::WindowOptions main_window_options() {
  ui::WindowOptions o;
  o.size = {1100, 760};
  o.origin = std::nullopt;  // centred on the primary display when it opens
  o.min_size = ui::Size{580, 480};
  o.title = "Corvane";
  o.app_id = platform::kAppId;
  return o;
}

// The order matters at the end: the theme must be installed before the window task reads it for
// the menu colours, and the notifier gets its handler before it is moved into the global.
void launch(ui::App& app, LaunchOptions options) {
  app.set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
  platform::apply_application_identity();
  fonts::load_fonts();
  input::bind_text_input_keys(app);
  ui::bind_keys(app, markdown::key_bindings());
  app.set_global(markdown::Selection{});
  ui::bind_keys(app, global_key_bindings());
  ui::on_global_action<corvane::Quit>(app, [](const corvane::Quit&, ui::App& a) { a.quit(); });
  zoom::load();
  ui::bind_keys(app, zoom_key_bindings());
  ui::on_global_action<corvane::ZoomIn>(app, [](const corvane::ZoomIn&, ui::App& a) { zoom::step(+1, a); });
  ui::on_global_action<corvane::ZoomOut>(app, [](const corvane::ZoomOut&, ui::App& a) { zoom::step(-1, a); });
  ui::on_global_action<corvane::ResetZoom>(app, [](const corvane::ResetZoom&, ui::App& a) { zoom::step(0, a); });
  ui::set_menus(app, app_menus());
  theme::install(app, ui::system_appearance(app));
  // Without a factory no credential global is set here.
  if (options.credentials) app.set_global(CredentialStoreGlobal{options.credentials()});
  auto notifier = options.notifier ? options.notifier() : platform::system_notifier();
  // The handler keeps an async handle instead of the App itself, so it can outlive it. MainWindow
  // exists only after a successful open; an activation before that is dropped.
  notifier->on_activation([async = app.to_async()](const platform::NotificationActivation& activation) {
    ui::App* a = async.get();
    if (!a || !a->has_global<MainWindow>()) return;
    const DesktopWindow main = a->global<MainWindow>().window;
    desktop::route_notification_action(*a, main.window, main.desktop, activation);
  });
  app.set_global(Notifications{std::shared_ptr<platform::Notifier>(std::move(notifier))});

  auto window = open_desktop_window(app.to_async(), main_window_options());
  // An empty factory is replaced here, so register_hotkey can call what it gets without a test.
  HotKeyFactory hotkeys = options.hotkeys ? std::move(options.hotkeys) : HotKeyFactory(platform::system_hotkeys);
  // The hot-key task takes over the window task and awaits it, so the hot key is never registered
  // before the window is open. Detached, it runs on after launch returns.
  hotkey_task(app.to_async(), std::move(window), std::move(hotkeys)).detach();
}

// The window has to exist before Desktop::create can use it, yet it needs a render callback at
// once. The callback therefore shares an empty slot, draws nothing while it is empty, and shows
// the Desktop once the slot is filled.
ui::Task<WindowResult> open_desktop_window(ui::AsyncApp async, ui::WindowOptions options) {
  ui::App* app = async.get();
  if (!app) co_return corvane::err(std::string("the application is gone"));
  if (!QGuiApplication::primaryScreen()) {
    window_failed(*app, "the platform has no screen to show it on");
    co_return corvane::err(std::string("no screen"));
  }
  auto view = std::make_shared<std::optional<ui::Entity<Desktop>>>();
  // Shared with the callback, which clears it on the first frame with content, so the report is
  // written at most once.
  auto report = std::make_shared<bool>(first_frame_wanted());
  auto& windows = app->extension<ui::Windows>();
  // Shown only once its menu bar is built, so the first frame already has the bar above it.
  const bool show = options.show;
  // The caller's wish was saved first, as the options are moved away in the next statement.
  options.show = false;
  ui::WindowHandle handle =
      windows.open_element(std::move(options), [view, report](ui::Window&, ui::App& a) -> ui::AnyElement {
        if (!*view) return ui::AnyElement();
        if (*report) {
          // Posted from the frame's render, so it runs once the frame has been painted.
          *report = false;
          a.foreground().post([] { corvane::report("first frame painted"); });
        }
        return ui::ViewElement(ui::AnyView(**view));
      });
  // A handle comes back even when the opening failed; only this lookup tells.
  ui::Window* window = windows.get(handle);
  if (!window) {
    window_failed(*app, "the window system refused it");
    co_return corvane::err(std::string("refused"));
  }
  auto desktop = Desktop::create(*window, *app);
  *view = desktop;
  theme::follow_appearance(*window);
  ui::show_menu_bar(*window);
  ui::set_menu_colors(*window, theme::menu_colors(Theme::global(*app)));
  // A caller that asked for a hidden window keeps it hidden.
  if (show) window->activate();
  window->refresh();
  // Weak, so holders of this record do not keep the Desktop alive; the strong reference sits in
  // the slot shared with the render callback.
  DesktopWindow opened{handle, desktop.downgrade()};
  // Set on success only, so the presence of the global means that the window was opened.
  app->set_global(MainWindow{opened});
  co_return opened;
}

// ---- the hot key --------------------------------------------------------------------------------

std::unique_ptr<platform::HotKeyManager> register_hotkey(const HotKeyFactory& factory) {
  auto manager = factory();
  if (!manager) {
    corvane::report("no global shortcut: " + manager.error());
    return nullptr;
  }
  // On failure the manager is destroyed with this scope, and the caller sees the same null as for
  // a missing manager. Neither case stops the program; it runs without the shortcut.
  auto registered = (*manager)->register_hotkey(platform::kQuickAskHotKey);
  if (!registered) {
    corvane::report("quick ask shortcut taken: " + registered.error());
    return nullptr;
  }
  return std::move(*manager);
}

ui::Task<void> hotkey_task(ui::AsyncApp async, ui::Task<WindowResult> window, HotKeyFactory factory) {
  WindowResult opened = co_await std::move(window);
  // The reason has already been reported by the task that opened the window.
  if (!opened) co_return;
  const DesktopWindow main = *opened;
  // The App may have gone while the task was suspended, so it is fetched again after the await.
  if (ui::App* app = async.get()) {
    if (ui::Window* w = main.window.get(*app)) w->activate();
  }
  // The manager lives in the coroutine's frame, so it is kept for as long as the endless loop
  // below.
  std::unique_ptr<platform::HotKeyManager> manager = register_hotkey(factory);
  if (!manager) co_return;
  for (;;) {
    // The inner loop empties the queue after each wait. A press and a release within one interval
    // are both read in the same round and lead to one request.
    co_await async.timer(kHotKeyPoll);
    // Only presses count; which hot key it was needs no look, there is only one.
    while (auto event = manager->next_event()) {
      if (event->state == platform::HotKeyEvent::State::Pressed) hotkey_pressed(async, main);
    }
  }
}

// ---- the program --------------------------------------------------------------------------------

std::optional<std::string> display_problem() {
  // QT_QPA_PLATFORM decides first: "xcb" is checked even under Wayland, and "wayland" or
  // "offscreen" is not. When it is unset or empty, a nonempty WAYLAND_DISPLAY skips the check and
  // anything else counts as X11.
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const std::string_view platform = qpa ? qpa : "";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Only the X11 platform is checked here; any other is left to Qt.
  const bool x11 = platform.substr(0, 3) == "xcb" || (platform.empty() && !(wayland && *wayland));
  if (!x11) return std::nullopt;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::string("no display (DISPLAY is not set)");
  // xcb_connect does not return null on failure but a connection in an error state, which must be
  // disconnected as well. The null name makes it use DISPLAY.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(c) != 0;
  xcb_disconnect(c);
  if (failed) return "can't connect to the display " + std::string(display);
  return std::nullopt;
}

bool shutdown(std::unique_ptr<ui::App> app) {
  if (!app) return false;
  auto& windows = app->extension<ui::Windows>();
  // The handle is resolved again at each step, and one without a window is skipped.
  for (ui::WindowHandle h : windows.all()) {
    if (ui::Window* w = windows.get(h)) w->close();
  }
  // With nothing in flight there is no work to wait for, so the App can be destroyed here.
  if (app->background().in_flight() == 0) {
    app.reset();
    return false;
  }
  // Destroying the app would wait for the running work. It is kept, unreachable from here on but
  // not a leak: its workers may still be using it until the process ends.
  static auto* abandoned = new std::vector<std::unique_ptr<ui::App>>();
  // The vector is made with new and never deleted, so no static destructor reaches the App at
  // exit.
  abandoned->push_back(std::move(app));
  return true;
}

namespace {

// While the Qt application is made, a fatal message of Qt (no platform plugin could start) becomes
// the program's one line and status instead of an abort.
void fatal_to_line(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Warnings and other lesser messages are still printed while this handler is installed, and
  // start-up goes on.
  if (type != QtFatalMsg) {
    corvane::write_stderr_line(message.toLocal8Bit().toStdString());
    return;
  }
  std::string text = message.toStdString();
  // Keeps the first line only: "no plugin\nAvailable: xcb" becomes "no plugin".
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  corvane::report(kWindowFailure + text);
  // Qt aborts once a handler returns from a fatal message, so the process has to end here.
  std::_Exit(1);
}

}  // namespace

int run(int argc, char** argv) {
  if (auto problem = display_problem()) {
    corvane::report(kWindowFailure + *problem);
    return 1;
  }
  if (auto registered = actions::register_actions(ui::action_registry()); !registered) {
    corvane::fatal(registered.error().c_str());
  }
  // Installed just around the constructor; afterwards the previous handler is back and fatal
  // messages take their usual course.
  QtMessageHandler previous = qInstallMessageHandler(fatal_to_line);
  QApplication qt(argc, argv);
  qInstallMessageHandler(previous);
  QApplication::setQuitOnLastWindowClosed(true);

  // Declared after the QApplication, so it is destroyed before it on each way out of this
  // function.
  auto app = std::make_unique<ui::App>();
  launch(*app);
  int status = app->run();
  // If the window could not open, this gives 1 even when the loop returned 0.
  if (exit_status != 0) status = exit_status;
  if (shutdown(std::move(app))) {
    // _Exit skips destructors and need not flush stdio buffers, so pending output is written
    // first.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace corvane_desktop::main

// The program's start-up: the one-time set-up of everything application-wide, the main window and
// the Quick Ask hot-key task.
//
// `run` is the whole program: it makes the Qt application and the `ui::App`, calls `launch` once,
// runs the event loop until the application quits (Quit, or the last window closed) and ends what
// is left. The rest is here so that tests can drive it on a test app with fakes of the platform.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "platform/credentials.h"
#include "platform/hotkey.h"
#include "platform/notifications.h"
#include "result.h"
#include "ui/actions.h"
#include "ui/app.h"
#include "ui/menu.h"
#include "ui/window.h"

// Nested: a namespace `main` beside the program's `main` function would not compile.
namespace corvane_desktop::main {

// The first group of global key bindings (21), in table order, and the five zoom bindings.
std::vector<ui::KeyBinding> global_key_bindings();
std::vector<ui::KeyBinding> zoom_key_bindings();

// The five menus of the menu bar, freshly built.
std::vector<ui::Menu> app_menus();

// The app's one notifier of the system, an app-wide global installed by `launch`.
using Notifications = platform::Notifications;

using HotKeyFactory = std::function<corvane::Result<std::unique_ptr<platform::HotKeyManager>, std::string>()>;
using NotifierFactory = std::function<std::unique_ptr<platform::Notifier>()>;
using CredentialsFactory = std::function<std::shared_ptr<platform::CredentialStore>()>;

struct LaunchOptions {
  HotKeyFactory hotkeys;     // none: the system's (platform::system_hotkeys)
  NotifierFactory notifier;  // none: the system's (platform::system_notifier)
  CredentialsFactory credentials;  // none: the system's (platform::system_credential_store)
};

// The main window once open: its handle and its root view.
struct DesktopWindow {
  ui::WindowHandle window;
  ui::WeakEntity<Desktop> desktop;
};
using WindowResult = corvane::Result<DesktopWindow, std::string>;

// The main window, an app-wide global from the moment it opened.
struct MainWindow {
  DesktopWindow window;
};

// 1100 × 760 centred on the primary display, at least 580 × 480, titled "Corvane".
ui::WindowOptions main_window_options();

// The start callback: called once on the UI thread before the event loop starts. The main window
// opens from a foreground task after it has returned.
void launch(ui::App& app, LaunchOptions options = {});

// Opens the main window with the Desktop as its root view and the Theme following its appearance.
// On failure it writes "corvane-desktop: couldn't open the main window: {reason}" and asks the
// application to quit with a failure status.
ui::Task<WindowResult> open_desktop_window(ui::AsyncApp app, ui::WindowOptions options);

// The manager holding the Quick Ask hot key, or none (the failure is written to standard error).
std::unique_ptr<platform::HotKeyManager> register_hotkey(const HotKeyFactory& factory);

// Waits for the main window, brings it to the front, registers the hot key and then reads its
// events every 80 ms: each press reaches the main window's Desktop. Ends early when the window
// failed or the hot key could not be registered; never retries.
ui::Task<void> hotkey_task(ui::AsyncApp app, ui::Task<WindowResult> window, HotKeyFactory factory);

// Why the main window could not be shown at all (no display to reach), or none. Checked before the
// Qt application is made, which would otherwise end the process on its own terms.
std::optional<std::string> display_problem();

// Ends what the event loop left: closes the windows, then destroys the app unless background work
// is still running or queued; such work (a send retrying, a connect that hangs) is abandoned with
// the app instead of waited for. Returns whether it abandoned the app; the process must then end
// without running destructors that work may still reach (std::_Exit).
bool shutdown(std::unique_ptr<ui::App> app);

// The program.
int run(int argc, char** argv);

}  // namespace corvane_desktop::main

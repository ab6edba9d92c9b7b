// The system's light/dark preference.
//
// Qt 6.4 has no colour-scheme API. On Linux the preference comes from the freedesktop settings
// portal (org.freedesktop.appearance color-scheme) over D-Bus, on Windows from the registry's
// AppsUseLightTheme; where neither states one, the palette decides (a dark window background is a
// dark theme). Windows' appearance observers hear of every change (Window::observe_appearance).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;

namespace ui {

class App;
enum class Appearance : std::uint8_t;

class AppearanceSource {
 public:
  virtual ~AppearanceSource() = default;
  // The stated preference, or none (no preference, or no way to ask).
  virtual std::optional<Appearance> preference() = 0;
  // `changed` runs on the UI thread whenever the preference changes.
  virtual void watch(std::function<void()> changed) = 0;
};

// The settings portal on `bus`; reads the preference once (briefly waiting for the portal), then
// follows its SettingChanged signal.
std::unique_ptr<AppearanceSource> portal_appearance(const QDBusConnection& bus);

// Replaces the app's source (tests; a platform of its own). Without one, the app makes the
// platform's on first use.
void set_appearance_source(App& app, std::unique_ptr<AppearanceSource> source);
// The preference, else the palette's.
Appearance system_appearance(App& app);
// `changed` runs on every change of the preference while `alive` holds true.
void watch_system_appearance(App& app, std::weak_ptr<bool> alive, std::function<void()> changed);

}  // namespace ui

/*
 * Answers whether the app should look light or dark and tells interested parties when that
 * changes. Each app has one service object holding the current source and a list of callbacks; the
 * source is made on first use unless one was set before. A change runs from the D-Bus signal
 * through the portal source's stored value to the service, which calls the callbacks still alive.
 * A query asks the source first and falls back to the palette when the source is missing or has no
 * answer.
 */
#include "ui/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QPalette>
#ifdef _WIN32
#include <QSettings>
#endif

#include <vector>

#include "ui/app.h"
#include "ui/window.h"

namespace ui {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// color-scheme: 1 prefers dark, 2 prefers light, 0 (or anything else) states no preference.
std::optional<Appearance> from_color_scheme(QVariant v) {
  // The value can arrive wrapped in D-Bus variants, one inside another, and toUInt can't see
  // through them. The loop peels at most four layers, so a deeply nested reply can't keep it busy.
  for (int i = 0; i < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++i) v = qvariant_cast<QDBusVariant>(v).variant();
  bool ok = false;
  uint scheme = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return Appearance::Dark;
  if (scheme == 2) return Appearance::Light;
  return std::nullopt;
}

}  // namespace

// Receives the portal's SettingChanged signal (QtDBus delivers signals to slots only).
class PortalWatcher final : public QObject {
  Q_OBJECT

 public:
  std::function<void(std::optional<Appearance>)> on_change;

 public Q_SLOTS:
  void setting_changed(const QString& ns, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for its other settings too, so the namespace and key are
    // checked before the value is read.
    if (ns == kNamespace && key == kKey && on_change) on_change(from_color_scheme(QVariant::fromValue(value)));
  }
};

namespace {

class PortalAppearance final : public AppearanceSource {
 public:
  explicit PortalAppearance(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
    call << kNamespace << kKey;
    // This blocks the calling thread for up to 500 ms. An error, a timeout or an empty reply
    // leaves value_ empty, which callers treat as no preference.
    QDBusMessage reply = bus_.call(call, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      value_ = from_color_scheme(reply.arguments().front());
    watcher_.on_change = [this](std::optional<Appearance> v) {
      // The new value is stored before the callbacks run, because they are likely to call
      // preference() and must not get the old one.
      value_ = v;
      for (auto& f : changed_) f();
    };
    bus_.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), &watcher_,
                 SLOT(setting_changed(QString, QString, QDBusVariant)));
  }
  ~PortalAppearance() override {
    if (bus_.isConnected())
      bus_.disconnect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), &watcher_,
                      SLOT(setting_changed(QString, QString, QDBusVariant)));
  }
  std::optional<Appearance> preference() override { return value_; }
  void watch(std::function<void()> changed) override { changed_.push_back(std::move(changed)); }

 private:
  QDBusConnection bus_;
  PortalWatcher watcher_;
  std::optional<Appearance> value_;
  std::vector<std::function<void()>> changed_;
};

#ifdef _WIN32
class RegistryAppearance final : public AppearanceSource {
 public:
  std::optional<Appearance> preference() override {
    // The key is opened on every call and nothing is cached, so a query after a theme change gets
    // the current value.
    QSettings s(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
                QSettings::NativeFormat);
    QVariant v = s.value(QStringLiteral("AppsUseLightTheme"));
    if (!v.isValid()) return std::nullopt;
    return v.toInt() == 0 ? Appearance::Dark : Appearance::Light;
  }
  // A change reaches the windows as a theme change event.
  void watch(std::function<void()>) override {}
};
#endif

}  // namespace

std::unique_ptr<AppearanceSource> portal_appearance(const QDBusConnection& bus) {
  return std::make_unique<PortalAppearance>(bus);
}

// The app's source and the windows that follow it.
class AppearanceService {
 public:
  explicit AppearanceService(App&) {}
  void set(std::unique_ptr<AppearanceSource> s) {
    source_ = std::move(s);
    // The callback captures this service, which owns the source. A null source is accepted and
    // simply isn't watched.
    if (source_) source_->watch([this] { notify(); });
  }
  AppearanceSource* source() {
    // The platform's source is tried once. If there is no session bus, source_ stays null and
    // later calls don't try again.
    if (!made_) {
      made_ = true;
      if (!source_) {
#ifdef _WIN32
        set(std::make_unique<RegistryAppearance>());
#elif defined(__linux__)
        if (QDBusConnection bus = QDBusConnection::sessionBus(); bus.isConnected()) set(portal_appearance(bus));
#endif
      }
    }
    return source_.get();
  }
  void add(std::weak_ptr<bool> alive, std::function<void()> fn) {
    // Makes sure the platform's source exists and is being watched; otherwise a callback added
    // before the first query would hear of no change.
    source();
    watchers_.emplace_back(std::move(alive), std::move(fn));
  }
  void notify() {
    std::erase_if(watchers_, [](const auto& w) { return w.first.expired(); });
    // The loop runs over a copy because a callback may add another watcher, which could reallocate
    // watchers_ under the iteration.
    auto watchers = watchers_;
    for (auto& [alive, fn] : watchers)
      if (auto a = alive.lock(); a && *a) fn();
  }
  void mark_made() { made_ = true; }

 private:
  std::unique_ptr<AppearanceSource> source_;
  bool made_ = false;
  std::vector<std::pair<std::weak_ptr<bool>, std::function<void()>>> watchers_;
};

void set_appearance_source(App& app, std::unique_ptr<AppearanceSource> source) {
  auto& service = app.extension<AppearanceService>();
  // Marks the choice as made even for a null source, so that source() doesn't replace it with the
  // platform's and the palette decides.
  service.mark_made();
  service.set(std::move(source));
  service.notify();
}

Appearance system_appearance(App& app) {
  if (AppearanceSource* s = app.extension<AppearanceService>().source())
    if (auto p = s->preference()) return *p;
  // Lightness runs from 0 to 255 and is split in the middle: a window colour of #202020 has
  // lightness 32 and counts as dark.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

void watch_system_appearance(App& app, std::weak_ptr<bool> alive, std::function<void()> changed) {
  app.extension<AppearanceService>().add(std::move(alive), std::move(changed));
}

}  // namespace ui

#include "appearance.moc"

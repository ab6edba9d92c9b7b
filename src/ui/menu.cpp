#include "ui/menu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "ui/app.h"
#include "ui/dispatch.h"
#include "ui/window.h"

namespace ui {

namespace {

struct AppMenus {
  explicit AppMenus(App&) {}
  std::vector<Menu> menus;
};

}  // namespace

void set_menus(App& app, std::vector<Menu> menus) { app.extension<AppMenus>().menus = std::move(menus); }

const std::vector<Menu>& menus(App& app) { return app.extension<AppMenus>().menus; }

void show_menu_bar(Window& window) {
  App& app = window.app();
  QMenuBar* bar = window.qt_window()->menuBar();
  bar->clear();
  AsyncApp async = app.to_async();
  // The window goes before its menu bar; the guard tells a late trigger that it is gone.
  QPointer<QMainWindow> host = window.qt_window();
  Window* target = &window;
  for (const Menu& m : menus(app)) {
    QMenu* menu = bar->addMenu(QString::fromStdString(m.name).replace(QLatin1Char('&'), QLatin1String("&&")));
    for (const MenuItem& item : m.items) {
      if (item.is_separator()) {
        menu->addSeparator();
        continue;
      }
      // The key as text after a tab: shown at the right, not registered as a shortcut.
      QString text = QString::fromStdString(item.label).replace(QLatin1Char('&'), QLatin1String("&&"));
      if (std::string keys = key_text_for(app, item.action->name()); !keys.empty())
        text += QLatin1Char('\t') + QString::fromStdString(keys);
      QAction* action = menu->addAction(text);
      std::shared_ptr<const Action> a = item.action;
      QObject::connect(action, &QAction::triggered, action, [async, host, target, a] {
        App* app = async.get();
        if (!app) return;
        if (host && target->is_open()) target->dispatch_action(*a);
        else dispatch_global_action(*app, *a);
      });
    }
  }
}

}  // namespace ui

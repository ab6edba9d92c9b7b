#include "ui/menu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPointer>

#include "ui/app.h"
#include "ui/dispatch.h"
#include "ui/qstring.h"
#include "ui/window.h"

namespace ui {

namespace {

struct AppMenus {
  explicit AppMenus(App&) {}
  std::vector<Menu> menus;
};

// The label, then the key as text after a tab: shown at the right, not registered as a shortcut.
QString item_text(App& app, const MenuItem& item) {
  QString text = to_qstring(item.label).replace(QLatin1Char('&'), QLatin1String("&&"));
  if (std::string keys = key_text_for(app, item.action->name()); !keys.empty())
    text += QLatin1Char('\t') + to_qstring(keys);
  return text;
}

QColor qcolor(Rgba c) {
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

// Where a bar keeps the palette of its menus: they are windows of their own, which a widget's
// palette does not reach.
constexpr char kMenuPalette[] = "corvaneMenuPalette";

void apply_menu_palette(QMenuBar* bar) {
  const QVariant kept = bar->property(kMenuPalette);
  if (!kept.isValid()) return;
  const QPalette palette = kept.value<QPalette>();
  bar->setPalette(palette);
  for (QMenu* menu : bar->findChildren<QMenu*>()) menu->setPalette(palette);
}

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
    QMenu* menu = bar->addMenu(to_qstring(m.name).replace(QLatin1Char('&'), QLatin1String("&&")));
    for (const MenuItem& item : m.items) {
      if (item.is_separator()) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(item_text(app, item));
      std::shared_ptr<const Action> a = item.action;
      QObject::connect(action, &QAction::triggered, action, [async, host, target, a] {
        App* app = async.get();
        if (!app) return;
        if (host && target->is_open()) target->dispatch_action(*a);
        else dispatch_global_action(*app, *a);
      });
    }
    // Keys bound after the menu bar was built show up the next time the menu opens.
    std::vector<MenuItem> items = m.items;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [async, menu, items] {
      App* app = async.get();
      if (!app) return;
      QList<QAction*> actions = menu->actions();
      for (qsizetype i = 0; i < actions.size() && i < static_cast<qsizetype>(items.size()); ++i)
        if (!items[i].is_separator()) actions[i]->setText(item_text(*app, items[i]));
    });
  }
  apply_menu_palette(bar);
}

void set_menu_colors(Window& window, const MenuColors& colors) {
  QPalette palette;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const QColor text = qcolor(group == QPalette::Disabled ? colors.disabled_text : colors.text);
    palette.setColor(group, QPalette::Window, qcolor(colors.background));
    palette.setColor(group, QPalette::Base, qcolor(colors.background));
    palette.setColor(group, QPalette::Button, qcolor(colors.background));
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::Highlight, qcolor(colors.highlight));
    palette.setColor(group, QPalette::HighlightedText, qcolor(colors.highlight_text));
    palette.setColor(group, QPalette::Mid, qcolor(colors.separator));
    palette.setColor(group, QPalette::Dark, qcolor(colors.separator));
    palette.setColor(group, QPalette::Light, qcolor(colors.background));
  }
  // A window without a menu bar gets none from this.
  auto* bar = qobject_cast<QMenuBar*>(window.qt_window()->menuWidget());
  if (!bar) return;
  bar->setProperty(kMenuPalette, QVariant::fromValue(palette));
  apply_menu_palette(bar);
}

}  // namespace ui

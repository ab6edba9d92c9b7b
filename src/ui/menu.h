// The application's menus, shown as a menu bar in a window.
//
// Every item only dispatches its action, to the focused element of the window whose menu bar it is,
// exactly as the matching key would; it shows the key the keymap binds to the action. The items
// register no shortcuts of their own: keys always go through the keymap.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/actions.h"
#include "ui/color.h"

namespace ui {

class App;
class Window;

// The operating system's edit commands, for platforms that treat them specially.
enum class EditRole : std::uint8_t { Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuItem {
  std::string label;
  std::shared_ptr<const Action> action;  // none: a separator
  std::optional<EditRole> role;

  template <class A>
  static MenuItem make(std::string label, A action, std::optional<EditRole> role = std::nullopt) {
    return {std::move(label), std::make_shared<A>(std::move(action)), role};
  }
  static MenuItem separator() { return {}; }
  bool is_separator() const { return !action; }
};

struct Menu {
  std::string name;
  std::vector<MenuItem> items;
};

// The app's menus; windows that show a menu bar take them from here.
void set_menus(App& app, std::vector<Menu> menus);
const std::vector<Menu>& menus(App& app);
// Builds the menu bar of `window` from the app's menus (again, after set_menus).
void show_menu_bar(Window& window);

// The colours of a window's menu bar and of its menus, so that they sit with the window's own
// palette instead of the system's; kept when the bar is built again. Opaque colours. Does nothing to
// a window that shows no menu bar.
struct MenuColors {
  Rgba background;      // the bar and the menus
  Rgba text;
  Rgba disabled_text;
  Rgba highlight;       // the item under the pointer or the keyboard
  Rgba highlight_text;
  Rgba separator;
};
void set_menu_colors(Window& window, const MenuColors& colors);

}  // namespace ui

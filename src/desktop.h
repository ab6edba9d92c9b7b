// Desktop: the main window's root view.
//
// It fills the window with the theme's background, shows the notice banner when there is a notice,
// and gives all remaining space to the active account's view. The accounts themselves come later;
// until then the account area stays empty and a press of the Quick Ask hot key only brings the main
// window to the front.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ui/app.h"
#include "ui/element.h"
#include "ui/window.h"

class Desktop {
 public:
  using Cx = ui::Context<Desktop>;

  // The root view of `window`.
  static ui::Entity<Desktop> create(ui::Window& window, ui::App& app);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  // A press of the Quick Ask hot key while this is the main window's root view.
  void request_quick_ask(ui::Window& window, Cx& cx);
  std::size_t quick_ask_requests() const { return quick_ask_requests_; }

  // The banner above the account view; none hides it.
  const std::optional<std::string>& notice() const { return notice_; }
  void set_notice(std::optional<std::string> notice, Cx& cx);
  // The banner's "Dismiss" button.
  void dismiss_notice(Cx& cx) { set_notice(std::nullopt, cx); }

 private:
  std::optional<std::string> notice_;
  std::size_t quick_ask_requests_ = 0;
};

#include "desktop.h"

#include <utility>

#include "controls.h"
#include "markdown.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "zoom.h"

ui::Entity<Desktop> Desktop::create(ui::Window&, ui::App& app) {
  auto desktop = app.make<Desktop>();
  markdown::selection(app).clear();
  return desktop;
}

void Desktop::set_notice(std::optional<std::string> notice, Cx& cx) {
  notice_ = std::move(notice);
  cx.notify();
}

void Desktop::request_quick_ask(ui::Window& window, Cx&) {
  ++quick_ask_requests_;
  window.activate();
}

ui::AnyElement Desktop::render(ui::Window& window, Cx& cx) {
  window.set_rem_size(zoom::text_size());
  const Theme theme = Theme::global(cx);
  auto root = ui::div().id("desktop").size_full().flex().flex_col().bg(theme.background).text_color(theme.text);
  if (notice_) {
    auto dismiss = controls::pill_button(controls::ButtonKind::Ghost, "dismiss-notice", "Dismiss", false, theme)
                       .on_click(cx.listener([](Desktop& d, const ui::ClickEvent&, ui::Window&, ui::App&, Cx& cx) {
                         d.dismiss_notice(cx);
                       }));
    root = std::move(root).child(ui::div()
                                     .id("notice")
                                     .flex()
                                     .flex_row()
                                     .items_center()
                                     .justify_center()
                                     .gap(zoom::scale(12))
                                     .pt(zoom::scale(24))
                                     .pr(zoom::scale(24))
                                     .pb(zoom::scale(8))
                                     .pl(zoom::scale(24))
                                     .font_family("Libre Franklin")
                                     .text_size(zoom::scale(14))
                                     .text_color(theme.accent)
                                     .child(ui::text(*notice_))
                                     .child(std::move(dismiss)));
  }
  // The active account's view goes here.
  root = std::move(root).child(ui::div().id("desktop-root").flex().flex_col().flex_1().min_h(0).min_w(0));
  return root;
}

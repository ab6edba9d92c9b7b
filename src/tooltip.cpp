/*
 * Draws a one-line tip and supplies the builders that create it. A builder keeps the text and
 * makes a new view on each call, while the theme and zoom are looked up in render.
 */
#include "tooltip.h"

#include "theme.h"
#include "ui/div.h"
#include "zoom.h"

ui::AnyElement ComposerTip::render(ui::Window& window, ui::Context<ComposerTip>& cx) {
  Theme theme = Theme::global(cx.app());
  // Square where rounded corners would show black (no compositing manager).
  const ui::Pixels radius = window.options().kind != ui::WindowKind::Tooltip || window.translucent() ? zoom::scale(12) : 0;
  return ui::div()
      .pl(zoom::scale(12))
      .pr(zoom::scale(12))
      .pt(zoom::scale(4))
      .pb(zoom::scale(4))
      .rounded(radius)
      .border_1()
      .border_color(theme.border)
      .bg(theme.background)
      .text_color(theme.text)
      .font_family("Libre Franklin")
      .text_size(zoom::scale(12))
      .whitespace_nowrap()
      .child(text_);
}

ui::TooltipBuilder ComposerTip::builder(ui::SharedString text) {
  // The lambda isn't mutable, so its text stays const and is passed on unchanged at each call; the
  // builder can run repeatedly.
  return [text = std::move(text)](ui::Window&, ui::App& app) -> ui::AnyElement {
    return ui::ViewElement(ui::AnyView(app.make<ComposerTip>(text)));
  };
}

ui::TooltipBuilder ComposerTip::jobs_builder(bool running) {
  return builder(running ? "Running jobs in this thread" : "Jobs in this thread");
}

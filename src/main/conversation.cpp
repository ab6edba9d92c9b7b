/*
 * Builds the conversation page's column from the root it is given, afresh at every draw. The chat
 * view is the exception: it is made on the first draw and kept in the root. The log takes the
 * spare height, and the rows around it come and go with the root's state.
 */
#include "main/conversation.h"

#include <string>
#include <utility>

#include "chat.h"
#include "controls.h"
#include "find.h"
#include "pages.h"
#include "ui/div.h"
#include "zoom.h"

namespace corvane_desktop::main {

ui::Div conversation_page(Corvane& self, ui::Window& window, const Theme& theme, Corvane::Cx& cx) {
  if (!self.chat_view) {
    // The root holds the view, so the view gets a weak handle back; a strong one would keep both
    // alive for good.
    auto weak = cx.weak_entity();
    self.chat_view = cx.app().make<ChatLog>([&](ui::Context<ChatLog>& lcx) { return ChatLog(weak, lcx); });
  }
  auto body = ui::div().id("conversation").flex_1().min_h(0).flex().flex_col();
  if (self.find) body = std::move(body).child(find::render_find_bar(self, theme, cx));
  body = std::move(body).child(
      ui::div().id("log").flex_1().min_h(0).flex().flex_col().child(ui::AnyView(*self.chat_view)));
  // The position is judged at the current zoom, and the row disappears by itself once the log is
  // at its end.
  if (!self.chat_log.is_at_bottom(zoom::factor())) {
    body = std::move(body).child(
        ui::div().flex_none().flex().flex_row().justify_center().child(
            controls::pill_button(controls::ButtonKind::Outline, "latest", "Jump to latest", false, theme)
                .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window&, ui::App&, Corvane::Cx& cx) {
                  r.jump_to_latest(cx);
                }))));
  }
  body = std::move(body).child(self.render_composer(pages::composer_placeholder(self), theme, cx));
  const ui::Size viewport = window.viewport_size();
  return ui::div()
      .flex_1()
      .min_h(0)
      .min_w(0)
      .flex()
      .flex_col()
      .child(self.render_title_bar(std::nullopt, viewport.width, viewport.height, theme, cx))
      .child(std::move(body));
}

}  // namespace corvane_desktop::main

// The title bar of the conversation, Memory and Routines pages.
#include "controls.h"
#include "corvane.h"
#include "ui/div.h"
#include "zoom.h"

// least body until its own module lands
ui::AnyElement Corvane::render_title_bar(std::optional<std::string> title, ui::Pixels, ui::Pixels, const Theme& theme,
                                         Cx&) {
  auto bar = ui::div().id("titlebar").h(zoom::scale(52)).flex_none().px(zoom::scale(24)).flex().flex_row().items_center();
  if (title) bar = std::move(bar).child(controls::heading_owned(std::move(*title), 18).text_color(theme.text));
  return controls::window_drag_area(std::move(bar));
}

#include "pages.h"

#include "controls.h"
#include "ui/div.h"
#include "zoom.h"

ui::AnyElement pages::render_loading(const Theme& theme) {
  return ui::div()
      .flex()
      .flex_row()
      .items_center()
      .gap(zoom::scale(8))
      .text_size(zoom::scale(14))
      .text_color(theme.text_muted)
      .child(controls::spinner(theme.text))
      .child("Loading");
}

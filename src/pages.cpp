#include "pages.h"

#include "controls.h"
#include "ui/div.h"
#include "zoom.h"

namespace pages {

// least body until its own module lands
ui::AnyElement render_loading(const Theme& theme) {
  return ui::AnyElement(ui::div()
                            .flex()
                            .flex_row()
                            .items_center()
                            .justify_center()
                            .gap(zoom::scale(8))
                            .text_size(zoom::scale(14))
                            .text_color(theme.text_muted)
                            .child(controls::spinner(theme.text_muted))
                            .child("Loading"));
}

}  // namespace pages

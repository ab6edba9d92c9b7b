// The composer of the Home and conversation pages.
#include "corvane.h"
#include "input.h"
#include "ui/div.h"

// least body until its own module lands
ui::AnyElement Corvane::render_composer(std::string, const Theme&, Cx& cx) {
  auto place = ui::div().id("composer-place").flex_none();
  if (composer) place = std::move(place).track_focus(cx.read(composer).focus_handle());
  return place;
}

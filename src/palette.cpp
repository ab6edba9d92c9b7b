// least body until its own module lands: the command palette opens and closes, and draws nothing.
#include "corvane.h"
#include "ui/div.h"

void Corvane::open_palette(ui::Window&, Cx& cx) {
  if (!client) return;
  if (palette) {
    palette.reset();
  } else {
    open_menu = OpenMenu::None;
    jobs.open = false;
    if (dictation.busy()) dictation = DictationState{};
    palette = PaletteState{};
  }
  cx.notify();
}

ui::AnyElement Corvane::render_palette(const Theme&, Cx&) { return ui::div().id("palette"); }

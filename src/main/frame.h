// The frame of an account's main window: which screen shows, the columns of the signed-in layout
// and the width rules that decide which side columns fit.
#pragma once

#include "corvane.h"
#include "theme.h"
#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/window.h"

namespace corvane_desktop::main {

// Whether a width (zoom applied) holds the side columns: 760 × zoom, 1220 × zoom beside a split.
bool fits_side_columns(ui::Pixels width, bool split);

// The window width less what the rail's labels take: 128 × zoom when they show, which needs a
// window of at least 560 × zoom.
ui::Pixels label_width(ui::Pixels window_width, bool rail_labels);

// What one draw of the signed-in layout works out from the window's width.
struct FrameWidths {
  ui::Pixels w1 = 0;         // the width less the rail's labels
  ui::Pixels panel = 0;      // the agents panel's, logical pixels (272 or 0)
  ui::Pixels available = 0;  // w1 less the panel, zoom applied
  bool split_shown = false;
  bool stacked = false;
  bool threads_column = false;
};
FrameWidths frame_widths(const Corvane& root, ui::Pixels window_width);

// The sign-in screen (no session) or the connecting screen (a session not yet confirmed).
ui::AnyElement render_screens(Corvane& root, ui::Window& window, const Theme& theme, Corvane::Cx& cx);

}  // namespace corvane_desktop::main

// The conversation page: the title bar, then the find bar, the chat log, the jump row and the
// composer. Each pane of a split draws its own from its own root.
#pragma once

#include "corvane.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/window.h"

namespace corvane_desktop::main {

// The page's column, filling the page column it is put in.
ui::Div conversation_page(Corvane& self, ui::Window& window, const Theme& theme, Corvane::Cx& cx);

}  // namespace corvane_desktop::main

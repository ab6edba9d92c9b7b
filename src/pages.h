// The pages of the main window besides the conversation.
#pragma once

#include "theme.h"
#include "ui/element.h"

namespace pages {

// least body until its own module lands
// The loading placeholder: a centred row with the spinner and "Loading".
ui::AnyElement render_loading(const Theme& theme);

}  // namespace pages

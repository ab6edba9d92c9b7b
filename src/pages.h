// Drawing shared by the main window's pages.
#pragma once

#include "theme.h"
#include "ui/element.h"

namespace pages {

// The loading placeholder: the spinner, then "Loading".
ui::AnyElement render_loading(const Theme& theme);

}  // namespace pages

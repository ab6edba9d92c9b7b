// The left rail with its account menu, and the threads column: the side of the signed-in window.
#pragma once

#include <string>

#include "corvane.h"
#include "desktop.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/element.h"

namespace rail {

// What every row of one rail draw shares.
struct RowContext {
  bool labels = false;
  ui::Pixels row_width = 0;  // logical pixels: 168 with labels, 40 without
  const Corvane& root;
  const Theme& theme;
  const Desktop& desktop;
  bool several_accounts = false;
};

// One row of the rail (without its click handler): icon, label when labels show, tooltip when
// they don't. The account button ("account") shows the account's avatar and handle instead when
// several accounts are saved and the handle is known.
ui::Div render_row(const RowContext& context, const std::string& id, const std::string& icon, const std::string& label,
                   bool active);

// A text row of the account menu (without its click handler).
ui::Div render_menu_row(ui::Rgba text, ui::Rgba hover, const std::string& id, const std::string& label);

// Whether at least two saved sign-ins belong to the service (trailing "/" aside).
bool several_accounts(const Desktop& desktop);

// The update offer counts only when its page opens under the service.
bool update_offered(const Desktop& desktop);

// The marker of a thread row: the outgoing state of its conversation, "Draft", or nothing.
std::optional<std::string> thread_marker(const Corvane& root, const std::string& thread, bool selected);

}  // namespace rail

// The popup menu of the title bar's agent switcher and the composer's plus button: one body with
// three pages (main, model, permissions), its rows and what a click on each does. The boxes around
// the body and the buttons that open them belong to the title bar and the composer.
#pragma once

#include <string>

#include "api/records_words.h"
#include "corvane.h"
#include "theme.h"
#include "ui/anchored.h"
#include "ui/div.h"

namespace menu {

using Cx = Corvane::Cx;

// "Ask first", "Auto", "Allow all", and the line under each on the permissions page.
const char* mode_label(api::ApprovalMode mode);
const char* mode_line(api::ApprovalMode mode);

// A row that opens page `target` of `popup`.
ui::Div render_row(std::string id, std::string label, OpenMenu popup, Submenu target, const ui::WeakEntity<Corvane>& root,
                   const Theme& theme);
ui::Div render_agent_row(const Corvane& root, const std::string& name, const Theme& theme, Cx& cx);
ui::Div render_mode_row(api::ApprovalMode mode, bool current, const ui::WeakEntity<Corvane>& root, const Theme& theme);
// Divider, Model and Permissions, appended to `body`.
ui::Div render_main_rows(ui::Div body, const Corvane& root, OpenMenu popup, const Theme& theme, Cx& cx);

// The box either popup draws its body in: 288 wide, at most 360 high, scrolling within.
ui::Div popup_box(std::string id, const Theme& theme);
// The popup drawn over everything, its `corner` at the top left of the box this is put in.
ui::Div anchored_at(ui::Div popup, ui::Corner corner);

void open_submenu(Corvane& root, OpenMenu popup, Submenu target, Cx& cx);
void choose_agent(Corvane& root, const std::string& name, Cx& cx);
void choose_model(Corvane& root, std::string provider, std::string id, Cx& cx);
void choose_reasoning(Corvane& root, std::string level, Cx& cx);
void choose_approval_mode(Corvane& root, api::ApprovalMode mode, Cx& cx);

}  // namespace menu

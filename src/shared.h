// Small pieces of the root state that its views lean on: the copy callback and its short-lived
// mark, the activity badge, the composer's round icon buttons, the grouping of the threads column,
// the arrival of new chat rows, and the bodies of the root's small listeners.
#pragma once

#include <cstddef>
#include <utility>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/records_words.h"
#include "corvane.h"
#include "theme.h"
#include "ui/app.h"
#include "ui/div.h"

namespace corvane_desktop::main {

inline constexpr ui::Duration kCopiedMark = std::chrono::milliseconds(1500);

// Puts `text` on the clipboard and marks block `id` as just copied for 1.5 s while the root
// exists. An empty text writes nothing and marks nothing: a copy never empties the clipboard.
void copy_text(const ui::WeakEntity<Corvane>& root, const std::string& id, const std::string& text, ui::App& app);

// The status mark of an agent or a thread: a spinner, the inbox, a muted cross, or nothing.
ui::AnyElement badge_icon(api::Activity activity, ui::Rgba color, const Theme& theme);

// A round 32 × 32 button holding a 20 × 20 icon, with a tooltip.
ui::Div composer_icon_button(std::string id, std::string icon, std::string tooltip, ui::Rgba icon_color,
                             ui::Rgba hover_color);

// The threads column: group headers and thread indexes, and whether there are 10 or more threads.
struct ThreadRows {
  struct Header {
    std::string group;
    bool operator==(const Header&) const = default;
  };
  struct Item {
    std::size_t index;
    bool operator==(const Item&) const = default;
  };
  using Row = std::variant<Header, Item>;
  std::vector<Row> rows;
  bool more = false;
};
ThreadRows grouped_rows(const std::vector<std::optional<std::string>>& groups, std::size_t count, bool show_all);

// A click listener that runs `f(root, window, cx)` inside the root state while it exists.
template <class F>
ui::ClickListener on_root(ui::WeakEntity<Corvane> weak, F f) {
  return [weak = std::move(weak), f = std::move(f)](const ui::ClickEvent&, ui::Window& window, ui::App& app) {
    if (auto r = weak.upgrade()) app.update(*r, [&](Corvane& root, Corvane::Cx& cx) { f(root, window, cx); });
  };
}
// The same for a control inside something clickable: the click goes no further.
template <class F>
ui::ClickListener on_root_alone(ui::WeakEntity<Corvane> weak, F f) {
  return [weak = std::move(weak), f = std::move(f)](const ui::ClickEvent&, ui::Window& window, ui::App& app) {
    window.stop_propagation();
    if (auto r = weak.upgrade()) app.update(*r, [&](Corvane& root, Corvane::Cx& cx) { f(root, window, cx); });
  };
}

// A new chat row at eased progress `t`: 4 × zoom lower and transparent at 0, in place at 1.
ui::Div arrival_step(ui::Div row, float t);

// The popups that close on a press outside them. Each is attached with the element that opened
// it, so that a press on the opener closes the popup once instead of closing and reopening it.
inline constexpr const char* kAccountOpener = "account";
inline constexpr const char* kSwitcherOpener = "switcher";
inline constexpr const char* kAttachOpener = "attach";
inline constexpr const char* kJobsOpener = "kiv-jobs";
ui::Div account_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root);
ui::Div agent_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root);
ui::Div plus_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root);
ui::Div jobs_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root);
// The jobs button: a press toggles the jobs menu from the state it was drawn in (`drawn_open`) and
// goes no further.
ui::Div jobs_button(ui::Div button, const ui::WeakEntity<Corvane>& root, bool drawn_open);

}  // namespace corvane_desktop::main

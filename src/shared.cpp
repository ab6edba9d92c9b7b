/*
 * Builds small interface pieces and wires their listeners to the root. The listeners hold the root
 * weakly and change it through in_root, which does nothing once the root is gone; each change then
 * asks for a redraw or goes through close_popup. The row grouping and the arrival step depend on
 * their arguments and the zoom, not on the root.
 */
#include "shared.h"

#include <algorithm>
#include <utility>

#include "controls.h"
#include "input.h"
#include "tooltip.h"
#include "ui/clipboard.h"
#include "ui/elements.h"
#include "zoom.h"

namespace corvane_desktop::main {

namespace {

// Callers capture locals and the window by reference, so `f` has to run before update returns and
// must not be stored.
template <class F>
void in_root(const ui::WeakEntity<Corvane>& root, ui::App& app, F&& f) {
  if (auto r = root.upgrade()) app.update(*r, std::forward<F>(f));
}

}  // namespace

void copy_text(const ui::WeakEntity<Corvane>& root, const std::string& id, const std::string& text, ui::App& app) {
  if (text.empty()) return;
  ui::clipboard(app).write_text(text);
  in_root(root, app, [&](Corvane& r, Corvane::Cx& cx) {
    // With block A copied at 0 ms and block B at 1000 ms, B takes the mark and its timer replaces
    // A's, so B stays marked until 2500 ms.
    r.copied_block = id;
    // Replacing the task cancels the mark of an earlier copy.
    r.copied_timer = cx.after(kCopiedMark, [id](Corvane& r, Corvane::Cx& cx) {
      if (r.copied_block != id) return;
      r.copied_block.reset();
      cx.notify();
    });
    cx.notify();
  });
}

// `color` tints only the running and waiting marks; a failed one takes the theme's muted text
// colour. Quiet leaves the switch and gets an empty div.
ui::AnyElement badge_icon(api::Activity activity, ui::Rgba color, const Theme& theme) {
  switch (activity) {
    case api::Activity::Running:
      return controls::spinner(color);
    case api::Activity::Waiting:
      return ui::svg("inbox.svg").size(zoom::scale(16)).flex_none().color(color);
    case api::Activity::Failed:
      return ui::svg("x.svg").size(zoom::scale(12)).flex_none().color(theme.text_muted);
    case api::Activity::Quiet:
      break;
  }
  return ui::div();
}

ui::Div composer_icon_button(std::string id, std::string icon, std::string tooltip, ui::Rgba icon_color,
                             ui::Rgba hover_color) {
  return ui::div()
      .id(std::move(id))
      .size(zoom::scale(32))
      .flex_none()
      .rounded_full()
      .flex()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .hover([hover_color](ui::Style& s) { s.background = hover_color; })
      .tooltip(ComposerTip::builder(std::move(tooltip)))
      .child(ui::svg(std::move(icon)).size(zoom::scale(20)).flex_none().color(icon_color));
}

// A header is added whenever a grouped thread follows one of another group or of none. Groups A,
// A, none, A give header A, items 0, 1 and 2, then header A again and item 3, so threads of one
// group must be adjacent to share a header.
ThreadRows grouped_rows(const std::vector<std::optional<std::string>>& groups, std::size_t count, bool show_all) {
  ThreadRows out;
  const std::size_t n = show_all ? count : std::min<std::size_t>(count, 9);
  std::optional<std::string> previous;
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    // `groups` may be shorter than `count`; the threads past its end count as ungrouped.
    const std::optional<std::string> g = i < groups.size() ? groups[i] : std::nullopt;
    if (g && (first || !previous || *g != *previous)) out.rows.emplace_back(ThreadRows::Header{*g});
    out.rows.emplace_back(ThreadRows::Item{i});
    previous = g;
    first = false;
  }
  // Depends on the count alone, so it stays true when show_all lists everything. Nine threads fit
  // whole and give false; ten are cut to nine rows and give true.
  out.more = count >= 10;
  return out;
}

// At t = 0.25 the row sits 3 × zoom low with opacity 0.25.
ui::Div arrival_step(ui::Div row, float t) {
  return std::move(row).relative().top(zoom::scale(4) * (1 - t)).opacity(t);
}

ui::Div account_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root) {
  return std::move(menu).on_mouse_down_out(
      [root](const ui::MouseDownEvent&, ui::Window&, ui::App& app) {
        in_root(root, app, [](Corvane& r, Corvane::Cx& cx) {
          r.account_menu_open = false;
          cx.notify();
        });
      },
      kAccountOpener);
}

namespace {

// Serves the popups that close_popup handles; the account and jobs menus have flags of their own
// and clear those instead.
ui::Div closes_open_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root, const char* opener) {
  return std::move(menu).on_mouse_down_out(
      [root](const ui::MouseDownEvent&, ui::Window&, ui::App& app) {
        in_root(root, app, [](Corvane& r, Corvane::Cx& cx) { r.close_popup(cx); });
      },
      opener);
}

}  // namespace

ui::Div agent_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root) {
  return closes_open_menu(std::move(menu), root, kSwitcherOpener);
}

ui::Div plus_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root) {
  return closes_open_menu(std::move(menu), root, kAttachOpener);
}

ui::Div jobs_menu(ui::Div menu, const ui::WeakEntity<Corvane>& root) {
  return std::move(menu).on_mouse_down_out(
      [root](const ui::MouseDownEvent&, ui::Window&, ui::App& app) {
        in_root(root, app, [](Corvane& r, Corvane::Cx& cx) {
          r.jobs.open = false;
          cx.notify();
        });
      },
      kJobsOpener);
}

ui::Div jobs_button(ui::Div button, const ui::WeakEntity<Corvane>& root, bool drawn_open) {
  return std::move(button).id(kJobsOpener).on_mouse_down(
      ui::MouseButton::Left, [root, drawn_open](const ui::MouseDownEvent&, ui::Window& window, ui::App& app) {
        window.stop_propagation();
        in_root(root, app, [&](Corvane& r, Corvane::Cx& cx) {
          // Uses the drawn state, not the current one: if the menu was drawn open and something
          // has already closed it, negating jobs.open would open it again.
          r.jobs.open = !drawn_open;
          if (r.jobs.open) {
            r.open_menu = OpenMenu::None;
            r.account_menu_open = false;
            // Focus already inside the root stays where it is; otherwise it moves to the composer,
            // if there is one.
            if (r.composer && !r.focus_handle.contains_focused(window)) {
              window.focus(cx.read(r.composer).focus_handle());
            }
          }
          cx.notify();
        });
      });
}

}  // namespace corvane_desktop::main

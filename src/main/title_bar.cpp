// The title bar over the conversation, Memory and Routines pages: the agent switcher with its
// menu, where the user is, the offline badge, and on the conversation page the jobs menu, the split
// button and New thread. The bar moves the window; its controls take the mouse themselves.
#include "main/title_bar.h"

#include <optional>
#include <string>
#include <utility>

#include "controls.h"
#include "corvane.h"
#include "menu.h"
#include "pages.h"
#include "kiv.h"
#include "shared.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "zoom.h"

namespace corvane_desktop::main {

// Builds the bar afresh from the root's fields at each call. The two text helpers choose the
// words, then the render method lays out a left group that may shrink and a right group that may
// not. Whether a page title was passed picks the mode: with one, the jobs menu, split button and
// New thread are left out. Click handlers capture nothing from the draw; they are handed the root
// and act on its fields as they are at the click.
std::string title_text(const Corvane& self, const std::optional<std::string>& title) {
  if (title) return *title;
  // Must come before the loop, which dereferences current_thread.
  if (!self.current_thread) return "New thread";
  for (const api::ThreadInfo& t : self.thread_list) {
    // A matching thread with an empty name does not end the search; with no other match the loop
    // runs out and "Thread" is returned.
    if (t.rkey == *self.current_thread && !t.name.empty()) return t.name;
  }
  return "Thread";
}

std::string split_text(const Corvane& self) {
  // Tested first, so split_open has no effect on the text while host is set.
  if (self.host) return "Threads";
  return self.split_open ? "Hide split" : "Split";
}

}  // namespace corvane_desktop::main

namespace {

using Cx = Corvane::Cx;
using zoom::scale;

}  // namespace

using corvane_desktop::main::split_text;
using corvane_desktop::main::title_text;

ui::AnyElement Corvane::render_title_bar(std::optional<std::string> title, ui::Pixels window_width,
                                         ui::Pixels window_height, const Theme& theme, Cx& cx) {
  // Presence counts, not content: an empty string is still a title, so it hides the thread
  // controls and shows as blank text.
  const bool conversation_bar = !title.has_value();
  const std::string switcher_text = current_agent ? agent_label(*current_agent) : "No agent";

  // The zero minimum width lets a long agent name be truncated, while the arrow, being flex_none,
  // keeps its full size.
  auto switcher = ui::div()
                      .id(corvane_desktop::main::kSwitcherOpener)
                      .block_mouse()
                      .min_w(0.0f)
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(scale(4))
                      .cursor_pointer()
                      .text_color(theme.text)
                      .child(controls::heading_owned(switcher_text, 20).min_w(0.0f).truncate())
                      .child(ui::div().flex_none().text_size(scale(14)).text_color(theme.text_muted).child("\u25be"))
                      .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window&, ui::App&, Cx& cx) {
                        r.toggle_agent_menu(cx);
                      }));
  // The cap is a share of the left group: in a group 500 wide the switcher gets at most 300,
  // leaving room for the title.
  auto wrapper = ui::div()
                     .relative()
                     .min_w(0.0f)
                     .flex_none()
                     .max_w(ui::Length::relative(0.6f))
                     .flex()
                     .flex_row()
                     .child(std::move(switcher));
  // The popup becomes a sibling of the switcher, not its child, so the switcher's click handler
  // does not cover the menu's items.
  if (open_menu == OpenMenu::Agent) {
    auto popup = menu::popup_box("agent-menu", theme)
                     .mt(scale(36))
                     .child(render_menu(OpenMenu::Agent, submenu, theme, cx));
    // A weak handle, so the menu does not keep the root alive.
    popup = corvane_desktop::main::agent_menu(std::move(popup), cx.weak_entity());
    wrapper = std::move(wrapper).child(menu::anchored_at(std::move(popup), ui::Corner::TopLeft));
  }

  auto left = ui::div()
                  .flex_1()
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(scale(12))
                  .min_w(0.0f)
                  .mr(scale(8))
                  .child(std::move(wrapper))
                  .child(ui::div().flex_none().text_color(theme.text_faint).child("/"))
                  .child(ui::div()
                             .min_w(0.0f)
                             .text_size(scale(16))
                             .text_color(theme.text_soft)
                             .truncate()
                             .child(title_text(*this, title)));

  auto right = ui::div().flex().flex_row().items_center().gap(scale(12)).flex_none();
  // Added before the mode check, so the badge can appear on titled pages too.
  if (offline) right = std::move(right).child(pages::offline_badge(theme));
  if (conversation_bar) {
    // An empty result adds no child, and so no stray gap before the split button.
    if (auto jobs_menu = kiv::render_jobs_menu(*this, window_width, window_height, theme, cx)) {
      right = std::move(right).child(std::move(*jobs_menu));
    }
    right = std::move(right)
                .child(controls::pill_button(controls::ButtonKind::Ghost, "split", split_text(*this), false, theme)
                           .block_mouse()
                           .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window& w, ui::App&, Cx& cx) {
                             // The same test as in split_text, so "Threads" opens the palette and
                             // the split texts toggle the split.
                             if (r.host) {
                               r.open_palette(w, cx);
                             } else {
                               r.toggle_split(w, cx);
                             }
                           })))
                .child(controls::pill_button(controls::ButtonKind::Outline, "new-thread", "New thread", false, theme)
                           .block_mouse()
                           .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window& w, ui::App&, Cx& cx) {
                             r.new_thread(w, cx);
                           })));
  }

  return controls::top_bar("titlebar").justify_between().child(std::move(left)).child(std::move(right));
}

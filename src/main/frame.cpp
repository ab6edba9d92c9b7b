/*
 * Draws an account's main window and answers the actions sent to it. Corvane::render sets the text
 * size and theme, then picks either the screens for an account without a ready session or the
 * signed-in layout. The layout settles the keyboard focus, hangs the action listeners on the main
 * row, works out the widths once and adds the columns from left to right. Listeners reach the root
 * through a weak handle and call its operations, which change state and ask for the next draw.
 */
#include "main/frame.h"

#include <string>

#include <optional>
#include <utility>

#include "actions.h"
#include "api/http.h"
#include "attachments.h"
#include "chat.h"
#include "inbox.h"
#include "input.h"
#include "main/conversation.h"
#include "markdown.h"
#include "pages.h"
#include "rail.h"
#include "ui/div.h"
#include "ui/open_url.h"
#include "zoom.h"

namespace corvane_desktop::main {

using Cx = Corvane::Cx;

// A width equal to the limit fits. At zoom 1.5 the limits are 1140 alone and 1830 beside a split.
bool fits_side_columns(ui::Pixels width, bool split) { return width >= zoom::scale(split ? 1220 : 760); }

// The result drops at the threshold: at zoom 1 with labels wanted, a window of 559 gives 559,
// while one of 560 gives 432. Compare window widths, not these results, when asking whether the
// labels show.
ui::Pixels label_width(ui::Pixels window_width, bool rail_labels) {
  if (rail_labels && window_width >= zoom::scale(560)) return window_width - zoom::scale(128);
  return window_width;
}

// For example, at zoom 1 with labels showing and the panel open, a window of 1400 gives w1 = 1272
// and available = 1000. A split then stands side by side, since 1000 is not below 920, but the
// threads column is left out because it needs 1220. Without the split it needs 760 and may show.
FrameWidths frame_widths(const Corvane& root, ui::Pixels window_width) {
  FrameWidths f;
  f.w1 = label_width(window_width, root.rail_labels);
  f.panel = root.side_panel_width(window_width);
  // The panel's width is in logical pixels while w1 already has the zoom applied, so it is scaled
  // before the subtraction: at zoom 2 a panel of 272 takes 544.
  f.available = f.w1 - zoom::scale(f.panel);
  f.split_shown = root.page == Page::Conversation && root.split_open;
  f.stacked = f.split_shown && f.available < zoom::scale(920);
  // A root with a host has no threads column, whatever its width. The width test comes last and
  // uses what the rail's labels and the panel have left.
  f.threads_column = !root.host && root.threads_column && root.current_agent && root.page == Page::Conversation &&
                     fits_side_columns(f.available, f.split_shown);
  return f;
}

namespace {

// An action listener of the main row that runs `f` on the root while it exists.
template <class A, class F>
ui::Div on(ui::Div row, const ui::WeakEntity<Corvane>& weak, F f) {
  // The row is taken by value and handed back, so a caller must assign the result to its row
  // again; the one passed in has been moved from.
  return std::move(row).on_action<A>([weak, f](const A&, ui::Window& window, ui::App& app) {
    if (auto r = weak.upgrade()) app.update(*r, [&](Corvane& self, Cx& cx) { f(self, window, cx); });
  });
}

// Page change: the composer takes the keyboard on a change to Home or Conversation while nothing
// inside the view holds it. The focus moves once the draw is over.
void focus_on_page_change(Corvane& self, ui::Window& window, Cx& cx) {
  // The page is recorded before any of the early returns, so each change is considered once. If
  // something else holds the keyboard at that draw, later draws do not try again and cannot pull
  // the focus away from it.
  const Page before = self.previous_page;
  self.previous_page = self.page;
  if (before == self.page || (self.page != Page::Home && self.page != Page::Conversation)) return;
  const auto focused = window.focused();
  // Focus on the frame's own handle counts as free, since no control inside the view has it.
  if (focused && !window.is_focused(self.focus_handle)) return;
  if (!self.composer) return;
  auto handle = cx.app().extension<ui::Windows>().handle_of(window);
  if (!handle) return;
  const ui::FocusHandle target = cx.read(self.composer).focus_handle();
  cx.app()
      .foreground()
      .spawn([app = &cx.app(), h = *handle, target] {
        // The window is looked up again through its handle, because it may have closed between the
        // draw and this task.
        if (ui::Window* w = h.get(*app)) w->focus(target);
      })
      .detach();
}

// The page column: the page issues fill it.
ui::Div page_column(Corvane& self, ui::Window& window, const Theme& theme, Cx& cx) {
  auto column = ui::div().id("page").flex_1().min_w(0).min_h(0).flex().flex_col();
  // There is no default case: a new Page value without a case of its own would draw an empty
  // column.
  switch (self.page) {
    case Page::Conversation:
      column = std::move(column).child(conversation_page(self, window, theme, cx));
      break;
    case Page::Home:
      column = std::move(column).child(self.render_home(theme, cx));
      break;
    case Page::Bluesky:
      column = std::move(column).child(self.render_bluesky(theme, cx));
      break;
    case Page::Inbox:
      column = std::move(column).child(inbox::render_inbox(self, cx.weak_entity(), theme));
      break;
    case Page::Memory:
      column = std::move(column).child(pages::render_memory(self, window.viewport_size(), theme, cx));
      break;
    case Page::Routines:
      column = std::move(column).child(pages::render_routines(self, window.viewport_size(), theme, cx));
      break;
  }
  return column;
}

ui::AnyElement render_layout(Corvane& self, ui::Window& window, const Theme& theme, Cx& cx) {
  focus_on_page_change(self, window, cx);
  const auto weak = cx.weak_entity();
  auto row = ui::div()
                 .id("corvane")
                 .key_context("Corvane")
                 .track_focus(self.focus_handle)
                 .size_full()
                 .bg(theme.background)
                 .text_color(theme.text)
                 .font_family("Libre Franklin")
                 .text_size(zoom::scale(16))
                 .flex()
                 .flex_row()
                 .relative();
  // The capture handlers sit on the outermost row, so a press clears the old text selection before
  // the element under the pointer deals with it and perhaps starts a new one.
  for (auto button : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle}) {
    row = std::move(row).capture_mouse_down(button, markdown::clear_selection);
  }
  // The handler is on the whole row, so files may be dropped on any column and still end up in the
  // composer.
  row = std::move(row).on_drop_files([weak](const std::vector<std::string>& paths, ui::Window&, ui::App& app) {
    if (auto r = weak.upgrade()) app.update(*r, [&](Corvane& self, Cx& cx) { composer::drop_files(self, paths, cx); });
  });
  row = on<corvane::NewThread>(std::move(row), weak, [](Corvane& s, ui::Window& w, Cx& cx) { s.new_thread(w, cx); });
  row = on<corvane::ToggleSplit>(std::move(row), weak, [](Corvane& s, ui::Window& w, Cx& cx) { s.toggle_split(w, cx); });
  row = on<corvane::ToggleRailLabels>(std::move(row), weak,
                                      [](Corvane& s, ui::Window& w, Cx& cx) { s.toggle_rail_labels(w, cx); });
  row = on<corvane::FocusPeer>(std::move(row), weak, [](Corvane& s, ui::Window& w, Cx& cx) { s.focus_peer(w, cx); });
  row = on<corvane::FindInThread>(std::move(row), weak,
                                  [](Corvane& s, ui::Window& w, Cx& cx) { s.open_find(std::nullopt, w, cx); });
  row = on<corvane::FindNext>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.find_step(1, cx); });
  row = on<corvane::FindPrevious>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.find_step(-1, cx); });
  row = on<corvane::Escape>(std::move(row), weak, [](Corvane& s, ui::Window& w, Cx& cx) { s.escape(w, cx); });
  row = on<corvane::Stop>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.stop(cx); });
  row = on<corvane::Palette>(std::move(row), weak, [](Corvane& s, ui::Window& w, Cx& cx) { s.open_palette(w, cx); });
  row = on<corvane::GoHome>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.show_page(Page::Home, cx); });
  row = on<corvane::GoInbox>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.show_page(Page::Inbox, cx); });
  row = on<corvane::GoThreads>(std::move(row), weak,
                               [](Corvane& s, ui::Window& w, Cx& cx) { s.show_thread_list(false, w, cx); });
  row = on<corvane::GoMemory>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.show_page(Page::Memory, cx); });
  row = on<corvane::GoRoutines>(std::move(row), weak,
                                [](Corvane& s, ui::Window&, Cx& cx) { s.show_page(Page::Routines, cx); });
  row = on<corvane::OpenSettings>(std::move(row), weak,
                                  [](Corvane& s, ui::Window&, Cx& cx) { s.open_service_page("/settings", cx); });
  // Two action types lead to the same copy. The text field's own Copy is handled here too, for
  // when it reaches the row instead of a field.
  row = on<text_input::Copy>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.copy_selection(cx); });
  row = on<corvane::CopySelection>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.copy_selection(cx); });
  // Positions count from 1, as select_agent_at expects.
  row = on<corvane::Agent1>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(1, cx); });
  row = on<corvane::Agent2>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(2, cx); });
  row = on<corvane::Agent3>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(3, cx); });
  row = on<corvane::Agent4>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(4, cx); });
  row = on<corvane::Agent5>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(5, cx); });
  row = on<corvane::Agent6>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(6, cx); });
  row = on<corvane::Agent7>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(7, cx); });
  row = on<corvane::Agent8>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(8, cx); });
  row = on<corvane::Agent9>(std::move(row), weak, [](Corvane& s, ui::Window&, Cx& cx) { s.select_agent_at(9, cx); });

  // Comes before the columns are built, since they read the root as they go and should show its
  // state after this call.
  self.sync_composer_draft(window, cx);
  const ui::Size viewport = window.viewport_size();
  const FrameWidths f = frame_widths(self, viewport.width);

  if (!self.host) row = std::move(row).child(self.render_rail(viewport.width, viewport.height, theme, cx));
  // The 272 here must agree with the width that side_panel_width reports, because frame_widths has
  // already taken that figure off the space for the other columns.
  if (self.messenger && f.panel > 0) {
    row = std::move(row).child(
        ui::div().id("agents-panel").w(zoom::scale(272)).h_full().flex_none().child(ui::AnyView(*self.messenger)));
  }
  if (f.threads_column) row = std::move(row).child(self.render_threads_column(theme, cx));

  auto area = ui::div().id("page-area").flex_1().min_w(0).min_h(0).flex();
  // A stacked split puts the second pane below the page, and its dividing border moves from the
  // left edge to the top.
  area = f.stacked ? std::move(area).flex_col() : std::move(area).flex_row();
  area = std::move(area).child(page_column(self, window, theme, cx));
  // The split can be marked open while no second pane exists; the page then fills the area alone.
  if (f.split_shown && self.second_pane) {
    auto side = ui::div().id("side-pane").flex_1().min_w(0).min_h(0).flex().flex_col().border_color(theme.border_soft);
    side = f.stacked ? std::move(side).border_t(1) : std::move(side).border_l(1);
    area = std::move(area).child(std::move(side).child(ui::AnyView(*self.second_pane)));
  }
  row = std::move(row).child(std::move(area));
  // Added last so that it is painted over the columns.
  if (self.palette) row = std::move(row).child(self.render_palette(theme, cx));
  return row;
}

}  // namespace

}  // namespace corvane_desktop::main

using corvane_desktop::main::Cx;

// The rem size is set before anything is built, so that this draw is measured at the current zoom.
// A root with a host skips the sign-in and connecting screens even when its session is not ready.
ui::AnyElement Corvane::render(ui::Window& window, Cx& cx) {
  window.set_rem_size(zoom::text_size());
  const Theme theme = Theme::global(cx);
  if (!host && !session_ready) return corvane_desktop::main::render_screens(*this, window, theme, cx);
  return corvane_desktop::main::render_layout(*this, window, theme, cx);
}

// One press undoes one thing, the first that applies, and returns. With the jobs open and
// dictation busy, the first press closes the jobs, the second resets dictation, and a third, with
// no find bar open, stops the run. Changing the order of the tests changes what a press does
// first.
void Corvane::escape(ui::Window& window, Cx& cx) {
  if (jobs.open) {
    jobs.open = false;
    cx.notify();
    return;
  }
  if (dictation.busy()) {
    dictation = DictationState{};
    cx.notify();
    return;
  }
  if (find && !palette) {
    focus_composer(window, cx);
    return;
  }
  stop(cx);
}

void Corvane::copy_selection(Cx& cx) { markdown::copy_selection(cx.app()); }

void Corvane::open_service_page(std::string_view path, Cx& cx) {
  // Only a path under the service: a path that names another host opens nothing.
  if (auto url = api::service_url(base_url, path)) (void)ui::open_url(cx.app(), *url);
}

// Zero and positions past the end are ignored, so Agent3 does nothing with two agents.
void Corvane::select_agent_at(std::size_t n, Cx& cx) {
  if (n == 0 || agent_names.size() < n) return;
  // A copy, so that the argument stays valid even if selecting changes agent_names.
  const std::string name = agent_names[n - 1];
  select_agent(name, cx);
}

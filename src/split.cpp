// least body until its own module lands: the split view and the width rules beside it.
#include "corvane.h"
#include "input.h"
#include "main/frame.h"
#include "zoom.h"

ui::Pixels Corvane::side_panel_width(ui::Pixels window_width) const {
  if (host || !messenger || !messenger_on) return 0;
  const bool split = split_open && page == Page::Conversation;
  const ui::Pixels w1 = corvane_desktop::main::label_width(window_width, rail_labels);
  if (!corvane_desktop::main::fits_side_columns(w1, split)) return 0;
  return 272;
}

void Corvane::show_thread_list(bool toggle, ui::Window& window, Cx& cx) {
  const Page before = page;
  page = Page::Conversation;
  const ui::Pixels w1 = corvane_desktop::main::label_width(window.viewport_size().width, rail_labels);
  const ui::Pixels available = w1 - zoom::scale(side_panel_width(window.viewport_size().width));
  if (host || !corvane_desktop::main::fits_side_columns(available, split_open)) {
    open_palette(window, cx);
  } else {
    threads_column = before != Page::Conversation ? true : !(toggle && threads_column);
  }
  cx.notify();
}

void Corvane::toggle_split(ui::Window& window, Cx& cx) {
  if (host) {
    dictation = DictationState{};
    if (auto h = host->upgrade()) cx.update(*h, [&](Corvane& first, Cx& fcx) { first.toggle_split(window, fcx); });
    return;
  }
  if (split_open) {
    split_open = false;
    if (composer) window.focus(cx.read(composer).focus_handle());
    cx.notify();
    return;
  }
  if (!second_pane) {
    auto pane = Corvane::create(ui::WindowHandle{}, cx.app());
    cx.update(pane, [&](Corvane& p, Cx&) {
      p.host = cx.weak_entity();
      p.desktop_link = desktop_link;
      p.base_url = base_url;
      p.client = client;
      p.session_ready = session_ready;
      p.agent_names = agent_names;
      p.current_agent = current_agent;
      p.approval_modes = approval_modes;
    });
    second_pane = pane;
  }
  split_open = true;
  cx.notify();
}

// The split view: a second conversation pane, a root of its own made and held by the first, and
// the width rules that decide where the side columns fit beside the conversation.
#include <optional>
#include <string>

#include "corvane.h"
#include "input.h"
#include "main/frame.h"
#include "voice.h"
#include "zoom.h"

namespace {

// The running dictation is ended before the state is overwritten, because busy() on a fresh state
// could no longer tell that one was running.
void drop_dictation(Corvane& pane, Corvane::Cx& cx) {
  if (pane.dictation.busy()) voice::end_dictation(pane, cx);
  pane.dictation = DictationState{};
}

void focus_composer_of(const Corvane& pane, ui::Window& window, Corvane::Cx& cx) {
  if (pane.composer) window.focus(cx.read(pane.composer).focus_handle());
}

// The thread a new second pane opens: the first listed one that the first pane does not show.
std::optional<std::string> thread_for_second_pane(const Corvane& first) {
  for (const auto& t : first.thread_list) {
    // With threads a and b listed and a shown, this gives b; with nothing shown it gives a. If a
    // is the only thread, the second pane starts without one.
    if (!first.current_thread || t.rkey != *first.current_thread) return t.rkey;
  }
  return std::nullopt;
}

}  // namespace

// The width is returned before zoom, so callers scale it as show_thread_list does. A second pane
// never has the panel, and an open split counts against the space only on the conversation page.
ui::Pixels Corvane::side_panel_width(ui::Pixels window_width) const {
  if (host || !messenger || !messenger_on) return 0;
  const bool split = split_open && page == Page::Conversation;
  const ui::Pixels a = corvane_desktop::main::label_width(window_width, rail_labels);
  if (!corvane_desktop::main::fits_side_columns(a, split)) return 0;
  return 272;
}

void Corvane::show_thread_list(bool toggle, ui::Window& window, Cx& cx) {
  const Page before = page;
  // Set before measuring, because side_panel_width reads the page; `before` keeps the old one for
  // the toggle below.
  page = Page::Conversation;
  const ui::Pixels w = window.viewport_size().width;
  const ui::Pixels a = corvane_desktop::main::label_width(w, rail_labels);
  const ui::Pixels available = a - zoom::scale(side_panel_width(w));
  if (host || !corvane_desktop::main::fits_side_columns(available, split_open)) {
    if (!palette) open_palette(window, cx);
  } else {
    // Hides the column only when toggling from the conversation page with the column shown. Coming
    // from another page, the same press leaves it shown.
    threads_column = !(toggle && before == Page::Conversation && threads_column);
  }
  cx.notify();
}

void Corvane::toggle_split(ui::Window& window, Cx& cx) {
  jobs.open = false;
  if (host) {
    drop_dictation(*this, cx);
    cx.notify();
    // The first pane owns split_open, so the second asks it to close the split.
    if (auto first = host->upgrade()) {
      cx.update(*first, [&](Corvane& f, Cx& fcx) { f.close_split(window, fcx); });
    }
    return;
  }
  if (!client || !current_agent) {
    cx.notify();
    return;
  }
  page = Page::Conversation;
  palette.reset();
  if (split_open) {
    // Closing keeps the second pane for the next opening, so its dictation and jobs menu have to
    // be stopped here.
    if (second_pane) {
      cx.update(*second_pane, [](Corvane& pane, Cx& pcx) {
        drop_dictation(pane, pcx);
        pane.jobs.open = false;
        pcx.notify();
      });
    }
    close_split(window, cx);
    return;
  }
  // The kept pane has its own copy of the approval modes, which may have gone stale while it was
  // hidden.
  if (second_pane) {
    // Reopening: the same thread, freshly loaded.
    cx.update(*second_pane, [&](Corvane& pane, Cx& pcx) {
      pane.load_threads(false, pcx);
      pane.load_items(false, pcx);
      pane.load_model_picker(pcx);
      pane.approval_modes = approval_modes;
      pcx.notify();
    });
  } else {
    auto pane = Corvane::create(cx.app().extension<ui::Windows>().handle_of(window).value_or(ui::WindowHandle{}), cx.app());
    const std::optional<std::string> thread = thread_for_second_pane(*this);
    cx.update(pane, [&](Corvane& p, Cx& pcx) {
      // The first pane holds the second, so the link back is weak; a strong one would keep both
      // alive.
      p.host = cx.weak_entity();
      p.desktop_link = desktop_link;
      p.session_ready = session_ready;
      p.client = client;
      p.account_handle = account_handle;
      p.session_generation = session_generation;
      p.base_url = base_url;
      p.agent_names = agent_names;
      p.agent_handles = agent_handles;
      p.agent_labels = agent_labels;
      p.current_agent = current_agent;
      p.thread_list = thread_list;
      p.approval_modes = approval_modes;
      p.model_picker = model_picker;
      p.page = Page::Conversation;
      // Comes last, once the pane has its client, agent and thread list.
      if (thread) p.open_thread(*thread, false, pcx);
    });
    second_pane = pane;
  }
  split_open = true;
  mirror_approvals(cx);
  focus_composer_of(cx.read(*second_pane), window, cx);
  cx.notify();
}

void Corvane::close_split(ui::Window& window, Cx& cx) {
  split_open = false;
  focus_composer_of(*this, window, cx);
  cx.notify();
}

void Corvane::focus_peer(ui::Window& window, Cx& cx) {
  if (page != Page::Conversation) return;
  std::optional<ui::Entity<Corvane>> peer;
  if (host) {
    peer = host->upgrade();
  } else if (split_open) {
    // A closed split still has its second pane, so split_open must be tested before focus goes
    // there.
    peer = second_pane;
  }
  if (!peer) return;
  palette.reset();
  jobs.open = false;
  const Corvane& other = cx.read(*peer);
  // An open palette in the other pane takes the focus ahead of its composer.
  if (other.palette && other.palette->input) {
    window.focus(cx.read(other.palette->input).focus_handle());
  } else {
    focus_composer_of(other, window, cx);
  }
  cx.notify();
}

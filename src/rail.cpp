/*
 * Draws the left rail, its account menu and the threads column from the state of the root and the
 * desktop, building new elements on each call. Small helpers decide a row's look and content, and
 * the render methods attach the click handlers, which reach the root through a weak handle. Those
 * handlers flip flags such as account_menu_open, show_all_threads or the page, and the next draw
 * reads them back. Lengths stay logical until they pass through z, while the width and height
 * handed in are compared with scaled limits. The threads column also keeps its scroll list and the
 * keys of the last drawn rows in step between draws.
 */
#include "rail.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http.h"
#include "api/settings.h"
#include "controls.h"
#include "shared.h"
#include "tooltip.h"
#include "ui/anchored.h"
#include "ui/elements.h"
#include "zoom.h"

namespace rail {

namespace {

using corvane_desktop::main::on_root;

using Cx = Corvane::Cx;
using ui::Pixels;

// Turns a logical length into a zoomed one. Apply it once per value: row and rail widths are kept
// logical until their use, while the window's width and height already count in zoomed pixels.
Pixels z(Pixels v) { return zoom::scale(v); }


}  // namespace

bool several_accounts(const Desktop& desktop) {
  int n = 0;
  for (const auto& l : desktop.accounts.logins) {
    // Only the saved login's side is trimmed, so the match relies on desktop.accounts.url having
    // no trailing slash. Two logins at the service give 2 and true; one there and one elsewhere
    // give 1 and false.
    if (trim_trailing_slashes(l.url) == desktop.accounts.url) ++n;
  }
  return n >= 2;
}

bool update_offered(const Desktop& desktop) {
  // The left operand guards the dereference on the right. A true result therefore also tells
  // render_rail that desktop.update holds a value, which its menu entry reads without asking
  // again.
  return desktop.update && api::service_url(desktop.base_url, desktop.update->url).has_value();
}

ui::Div render_row(const RowContext& c, const std::string& id, const std::string& icon, const std::string& label,
                   bool active) {
  const Theme& t = c.theme;
  // All four conditions must hold before the handle replaces the label. The client is tested here
  // because the avatar branch below dereferences it for its login.
  const bool account_face = id == "account" && c.several_accounts && !c.root.account_handle.empty() && c.root.client;
  const std::string shown = account_face ? c.root.account_handle : label;
  auto row = ui::div()
                 .id(id)
                 .w(z(c.row_width))
                 .h(z(40))
                 .flex_none()
                 .flex()
                 .flex_row()
                 .items_center()
                 .pl(z(10))
                 .pr(z(10))
                 .gap(z(12))
                 .rounded(z(12))
                 .cursor_pointer()
                 .block_mouse_except_wheel()
                 .text_color(active ? t.text : t.text_muted);
  // The active row has a fixed background and no hover effect; the others change both background
  // and text under the pointer. The hover closure copies its two colours, so it doesn't hold on to
  // the theme.
  if (active) {
    row = std::move(row).bg(t.overlay);
  } else {
    row = std::move(row).hover([hover = t.overlay_faint, text = t.text](ui::Style& s) {
      s.background = hover;
      s.text.color = text;
    });
  }
  if (account_face) {
    row = std::move(row).child(desktop::account_avatar(c.desktop, c.root.client->login(), 20, t));
  } else {
    row = std::move(row).child(ui::svg(icon).size(z(20)).flex_none().color(active ? t.text : t.text_muted));
  }
  if (c.labels) {
    // The minimum width of 0 lets the label shrink below its natural width, which truncation
    // needs. Without it a long handle would push past the row's edge.
    row = std::move(row).child(ui::div().min_w(0).text_size(z(14)).truncate().child(ui::text(shown)));
  }
  // Icon-only rows need the tooltip to be readable at all. The account row keeps it beside its
  // label too, because a long handle may be cut off there.
  if (!c.labels || account_face) row = std::move(row).tooltip(ComposerTip::builder(shown));
  return row;
}

ui::Div render_menu_row(ui::Rgba text, ui::Rgba hover, const std::string& id, const std::string& label) {
  return ui::div()
      .id(id)
      .pl(z(12))
      .pr(z(12))
      .pt(z(8))
      .pb(z(8))
      .rounded(z(10))
      .text_size(z(14))
      .text_color(text)
      .cursor_pointer()
      .hover([hover](ui::Style& s) { s.background = hover; })
      .child(ui::text(label));
}

// Looks the thread up under the current agent, so without an agent there is no key and no marker.
// An outgoing entry takes precedence over a draft.
std::optional<std::string> thread_marker(const Corvane& root, const std::string& thread, bool selected) {
  if (!root.current_agent) return std::nullopt;
  const ConversationKey key{*root.current_agent, thread};
  if (auto it = root.outgoing.entries.find(key); it != root.outgoing.entries.end()) {
    // In the selected thread an entry shows only when it has failed. This returns at once instead
    // of falling through, so a draft under the same key isn't reported either.
    if (selected && !it->second.failure) return std::nullopt;
    return outgoing::status_label(it->second);
  }
  if (root.outgoing.drafts.count(key)) return std::string("Draft");
  return std::nullopt;
}

}  // namespace rail

using rail::Cx;

ui::AnyElement Corvane::render_rail(ui::Pixels width, ui::Pixels height, const Theme& theme, Cx& cx) {
  const Desktop& desktop = cx.read(this->desktop());
  const auto weak = cx.weak_entity();
  // A narrow window hides the labels without touching rail_labels, so they come back once it is
  // wide enough. If zoom turns 560 into 840, a window 800 wide gets the icon rail whatever the
  // setting says.
  const bool labels = rail_labels && width >= zoom::scale(560);
  const ui::Pixels rail_width = labels ? 192 : 64;
  // Leaves 12 on either side of the centred rows. In the narrow rail the row of 40 is exactly
  // filled by an icon of 20 between paddings of 10.
  const ui::Pixels row_width = rail_width - 24;
  const bool compact = height < zoom::scale(520);
  // The context holds references to the root, theme and desktop, so it serves this draw only.
  // Click handlers must not capture it; they take the weak handle instead.
  const rail::RowContext rows{labels, row_width, *this, theme, desktop, rail::several_accounts(desktop)};
  using rail::z;

  // The paddings line the logo up with the rows. With labels, 9 + 22 + a gap of 11 starts the
  // heading at 42, just where a row's label starts after 10 + 20 + 12. Without labels, 3 + 34
  // leaves 3 on the right of the row's 40.
  auto logo = ui::div()
                  .id("logo")
                  .block_mouse()
                  .flex_none()
                  .w(z(row_width))
                  .h(z(24))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(z(11))
                  .pl(z(labels ? 9 : 3))
                  .mb(z(compact ? 8 : 14))
                  .cursor_pointer()
                  .child(labels ? ui::svg("logo.svg").w(z(22)).h(z(16)).flex_none().color(theme.text)
                                : ui::svg("logo.svg").w(z(34)).h(z(24)).flex_none().color(theme.text))
                  .on_click(rail::on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) { s.open_service_page("/", cx); }));
  if (labels) logo = std::move(logo).child(controls::heading("Corvane", 20));

  // Makes a row that is active while its page shows and opens that page when clicked. The lambda
  // borrows the locals of this draw, but the click handler runs later and so copies the target.
  auto page_row = [&](const char* id, const char* icon, const char* label, Page target) {
    return rail::render_row(rows, id, icon, label, page == target)
        .on_click(rail::on_root(weak, [target](Corvane& s, ui::Window&, Cx& cx) { s.show_page(target, cx); }));
  };
  // Already scaled, and used both between the rows and between the rail's three blocks, so it must
  // not go through z again.
  const ui::Pixels gap = z(compact ? 2 : 6);
  // The rows take the height left between the logo and the account box. With a minimum height of 0
  // they can shrink and scroll in a low window, while the other two blocks keep their size.
  auto area = ui::div()
                  .id("rail-rows")
                  .w_full()
                  .flex_1()
                  .min_h(0)
                  .overflow_y_scroll()
                  .flex()
                  .flex_col()
                  .items_center()
                  .gap(gap)
                  .child(page_row("rail-home", "home.svg", "Home", Page::Home));
  // Not a page_row, because a click while the inbox is open leads back to the conversation. The
  // handler reads the page at the time of the click, not the one that was drawn.
  auto inbox = rail::render_row(rows, "rail-inbox", "inbox.svg", "Inbox", page == Page::Inbox)
                   .on_click(rail::on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) {
                     s.show_page(s.page == Page::Inbox ? Page::Conversation : Page::Inbox, cx);
                   }));
  // With no approvals waiting there is no badge, so it never shows a zero. The minimum width
  // equals the height of 18, which makes one digit a circle and lets longer counts grow sideways.
  if (!approvals.empty()) {
    auto badge = ui::div()
                     .id("rail-inbox-badge")
                     .absolute()
                     .min_w(z(18))
                     .h(z(18))
                     .pl(z(5))
                     .pr(z(5))
                     .flex()
                     .items_center()
                     .justify_center()
                     .rounded_full()
                     .bg(theme.text)
                     .text_color(theme.background)
                     .text_size(z(11))
                     .font_weight(500)
                     .child(ui::text(std::to_string(approvals.size())));
    // Beside a label the badge is centred in the row: (40 - 18) / 2 = 11. Without labels it moves
    // up to the corner of the icon.
    badge = labels ? std::move(badge).top(z(11)).right(z(10)) : std::move(badge).top(z(2)).right(z(0));
    // The badge is placed absolutely, so its row has to be relative for the offsets to count from
    // the row's own edges.
    inbox = std::move(inbox).relative().child(std::move(badge));
  }
  area = std::move(area).child(std::move(inbox));
  // Threads, memory and routines belong to one agent, so these rows exist only while an agent is
  // chosen.
  if (current_agent) {
    area = std::move(area)
               .child(rail::render_row(rows, "rail-threads", "threads.svg", "Threads", page == Page::Conversation)
                          .on_click(rail::on_root(
                              weak, [](Corvane& s, ui::Window& w, Cx& cx) { s.show_thread_list(true, w, cx); })))
               .child(page_row("rail-memory", "memory.svg", "Memory", Page::Memory))
               .child(page_row("rail-routines", "routines.svg", "Routines", Page::Routines));
  }
  // The empty flexible child takes up the spare height and pushes the rows after it to the bottom.
  // When space is short it shrinks to nothing before the list has to scroll.
  area = std::move(area)
             .child(page_row("rail-bluesky", "bluesky.svg", "Bluesky", Page::Bluesky))
             .child(ui::div().flex_1().min_h(0));
  // Tests the width alone and not labels, since the row must also be there to switch them back on.
  // Keep this limit equal to the one in toggle_rail_labels, or the row would show where its click
  // does nothing.
  if (width >= zoom::scale(560)) {
    area = std::move(area).child(
        rail::render_row(rows, "rail-labels", labels ? "hide-labels.svg" : "show-labels.svg",
                         labels ? "Hide labels" : "Show labels", false)
            .on_click(rail::on_root(weak, [](Corvane& s, ui::Window& w, Cx& cx) { s.toggle_rail_labels(w, cx); })));
  }
  // Opens a service page and no page of the rail, so this row is never drawn active.
  area = std::move(area).child(
      rail::render_row(rows, "rail-settings", "settings.svg", "Settings", false)
          .on_click(rail::on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) { s.open_service_page("/settings", cx); })));

  // Asked once for both the dot on the account row and the entry in the menu, so the two agree
  // within a draw.
  const bool offered = rail::update_offered(desktop);
  auto account = rail::render_row(rows, "account", "account.svg", "Account", account_menu_open)
                     .on_click(rail::on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) {
                       s.account_menu_open = !s.account_menu_open;
                       cx.notify();
                     }));
  if (offered) {
    auto dot = ui::div().id("update-dot").absolute().size(z(8)).rounded_full().bg(theme.text);
    // With labels the dot sits at the row's middle, (40 - 8) / 2 = 16; without them it sits over
    // the icon's upper right corner.
    dot = labels ? std::move(dot).top(z(16)).right(z(12)) : std::move(dot).top(z(6)).right(z(6));
    account = std::move(account).relative().child(std::move(dot));
  }
  auto account_box = ui::div().flex_none().relative().flex().flex_col().child(std::move(account));

  if (account_menu_open) {
    // A lambda because each separator is moved into the menu, so every use needs a new element.
    auto separator = [&] { return ui::div().w_full().h(z(1)).mt(z(4)).mb(z(4)).flex_none().bg(theme.border_soft); };
    // The row begins 12 inside the rail, so a margin of its width + 12 brings the menu to the
    // rail's right edge: 12 + 168 + 12 = 192 with labels, 12 + 40 + 12 = 64 without. The height
    // limit subtracts a scaled 24 from the unscaled parameter, as height is in window pixels
    // already.
    auto menu = ui::div()
                    .id("account-menu")
                    .block_mouse()
                    .ml(z(row_width + 12))
                    .w(z(280))
                    .max_h(height - z(24))
                    .overflow_y_scroll()
                    .p(z(6))
                    .flex()
                    .flex_col()
                    .bg(theme.background)
                    .border_1()
                    .border_color(theme.border)
                    .rounded(z(18));
    // Pulls the account rows one at a time until the sequence is empty, moving each into the menu
    // in the order it arrives.
    auto made = desktop::account_rows(desktop, *this, weak, theme);
    while (auto r = made.next()) menu = std::move(menu).child(std::move(*r));
    // Accounts that come from the environment can't be added to from here, so the entry is left
    // out for that source.
    if (desktop.accounts.source != AccountSource::Environment) {
      menu = std::move(menu).child(rail::render_menu_row(theme.text, theme.overlay, "add-account", "Add an account")
                                       .on_click(rail::on_root(weak, [](Corvane&, ui::Window&, Cx& cx) {
                                         // The root adds nothing itself; it only emits the event
                                         // for whoever listens to it.
                                         cx.emit(DesktopEvent{DesktopEvent::AddAccount{}});
                                       })));
    }
    menu = std::move(menu).child(separator());
    // The offer brings its own separator, so the menu shows no double line when there is none.
    // Reading label and detail relies on the check behind offered.
    if (offered) {
      menu = std::move(menu)
                 .child(ui::div()
                            .id("update")
                            .pl(z(12))
                            .pr(z(12))
                            .pt(z(8))
                            .pb(z(8))
                            .rounded(z(10))
                            .cursor_pointer()
                            .hover([hover = theme.overlay](ui::Style& s) { s.background = hover; })
                            .flex()
                            .flex_col()
                            .child(ui::div().text_size(z(14)).text_color(theme.text).child(ui::text(desktop.update->label)))
                            .child(ui::div().text_size(z(12)).text_color(theme.text_muted).child(
                                ui::text(desktop.update->detail)))
                            .on_click(rail::on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) {
                              s.account_menu_open = false;
                              // Reads the desktop again at the time of the click, so the update
                              // opened is the current one and not a copy from the draw.
                              desktop::open_update(cx.read(s.desktop()), cx.app());
                              cx.notify();
                            })))
                 .child(separator());
    }
    menu = std::move(menu)
               .child(rail::render_menu_row(theme.text, theme.overlay, "open-web", "Open Corvane in the browser")
                          .on_click(rail::on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) { s.open_service_page("/", cx); })))
               .child(rail::render_menu_row(theme.text, theme.overlay, "docs", "Docs")
                          .on_click(rail::on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) {
                            s.open_service_page("/docs", cx);
                          })))
               .child(separator())
               .child(rail::render_menu_row(theme.text, theme.overlay, "sign-out", "Sign out")
                          .on_click(rail::on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) {
                            // Closes the menu before the session is reset, so the flag doesn't
                            // stay set for the next sign-in.
                            s.account_menu_open = false;
                            s.reset_session(cx);
                          })));
    menu = corvane_desktop::main::account_menu(std::move(menu), weak);
    // Deferred drawing puts the menu above the neighbouring content it overlaps. Anchored by its
    // bottom left corner, it grows upward from the account row at the foot of the rail.
    account_box = std::move(account_box).child(ui::deferred(ui::anchored().anchor(ui::Corner::BottomLeft).child(std::move(menu))));
  }

  // Wraps the whole rail as an area to drag the window by. The border keeps a width of 1 at every
  // zoom, unlike the lengths passed through z.
  return controls::window_drag_area(ui::div()
                                        .id("rail")
                                        .w(z(rail_width))
                                        .h(ui::Length::relative(1))
                                        .flex_none()
                                        .flex()
                                        .flex_col()
                                        .items_center()
                                        .gap(gap)
                                        .pt(z(18))
                                        .pb(z(compact ? 8 : 16))
                                        .border_r(1)
                                        .border_color(theme.border_soft)
                                        .child(std::move(logo))
                                        .child(std::move(area))
                                        .child(std::move(account_box)));
}

void Corvane::toggle_rail_labels(ui::Window& window, Cx& cx) {
  // A hosted pane hands the call to its host and stops there, even when the host is gone. Its own
  // rail_labels is left alone.
  if (host) {
    // Only the first pane draws a rail: the toggle always acts there.
    if (auto h = host->upgrade()) cx.update(*h, [&](Corvane& first, Cx& fcx) { first.toggle_rail_labels(window, fcx); });
    return;
  }
  if (!client) return;
  // Below this width the labels can't show, so a change would be saved without any visible effect.
  // The call is ignored instead.
  if (window.viewport_size().width < zoom::scale(560)) return;
  rail_labels = !rail_labels;
  api::save_setting("railLabels", rail_labels);
  // The menu's offset is computed from the row width, which changes with the labels, so an open
  // menu is closed along with the switch.
  account_menu_open = false;
  cx.notify();
}

// ---- the threads column -------------------------------------------------------------------------

namespace rail {
namespace {

// One row of the threads column as the frame saw it.
struct ColumnRow {
  // Tells which fields count: a header and the toggle use only text, while rkey, marker, state and
  // selected are filled for threads.
  enum class Kind : std::uint8_t { Header, Thread, Toggle } kind;
  std::string text;  // the header's label, the thread's name, the toggle's label
  std::string rkey;
  std::optional<std::string> marker;
  std::optional<api::Activity> state;
  bool selected = false;
};

// Builds the row by its kind, then wraps it with the spacing its position asks for. Of three rows,
// the first has no space above, the second and third have 2, and the third also has 12 below.
ui::AnyElement column_row(const ColumnRow& r, std::size_t index, bool last, const Theme& theme,
                          const ui::WeakEntity<Corvane>& weak) {
  ui::Div element = ui::div();
  switch (r.kind) {
    case ColumnRow::Kind::Header:
      element = ui::div()
                    .flex_none()
                    .pl(z(10))
                    .pr(z(10))
                    .pt(z(14))
                    .pb(z(6))
                    .text_size(z(11))
                    .font_weight(500)
                    .text_color(theme.text_faint)
                    .child(ui::text(r.text));
      break;
    case ColumnRow::Kind::Thread: {
      const ui::Rgba text = r.selected ? theme.text : theme.text_muted;
      element = ui::div()
                    .id(std::string("th-") + r.rkey)
                    .h(z(28))
                    .flex_none()
                    .pl(z(10))
                    .pr(z(10))
                    .rounded(z(8))
                    .text_size(z(13))
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(z(6))
                    .cursor_pointer()
                    .text_color(text)
                    .hover([hover = theme.overlay](ui::Style& s) { s.background = hover; })
                    .child(ui::div().flex_1().min_w(0).truncate().child(ui::text(r.text)));
      if (r.selected) element = std::move(element).bg(theme.overlay).font_weight(500);
      if (r.marker) {
        element = std::move(element).child(
            ui::div().flex_none().text_size(z(12)).text_color(theme.text_muted).child(ui::text(*r.marker)));
      }
      if (r.state) element = std::move(element).child(corvane_desktop::main::badge_icon(*r.state, text, theme));
      // Copies the rkey, since the handler outlives this row. The page is set before the thread is
      // opened, so open_thread already finds the conversation page current.
      element = std::move(element).on_click(on_root(weak, [rkey = r.rkey](Corvane& s, ui::Window&, Cx& cx) {
        s.page = Page::Conversation;
        s.open_thread(rkey, false, cx);
        cx.notify();
      }));
      break;
    }
    case ColumnRow::Kind::Toggle:
      element = ui::div()
                    .id("threads-all")
                    .flex_none()
                    .mt(z(8))
                    .pl(z(10))
                    .pr(z(10))
                    .pt(z(6))
                    .pb(z(6))
                    .rounded(z(8))
                    .text_size(z(12))
                    .font_weight(500)
                    .text_color(theme.text_muted)
                    .hover([text = theme.text](ui::Style& s) { s.text.color = text; })
                    .cursor_pointer()
                    .child(ui::text(r.text))
                    .on_click(on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) {
                      // Only the flag changes here; the next draw groups the threads again and
                      // picks the other label.
                      s.show_all_threads = !s.show_all_threads;
                      cx.notify();
                    }));
      break;
  }
  // The list's gap of 2 and its foot of 12; the toggle keeps the width of its text.
  return ui::div()
      .flex()
      .flex_col()
      .items_start()
      .when(r.kind != ColumnRow::Kind::Toggle, [](ui::Div d) { return std::move(d).items_stretch(); })
      .pt(index > 0 ? z(2) : 0)
      .pb(last ? z(12) : 0)
      .child(std::move(element));
}

}  // namespace
}  // namespace rail

ui::AnyElement Corvane::render_threads_column(const Theme& theme, Cx& cx) {
  using rail::z;
  using Row = rail::ColumnRow;
  // Runs parallel to thread_list, one entry per thread in the same order, because the item indexes
  // that come back are used on thread_list.
  std::vector<std::optional<std::string>> groups;
  groups.reserve(thread_list.size());
  for (const auto& t : thread_list) groups.push_back(t.when);
  const auto grouped = corvane_desktop::main::grouped_rows(groups, thread_list.size(), show_all_threads);

  // Shared because the list asks for its rows through a callback that can run after this method
  // has returned.
  auto rows = std::make_shared<std::vector<Row>>();
  rows->reserve(grouped.rows.size() + 1);
  for (const auto& r : grouped.rows) {
    if (const auto* header = std::get_if<corvane_desktop::main::ThreadRows::Header>(&r)) {
      rows->push_back(Row{Row::Kind::Header, header->group, {}, {}, {}, false});
      continue;
    }
    // Anything that isn't a header is taken as an item, and std::get throws on another
    // alternative. A new kind of row needs its own branch above.
    const api::ThreadInfo& t = thread_list[std::get<corvane_desktop::main::ThreadRows::Item>(r).index];
    const bool selected = current_thread && *current_thread == t.rkey;
    rows->push_back(Row{Row::Kind::Thread, t.name.empty() ? std::string("Untitled") : t.name, t.rkey,
                        rail::thread_marker(*this, t.rkey, selected), t.state, selected});
  }
  // Appended last, so the toggle sits below all threads and takes the foot spacing. It appears
  // only when the grouping says there is more to switch.
  if (grouped.more) {
    rows->push_back(Row{Row::Kind::Toggle, show_all_threads ? "Show fewer" : "Show all", {}, {}, {}, false});
  }
  // The rows that changed are spliced in, so those under the pointer stay where they are; a top
  // row that moved (a thread gone up the list) keeps its place on screen. Heights follow the rows
  // drawn now.
  std::vector<std::string> keys;
  keys.reserve(rows->size());
  // The prefix keeps a thread from matching a header of the same text. The toggle is keyed by its
  // label, so going from "Show all" to "Show fewer" counts as a replaced row.
  for (const Row& r : *rows) keys.push_back(r.kind == Row::Kind::Thread ? "t:" + r.rkey : "h:" + r.text);
  // The position and the key of the top row must be taken before the splice, which changes the
  // list, and while threads_row_keys still describes the last draw.
  const ui::ListOffset top = threads_rows.logical_scroll_top();
  const std::optional<std::string> top_key =
      top.item < threads_row_keys.size() ? std::optional(threads_row_keys[top.item]) : std::nullopt;
  // The splice compares old keys with new ones, so the list must hold as many items as there are
  // old keys. If they have drifted apart, the list is first reset to that count.
  if (threads_rows.item_count() != threads_row_keys.size()) threads_rows.reset(threads_row_keys.size());
  ui::splice_rows(threads_rows, threads_row_keys, keys);
  const std::size_t now = threads_rows.logical_scroll_top().item;
  // Suppose t:b was on top as item 1, offset 5, and the new order is t:b, t:a. If item 1 is still
  // on top it is now t:a, so t:b is found at 0 and scrolled to with offset 5. A top row that no
  // longer exists isn't found, and the position stays as the splice left it.
  if (top_key && (now >= keys.size() || keys[now] != *top_key)) {
    if (auto it = std::find(keys.begin(), keys.end(), *top_key); it != keys.end()) {
      threads_rows.scroll_to({static_cast<std::size_t>(it - keys.begin()), top.offset});
    }
  }
  threads_row_keys = std::move(keys);
  // An unchanged key doesn't mean an unchanged height: a row that becomes the last gains the foot
  // of 12, and one that becomes the first loses its gap.
  threads_rows.remeasure();
  // The closure owns a share of the rows and copies of the theme and the weak handle. Its indexes
  // fit because the splice has brought the list to one item per key, and so per row.
  auto list = ui::list(threads_rows, [rows, theme, weak = cx.weak_entity()](std::size_t i, ui::Window&, ui::App&) {
                return rail::column_row((*rows)[i], i, i + 1 == rows->size(), theme, weak);
              })
                  .flex_1()
                  .style([](ui::Style& s) {
                    s.min_height = ui::Length::px(0);
                    s.padding.left = s.padding.right = zoom::scale(8);
                  });
  // Only the top strip of 48 drags the window; the list stays outside that area. The minimum
  // heights of 0 let the list scroll within the column instead of stretching it.
  return ui::div()
      .id("threads-column")
      .w(z(256))
      .h_full()
      .flex_none()
      .flex()
      .flex_col()
      .border_r(1)
      .border_color(theme.border_soft)
      .child(controls::window_drag_area(ui::div()
                                            .id("threads-top")
                                            .h(z(48))
                                            .flex_none()
                                            .pl(z(18))
                                            .pr(z(18))
                                            .pb(z(8))
                                            .flex()
                                            .flex_row()
                                            .items_end()
                                            .text_size(z(11))
                                            .font_weight(500)
                                            .text_color(theme.text_faint)
                                            .child(ui::text("Threads"))))
      .child(ui::div().id("threads").flex_1().min_h(0).flex().flex_col().child(std::move(list)));
}

/*
 * Keeps the list of requests that wait for the user's approval, announces them as notifications,
 * sends the answers and draws the cards. load_approvals gathers the lists of all agents and
 * apply_approvals takes them over; answer_approval sends one answer and apply_answer settles it,
 * then loads again. A second pane forwards loading and answering to its host, which copies its
 * state back through mirror_approvals. `answering` is shared by these steps and the cards: no
 * entry means idle, an empty one an answer in flight, a text the last failure.
 */
#include "inbox.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "controls.h"
#include "pages.h"
#include "request.h"
#include "result.h"
#include "shared.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;
template <class T>
using Call = api::Call<T>;

// Runs f on the host of a second pane at the end of the effect cycle; nothing when it is gone.
template <class F>
void defer_to_host(const ui::WeakEntity<Corvane>& host, Cx& cx, F f) {
  // Mutable, since `f` may move its captures out when it runs, as the one in answer_approval does.
  cx.app().defer([host, f = std::move(f)](ui::App& app) mutable {
    if (auto h = host.upgrade()) app.update(*h, [&](Corvane& root, Cx& cx) { f(root, cx); });
  });
}

// The result points into the vector and is good only until that changes; null when the request has
// left the list.
const api::Approval* listed(const std::vector<api::Approval>& approvals, const std::string& uri) {
  auto it = std::find_if(approvals.begin(), approvals.end(), [&](const api::Approval& a) { return a.uri == uri; });
  return it == approvals.end() ? nullptr : &*it;
}

// Null both when no notifications were set up and when they hold no notifier, so callers test one
// pointer.
platform::Notifier* notifier(ui::App& app) {
  auto* n = app.try_global<platform::Notifications>();
  return n ? n->notifier.get() : nullptr;
}

// The id is the prefix and the uri together; notification_activated cuts the prefix off again to
// find the request. The keys "allow", "deny" and "always" are the words it compares with.
platform::Notification notification(const std::string& prefix, const api::Approval& request) {
  platform::Notification n{prefix + request.uri, request.question, request.sub, {{"allow", "Allow"}, {"deny", "Deny"}}};
  // The fixed label: the service's own wording is for the card.
  if (request.always_label) n.actions.push_back({"always", "Always allow"});
  return n;
}

}  // namespace

// ---- loading ------------------------------------------------------------------------------------

void Corvane::load_approvals(Cx& cx) {
  if (suspended) return;
  if (host) {
    defer_to_host(*host, cx, [](Corvane& root, Cx& cx) { root.load_approvals(cx); });
    return;
  }
  // Counted up even without a client, so that a reply still under way from an earlier load is
  // dropped on arrival.
  const auto approvals_gen = ++approvals_generation;
  if (!client) return;
  const auto gen = session_generation;
  // The first function does the fetching and gets only the client and its own copy of the agent
  // names; the second applies the result to the root.
  request(
      cx,
      [agents = agent_names](const api::Client& c) -> Call<std::vector<api::Approval>> {
        auto all = api::fan_out(
            agents, [&c](const std::string& agent) { return api::approvals(c, agent); },
            [](const std::string&) -> Call<std::vector<api::Approval>> { return corvane::err(api::fan_out_fault()); });
        // Two levels can fail: the fan-out as a whole here, and each agent's own list in the loop.
        // Either way the whole load fails, as a partial list would make the missing agent's
        // requests look answered.
        if (!all) return corvane::err(std::move(all).error());
        std::size_t total = 0;
        for (auto& list : *all) {
          if (!list) return corvane::err(std::move(list).error());  // the first failure in agent order
          total += list->size();
        }
        // With no agents there is no front list to take below.
        if (all->empty()) return std::vector<api::Approval>{};
        // The first agent's list becomes the whole one; each other list is moved on and let go.
        std::vector<api::Approval> joined = std::move(*all->front());
        // When the first list holds everything the rest are empty: sizes 3, 0 and 0 total 3 and it
        // is returned as it is. Sizes 3 and 2 go on to reserve 5.
        if (joined.size() == total) return joined;
        joined.reserve(total);
        for (std::size_t i = 1; i < all->size(); ++i) {
          std::vector<api::Approval> list = std::move(*(*all)[i]);
          std::move(list.begin(), list.end(), std::back_inserter(joined));
        }
        return joined;
      },
      [gen, approvals_gen](Corvane& self, Cx& cx, Call<std::vector<api::Approval>> r) {
        self.apply_approvals(gen, approvals_gen, std::move(r), cx);
      });
}

void Corvane::apply_approvals(std::uint64_t session_gen, std::uint64_t approvals_gen,
                              Call<std::vector<api::Approval>> result, Cx& cx) {
  // Drops a reply from another session or one overtaken by a newer load: if loads 4 and 5 are both
  // out, only the reply to 5 counts, in whichever order they arrive.
  if (session_gen != session_generation || approvals_gen != approvals_generation) return;
  if (!result) {
    const auto& e = result.error();
    // Until a list has loaded, "nothing waits" would be a guess: the page shows the failure.
    if (!approvals_loaded) {
      approvals_failure = e.full_text();
      cx.notify();
    }
    // These two concern the whole session and go through the common error path; other failures are
    // only logged, and the list already shown stays.
    if (e.has<api::SignedOut>() || e.has<api::Unreachable>()) {
      report_error(e, cx);
    } else {
      corvane::report("approvals: " + e.full_text());
    }
    return;
  }
  std::vector<api::Approval>& list = *result;
  std::set<std::string> uris;
  for (const auto& a : list) uris.insert(a.uri);
  // An answered request has left `approvals` already, but its notification is still up: the list
  // is unchanged only when the seen set agrees too.
  const bool had_failure = approvals_failure.has_value();
  approvals_loaded = true;
  approvals_failure.reset();
  // Nothing new means no version step, no mirroring and, unless a failure was on show, no redraw.
  // The first load never ends here, as `seen_requests` is still unset, nor does one made while
  // offline, which has to reach back_online.
  if (!offline && seen_requests && list == approvals && uris == *seen_requests) {
    if (had_failure) cx.notify();
    return;
  }
  back_online(cx);
  // On the first load no notification is shown: requests already waiting then are only recorded as
  // seen. Later the two sets are compared: with {a, b} seen and {b, c} loaded, c is shown and a is
  // removed.
  if (seen_requests) {
    if (auto* n = notifier(cx.app())) {
      for (const auto& a : list) {
        if (!seen_requests->count(a.uri)) n->show(notification(notification_prefix, a));
      }
      for (const auto& uri : *seen_requests) {
        if (!uris.count(uri)) n->remove(notification_prefix + uri);
      }
    }
  }
  // Failures of requests that left the list go with them; answers in flight stay.
  std::erase_if(answering, [&](const auto& entry) { return entry.second && !uris.count(entry.first); });
  // Moved only now, since the comparison and the clean-up above still read `uris`.
  seen_requests = std::move(uris);
  approvals = std::move(list);
  // The inbox rows are synced against this number, so it has to step with every change of the
  // list.
  ++approvals_version;
  mirror_approvals(cx);
  cx.notify();
}

// ---- answering ----------------------------------------------------------------------------------

void Corvane::answer_approval(api::Approval asked, bool approved, bool always, Cx& cx) {
  if (!client) return;
  if (host) {
    // The host answers and mirrors its state back; this pane sends nothing itself.
    defer_to_host(*host, cx, [asked = std::move(asked), approved, always](Corvane& root, Cx& cx) mutable {
      root.answer_approval(std::move(asked), approved, always, cx);
    });
    return;
  }
  // The request passed in is a copy from a card or a notification and may be out of date, so what
  // is sent comes from the list as it is now.
  const api::Approval* shown = listed(approvals, asked.uri);
  if (!shown) return;
  auto it = answering.find(shown->uri);
  if (it != answering.end() && !it->second) return;  // already in flight
  // An empty entry marks the answer as in flight. It also replaces the text of an earlier failure,
  // which is how a failed answer can be tried again.
  answering[shown->uri] = std::nullopt;
  mirror_approvals(cx);
  cx.notify();
  const auto gen = session_generation;
  // Both functions carry copies, because the list that `shown` points into may be replaced before
  // the reply comes.
  request(
      cx,
      [agent = shown->agent, uri = shown->uri, approved, always](const api::Client& c) {
        return api::answer_approval(c, agent, uri, approved, always);
      },
      [gen, sent = *shown](Corvane& self, Cx& cx, Call<void> r) { self.apply_answer(sent, gen, std::move(r), cx); });
}

void Corvane::apply_answer(const api::Approval& asked, std::uint64_t session_gen, Call<void> result, Cx& cx) {
  // After a change of session the uri may mean nothing here, so not even `answering` is touched.
  if (session_gen != session_generation) return;
  const std::string& uri = asked.uri;
  // Cleared for every outcome first; only a failure puts an entry back, and with a text the
  // buttons work again.
  answering.erase(uri);
  if (result) {
    // Taken off at once instead of waiting for the reload, so the card goes as soon as the answer
    // is accepted.
    std::erase_if(approvals, [&](const api::Approval& a) { return a.uri == uri; });
    ++approvals_version;
    refresh_agents_panel(cx);
    // The run of the shown thread goes on now: its watch starts again with the new items.
    if (asked.thread && current_agent == asked.agent && current_thread == asked.thread) load_items(false, cx);
  } else if (result.error().has<api::SignedOut>()) {
    report_error(result.error(), cx);
  } else {
    // With `offline` set, the next successful load passes the unchanged-list shortcut and reaches
    // back_online, even if it brings the same requests.
    if (result.error().has<api::Unreachable>()) offline = true;
    // A failure is kept only while its card is there to show it.
    if (listed(approvals, uri)) answering[uri] = api::answer_error_text(result.error());
  }
  mirror_approvals(cx);
  // Follows success and failure alike. The answered uri is still in `seen_requests`, so it is this
  // load that takes the notification down.
  load_approvals(cx);
  cx.notify();
}

// Copies the state the cards need into the second pane, if there is one. It must follow each
// change of `approvals` or `answering`, or the two panes show different things.
void Corvane::mirror_approvals(Cx& cx) {
  if (!second_pane) return;
  cx.update(*second_pane, [&](Corvane& pane, Cx& pcx) {
    pane.approvals = approvals;
    // The pane's own counter is stepped, not overwritten with the host's, so its rows see a new
    // number after each copy.
    ++pane.approvals_version;
    pane.answering = answering;
    pane.agent_activity = agent_activity;
    pcx.notify();
  });
}

// ---- the notifications' actions -----------------------------------------------------------------

void Corvane::notification_activated(const platform::NotificationActivation& activation, ui::Window& window, Cx& cx) {
  // Another root's notification, or one of a request already gone, means nothing here.
  if (!activation.id.starts_with(notification_prefix)) return;
  const api::Approval* found = listed(approvals, activation.id.substr(notification_prefix.size()));
  if (!found) return;
  // Copied out of the list, since the answer takes a request of its own and `found` points into
  // `approvals`.
  api::Approval request = *found;
  const std::optional<std::string>& action = activation.action;
  // A click on the notification itself carries no action, compares unequal to each word and ends
  // in the last branch, which brings the window forward and opens the thread.
  if (action == "always") {
    // Offered only with the request's always label; without it the word is not ours.
    if (request.always_label) answer_approval(std::move(request), true, true, cx);
  } else if (action == "allow") {
    answer_approval(std::move(request), true, false, cx);
  } else if (action == "deny") {
    answer_approval(std::move(request), false, false, cx);
  } else {
    window.activate();
    open_agent_thread(request.agent, request.thread, cx);
  }
}

// ---- the card -----------------------------------------------------------------------------------

namespace inbox {

namespace {

using zoom::scale;
using corvane_desktop::main::on_root_alone;

// The listener keeps its own copy of the request, as it runs long after the card was drawn.
ui::ClickListener answers(const ui::WeakEntity<Corvane>& handle, const api::Approval& request, bool approved,
                          bool always) {
  return on_root_alone(handle, [request, approved, always](Corvane& root, ui::Window& window, Cx& cx) {
    // `always` is tested first because it comes together with `approved`; the other two answers go
    // through the page helpers, which also get the window.
    if (always) return root.answer_approval(request, approved, always, cx);
    if (approved) return pages::allow_request(request, root, window, cx);
    pages::deny_request(request, root, window, cx);
  });
}

}  // namespace

// Draws one request. With `inbox` the card also names the agent and, if the request has a thread,
// offers to open it.
ui::AnyElement render_approval_card(const Corvane& root, const ui::WeakEntity<Corvane>& handle,
                                    const api::Approval& request, bool inbox, const Theme& theme) {
  auto entry = root.answering.find(request.uri);
  // An entry without text means busy, one with text is the failure shown under the question, and
  // no entry gives neither.
  const bool busy = entry != root.answering.end() && !entry->second;
  const std::optional<std::string> failure = entry != root.answering.end() ? entry->second : std::nullopt;
  const bool to_thread = inbox && request.thread.has_value();
  // The uri makes the ids differ between cards, as several can be on the page with the same
  // buttons.
  auto id = [&](const char* word) { return ui::ElementId(std::string(word) + "-" + request.uri); };

  ui::Div header = ui::div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(scale(8))
                       .text_size(scale(14))
                       .text_color(theme.text_muted)
                       .child(ui::svg("inbox.svg").size(scale(16)).flex_none().color(theme.text));
  // The name may take at most half the width and is cut off beyond that, which leaves room for the
  // request's own line.
  if (inbox) {
    header = std::move(header)
                 .child(ui::div()
                            .flex_none()
                            .max_w(ui::Length::relative(0.5f))
                            .truncate()
                            .font_family("Comfortaa")
                            .text_color(theme.text)
                            .child(root.agent_label(request.agent)))
                 .child(ui::div().flex_none().child("\u00b7"));
  }
  // The zero minimum lets this text shrink below its natural width instead of pushing the row
  // wider.
  header = std::move(header).child(ui::div().min_w(0.0f).child(request.sub));

  ui::Div buttons = ui::div()
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(scale(8))
                        .child(controls::pill_button_with_id(controls::ButtonKind::Primary, id("allow"), "Allow", busy,
                                                             theme)
                                   .flex_none()
                                   .on_click(answers(handle, request, true, false)))
                        .child(controls::pill_button_with_id(controls::ButtonKind::Outline, id("deny"), "Deny", busy,
                                                             theme)
                                   .flex_none()
                                   .on_click(answers(handle, request, false, false)));
  if (request.always_label) {
    // A click while busy still arrives; the answer step ignores a request in flight.
    buttons = std::move(buttons).child(ui::div()
                                           .id(id("always"))
                                           .min_w(0.0f)
                                           .flex_shrink()
                                           .px(scale(8))
                                           .text_size(scale(14))
                                           .text_color(theme.text_muted)
                                           .truncate()
                                           .when(!busy,
                                                 [&](ui::Div d) {
                                                   // The pointer and the hover colour are left out
                                                   // while busy, so the label doesn't look clickable.
                                                   return std::move(d).cursor_pointer().hover(
                                                       [c = theme.text](ui::Style& s) { s.text.color = c; });
                                                 })
                                           .on_click(answers(handle, request, true, true))
                                           .child(*request.always_label));
  }
  if (to_thread) {
    // The growing spacer takes the free width and pushes "Open thread" to the far end of the row.
    buttons = std::move(buttons)
                  .child(ui::div().flex_1())
                  .child(ui::div()
                             .id(id("open"))
                             .flex_none()
                             .text_size(scale(14))
                             .text_color(theme.text_muted)
                             .cursor_pointer()
                             .hover([c = theme.text](ui::Style& s) { s.text.color = c; })
                             .on_click(on_root_alone(handle,
                                               [request](Corvane& r, ui::Window& window, Cx& cx) {
                                                 pages::open_request(request, r, window, cx);
                                               }))
                             .child("Open thread"));
  }

  return ui::div()
      .flex()
      .flex_col()
      .gap(scale(12))
      .p(scale(16))
      .rounded(scale(18))
      .border_1()
      .border_color(theme.border)
      .child(std::move(header))
      .child(ui::div().text_color(theme.text).child(request.question))
      .when_some(failure, [&](ui::Div d, const std::string& text) {
        return std::move(d).child(ui::div().text_size(scale(14)).text_color(theme.text_muted).child(text));
      })
      .when(!request.details.empty(),
            [&](ui::Div d) {
              return std::move(d).child(ui::div()
                                            .bg(theme.surface)
                                            .rounded(scale(12))
                                            .px(scale(16))
                                            .py(scale(12))
                                            .font_family("Consolas")
                                            .text_size(scale(13))
                                            .text_color(theme.text)
                                            .child(request.details));
            })
      .child(std::move(buttons));
}

ui::AnyElement render_inbox(Corvane& root, const ui::WeakEntity<Corvane>& handle, const Theme& theme) {
  const std::vector<api::Approval>& requests = root.approvals;
  auto page = ui::div().flex().flex_col().flex_1().min_h(0.0f).child(pages::top_bar("inbox-top", "Inbox", root, theme));
  // Rows are matched by uri, so a card can keep its place when others come or go, and the version
  // tells whether the list has changed since the last sync.
  root.inbox_rows.sync(
      requests.size(), [&](std::size_t i) -> std::string_view { return requests[i].uri; }, root.approvals_version);
  if (!requests.empty()) {
    // A card is built when it comes near the viewport, from the list as it is then.
    return pages::with_error_strip(std::move(page), root, Page::Inbox, theme).child(pages::render_page_rows(
        "inbox", root.inbox_rows.list(), requests.size(), scale(16),
        [handle, theme](std::size_t i, ui::App& app) -> ui::AnyElement {
          // This runs after render_inbox has returned, so it holds a weak handle and a copy of the
          // theme and looks the root up anew.
          auto r = handle.upgrade();
          if (!r) return ui::AnyElement(ui::div());
          const Corvane& root = app.read(*r);
          // The list may have become shorter than the row count given above; such a row is drawn
          // empty.
          if (i >= root.approvals.size()) return ui::AnyElement(ui::div());
          return ui::AnyElement(ui::div().id(ui::ElementId("inbox-card-" + std::to_string(i))).flex_none().child(
              render_approval_card(root, handle, root.approvals[i], true, theme)));
        }));
  }
  ui::Div empty = ui::div().flex().flex_col().items_center().gap(scale(12)).pt(scale(96));
  // An empty list alone doesn't prove that nothing waits: the failure is set when loading fails
  // before any list has arrived, and the first success clears it.
  if (root.approvals_failure) {
    empty = std::move(empty).child(pages::render_failure(*root.approvals_failure, handle, theme));
  } else {
    empty = std::move(empty)
                .child(ui::svg("shell.svg").size(scale(24)).flex_none().color(theme.text_faint))
                .child(ui::div().id("inbox-empty").text_color(theme.text_muted).child("Nothing waits for you."));
  }
  return std::move(page).child(pages::render_page_body(
      "inbox", pages::with_error_line(ui::div().flex().flex_col(), root, Page::Inbox, theme).child(std::move(empty))));
}

}  // namespace inbox

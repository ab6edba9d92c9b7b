/*
 * Draws the Home, Memory and Routines pages from what the root state holds, with the bars, error
 * lines and scrolling bodies they share. The render functions read that state and build elements;
 * clicks come back through on_root_alone with a weak handle to the root, and the handlers then
 * change the root or call its methods. Data that is absent shows as loading or as a failure with a
 * retry, empty data as a short note or nothing. Memory and Routines draw their rows on demand from
 * a shared snapshot, while Home builds its whole content at once.
 */
#include "pages.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "api/reltime.h"
#include "api/utf8.h"
#include "controls.h"
#include "input.h"
#include "shared.h"
#include "text.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/list.h"
#include "zoom.h"

namespace pages {

namespace {

using corvane_desktop::main::on_root_alone;

using zoom::scale;

// A row of Home's lists: its icon beside its text, a soft line under it.
ui::Div home_row(const Theme& theme) {
  // The row has no click or id of its own: idea_row makes the whole of it clickable, while
  // request_row puts its clicks on the question and the two buttons.
  return ui::div()
      .flex()
      .flex_row()
      .items_start()
      .gap(scale(12))
      .py(scale(12))
      .border_b(1)
      .border_color(theme.border_soft);
}

ui::AnyElement request_row(const Corvane& root, const ui::WeakEntity<Corvane>& weak, const api::Approval& r,
                           const Theme& theme) {
  // The answering map gives three states: no entry means no answer is under way, an entry without
  // text means one is out, and an entry with text means the last one failed with that text. Only
  // the middle state draws the buttons as busy, so a failed answer can be given again.
  auto entry = root.answering.find(r.uri);
  const bool busy = entry != root.answering.end() && !entry->second;
  // The request's uri is part of these ids, so the parts of one row stay distinct from those of
  // another and keep their ids when the list shifts.
  auto id = [&](const char* part) { return ui::ElementId(std::string("home-") + part + "-" + r.uri); };
  // The question takes the width the icon leaves. The zero minimum width lets it shrink and wrap
  // instead of pushing the row wider than the page. Its click handler holds a copy of the request,
  // because the approvals may have changed by the time of the click.
  ui::Div text = ui::div()
                     .flex_1()
                     .min_w(0.0f)
                     .flex()
                     .flex_col()
                     .gap(scale(8))
                     .child(ui::div()
                                .id(id("q"))
                                .text_color(theme.text)
                                .cursor_pointer()
                                .on_click(on_root_alone(weak, [r](Corvane& c, ui::Window& w, Cx& cx) { open_request(r, c, w, cx); }))
                                .child(r.question))
                     .child(ui::div().id(id("sub")).text_size(scale(14)).text_color(theme.text_muted).child(r.sub));
  if (entry != root.answering.end() && entry->second) {
    text = std::move(text).child(
        ui::div().id(id("failure")).text_size(scale(14)).text_color(theme.text_muted).child(*entry->second));
  }
  // Drawn disabled while the answer is out; the clicks still arrive and the answer refuses them.
  text = std::move(text).child(
      ui::div()
          .flex()
          .flex_row()
          .gap(scale(8))
          .child(controls::pill_button_with_id(controls::ButtonKind::Primary, id("allow"), "Allow", busy, theme)
                     .flex_none()
                     .on_click(on_root_alone(weak, [r](Corvane& c, ui::Window& w, Cx& cx) { allow_request(r, c, w, cx); })))
          .child(controls::pill_button_with_id(controls::ButtonKind::Ghost, id("deny"), "Deny", busy, theme)
                     .flex_none()
                     .on_click(on_root_alone(weak, [r](Corvane& c, ui::Window& w, Cx& cx) { deny_request(r, c, w, cx); }))));
  // The small top margin lowers the icon to sit beside the first line of text, since the row
  // aligns its children at the top.
  return home_row(theme)
      .child(ui::div().mt(scale(3)).flex_none().child(ui::svg("inbox.svg").size(scale(20)).flex_none().color(theme.text)))
      .child(std::move(text));
}

ui::AnyElement idea_row(std::size_t i, const api::Idea& idea, const ui::WeakEntity<Corvane>& weak, const Theme& theme) {
  ui::Div text = ui::div().flex().flex_col().child(ui::div().text_color(theme.text_soft).child(idea.text));
  // Without a second line no element is added for it.
  if (!idea.sub.empty()) {
    text = std::move(text).child(ui::div().text_size(scale(14)).text_color(theme.text_muted).child(idea.sub));
  }
  // An idea is identified by its place in the list, so its element id holds only as long as the
  // order does. The handler keeps its own copy of the idea and does not look it up by that index
  // again.
  return home_row(theme)
      .id(ui::ElementId("idea-" + std::to_string(i)))
      .cursor_pointer()
      .hover([c = theme.overlay_faint](ui::Style& s) { s.background = c; })
      .on_click(on_root_alone(weak, [idea](Corvane& c, ui::Window& w, Cx& cx) { use_idea(idea, c, w, cx); }))
      .child(ui::div().mt(scale(3)).flex_none().child(ui::svg("chat.svg").size(scale(16)).flex_none().color(theme.text_muted)))
      .child(std::move(text));
}

ui::AnyElement memory_block(const api::MemoryBlock& block, std::size_t i, const Theme& theme) {
  // The label and the small meta text share a baseline, so their different sizes still line up.
  // The label may shrink, the meta text may not, which keeps the counts readable beside a long
  // label.
  ui::Div element =
      ui::div()
          .id(ui::ElementId("block-" + std::to_string(i)))
          .flex()
          .flex_col()
          .gap(scale(8))
          .child(ui::div()
                     .flex()
                     .flex_row()
                     .items_baseline()
                     .justify_between()
                     .gap(scale(12))
                     .child(controls::heading_owned(block.label, 20).id(ui::ElementId("block-label-" + std::to_string(i)))
                                .min_w(0.0f)
                                .text_color(theme.text))
                     .child(ui::div()
                                .id(ui::ElementId("block-meta-" + std::to_string(i)))
                                .flex_none()
                                .text_size(scale(12))
                                .text_color(theme.text_muted)
                                .child(memory_meta(block))));
  if (!block.description.empty()) {
    element = std::move(element).child(ui::div().text_size(scale(14)).text_color(theme.text_muted).child(block.description));
  }
  // The value goes through memory_value, so a blank block shows a word instead of an empty gap.
  return std::move(element).child(ui::div().pt(scale(4)).text_color(theme.text_soft).child(memory_value(block)));
}

// Draws one routine: its name, a line about its schedule and last run, one preview line of its
// goal, and the switch at the right. The last-run part is left out for a routine that has not run.
ui::AnyElement routine_row(const api::Routine& routine, std::chrono::system_clock::time_point now,
                           const ui::WeakEntity<Corvane>& weak, const Theme& theme) {
  ui::Div meta = ui::div()
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(scale(8))
                     .text_size(scale(14))
                     .text_color(theme.text_muted)
                     .child(ui::div().id(ui::ElementId("when-" + routine.rkey)).child(routine.when));
  if (const auto& run = routine.last_run) {
    ui::Div link = ui::div().id(ui::ElementId("last-" + routine.rkey));
    // A run without a thread has nowhere to go: as a link it would open thread "", so it is text.
    if (!run->thread.empty()) {
      // Only here does the text take on the look and behaviour of a link. The thread id is copied
      // into the handler, so a later reload of the routines cannot change where the click leads.
      link = std::move(link)
                 .border_b(1)
                 .border_color(theme.text_muted)
                 .cursor_pointer()
                 .hover([c = theme.text](ui::Style& s) {
                   s.text.color = c;
                   s.border_color = c;
                 })
                 .on_click(on_root_alone(weak, [thread = run->thread](Corvane& c, ui::Window&, Cx& cx) {
                   // The page is set directly and before the thread is opened, so the user lands
                   // in the conversation and not back on this list.
                   c.page = Page::Conversation;
                   c.open_thread(thread, false, cx);
                   cx.notify();
                 }));
    }
    meta = std::move(meta).child("\u00b7").child(std::move(link).child(last_ran(*run, now)));
    // This stands beside the last-run text and does not replace it, so a waiting run shows both.
    if (run->status == api::Activity::Waiting) {
      meta = std::move(meta).child("\u00b7").child(
          ui::div().id(ui::ElementId("waiting-" + routine.rkey)).text_color(theme.text).child("Waiting for you"));
    }
  }
  const std::string rkey = routine.rkey;
  // The handler receives the state the switch was drawn with, not the state at the time of the
  // click. Both it and the key are copied, since the routine belongs to the caller.
  const bool on = routine.value.enabled;
  return ui::div()
      .id(ui::ElementId("routine-" + rkey))
      .flex()
      .flex_row()
      .items_start()
      .justify_between()
      .gap(scale(16))
      .py(scale(16))
      .border_b(1)
      .border_color(theme.border_soft)
      .child(ui::div()
                 .flex_1()
                 .min_w(0.0f)
                 .flex()
                 .flex_col()
                 .gap(scale(4))
                 .child(ui::div()
                            .font_family("Comfortaa")
                            .text_size(scale(18))
                            .text_color(theme.text)
                            .child(routine_name(routine)))
                 .child(std::move(meta))
                 .child(ui::div()
                            .id(ui::ElementId("goal-" + rkey))
                            .pt(scale(4))
                            .text_size(scale(14))
                            .text_color(theme.text_soft)
                            .child(text::preview_line(routine.value.goal))))
      .child(controls::switch_(ui::ElementId("on-" + rkey), on, theme)
                 .on_click(on_root_alone(weak, [rkey, on](Corvane& c, ui::Window&, Cx& cx) {
                   routines::toggle_routine(c, cx, rkey, on);
                 })));
}

// The body of a list that a load replaces whole (Memory, Routines): a new count starts it over at
// its top; otherwise every row is measured again, as the rows drawn now may differ in height.
ui::AnyElement page_rows(const char* id, ui::ListState& state, std::size_t count, ui::Pixels gap,
                         std::function<ui::AnyElement(std::size_t)> row) {
  // The list state lives in the root and outlasts a single draw, so its count has to be brought in
  // line before the rows are drawn. Going from 5 rows to 6 resets it; 5 replaced by 5 others only
  // measures again. A load with an unchanged count cannot be told from a plain redraw here, so
  // both measure again.
  if (state.item_count() != count) {
    state.reset(count);
  } else {
    state.remeasure();
  }
  // Wraps the row function to drop the app argument, which the rows of these two pages do not
  // need.
  return render_page_rows(id, state, count, gap, [row = std::move(row)](std::size_t i, ui::App&) { return row(i); });
}

}  // namespace

// ---- shared drawing ---------------------------------------------------------------------------

ui::Div top_bar(const char* id, const char* name, const Corvane& root, const Theme& theme) {
  // With the badge present, the name and the badge are pushed to opposite ends; without it the
  // name stands alone.
  return controls::top_bar(id)
      .justify_between()
      .child(controls::heading(name, 20).text_color(theme.text))
      .when(root.offline, [&](ui::Div d) { return std::move(d).child(offline_badge(theme)); });
}

ui::Div offline_badge(const Theme& theme) {
  return ui::div()
      .id("offline")
      .flex_none()
      .h(scale(22))
      .px(scale(8))
      .flex()
      .items_center()
      .rounded_full()
      .border_1()
      .border_color(theme.border)
      .text_size(scale(12))
      .text_color(theme.text_muted)
      .child("Offline \u00b7 trying again");
}

ui::AnyElement render_loading(const Theme& theme) {
  return ui::div()
      .id("loading")
      .flex()
      .flex_row()
      .items_center()
      .gap(scale(8))
      .text_size(scale(14))
      .text_color(theme.text_muted)
      .child(controls::spinner(theme.text))
      .child("Loading");
}

// The retry goes through the root's load_page_again, which takes no page argument, so this one
// block serves whichever page shows it.
ui::AnyElement render_failure(const std::string& text, const ui::WeakEntity<Corvane>& root, const Theme& theme) {
  return ui::div()
      .flex()
      .flex_col()
      .items_start()
      .gap(scale(12))
      .child(ui::div().id("load-failure").text_size(scale(14)).text_color(theme.text_muted).child(text))
      .child(controls::pill_button(controls::ButtonKind::Outline, "load-retry", "Try again", false, theme)
                 .flex_none()
                 .role(ui::Role::Button)
                 .accessible_name("Try again")
                 .on_click(on_root_alone(root, [](Corvane& r, ui::Window&, Cx& cx) { r.load_page_again(cx); })));
}

// Meant for data that is still absent: a failure text shows that text with the retry button, and
// no text means the load is taken to be running. Callers check for the data first, so a failed
// reload does not hide what is already loaded.
ui::AnyElement render_loading_or_failure(const std::optional<std::string>& failure, const ui::WeakEntity<Corvane>& root,
                                         const Theme& theme) {
  return failure ? render_failure(*failure, root, theme) : render_loading(theme);
}

ui::Div with_error_strip(ui::Div page, const Corvane& root, Page shown, const Theme& theme) {
  // Checked before the strip is built, because its padding would otherwise leave a gap above the
  // list when there is no error.
  if (!root.error_line_on(shown)) return page;
  // The strip does not shrink and stands outside the scrolling list, so the error stays in view.
  // Its width limit and side padding match those of the rows below.
  return std::move(page).child(
      ui::div().flex_none().flex().flex_row().justify_center().w_full().px(scale(24)).pt(scale(24)).child(
          with_error_line(ui::div().w_full().max_w(scale(640)), root, shown, theme)));
}

// Adds the line inside the given content, so on a page drawn with render_page_body it scrolls with
// the rest. Pages with a list use with_error_strip instead, which calls this for the text itself.
ui::Div with_error_line(ui::Div content, const Corvane& root, Page page, const Theme& theme) {
  const std::string* line = root.error_line_on(page);
  if (!line) return content;
  return std::move(content).child(
      ui::div().id("error-line").pb(scale(12)).text_size(scale(14)).text_color(theme.accent).child(*line));
}

ui::AnyElement render_page_body(ui::ElementId id, ui::AnyElement content) {
  // The zero minimum height lets this element become smaller than its content; without it the
  // content would stretch the page and nothing would scroll. The column inside is centred and at
  // most 640 wide before zoom.
  return ui::div()
      .id(std::move(id))
      .flex_1()
      .min_h(0.0f)
      .overflow_y_scroll()
      .child(ui::div().flex().flex_row().justify_center().w_full().px(scale(24)).child(
          ui::div().w_full().max_w(scale(640)).py(scale(24)).child(std::move(content))));
}

// The count must equal the item count of the list state, because the last row is recognised by it
// and carries the bottom padding. page_rows makes sure of that before it calls this.
ui::AnyElement render_page_rows(ui::ElementId id, const ui::ListState& state, std::size_t count, ui::Pixels gap,
                                std::function<ui::AnyElement(std::size_t, ui::App&)> row) {
  auto list = ui::list(state, [row = std::move(row), count, gap](std::size_t i, ui::Window&, ui::App& app) {
    ui::Div column = ui::div().w_full().max_w(scale(640));
    // The page's padding sits inside the first and last rows, so that it scrolls with them. Three
    // rows with a gap of 32 get 24, 32 and 32 above and 24 below the last, before zoom; a single
    // row gets 24 on both sides.
    if (i == 0) column = std::move(column).pt(scale(24));
    if (i > 0) column = std::move(column).pt(gap);
    if (i + 1 == count) column = std::move(column).pb(scale(24));
    // The centring is repeated for each row because the list spans the full width and draws its
    // rows separately.
    return ui::AnyElement(
        ui::div().flex().flex_row().justify_center().w_full().px(scale(24)).child(std::move(column).child(row(i, app))));
  });
  return ui::div().id(std::move(id)).flex_1().min_h(0.0f).flex().flex_col().child(std::move(list).flex_1());
}

// ---- click handlers ---------------------------------------------------------------------------

void open_request(const api::Approval& request, Corvane& root, ui::Window&, Cx& cx) {
  // The agent goes along with the thread, as a request may belong to another agent than the one
  // now shown.
  root.open_agent_thread(request.agent, request.thread, cx);
}

// Differs from deny_request only in the first flag. Nothing is checked here: the button may be
// drawn as busy and still deliver its click, and answer_approval is where that is refused.
void allow_request(const api::Approval& request, Corvane& root, ui::Window&, Cx& cx) {
  root.answer_approval(request, true, false, cx);
}

void deny_request(const api::Approval& request, Corvane& root, ui::Window&, Cx& cx) {
  root.answer_approval(request, false, false, cx);
}

void use_idea(const api::Idea& idea, Corvane& root, ui::Window& window, Cx& cx) {
  // An idea that already has a thread is opened there, and its text is not put into the composer.
  if (idea.thread) {
    root.page = Page::Conversation;
    root.open_thread(*idea.thread, false, cx);
    cx.notify();
    return;
  }
  if (!root.composer) return;
  // The text is read into a string of its own first, so the read of the composer is over before
  // the update below begins.
  const std::string now = cx.read(root.composer).text();
  // What the user has typed is kept and the idea goes on a new line: "Hi" and "Plan my week" give
  // "Hi\nPlan my week". Nothing is sent; the focus moves to the composer so that the user can edit
  // and send it.
  const std::string text = now.empty() ? idea.text : now + "\n" + idea.text;
  cx.update(root.composer, [&](TextInput& input, TextInput::Cx& icx) { input.set_text(text, icx); });
  window.focus(cx.read(root.composer).focus_handle());
  cx.notify();
}

// ---- texts ------------------------------------------------------------------------------------

std::string composer_placeholder(const Corvane& root) {
  return "Message " + (root.current_agent ? root.agent_label(*root.current_agent) : std::string());
}

std::string requests_header(std::size_t count) {
  return std::string(count == 1 ? "Approval request" : "Approval requests") + " \u00b7 " + std::to_string(count);
}

std::string memory_meta(const api::MemoryBlock& block) {
  std::string meta = text::group_digits(text::scalar_count(block.value));
  // A limit of zero is treated as no limit and leaves out the second number.
  if (block.limit != 0) meta += " / " + text::group_digits(block.limit);
  if (block.pinned) meta += " \u00b7 Pinned";
  if (block.read_only) meta += " \u00b7 Read-only";
  return meta;
}

// Only the display changes: the block keeps its blank value, and memory_meta still counts what is
// in it.
std::string memory_value(const api::MemoryBlock& block) { return api::is_blank(block.value) ? "Empty." : block.value; }

std::vector<api::MemoryBlock> memory_order(const std::vector<api::MemoryBlock>& blocks) {
  std::vector<api::MemoryBlock> sorted = blocks;
  // The partition has to be stable, so that both groups keep the order they came in: A, B pinned,
  // C, D pinned becomes B, D, A, C. It works on a copy, which leaves the root's own list as it
  // was.
  std::stable_partition(sorted.begin(), sorted.end(), [](const api::MemoryBlock& b) { return b.pinned; });
  return sorted;
}

std::string routine_name(const api::Routine& routine) {
  return routine.value.name.empty() ? "Routine" : routine.value.name;
}

std::string last_ran(const api::LastRun& run, std::chrono::system_clock::time_point now) {
  return "Last ran " + api::relative_time(run.created_at, now);
}

// ---- the Memory and Routines pages ------------------------------------------------------------

ui::AnyElement render_memory(Corvane& root, ui::Size viewport, const Theme& theme, Cx& cx) {
  auto page = ui::div().flex().flex_col().flex_1().min_h(0.0f).child(
      root.render_title_bar(std::string("Memory"), viewport.width, viewport.height, theme, cx));
  if (root.memory_blocks && !root.memory_blocks->empty()) {
    // The row function is called after this function has returned, so it must own what it reads.
    // The shared pointer keeps the ordered blocks alive for as long as the list holds the
    // function, and copying the function does not copy the blocks. The theme is captured by value
    // for the same reason.
    auto blocks = std::make_shared<const std::vector<api::MemoryBlock>>(memory_order(*root.memory_blocks));
    return with_error_strip(std::move(page), root, Page::Memory, theme)
        .child(page_rows("memory", root.memory_rows, blocks->size(), scale(32),
                         [blocks, theme](std::size_t i) { return memory_block((*blocks)[i], i, theme); }));
  }
  ui::Div list = with_error_line(ui::div().flex().flex_col(), root, Page::Memory, theme);
  // Absent and empty are different here: absent blocks are still loading or have failed, while an
  // empty list was loaded and has nothing in it.
  if (!root.memory_blocks) {
    list = std::move(list).child(render_loading_or_failure(root.memory_failure, cx.weak_entity(), theme));
  } else {
    list = std::move(list).child(ui::div().id("memory-empty").text_color(theme.text_muted).child("No memory yet."));
  }
  return std::move(page).child(render_page_body("memory", std::move(list)));
}

// Follows the same three cases as render_memory, but keeps the routines in the order the root
// holds them.
ui::AnyElement render_routines(Corvane& root, ui::Size viewport, const Theme& theme, Cx& cx) {
  auto page = ui::div().flex().flex_col().flex_1().min_h(0.0f).child(
      root.render_title_bar(std::string("Routines"), viewport.width, viewport.height, theme, cx));
  if (root.routines && !root.routines->empty()) {
    // A snapshot for the rows drawn later: replacing the root's routines does not pull the data
    // away from under them.
    auto shown = std::make_shared<const std::vector<api::Routine>>(*root.routines);
    // The gap is zero because routine_row brings its own padding and bottom line. The clock is
    // read once for the list, so the rows count their "last ran" times from the same moment.
    return with_error_strip(std::move(page), root, Page::Routines, theme).child(page_rows(
        "routines", root.routines_rows, shown->size(), 0,
        [shown, now = root.page_clock(), weak = cx.weak_entity(), theme](std::size_t i) {
          return routine_row((*shown)[i], now, weak, theme);
        }));
  }
  ui::Div list = with_error_line(ui::div().flex().flex_col(), root, Page::Routines, theme);
  if (!root.routines) {
    list = std::move(list).child(render_loading_or_failure(root.routines_failure, cx.weak_entity(), theme));
  } else {
    list = std::move(list).child(ui::div().id("routines-empty").text_color(theme.text_muted).child(
        "No routines yet. Ask your agent to set one up, or add one on the web."));
  }
  return std::move(page).child(render_page_body("routines", std::move(list)));
}

}  // namespace pages

// ---- the Home page ------------------------------------------------------------------------------

ui::AnyElement Corvane::render_home(const Theme& theme, Cx& cx) {
  using zoom::scale;
  const auto weak = cx.weak_entity();
  // Until the home data has arrived the greeting is an empty heading, so the parts below it are
  // built in the same way in both cases.
  ui::Div content = ui::div().flex().flex_col().gap(scale(8)).child(
      controls::heading_owned(home ? home->greeting : std::string(), 36)
          .id("home-greeting")
          .text_color(theme.text)
          .mb(scale(24)));
  // The requests do not depend on the home data, so they can be answered while it is still loading
  // or after its load has failed.
  if (!approvals.empty()) {
    content = std::move(content).child(
        ui::div()
            .id("home-requests")
            .flex()
            .flex_row()
            .items_center()
            .justify_between()
            .child(controls::label_owned(pages::requests_header(approvals.size()), theme))
            .child(controls::pill_button(controls::ButtonKind::Outline, "open-inbox", "Open Inbox", false, theme)
                       .flex_none()
                       .on_click(corvane_desktop::main::on_root_alone(weak, [](Corvane& c, ui::Window&, Cx& cx) { c.show_page(Page::Inbox, cx); }))));
    // At most four rows are drawn: with 7 requests the header says 7, four follow, and the rest
    // are reached through Open Inbox. With 2 requests the loop stops at 2 and does not run past
    // the end.
    const std::size_t shown = std::min<std::size_t>(approvals.size(), 4);
    for (std::size_t i = 0; i < shown; ++i) content = std::move(content).child(pages::request_row(*this, weak, approvals[i], theme));
  }
  // Missing home data puts the loading or failure block where the ideas would be; loaded data
  // without ideas adds no heading at all.
  if (!home) {
    content = std::move(content).child(pages::render_loading_or_failure(home_failure, weak, theme));
  } else if (!home->ideas.empty()) {
    ui::Div ideas = ui::div().id("home-ideas").mt(scale(24)).child(controls::label("Ideas", theme));
    for (std::size_t i = 0; i < home->ideas.size(); ++i) {
      ideas = std::move(ideas).child(pages::idea_row(i, home->ideas[i], weak, theme));
    }
    content = std::move(content).child(std::move(ideas));
  }
  // The top bar and the composer stand outside the scrolling body, so both stay in place while the
  // content between them moves. The error line comes first inside that body, above the greeting.
  return ui::div()
      .flex()
      .flex_col()
      .flex_1()
      .min_h(0.0f)
      .child(pages::top_bar("home-top", "Home", *this, theme))
      .child(pages::render_page_body("home", pages::with_error_line(ui::div(), *this, Page::Home, theme).child(std::move(content))))
      .child(render_composer(pages::composer_placeholder(*this), theme, cx));
}

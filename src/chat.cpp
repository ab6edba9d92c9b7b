/*
 * Keeps the conversation log's rows in step with the root's state and draws the ones the list asks
 * for. ChatLog::render calls chat_rows, which compares the inputs that decide the rows with those
 * of the last build, splices the list when they differ and otherwise keeps the rows; the list then
 * asks render_chat_row for a row by index. ChatLogState carries what outlives a frame: changed
 * ranges, a pending scroll, arrival times and the parsed live text. Code that changes an item
 * row's height without changing those inputs must mark the row, or its old measurement stays in
 * use.
 */
#include "chat.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "controls.h"
#include "corvane.h"
#include "inbox.h"
#include "markdown/parse.h"
#include "pages.h"
#include "result.h"
#include "shared.h"
#include "theme.h"
#include "ui/animation.h"
#include "ui/elements.h"
#include "work.h"
#include "zoom.h"

namespace {

using corvane_desktop::main::on_root_alone;

// Rows near the viewport are built this far beyond it, at any zoom.
constexpr ui::Pixels kOverdraw = 800;

}  // namespace

// Starts with no rows and following the end, so a log nobody has scrolled shows its latest row.
ChatLogState::ChatLogState() : list(0, ui::ListAlignment::Top, kOverdraw), measured_zoom(zoom::factor()) {
  list.set_follow_end(true);
}

// Where the log stands, or will stand: a pending scroll wins because the list hasn't moved there
// yet. None means that the log follows its end, which is no fixed place.
std::optional<ScrollPosition> ChatLogState::scroll_position() const {
  if (pending_scroll) return pending_scroll;
  if (list.is_following_end()) return std::nullopt;
  const auto top = list.logical_scroll_top();
  return ScrollPosition{top.item, static_cast<float>(top.offset)};
}

// The list isn't moved here, since the target row may not exist yet; settle does it once the items
// are there. Following is switched off at once, so that rows arriving before then don't pull the
// log to its end.
void ChatLogState::scroll_to_row(ScrollPosition position) {
  list.set_follow_end(false);
  pending_scroll = position;
}

void ChatLogState::follow_end() {
  // A scroll still pending would otherwise be applied by a later settle and take the log away from
  // its end again.
  pending_scroll.reset();
  list.scroll_to_end();
}

// Keeps one half-open range that covers every change since the last settle; start >= end means
// none. Marking row 2 and then row 7 gives [2, 8), so the rows between are measured again as well,
// which costs time but does no harm.
void ChatLogState::widen_changed(std::size_t start, std::size_t end) {
  if (changed_start >= changed_end) {
    changed_start = start;
    changed_end = end;
    return;
  }
  changed_start = std::min(changed_start, start);
  changed_end = std::max(changed_end, end);
}

void ChatLogState::mark_row_changed(std::size_t row) { widen_changed(row, row + 1); }

// Finds the smallest range holding every difference among the indices both lists have, by walking
// in from both ends. With A B C before and A X C D after, m is 3, b stops at 1 and e comes down to
// 1, so [1, 2) is marked. D is a new row and is left to the splice.
void ChatLogState::mark_items_changed(const std::vector<api::Turn>& before, const std::vector<api::Turn>& after) {
  const std::size_t m = std::min(before.size(), after.size());
  std::size_t b = 0;
  while (b < m && before[b] == after[b]) ++b;
  // Also covers an empty list on either side, so m - 1 below can't wrap around.
  if (b == m) return;
  std::size_t e = m - 1;
  while (e > b && before[e] == after[e]) --e;
  widen_changed(b, e + 1);
}

// ---- rows -----------------------------------------------------------------------------------------

void ChatLogState::splice_rows(std::vector<ChatRow> next, bool apply_pending, float zoom) {
  // The list is spliced while `rows` still holds the old rows, since the difference is taken
  // between the two. settle then works on the new ones.
  const std::size_t p = ui::splice_rows(list, rows, next);
  rows = std::move(next);
  settle(p, apply_pending, zoom);
}

void ChatLogState::keep_rows(bool apply_pending, float zoom) { settle(rows.size(), apply_pending, zoom); }

// Brings the list up to date after a build: changed rows first, then the zoom, then the scroll, so
// that the scroll lands on rows whose old measurements are already dropped.
void ChatLogState::settle(std::size_t p, bool apply_pending, float zoom) {
  // Clipped to p: with [4, 9) changed and p = 6, rows 4 and 5 are measured again. The stored range
  // is emptied even if nothing is left after clipping.
  std::size_t start = changed_start, end = std::min(changed_end, p);
  changed_start = changed_end = 0;
  if (start < end) list.remeasure_items(start, end);

  // A new zoom changes the height of every row, so the whole list is measured again.
  if (zoom != measured_zoom || std::isnan(zoom) || std::isnan(measured_zoom)) {
    measured_zoom = zoom;
    list.remeasure();
  }

  // When apply_pending is false the scroll stays stored for a later frame. A row beyond the last
  // one, as after the thread got shorter, becomes the end of the list.
  if (apply_pending && pending_scroll) {
    const ScrollPosition to = *pending_scroll;
    pending_scroll.reset();
    if (to.row >= rows.size()) {
      list.scroll_to({rows.size(), 0});
    } else {
      list.scroll_to({to.row, to.offset});
    }
  }
}

// Tells whether the last row's bottom is within 24 zoomed pixels of the viewport's bottom. With a
// viewport at y = 100, 600 high and zoom 1 the limit is 724, so a bottom at 720 counts and one at
// 730 doesn't.
bool ChatLogState::is_at_bottom(float zoom) const {
  if (list.is_following_end()) return true;
  // The list still stands where it was before the scroll, so its position says nothing about where
  // the log is going.
  if (pending_scroll) return false;
  const ui::Bounds viewport = list.viewport_bounds();
  const float limit = viewport.origin.y + viewport.size.height + 24 * zoom;
  const std::size_t top = list.logical_scroll_top().item;
  if (top >= rows.size()) return true;
  std::optional<ui::Bounds> last;
  for (std::size_t i = top; i < rows.size(); ++i) {
    last = list.bounds_for_item(i);
    // A row without bounds hasn't been laid out, so there is more below than the list has reached.
    if (!last) return false;
  }
  const float bottom = last->origin.y + last->size.height;
  return bottom <= limit;  // false as well when either is not a number
}

// try_emplace keeps the first time: calling this on every frame doesn't start an arrival over.
void ChatLogState::note_arrival(const std::string& id, ui::Instant now) const { arrivals.try_emplace(id, now); }

// Wraps a row in its arrival animation while that is still running. The time counts from when the
// id was first seen and not from this drawing, so a row scrolled out and back doesn't play again.
// With 120 ms, a row first seen at 0 is wrapped at 100 and plain from 170 on; the 50 ms let the
// last step be drawn.
ui::AnyElement ChatLogState::arrive(const std::string& id, bool animate, ui::Duration duration, ui::Div row,
                                    ui::Instant now) const {
  if (!animate) return ui::AnyElement(std::move(row));
  const ui::Instant first = arrivals.try_emplace(id, now).first->second;
  if (now - first >= duration + std::chrono::milliseconds(50)) return ui::AnyElement(std::move(row));
  return ui::AnyElement(ui::with_animation(
      std::move(row), ui::ElementId("arrive-" + id), ui::Animation::of(duration).with_easing(ui::ease_out_quint),
      [](ui::Div d, float t) { return corvane_desktop::main::arrival_step(std::move(d), t); }));
}

// Parses the text of a running reply, which mostly grows at its end. The same text returns the
// blocks already made, a text that extends the last one resumes from its stored state, and any
// other is parsed from the start. The blocks are shared, so an element still holding the previous
// ones keeps them alive after the replacement.
markdown::SharedBlocks ChatLogState::live_blocks(const std::string& text) {
  if (live_parse && live_parse->text == text) return live_parse->blocks;
  markdown::Parsed parsed = live_parse && text.starts_with(live_parse->text)
                                ? markdown::parse_resumed(*live_parse->blocks, live_parse->resume, text)
                                : markdown::parse_resumable(text);
  live_parse = LiveParse{text, std::make_shared<const markdown::Blocks>(std::move(parsed.blocks)), parsed.resume};
  return live_parse->blocks;
}

// The id under which a row's arrival is remembered. A message sent from here gets the ".send."
// form that outgoing_row uses too, so when it turns from an outgoing row into an item it keeps its
// arrival time and doesn't animate twice. The others go by index: ".u3" for a user's message, ".3"
// for the rest.
std::string chat_row_id(const std::string& prefix, const std::vector<api::Turn>& items, std::size_t i) {
  if (i >= items.size()) corvane::fatal("chat_row_id: item index out of range");
  if (const auto* you = std::get_if<api::Turn::You>(&items[i].value)) {
    if (you->client_message_id && !you->from) return prefix + ".send." + *you->client_message_id;
    return prefix + ".u" + std::to_string(i);
  }
  return prefix + "." + std::to_string(i);
}

// ---- the view -------------------------------------------------------------------------------------

ChatLog::ChatLog(ui::WeakEntity<Corvane> root, ui::Context<ChatLog>& cx) : root_(std::move(root)) {
  // The log has no state of its own to draw, so each notification of the root is passed on as its
  // own. If the root is already gone nothing is observed and render gives an empty box.
  if (auto r = root_.upgrade()) {
    observing_ = cx.observe(*r, [](ChatLog&, const ui::Entity<Corvane>&, ui::Context<ChatLog>& c) { c.notify(); });
  }
}

ui::AnyElement ChatLog::render(ui::Window&, ui::Context<ChatLog>& cx) {
  ui::Div box = ui::div().size_full();
  auto r = root_.upgrade();
  if (!r) return ui::AnyElement(std::move(box));
  // The rows are built before the list element is made, so the list draws with the count and
  // measurements of this very frame.
  ui::ListState state = cx.update(*r, [](Corvane& root, Corvane::Cx& rcx) { return root.chat_rows(rcx); });
  return ui::AnyElement(std::move(box).child(
      ui::list(std::move(state),
               [self = cx.weak_entity()](std::size_t row, ui::Window& window, ui::App& app) {
                 auto log = self.upgrade();
                 // The callback holds the view weakly: the list may call it later, and a strong
                 // handle kept there would prolong the view's life.
                 if (!log) return ui::AnyElement(ui::div());
                 return app.read(*log).render_list_item(row, window, app);
               })
          .size_full()
          .p(zoom::scale(24))));
}

ui::AnyElement ChatLog::render_list_item(std::size_t row, ui::Window& window, ui::App& app) const {
  auto r = root_.upgrade();
  if (!r) return ui::AnyElement(ui::div());
  return app.update(*r, [&](Corvane& root, Corvane::Cx& cx) { return root.render_chat_row(row, window, cx); });
}

// ---- the root's rows --------------------------------------------------------------------------------

namespace {

using Cx = Corvane::Cx;
using Kind = ChatRow::Kind;
using namespace std::chrono_literals;

// The reply the watched run continues: the last item, a reply with no error and no text whose
// steps agree with the first live steps. The live row shows its work while the run is watched.
bool continued_by_run(const std::vector<api::Turn>& items, const RunWatch::Watching& run) {
  // For example, a reply with calls A, B is continued by a run with steps A, B, C, but not by one
  // with A, X or with A alone. A reply without calls has nothing to compare and doesn't count.
  if (items.empty()) return false;
  const auto* reply = std::get_if<api::Turn::Reply>(&items.back().value);
  if (!reply || reply->error || !reply->text.empty() || reply->calls.empty()) return false;
  if (reply->calls.size() > run.steps.size()) return false;
  for (std::size_t i = 0; i < reply->calls.size(); ++i) {
    if (reply->calls[i].what != run.steps[i].what || reply->calls[i].call != run.steps[i].call) return false;
  }
  return true;
}

// The conversation the log shows: the current agent's thread, or its new thread by number.
std::optional<ConversationKey> log_key(const Corvane& root) {
  if (!root.current_agent) return std::nullopt;
  if (root.current_thread) return ConversationKey::of_thread(*root.current_agent, *root.current_thread);
  return ConversationKey::of_new(*root.current_agent, root.outgoing.new_thread_number);
}

// Points into the root's outbox, so it is for use within the current call and not for keeping.
// None when there is no agent or nothing is being sent in this conversation.
const OutboxEntry* shown_entry(const Corvane& root) {
  const auto key = log_key(root);
  if (!key) return nullptr;
  auto it = root.outgoing.entries.find(*key);
  return it != root.outgoing.entries.end() ? &it->second : nullptr;
}

// Entity id and open_generation, as in "12.3". When the generation moves on, the ids built from
// this change too, so rows at the same index don't take over earlier arrival times.
std::string row_prefix(const Corvane& root, Cx& cx) {
  return std::to_string(cx.entity_id().value) + "." + std::to_string(root.open_generation);
}

ui::Div row_line(const Theme& theme) {
  return ui::div().flex().flex_row().items_center().gap(zoom::scale(8)).text_size(zoom::scale(14)).text_color(
      theme.text_muted);
}

// The host of the account's service address, for the sentence that sends the user there.
std::string host_of(const std::string& url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  return std::string(rest);
}

}  // namespace

// The index under which the live strip's open folds are remembered. With five items it is 4 when
// the run continues the last one and 5 otherwise, the index the next item will get, so a strip
// opened during the run stays open once its reply is an item.
std::size_t Corvane::live_strip_key() const {
  const RunWatch::Watching* run = run_watch.watching();
  const auto& list = items();
  if (run && continued_by_run(list, *run)) return list.size() - 1;
  return list.size();
}

// Builds or keeps the rows for this frame and returns the list's state. Apart from the outgoing
// messages at the end, order here is order on screen: a notice at the top, items, live run,
// waiting note, request cards, error line.
ui::ListState Corvane::chat_rows(Cx& cx) {
  const auto& list = items();
  const RunWatch::Watching* run = run_watch.watching();
  std::vector<const OutgoingMessage*> sending;
  if (current_agent) {
    if (const OutboxEntry* entry = shown_entry(*this)) {
      // The message in flight comes first, then those behind it in sending order. The pointers
      // lead into the outbox and are used within this call only.
      sending.push_back(&entry->in_flight);
      for (const auto& m : entry->queue) sending.push_back(&m);
    }
  }
  std::size_t n = list.size();
  const bool continued = run && continued_by_run(list, *run);
  // The live row stands in for the last item, which would otherwise show the same work twice.
  // continued_by_run is false for an empty list, so n can't go below zero.
  if (continued) --n;
  // Whatever decides which rows exist must be in here: a new condition used below but missing from
  // these inputs would leave old rows in place whenever the rest compares equal. Items count by
  // number only; a change inside one goes through the marked range.
  ChatRowInputs inputs{loading, list.size(), continued, run != nullptr, run_watch.not_found(), offline,
                       error_line_on(Page::Conversation) != nullptr, items_failure.has_value(), waiting.has_value(),
                       outgoing.new_thread_number == 0, current_agent, current_thread, approvals_version,
                       approvals.size(), {}};
  inputs.sending.reserve(sending.size());
  // Ids are copied, not pointed to, because the inputs are kept in made_from and compared on later
  // frames.
  for (const OutgoingMessage* m : sending) inputs.sending.push_back(m->client_message_id);

  // Held back until the thread's items are there; applied earlier, the scroll would land in an
  // empty or partial list and be used up.
  const bool apply_pending = !list.empty() && !loading;
  const bool had_pending = chat_log.pending_scroll.has_value();
  const bool same = chat_log.made_from == inputs;
  if (same) {
    chat_log.keep_rows(apply_pending, zoom::factor());
  } else {
    std::vector<ChatRow> rows;
    // At most one of these three stands at the top. Empty needs every other sign of life to be
    // absent, so a first message being sent or a run under way takes its place.
    if (list.empty() && loading) {
      rows.push_back(ChatRow::of(Kind::Loading));
    } else if (inputs.load_failure) {
      // Whatever items show are only messages sent from here since: the thread's own never came.
      rows.push_back(ChatRow::of(Kind::LoadFailure));
    } else if (list.empty() && sending.empty() && !run && !inputs.not_found && !inputs.error_line && !offline) {
      rows.push_back(ChatRow::of(Kind::Empty));
    }
    if (!current_thread && inputs.new_thread_zero) rows.push_back(ChatRow::of(Kind::PendingThreads));
    rows.reserve(rows.size() + n + 8);
    for (std::size_t i = 0; i < n; ++i) rows.push_back(ChatRow::item(i));
    // First row after the items. Together with cards_start and cards_end it tells the remeasuring
    // below which rows may change height without a splice.
    chat_log.items_end = rows.size();
    // A watched run shows itself; the reconnecting line is for a run that wasn't found while the
    // connection is up. The two exclude each other.
    if (run) {
      rows.push_back(ChatRow::of(Kind::LiveRun));
    } else if (inputs.not_found && !offline) {
      rows.push_back(ChatRow::of(Kind::Reconnecting));
    }
    if (waiting) rows.push_back(ChatRow::of(Kind::WaitingNote));
    chat_log.cards_start = rows.size();
    if (current_agent && current_thread) {
      for (std::size_t i = 0; i < approvals.size(); ++i) {
        const auto& a = approvals[i];
        // The row keeps the request's uri besides its index, since approvals may shift before the
        // row is drawn.
        if (a.agent == *current_agent && a.thread == current_thread) rows.push_back(ChatRow::approval(a.uri, i));
      }
    }
    chat_log.cards_end = rows.size();
    // Only a line raised on this page: another page's failure is no part of the conversation.
    if (inputs.error_line) rows.push_back(ChatRow::of(Kind::ErrorLine));
    for (const OutgoingMessage* m : sending) rows.push_back(ChatRow::outgoing(m->client_message_id));
    chat_log.splice_rows(std::move(rows), apply_pending, zoom::factor());
    // Moved only now, after the last use of the inputs in building, and stored beside the rows
    // they produced.
    chat_log.made_from = std::move(inputs);
    ++chat_log.rows_made;
  }

  const std::string prefix = row_prefix(*this, cx);
  const ui::Instant now = cx.now();
  // Noted for items that came after opening, even those off screen, so that one reached later by
  // scrolling appears at once instead of animating then.
  for (std::size_t i = items_at_open; i < n; ++i) chat_log.note_arrival(chat_row_id(prefix, list, i), now);

  // The rows after the items (the live reply, outgoing statuses) change height without a splice;
  // a request card only when its answer's state or the request changed.
  ChatLogState& log = chat_log;
  const std::size_t count = log.rows.size();
  // With items_end 10, cards_start 11, cards_end 13 and 14 rows, an unchanged frame measures rows
  // 10 and 13 again and leaves the cards at 11 and 12. New inputs or a new answering state measure
  // 10 to 13.
  if (!same || log.answering_seen != answering) {
    log.answering_seen = answering;
    log.list.remeasure_items(log.items_end, count);
  } else {
    log.list.remeasure_items(log.items_end, log.cards_start);
    log.list.remeasure_items(log.cards_end, count);
  }
  // The page drawn around the log (the jump button) read it with the scroll still pending: one
  // more frame lets it read where the scroll took the log.
  if (had_pending && !log.pending_scroll) cx.notify();
  return chat_log.list;
}

void Corvane::jump_to_latest(Cx& cx) {
  chat_log.follow_end();
  cx.notify();
}

namespace {

// The chat row of item `item`, or none; the rows come in display order.
std::optional<std::size_t> row_of_item(const ChatLogState& chat, std::size_t item) {
  for (std::size_t r = 0; r < chat.rows.size(); ++r) {
    if (chat.rows[r].kind == Kind::Item && chat.rows[r].index == item) return r;
  }
  return std::nullopt;
}

// The row a strip key draws in: its item's row, or the live row.
void mark_key_changed(ChatLogState& chat, std::size_t key) {
  if (auto r = row_of_item(chat, key)) return chat.mark_row_changed(*r);
  for (std::size_t r = 0; r < chat.rows.size(); ++r) {
    if (chat.rows[r].kind == Kind::LiveRun) chat.mark_row_changed(r);
  }
}

// erase returns how many it removed, so a key that was present is gone and an absent one is added.
void flip(std::set<std::string>& set, const std::string& key) {
  if (!set.erase(key)) set.insert(key);
}

}  // namespace

// The set holds the item's index as text, the same key item_row looks up. The row is marked
// because opening it changes its height while the inputs of chat_rows stay equal.
void Corvane::toggle_routine(std::size_t item, Cx& cx) {
  flip(expanded_routines, std::to_string(item));
  if (auto r = row_of_item(chat_log, item)) chat_log.mark_row_changed(*r);
  cx.notify();
}

// The key is an item's index or live_strip_key, so one handler serves finished and running strips.
void Corvane::toggle_fold(std::size_t key, Cx& cx) {
  flip(open_work_strips, std::to_string(key));
  mark_key_changed(chat_log, key);
  cx.notify();
}

void Corvane::toggle_step(std::size_t key, std::size_t step, Cx& cx) {
  // Step 2 of strip 4 is stored as "4.2"; the dot keeps strip 1, step 12 apart from strip 11, step
  // 2.
  flip(open_work_steps, std::to_string(key) + "." + std::to_string(step));
  mark_key_changed(chat_log, key);
  cx.notify();
}

void Corvane::show_new_thread(std::uint64_t n, Cx& cx) {
  if (!current_agent) return;
  const ConversationKey key = ConversationKey::of_new(*current_agent, n);
  // A number with neither a message nor a draft, as from a chip drawn before its thread went away,
  // leaves the page as it is.
  if (!outgoing.entries.count(key) && !outgoing.drafts.count(key)) return;
  // The reset comes first, so that it can't overwrite the page, number and scroll chosen below.
  reset_conversation(cx);
  page = Page::Conversation;
  outgoing.new_thread_number = n;
  chat_log.follow_end();
  cx.notify();
}

// ---- drawing a row ------------------------------------------------------------------------------

namespace {

// What the row functions share during one render_chat_row call. Several members refer to that
// call's locals, so a click handler must not capture this; the handlers below take a weak entity
// and copies.
struct RowCx {
  Corvane& root;
  Cx& cx;
  const Theme& theme;
  const markdown::MarkdownContext& md;
  const std::string& prefix;
  ui::Instant now;
};

// `text` is an item's: the item list holds it unchanged while the list lives.
ui::AnyElement markdown_of(RowCx& r, std::string_view text, const std::string& id_prefix) {
  return markdown::render_blocks(markdown::parse_cached(r.root.parse_cache, text, r.root.thread_items), r.theme,
                                 id_prefix, r.md);
}

// Draws item i by its kind; the caller has checked the index. Items from items_at_open on may
// animate: with 10 items at opening, 0 to 9 appear at once and 10 is the first to arrive.
ui::AnyElement item_row(RowCx& r, std::size_t i) {
  const auto& list = r.root.items();
  const bool prev_you = i > 0 && std::holds_alternative<api::Turn::You>(list[i - 1].value);
  const bool animate = i >= r.root.items_at_open;
  const std::string id = chat_row_id(r.prefix, list, i);
  const Theme& theme = r.theme;
  const std::string index = std::to_string(i);
  // Extra space marks a change of speaker: here after a user's message, and in the first branch
  // before a message that doesn't follow another one.
  const auto column = [&] {
    return ui::div().flex().flex_col().gap(zoom::scale(8)).when(prev_you, [](ui::Div d) {
      return std::move(d).mt(zoom::scale(8));
    });
  };
  return std::visit(
      [&](const auto& turn) -> ui::AnyElement {
        using T = std::decay_t<decltype(turn)>;
        if constexpr (std::is_same_v<T, api::Turn::You>) {
          ui::Div bubble = ui::div().child(render_outgoing(id, turn.text, turn.images, theme, r.md)).when(
              !prev_you, [](ui::Div d) { return std::move(d).mt(zoom::scale(8)); });
          return r.root.chat_log.arrive(id, animate, 120ms, std::move(bubble), r.now);
        } else if constexpr (std::is_same_v<T, api::Turn::Reply>) {
          ui::Div col = column();
          // The strip's key is the item's index, and false marks it as finished; live_row passes
          // true. A reply may have steps, text and an error together, or just one of them.
          if (turn.steps != 0) {
            col = std::move(col).child(work::render_strip(r.root, r.cx.weak_entity(), i, turn.steps, turn.calls,
                                                          false, theme));
          }
          if (!turn.text.empty()) {
            // Names the copy button's block by item index, so that replies in one thread don't
            // share a button state.
            const std::string block = "reply-" + index;
            col = std::move(col)
                      .child(ui::div().text_color(theme.text).child(markdown_of(r, turn.text, r.prefix + ".t" + index)))
                      .child(ui::div().flex().flex_row().ml(zoom::scale(-8)).child(
                          markdown::render_copy_button(r.md, block, r.root.thread_items, turn.text, theme)));
          }
          if (turn.error) {
            const ui::Rgba tone = turn.error_tone == "action" ? theme.accent : theme.text_soft;
            col = std::move(col).child(ui::div()
                                           .id("error-" + index)
                                           .flex()
                                           .flex_row()
                                           .items_center()
                                           .gap(zoom::scale(8))
                                           .text_size(zoom::scale(14))
                                           .text_color(tone)
                                           .child(ui::svg("x.svg").size(zoom::scale(14)).flex_none().color(tone))
                                           .child(*turn.error));
          }
          return r.root.chat_log.arrive(id, animate, 200ms, std::move(col), r.now);
        } else if constexpr (std::is_same_v<T, api::Turn::Routine>) {
          const bool open = r.root.expanded_routines.count(index) > 0;
          ui::Div chip = ui::div()
                             .id("routine-" + index)
                             .flex()
                             .flex_row()
                             .items_center()
                             .gap(zoom::scale(8))
                             .text_size(zoom::scale(14))
                             .text_color(theme.text_muted)
                             .cursor_pointer()
                             .hover([c = theme.text](ui::Style& s) { s.text.color = c; })
                             .role(ui::Role::Button)
                             .accessible_name("Routine · " + turn.name)
                             .on_click(on_root_alone(r.cx.weak_entity(), [i](Corvane& root, ui::Window&, Cx& cx) {
                               root.toggle_routine(i, cx);
                             }))
                             .child(ui::svg("routines.svg").size(zoom::scale(16)).flex_none().color(theme.text_muted))
                             .child("Routine · " + turn.name)
                             .child(ui::div().text_color(theme.text_faint).child(open ? "▴" : "▾"));
          ui::Div col = column().child(std::move(chip));
          if (open && !turn.goal.empty()) {
            col = std::move(col).child(ui::div()
                                           .id("goal-" + index)
                                           .pl(zoom::scale(16))
                                           .border_l(1)
                                           .border_color(theme.border_soft)
                                           .text_size(zoom::scale(14))
                                           .text_color(theme.text_soft)
                                           .child(markdown_of(r, turn.goal, r.prefix + ".g" + index)));
          }
          return r.root.chat_log.arrive(id, animate, 200ms, std::move(col), r.now);
        } else {
          // Takes whatever kind is left. A new kind of turn would land here and fail to compile
          // unless it has a title, an outcome and a reply.
          ui::Div col = column()
                            .child(ui::div().text_size(zoom::scale(14)).text_color(theme.text_muted).child(
                                "Task · " + turn.title + " · " + turn.outcome))
                            .child(ui::div().text_color(theme.text).child(
                                markdown_of(r, turn.reply, r.prefix + ".k" + index)));
          return r.root.chat_log.arrive(id, animate, 200ms, std::move(col), r.now);
        }
      },
      list[i].value);
}

// Draws the watched run: its steps, or a spinner line before the first step, and below either the
// text so far. A run that ended between building and drawing gives an empty row.
ui::AnyElement live_row(RowCx& r) {
  const RunWatch::Watching* run = r.root.run_watch.watching();
  if (!run) return ui::AnyElement(ui::div());
  const Theme& theme = r.theme;
  ui::Div col = ui::div().flex().flex_col().gap(zoom::scale(8));
  if (!run->steps.empty()) {
    col = std::move(col).child(work::render_strip(r.root, r.cx.weak_entity(), r.root.live_strip_key(),
                                                  run->steps.size(), run->steps, true, theme));
  } else {
    col = std::move(col).child(row_line(theme)
                                   .id("live-state")
                                   .child(controls::spinner(theme.text))
                                   .child(run->partial.empty() ? "Thinking" : "Writing"));
  }
  if (!run->partial.empty()) {
    // The growing text goes through live_blocks and not the item cache, which relies on texts that
    // stay unchanged.
    col = std::move(col).child(ui::div().text_color(theme.text).child(markdown::render_blocks(
        r.root.chat_log.live_blocks(run->partial), theme, r.prefix + ".live", r.md)));
  }
  return ui::AnyElement(std::move(col));
}

// Looks the message up again by its client id, since it may have been sent or cancelled after the
// rows were built; then the row is empty. Its position in the outbox decides the status line:
// behind another message, failed, or on its way.
ui::AnyElement outgoing_row(RowCx& r, const std::string& client_id) {
  Corvane& root = r.root;
  const OutboxEntry* entry = shown_entry(root);
  if (!entry || !root.current_agent) return ui::AnyElement(ui::div());
  const OutgoingMessage* message = nullptr;
  bool queued = false;
  if (entry->in_flight.client_message_id == client_id) {
    message = &entry->in_flight;
  } else {
    for (const auto& m : entry->queue) {
      if (m.client_message_id == client_id) {
        message = &m;
        queued = true;
      }
    }
  }
  if (!message) return ui::AnyElement(ui::div());
  const Theme& theme = r.theme;
  const std::string id = r.prefix + ".send." + client_id;
  // log_key has a value here, because shown_entry found its entry through it.
  const ConversationKey key = *log_key(root);
  ui::Div col = ui::div()
                    .w_full()
                    .max_w(zoom::scale(640))
                    .min_w(0.0f)
                    .flex_none()
                    .flex()
                    .flex_col()
                    .gap(zoom::scale(4))
                    .child(render_outgoing(id, message->text, message->attachments.size(), theme, r.md));
  ui::Div status = ui::div()
                       .id("status-" + client_id)
                       .flex()
                       .flex_row()
                       .items_center()
                       .justify_end()
                       .gap(zoom::scale(8))
                       .text_size(zoom::scale(12))
                       .text_color(theme.text_muted);
  const auto weak = r.cx.weak_entity();
  if (queued) {
    // A failure belongs to the message in flight, and those behind it wait until it is retried or
    // taken away; they can be cancelled meanwhile. The handler carries the conversation's key, so
    // a click concerns the conversation this row was drawn for.
    status = std::move(status)
                 .child(entry->failure ? "Waiting for retry" : "Queued")
                 .child(controls::pill_button_with_owned_id(controls::ButtonKind::Ghost, "cancel-" + client_id, "Cancel",
                                                            false, theme)
                            .on_click(on_root_alone(weak, [key, client_id](Corvane& c, ui::Window&, Cx& cx) {
                              c.cancel_queued_message(key, client_id, cx);
                            })));
  } else if (entry->failure) {
    col = std::move(col).child(ui::div().flex().flex_row().justify_end().child(
        ui::div().id("failure-" + client_id).max_w(ui::relative(0.85f)).text_size(zoom::scale(14)).text_color(
            theme.accent).child(*entry->failure)));
    // Edit is offered only with nothing queued behind the message and an empty composer. Retry is
    // offered after any failure.
    if (entry->queue.empty() && root.composer_is_empty(r.cx)) {
      status = std::move(status).child(
          controls::pill_button(controls::ButtonKind::Ghost, "edit-failed", "Edit", false, theme)
              .on_click(on_root_alone(weak, [key, client_id](Corvane& c, ui::Window& window, Cx& cx) {
                c.edit_failed_message(key, client_id, window, cx);
              })));
    }
    status = std::move(status).child(
        controls::pill_button(controls::ButtonKind::Outline, "retry", "Retry", false, theme)
            .on_click(on_root_alone(weak, [key, client_id](Corvane& c, ui::Window&, Cx& cx) {
              c.retry_failed_message(key, client_id, cx);
            })));
  } else {
    status = std::move(status).child("Sending…");
  }
  col = std::move(col).child(std::move(status));
  // Animation is requested without a check against items_at_open; the stored arrival time ends it.
  // The id and the 120 ms match those of the sent item, so the change between the two rows goes on
  // with the same animation.
  return root.chat_log.arrive(id, true, 120ms, std::move(col), r.now);
}

// Gathers the current agent's unsent or still sending new threads as chips, highest number first:
// messages in threads 2 and 5 and a draft in 3 come out as 5, 3, 2.
ui::AnyElement pending_threads_row(RowCx& r) {
  Corvane& root = r.root;
  std::vector<outgoing::PendingItem> items;
  if (root.current_agent) {
    for (const auto& [key, entry] : root.outgoing.entries) {
      if (key.agent != *root.current_agent || !key.is_new()) continue;
      items.push_back({entry.in_flight.text, *key.new_number(), outgoing::status_label(entry)});
    }
    for (const auto& [key, draft] : root.outgoing.drafts) {
      // This row exists only while new thread 0 is shown, so a draft with number 0 belongs to the
      // page itself and needs no chip.
      if (key.agent != *root.current_agent || !key.is_new() || *key.new_number() == 0) continue;
      // A thread with both a message and a draft is already listed by its message.
      if (root.outgoing.entries.count(key)) continue;
      items.push_back({draft.text, *key.new_number(), "Draft"});
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.number > b.number; });
  return ui::AnyElement(ui::div().flex().flex_col().gap(zoom::scale(16)).children(outgoing::render_pending_chips(
      items, r.theme.text_muted, r.theme.overlay_faint, r.cx.weak_entity())));
}

ui::AnyElement empty_row(RowCx& r) {
  const Theme& theme = r.theme;
  std::string line = r.root.current_agent
                         ? "Write to " + r.root.agent_label(*r.root.current_agent) + " to start a thread."
                         : "You have no agents yet. Make one on " + host_of(r.root.base_url) + ".";
  return ui::AnyElement(ui::div()
                            .pt(zoom::scale(96))
                            .flex()
                            .flex_col()
                            .items_center()
                            .gap(zoom::scale(12))
                            .child(ui::svg("shell.svg").size(zoom::scale(24)).color(theme.text_faint))
                            .child(ui::div().id("empty-line").text_size(zoom::scale(16)).text_color(theme.text_muted).child(
                                std::move(line))));
}

}  // namespace

// Draws row i for the list. The rows were built earlier in the frame, so each case checks that its
// data is still there and otherwise gives an empty element instead of failing.
ui::AnyElement Corvane::render_chat_row(std::size_t i, ui::Window&, Cx& cx) {
  if (i >= chat_log.rows.size()) return ui::AnyElement(ui::div());
  // Row and theme are copies, so they hold for the whole call even if the root or the app state is
  // changed through r.
  const ChatRow row = chat_log.rows[i];
  const Theme theme = Theme::global(cx);
  const markdown::MarkdownContext md = markdown_context(cx);
  const std::string prefix = row_prefix(*this, cx);
  RowCx r{*this, cx, theme, md, prefix, cx.now()};
  ui::AnyElement content;
  switch (row.kind) {
    case Kind::Loading:
      content = ui::AnyElement(ui::div().pt(zoom::scale(24)).child(pages::render_loading(theme)));
      break;
    case Kind::LoadFailure:
      content = items_failure ? ui::AnyElement(ui::div().pt(zoom::scale(24)).child(
                                    pages::render_failure(*items_failure, cx.weak_entity(), theme)))
                              : ui::AnyElement(ui::div());
      break;
    case Kind::Empty:
      content = empty_row(r);
      break;
    case Kind::PendingThreads:
      content = pending_threads_row(r);
      break;
    case Kind::Item:
      // Data gone between building and drawing draws nothing.
      content = row.index < items().size() ? item_row(r, row.index) : ui::AnyElement(ui::div());
      break;
    case Kind::LiveRun:
      content = live_row(r);
      break;
    case Kind::Reconnecting:
      content = ui::AnyElement(row_line(theme).child(controls::spinner(theme.text)).child("Reconnecting…"));
      break;
    case Kind::WaitingNote:
      content = waiting ? ui::AnyElement(row_line(theme).id("waiting").child(waiting->tag + " · " + waiting->label))
                        : ui::AnyElement(ui::div());
      break;
    case Kind::ApprovalCard: {
      content = ui::AnyElement(ui::div());
      // The remembered index is tried first and trusted only if the uri still matches; otherwise
      // the list is searched. A card built at index 2 is thus still found at 1 after an earlier
      // request went away.
      const api::Approval* request = row.at < approvals.size() && approvals[row.at].uri == row.text ? &approvals[row.at] : nullptr;
      for (std::size_t k = 0; !request && k < approvals.size(); ++k) {
        if (approvals[k].uri == row.text) request = &approvals[k];
      }
      if (request) content = inbox::render_approval_card(*this, cx.weak_entity(), *request, false, theme);
      break;
    }
    case Kind::ErrorLine:
      if (const std::string* line = error_line_on(Page::Conversation)) {
        content = ui::AnyElement(row_line(theme).id("error-line").text_color(theme.accent).child(*line));
      } else {
        content = ui::AnyElement(ui::div());
      }
      break;
    case Kind::Outgoing:
      content = outgoing_row(r, row.text);
      break;
  }
  // The current match of find is marked by a bar on its left.
  const bool current_match = row.kind == Kind::Item && find && find->current_item() == row.index;
  // At most 640 zoomed pixels wide and centred by the line around it; min_w of 0 lets long content
  // shrink instead of widening the row.
  auto column = ui::div().w_full().min_w(0.0f).max_w(zoom::scale(640));
  if (current_match) column = std::move(column).border_l(2).border_color(theme.text).pl(zoom::scale(12));
  // The gap between rows is padding inside each row but the first, so it is part of the height the
  // list measures.
  return ui::AnyElement(ui::div()
                            .id("row-" + std::to_string(i))
                            .w_full()
                            .flex()
                            .flex_row()
                            .justify_center()
                            .when(i != 0, [](ui::Div d) { return std::move(d).pt(zoom::scale(16)); })
                            .child(std::move(column).child(std::move(content))));
}

/*
 * Carries a message from the composer to the service and brings the reply back into the shown
 * thread. A send is queued in `outgoing`, posted under a client message id and, once accepted,
 * settled; then its run is polled and the thread's items are reloaded. Answers can arrive after
 * the user has moved on, so they are matched by generation, conversation key, message id or run id
 * before they touch the shown state. Switching conversations goes through reset_conversation,
 * while sync_composer_draft exchanges the composer's content for the draft of the conversation now
 * shown.
 */
#include "conversation.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "api/json_text.h"
#include "api/methods.h"
#include "api/methods_send.h"
#include "api/records_images.h"
#include "api/texts.h"
#include "corvane.h"
#include "input.h"
#include "input/editing.h"
#include "request.h"
#include "ui/task_coro.h"
#include "work.h"

namespace {

using Cx = Corvane::Cx;
template <class T>
using Call = api::Call<T>;

const char* const kNotTaken = "Corvane couldn't take your message.";

// This is the test for delivery. An item with `from` set does not count, even when its id matches.
bool has_own_you_item(const std::vector<api::Turn>& items, const std::string& id) {
  for (const auto& item : items) {
    const auto* you = std::get_if<api::Turn::You>(&item.value);
    if (you && !you->from && you->client_message_id == id) return true;
  }
  return false;
}

// `items` with the local "you" item of a message the service took, until a reload lists its own.
ItemList with_you_item(const std::vector<api::Turn>& items, const OutgoingMessage& message, const std::string& id) {
  // Copied because an ItemList is immutable and may be shared by the view and the cache; the
  // extended list becomes a new one.
  auto list = items;
  list.push_back(api::Turn{api::Turn::You{message.text, id, std::nullopt, message.attachments.size()}});
  return make_items(std::move(list));
}

void set_composer_text(Corvane& self, const std::string& text, Cx& cx) {
  if (!self.composer) return;
  cx.update(self.composer, [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(text, tcx); });
}

api::ImageFormat wire_format(const ImageAttachment& a) {
  // An attachment without an image or without a known format still gets a value, Other, so callers
  // need no check of their own.
  if (!a.image || !a.image->format) return api::ImageFormat::Other;
  switch (*a.image->format) {
    case ui::ImageFormat::Png:
      return api::ImageFormat::Png;
    case ui::ImageFormat::Jpeg:
      return api::ImageFormat::Jpeg;
    case ui::ImageFormat::Webp:
      return api::ImageFormat::Webp;
    case ui::ImageFormat::Gif:
      return api::ImageFormat::Gif;
  }
  return api::ImageFormat::Other;
}

}  // namespace

ItemList make_items(std::vector<api::Turn> items) {
  return std::make_shared<const std::vector<api::Turn>>(std::move(items));
}

// ---- the shown conversation ---------------------------------------------------------------------

std::optional<ConversationKey> Corvane::shown_conversation() const {
  if (!current_agent) return std::nullopt;
  // Home uses number 0, the same key a fresh conversation has after reset_conversation. A draft
  // begun on Home therefore stays in the composer when new_thread changes the page.
  if (page == Page::Home) return ConversationKey::of_new(*current_agent, 0);
  if (page != Page::Conversation) return std::nullopt;
  if (current_thread) return ConversationKey::of_thread(*current_agent, *current_thread);
  return ConversationKey::of_new(*current_agent, outgoing.new_thread_number);
}

void Corvane::open_thread(const std::string& thread, bool skip_saved_scroll, Cx& cx) {
  if (!current_agent) return;
  // Opening the thread already shown skips the reset, so its scroll position, live run and open
  // menus survive; only the items are fetched again.
  if (current_thread != thread) {
    // Must come before `current_thread` changes, since the reset files the scroll position under
    // the thread being left.
    reset_conversation(cx);
    const std::string agent = *current_agent;
    current_thread = thread;
    outgoing.last_threads[agent] = thread;
    if (auto it = outgoing.scroll_positions.find({agent, thread}); it != outgoing.scroll_positions.end()) {
      const ScrollPosition saved = it->second;
      // A saved position is used up by one opening, even when the caller asks to skip it; leaving
      // the thread saves a new one.
      outgoing.scroll_positions.erase(it);
      if (!skip_saved_scroll) chat_log.scroll_to_row(saved);
    }
    // Cached items are shown at once while the reload runs. Without them `loading` is set, which
    // also tells apply_items that this is the first answer.
    if (auto it = items_cache.find(ConversationKey::of_thread(agent, thread)); it != items_cache.end()) {
      thread_items = it->second;
      items_at_open = thread_items->size();
    } else {
      loading = true;
    }
  }
  load_items(true, cx);
  cx.notify();
}

// Returns the view to an empty, unnumbered new conversation of the same agent. The scroll position
// has to be read before `chat_log` is replaced, and the composer is left alone: its draft is
// sync_composer_draft's task.
void Corvane::reset_conversation(Cx&) {
  if (current_agent && current_thread) {
    const std::pair<std::string, std::string> where{*current_agent, *current_thread};
    if (auto position = chat_log.scroll_position()) {
      outgoing.scroll_positions[where] = *position;
    } else {
      outgoing.scroll_positions.erase(where);  // it opens at its end next time
    }
  }
  chat_log = ChatLogState();
  find.reset();
  // Raising the generation makes apply_items drop answers still on their way for the thread being
  // left.
  ++items_generation;
  ++open_generation;
  ++jobs_generation;
  items_at_open = 0;
  open_remembered_on_list = false;
  current_thread.reset();
  outgoing.new_thread_number = 0;
  // An empty list and not a null pointer, because apply_items and apply_send_result dereference
  // `thread_items` without a check.
  thread_items = make_items({});
  jobs = JobsMenu{};
  run_watch = RunWatch{};
  // Replacing the task drops the poll loop of the old run.
  poll_task = ui::Task<void>();
  waiting.reset();
  loading = false;
  items_failure.reset();
  error_line.reset();
  open_menu = OpenMenu::None;
  dictation = DictationState{};
  open_work_strips.clear();
  open_work_steps.clear();
  expanded_routines.clear();
}

void Corvane::new_thread(ui::Window& window, Cx& cx) {
  if (!client) return;
  palette.reset();
  page = Page::Conversation;
  reset_conversation(cx);
  // Runs after the page and thread are set, because the draft is picked by shown_conversation,
  // which reads both.
  sync_composer_draft(window, cx);
  if (composer) window.focus(cx.read(composer).focus_handle());
  cx.notify();
}

void Corvane::sync_composer_draft(ui::Window&, Cx& cx) {
  const auto key = shown_conversation();
  // With the composer already bound to this conversation nothing is swapped, so repeated calls do
  // not disturb typing or dictation.
  if (outgoing.composer_key == key) return;
  dictation = DictationState{};
  ComposerDraft draft;
  if (composer) draft.text = cx.read(composer).text();
  draft.attachments = std::exchange(attachments, {});
  // The content of the composer goes in as the draft of the conversation being left, and the draft
  // for `key` comes back. Both text and images must be collected before this call.
  ComposerDraft next = outgoing.switch_draft(key, std::move(draft));
  attachments = std::move(next.attachments);
  set_composer_text(*this, next.text, cx);
}

// ---- items ----------------------------------------------------------------------------------------

void Corvane::load_items(bool opening, Cx& cx) { load_items_after_run(std::nullopt, opening, cx); }

void Corvane::load_items_after_run(const std::optional<std::string>& ended_run, bool opening, Cx& cx) {
  if (!client || !current_agent || !current_thread) return;
  // Only the newest request counts: if loads 5 and 6 are both on their way, the answer to 5 is
  // dropped even when it arrives last.
  const auto gen = ++items_generation;
  request(
      cx, [agent = *current_agent, thread = *current_thread](const api::Client& c) {
        return api::thread_items(c, agent, thread);
      },
      [agent = *current_agent, thread = *current_thread, gen, opening, ended_run](Corvane& self, Cx& cx,
                                                                                  Call<api::History> r) {
        self.apply_items(agent, thread, gen, opening, std::move(r), cx, ended_run);
      });
}

void Corvane::apply_items(const std::string& agent, const std::string& thread, std::uint64_t generation, bool opening,
                          Call<api::History> result, Cx& cx, const std::optional<std::string>& ended_run) {
  if (generation != items_generation) return;
  // These flags are read before they are cleared below, because recovering from loading, offline,
  // a failure or a lost run needs a redraw even if the items are identical.
  const bool was_loading = loading;
  const bool was_offline = offline;
  loading = false;
  const bool was_not_found = run_watch.not_found();
  // Any answer from the service, even an error, ends the lost-run state; only failing to reach it
  // keeps that state.
  if (was_not_found && (result || !result.error().has<api::Unreachable>())) run_watch = RunWatch{};
  const auto key = ConversationKey::of_thread(agent, thread);
  if (!result) {
    // With nothing loaded yet the thread would look empty: its failure is drawn in its place.
    if (items_cache.count(key)) {
      report_error(result.error(), cx, Page::Conversation);
    } else {
      items_failure = result.error().full_text();
      report_error_in_place(result.error(), cx);
      cx.notify();
    }
    return;
  }
  api::History& h = *result;
  const bool had_failed = std::exchange(items_failure, std::nullopt).has_value();
  back_online(cx);
  bool quiet = !was_not_found && !was_loading && !was_offline && !had_failed;
  // An equal list keeps the existing pointer, so the chat log is not told of a change and search
  // is not refreshed.
  if (*thread_items == h.items) {
    items_cache.try_emplace(key, thread_items);
  } else {
    ItemList fresh = make_items(std::move(h.items));
    items_cache[key] = fresh;
    // Needs the old and the new list side by side, so it comes before `thread_items` is replaced.
    chat_log.mark_items_changed(*thread_items, *fresh);
    thread_items = std::move(fresh);
    quiet = false;
    refresh_find(false, cx);
  }
  const auto jobs_before = jobs.jobs;
  jobs.set_jobs(std::move(h.kiv_jobs));
  // Compared here because `h.waiting` is moved away further down.
  const bool nothing_changed = quiet && waiting == h.waiting && jobs.jobs == jobs_before;

  // A message counts as delivered once its own "you" item is listed, failed or not.
  std::vector<std::pair<ConversationKey, std::string>> delivered;
  for (const auto& [k, entry] : outgoing.entries) {
    if (k.agent != agent) continue;
    // An entry for a new conversation has no thread id yet, so it is checked against whichever
    // thread of this agent was loaded. This finds a message that arrived although its send
    // reported a failure.
    if (!k.is_new() && *k.thread_id() != thread) continue;
    if (has_own_you_item(*thread_items, entry.in_flight.client_message_id)) {
      delivered.emplace_back(k, entry.in_flight.client_message_id);
    }
  }
  // Settled in a second pass, because settling and sending the next message may change
  // `outgoing.entries`, which the loop above iterates over.
  for (const auto& [k, id] : delivered) {
    auto settled = outgoing.settle(k, id, key);
    if (settled && settled->next) send_message(key, *settled->next, cx);
  }

  waiting = std::move(h.waiting);
  if (was_loading || opening) items_at_open = thread_items->size();
  // After a run has ended the history may still name it; `ended_run` keeps that stale entry from
  // starting the watch again. A run found here is followed from cursor 0 to rebuild its live
  // steps.
  if (h.run && !h.run->empty() && h.run != ended_run) watch_run(*h.run, 0, cx);
  if (!nothing_changed || !delivered.empty()) cx.notify();
}

// ---- sending ------------------------------------------------------------------------------------

bool Corvane::composer_is_empty(Cx& cx) const {
  // Dictation in progress counts as content, so restoring a draft or editing a failed message
  // cannot collide with words about to arrive.
  if (!dictation.idle()) return false;
  if (!attachments.empty()) return false;
  return !composer || cx.read(composer).text().empty();
}

void Corvane::send_composer(ui::Window& window, Cx& cx) {
  if (dictation.busy()) return;
  auto key = shown_conversation();
  // The composer must be bound to the shown conversation, or text written for one could be sent to
  // another.
  if (!key || !client || outgoing.composer_key != key) return;
  std::string text = composer ? cx.read(composer).text() : std::string();
  // White space alone is not sent, but it does go along when there is an attachment.
  if (!editing::has_non_white_space(text) && attachments.empty()) return;
  if (page == Page::Home) new_thread(window, cx);
  // `key` was taken before new_thread and still fits, since Home and a fresh conversation share
  // number 0. From here on the numbered key identifies the conversation until the service names
  // its thread.
  const ConversationKey numbered = outgoing.number_new_thread(*key);
  auto images = std::exchange(attachments, {});
  find.reset();
  error_line.reset();
  set_composer_text(*this, "", cx);
  chat_log.follow_end();
  // No message back means nothing goes out now; a queued one is sent later, when settle returns it
  // as `next`.
  if (auto message = outgoing.enqueue(numbered, std::move(text), std::move(images))) {
    send_message(numbered, *message, cx);
  }
  cx.notify();
}

void Corvane::send_message(const ConversationKey& key, const OutgoingMessage& message, Cx& cx) {
  if (!client) return;
  std::optional<std::string> thread;
  if (const auto* id = key.thread_id()) thread = *id;
  // All data is captured by value: `message` may refer into `outgoing.entries`, as it does in
  // restore_unsent, and that map can change before the task finishes.
  cx.spawn([client = *client, agent = key.agent, thread, text = message.text, id = message.client_message_id,
            images = message.attachments, clock = send_clock] {
      std::vector<api::AttachedImage> wire;
      for (const auto& a : images) {
        if (!a.image) continue;
        const auto& bytes = a.image->bytes;
        wire.push_back(api::AttachedImage::from_image(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), wire_format(a)));
      }
      return api::run_agent(client, agent, thread, text, wire, id, clock);
    })
      .then(cx.weak_entity(),
            [key, id = message.client_message_id](Corvane& self, Call<api::Started> r, Cx& cx) {
              self.apply_send_result(id, std::move(r), key, cx);
            })
      .detach();
}

void Corvane::apply_send_result(const std::string& id, Call<api::Started> result, const ConversationKey& key,
                                Cx& cx) {
  // Looked up anew at each use, and by id as well as key, because a reload may have settled this
  // message and put the next one in flight under the same key.
  auto holds_in_flight = [&]() -> OutboxEntry* {
    auto it = outgoing.entries.find(key);
    if (it == outgoing.entries.end() || it->second.in_flight.client_message_id != id) return nullptr;
    return &it->second;
  };
  if (!result) {
    OutboxEntry* entry = holds_in_flight();
    // A reload has already found the message in the thread, so this late failure is ignored.
    if (!entry) return;
    const auto& e = result.error();
    entry->failure = api::send_error_text(e);
    if (e.has<api::SignedOut>()) {
      report_error(e, cx);
    } else if (shown_conversation() == key && !key.is_new()) {
      load_items(false, cx);  // it may have arrived after all
    }
    cx.notify();
    return;
  }
  const api::Started& s = *result;
  std::optional<Outbox::Settled> settled;
  const ConversationKey final = ConversationKey::of_thread(key.agent, s.thread);
  // Without a thread id there is nothing to settle under. settle can also return nothing because
  // apply_items got there first; then holds_in_flight finds no entry below and no failure is
  // shown.
  if (!s.thread.empty()) settled = outgoing.settle(key, id, final);
  if (!settled) {
    // Taken, yet not under a thread this conversation can continue in: the message must not
    // stay "Sending…" for ever with its queue blocked behind it.
    if (OutboxEntry* entry = holds_in_flight()) {
      entry->failure = kNotTaken;
      cx.notify();
    }
    return;
  }
  // If the new conversation is still on screen it takes on its thread id here, which makes the
  // test against `final` below succeed. If the user has moved on, their current thread stays
  // untouched.
  if (shown_conversation() == key && key.is_new()) {
    outgoing.new_thread_number = 0;
    current_thread = s.thread;
    outgoing.last_threads[key.agent] = s.thread;
  }
  if (shown_conversation() == final) {
    // A "duplicate" too: the service holds the message, and until the reload lists it the
    // conversation must not look as if it never went out.
    if (!has_own_you_item(*thread_items, id)) thread_items = with_you_item(*thread_items, settled->message, id);
    if (!s.run.empty()) watch_run(s.run, s.since, cx);
    load_items(false, cx);
  }
  // The kept copy too: the thread opened again before a reload has listed the message shows it.
  if (auto it = items_cache.find(final); it != items_cache.end() && !has_own_you_item(*it->second, id)) {
    it->second = with_you_item(*it->second, settled->message, id);
  }
  refresh_agents_panel(cx);
  // The next queued message goes to `final`, so it continues the thread just created instead of
  // starting another.
  if (settled->next) send_message(final, *settled->next, cx);
  if (current_agent == key.agent) load_threads(false, cx);
  cx.notify();
}

void Corvane::edit_failed_message(const ConversationKey& key, const std::string& id, ui::Window& window, Cx& cx) {
  // Checked before take_failed, which hands the message over; a refusal here leaves it in the
  // outbox and keeps a draft from being overwritten.
  if (outgoing.composer_key != key || !composer_is_empty(cx)) return;
  auto draft = outgoing.take_failed(key, id);
  if (!draft) return;
  set_composer_text(*this, draft->text, cx);
  attachments = std::move(draft->attachments);
  if (composer) window.focus(cx.read(composer).focus_handle());
  cx.notify();
}

void Corvane::retry_failed_message(const ConversationKey& key, const std::string& id, Cx& cx) {
  auto message = outgoing.retry_failed(key, id);
  if (!message) return;
  send_message(key, *message, cx);
  cx.notify();
}

void Corvane::cancel_queued_message(const ConversationKey& key, const std::string& id, Cx& cx) {
  if (outgoing.cancel_queued(key, id)) cx.notify();
}

void Corvane::restore_unsent(UnsentMessages unsent, Cx& cx) {
  std::vector<ConversationKey> resend;
  for (auto& [key, entry] : unsent.entries) {
    // Resent are entries with no failure or with exactly this sign-in text, so the wording must
    // match what the send error produces. Other failures are kept for the user to retry or edit,
    // and a conversation that already has an entry here is left out.
    if (!outgoing.entries.contains(key) && (!entry.failure || *entry.failure == "Sign in to Corvane again.")) {
      entry.failure.reset();
      resend.push_back(key);
    }
  }
  for (std::size_t i = 0; i < bluesky.boxes.size(); ++i) {
    const auto& box = bluesky.boxes[i];
    // A box in which something has been typed since keeps its text.
    if (box && !unsent.bluesky_boxes[i].empty() && cx.read(box).text().empty()) {
      cx.update(box, [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(unsent.bluesky_boxes[i], tcx); });
    }
  }
  // Taken out first, because the next line moves `unsent` away. The resends must follow that move,
  // as `entries.at` throws for a key that has not been restored.
  const auto agent = std::move(unsent.shown_agent);
  outgoing.restore_unsent(std::move(unsent));
  for (const auto& key : resend) send_message(key, outgoing.entries.at(key).in_flight, cx);
  // Back where the user was: that agent, whose remembered thread opens with its list.
  if (agent && current_agent != agent && std::find(agent_names.begin(), agent_names.end(), *agent) != agent_names.end()) {
    select_agent(*agent, cx);
  }
  // A composer already bound to a conversation takes that conversation's draft in itself.
  if (outgoing.composer_key && composer_is_empty(cx)) {
    if (auto it = outgoing.drafts.find(*outgoing.composer_key); it != outgoing.drafts.end()) {
      set_composer_text(*this, it->second.text, cx);
      attachments = std::move(it->second.attachments);
      // The draft now lives in the composer, so its stored copy is removed.
      outgoing.drafts.erase(it);
    }
  }
  cx.notify();
}

UnsentMessages Corvane::take_unsent(Cx& cx) {
  // The composer's own text and images first, under the conversation they belong to.
  ComposerDraft live;
  if (composer) live.text = cx.read(composer).text();
  live.attachments = std::exchange(attachments, {});
  // Switching to no conversation files the live draft with the others, so it must happen before
  // outgoing.take_unsent collects them.
  outgoing.switch_draft(std::nullopt, std::move(live));
  UnsentMessages unsent = outgoing.take_unsent();
  unsent.shown_agent = current_agent;
  for (std::size_t i = 0; i < bluesky.boxes.size(); ++i) {
    if (bluesky.boxes[i]) unsent.bluesky_boxes[i] = cx.read(bluesky.boxes[i]).text();
  }
  if (second_pane) {
    // The second pane is a Corvane too, so the same method gathers its messages and drafts, which
    // are merged into this result.
    cx.update(*second_pane, [&](Corvane& pane, Cx& pcx) { outgoing::merge_unsent(unsent, pane.take_unsent(pcx)); });
  }
  return unsent;
}

// ---- the run watch --------------------------------------------------------------------------------

void Corvane::watch_run(const std::string& run, std::uint64_t since, Cx& cx) {
  if (!client) return;
  // Reloads during a run name the same run with cursor 0. Returning here keeps the steps and
  // partial reply gathered so far instead of polling from the start again.
  if (const auto* w = run_watch.watching(); w && w->run == run) return;
  run_watch.value = RunWatch::Watching{run, {}, {}};
  run_cursor = since;
  // Assigning the task drops the loop of the run watched before.
  poll_task = conversation::run_poll_loop(cx.app().to_async(), *client, run, since, cx.weak_entity());
}

namespace conversation {

ui::Task<void> run_poll_loop(ui::AsyncApp app, api::Client client, std::string run, std::uint64_t cursor,
                             ui::WeakEntity<Corvane> weak) {
  using std::chrono::milliseconds;
  bool changed = false;
  for (;;) {
    // A named local, not a temporary of the awaited expression (see the session load).
    auto call = [client, run, cursor] { return api::get_run(client, run, cursor); };
    auto pending = app.spawn(std::move(call));
    auto result = co_await std::move(pending);
    const bool unreachable = !result && result.error().has<api::Unreachable>();
    bool stop = true;
    // apply_run_status advances `cursor` and `changed` by reference. An unreachable service leaves
    // both as they were, so the next round asks for the same events again.
    if (!app.update(weak, [&](Corvane& self, Cx& cx) {
          stop = self.apply_run_status(std::move(result), run, cursor, changed, cx);
        })) {
      co_return;
    }
    if (stop) co_return;
    // The wait is 3 s when the service cannot be reached, 150 ms while the partial reply is
    // growing and 400 ms otherwise.
    co_await app.timer(milliseconds(unreachable ? 3000 : changed ? 150 : 400));
  }
}

namespace {

api::Step step_from_event(const api::RunEvent& e, api::StepState status) {
  if (e.step) {
    api::Step s = *e.step;
    // The event's id replaces the step's own, because later approval, decision and tool_result
    // events find the step by it.
    s.id = e.id;
    if (e.type == "approval") s.status = api::StepState::Awaiting;
    return s;
  }
  api::Step s;
  s.id = e.id;
  s.status = status;
  const std::string tool = e.tool.value_or(std::string());
  s.where = e.computer ? tool + " on " + *e.computer : tool;
  std::string intention, call;
  if (e.arguments) {
    if (auto args = api::parse_json(*e.arguments); args && args->is_object()) {
      if (auto it = args->find("call_intention"); it != args->end() && it->is_string()) {
        intention = it->get<std::string>();
      }
      // The first name in this order that holds a string wins: {"url": "b", "path": "a"} gives
      // "a". Arguments that do not parse leave both texts empty.
      for (const char* name : {"command", "path", "query", "url"}) {
        if (auto it = args->find(name); it != args->end() && it->is_string()) {
          call = it->get<std::string>();
          break;
        }
      }
    }
  }
  intention = work::squeeze_text(intention, 160);
  call = work::squeeze_text(call, 120);
  s.call = call;
  // Falls back from the stated intention to the call and then to the tool name, so a step is blank
  // only if all three are.
  s.what = !intention.empty() ? intention : !call.empty() ? call : tool;
  return s;
}

}  // namespace

// A usual sequence for one id is tool_call, approval, decision, tool_result, which takes its step
// through Running, Awaiting, Running and Done or Failed. Events for unknown ids are ignored unless
// they can create a step.
void apply_run_events(std::vector<api::Step>& steps, const std::vector<api::RunEvent>& events) {
  // The pointer is valid only until the vector next grows or is cleared, so each event looks its
  // step up again.
  auto find = [&](const std::string& id) {
    auto it = std::find_if(steps.begin(), steps.end(), [&](const api::Step& s) { return s.id == id; });
    return it == steps.end() ? nullptr : &*it;
  };
  for (const auto& e : events) {
    if (e.type == "text") {
      // Written text closes the live steps so far; apply_run_status reloads the items for the same
      // event.
      steps.clear();
    } else if (e.type == "tool_call") {
      // If the approval came first the step already exists, and it must stay Awaiting.
      if (!find(e.id)) steps.push_back(step_from_event(e, api::StepState::Running));
    } else if (e.type == "approval") {
      if (auto* s = find(e.id)) {
        s->status = api::StepState::Awaiting;
      } else {
        steps.push_back(step_from_event(e, api::StepState::Awaiting));
      }
    } else if (e.type == "decision") {
      // Only a waiting step resumes, so a late decision cannot turn a finished one back to
      // Running.
      if (auto* s = find(e.id); s && s->status == api::StepState::Awaiting) s->status = api::StepState::Running;
    } else if (e.type == "tool_result") {
      if (auto* s = find(e.id)) {
        s->status = e.is_error ? api::StepState::Failed : api::StepState::Done;
        if (e.output && !e.output->empty()) {
          s->output = work::cut_text(*e.output, 2000);
        } else {
          s->output.reset();
        }
      }
    }
  }
}

}  // namespace conversation

// Returns true when the poll loop must stop. Apart from an unreachable service, every error ends
// the watch.
bool Corvane::apply_run_status(Call<api::RunStatus> result, const std::string& run, std::uint64_t& cursor,
                               bool& changed, Cx& cx) {
  auto* w = run_watch.watching();
  // The view now follows another run or none, so this loop is out of date and its result is
  // dropped.
  if (!w || w->run != run) return true;
  if (!result) {
    const auto& e = result.error();
    if (e.has<api::Unreachable>()) {
      offline = true;
      cx.notify();
      return false;
    }
    if (e.has<api::RunNotFound>()) {
      run_watch.value = RunWatch::NotFound{};
      cx.notify();
      return true;
    }
    run_watch = RunWatch{};
    report_error(e, cx, Page::Conversation);
    return true;
  }
  const api::RunStatus& s = *result;
  const bool was_offline = offline;
  back_online(cx);
  cursor = s.next;
  bool approval_seen = false, reload = false;
  for (const auto& e : s.events) {
    if (e.type == "approval") approval_seen = true;
    if (e.type == "text") reload = true;
    // When one of these tools finishes the thread is reloaded, which also brings a new jobs list.
    if (e.type == "tool_result" && e.tool && (*e.tool == "bash" || *e.tool == "job_stop" || *e.tool == "kiv_run")) {
      reload = true;
    }
  }
  conversation::apply_run_events(w->steps, s.events);
  std::string partial = s.partial.value_or(std::string());
  // Compared before the move below; the loop uses the result to choose its next delay.
  changed = partial != w->partial;
  w->partial = std::move(partial);
  run_cursor = cursor;
  if (approval_seen) {
    load_approvals(cx);
    refresh_agents_panel(cx);
  }
  if (s.status == api::Activity::Running) {
    if (reload) load_items(false, cx);
    if (was_offline || !s.events.empty() || changed) cx.notify();
    return false;
  }
  refresh_agents_panel(cx);
  // Invalidates `w`. `run` is still usable because the poll loop passes its own string, and
  // handing it on as the ended run stops the reload from watching it again.
  run_watch = RunWatch{};
  load_items_after_run(run, false, cx);
  load_threads(false, cx);
  cx.notify();
  return true;
}

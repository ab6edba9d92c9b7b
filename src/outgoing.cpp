/*
 * Keeps the unsent side of conversations in maps keyed by ConversationKey, and draws the bubbles
 * and chips that go with it. A message enters through enqueue, which makes it the in-flight one or
 * queues it; settle removes a delivered one and promotes the next, while a failed one holds the
 * in-flight place for retry_failed or take_failed. A new thread gets its number in
 * number_new_thread and can change to its final key in settle. take_unsent, merge_unsent and
 * restore_unsent take this state out, join two such sets and put one back.
 */
#include "outgoing.h"

#include <algorithm>

#include "api/client.h"
#include "api/utf8.h"
#include "corvane.h"
#include "text.h"
#include "ui/elements.h"
#include "zoom.h"

// Zero marks a new thread without a number. With the counter at 4, New(0) becomes New(5); passing
// New(5) again returns it untouched. The composer key changes in the same step, so a draft parked
// afterwards lands under the numbered key.
ConversationKey Outbox::number_new_thread(const ConversationKey& key) {
  const auto* n = key.new_number();
  if (!n || *n != 0) return key;
  const std::uint64_t fresh = ++new_thread_counter;
  new_thread_number = fresh;
  ConversationKey numbered = ConversationKey::of_new(key.agent, fresh);
  composer_key = numbered;
  return numbered;
}

std::optional<OutgoingMessage> Outbox::enqueue(const ConversationKey& key, std::string text,
                                               std::vector<ImageAttachment> attachments) {
  OutgoingMessage message{outgoing::new_uuid_text(), std::move(text), std::move(attachments)};
  // An entry means the in-flight place is taken, even when that send has failed, so the new
  // message waits and the caller gets nothing to send.
  if (auto it = entries.find(key); it != entries.end()) {
    it->second.queue.push_back(std::move(message));
    return std::nullopt;
  }
  // The entry keeps its own copy of the message, because retry_failed and take_failed read it from
  // there later.
  entries.emplace(key, OutboxEntry{message, {}, std::nullopt});
  return message;
}

std::optional<Outbox::Settled> Outbox::settle(const ConversationKey& key, const std::string& id,
                                              const ConversationKey& final) {
  auto it = entries.find(key);
  // The id check makes a late or repeated report do nothing once another message has taken the
  // in-flight place.
  if (it == entries.end() || it->second.in_flight.client_message_id != id || key.agent != final.agent) {
    return std::nullopt;
  }
  // Only a new thread may go on under another key; a thread that has its id must settle under that
  // same key.
  if (!key.is_new() && key != final) return std::nullopt;
  // The entry is moved out before the erase because its queue is still needed below. If that queue
  // is empty the conversation ends up without an entry, and the next enqueue sends at once.
  OutboxEntry removed = std::move(it->second);
  entries.erase(it);
  Settled out{std::move(removed.in_flight), std::nullopt};
  if (final != key) {
    // The composer follows only if it still holds the old key; the user may have switched to
    // another conversation meanwhile.
    if (composer_key == key) composer_key = final;
    if (auto d = drafts.find(key); d != drafts.end()) {
      ComposerDraft draft = std::move(d->second);
      drafts.erase(d);
      // Moving the draft to the final key could overwrite one parked there, or park one for a
      // conversation the composer already holds. In both cases it goes back under the old key.
      if (composer_key == final || drafts.contains(final)) {
        drafts[key] = std::move(draft);
      } else {
        drafts[final] = std::move(draft);
      }
    }
    // The thread already has messages of its own on the way: the moved ones go first and wait
    // for that in-flight one, which must not be dropped.
    if (auto f = entries.find(final); f != entries.end()) {
      // With A in flight and B queued under the final key, and C and D moved over, the queue
      // becomes C, D, B behind A. No next message is returned, since settling A will release C.
      auto& queue = f->second.queue;
      queue.insert(queue.begin(), std::make_move_iterator(removed.queue.begin()),
                   std::make_move_iterator(removed.queue.end()));
      return out;
    }
  }
  if (!removed.queue.empty()) {
    OutgoingMessage next = std::move(removed.queue.front());
    removed.queue.pop_front();
    entries[final] = OutboxEntry{next, std::move(removed.queue), std::nullopt};
    out.next = std::move(next);
  }
  return out;
}

std::optional<OutgoingMessage> Outbox::retry_failed(const ConversationKey& key, const std::string& id) {
  auto it = entries.find(key);
  // Without a failure the message may still be on its way and must not be sent twice. Clearing the
  // failure also makes a second retry return nothing until the send fails again.
  if (it == entries.end() || it->second.in_flight.client_message_id != id || !it->second.failure) return std::nullopt;
  it->second.failure.reset();
  return it->second.in_flight;
}

std::optional<ComposerDraft> Outbox::take_failed(const ConversationKey& key, const std::string& id) {
  auto it = entries.find(key);
  // A waiting queue blocks this, because erasing the entry would drop the queued messages with it.
  if (it == entries.end() || it->second.in_flight.client_message_id != id || !it->second.failure ||
      !it->second.queue.empty()) {
    return std::nullopt;
  }
  // A draft carries no message id, so the edited text gets a new one when it passes through
  // enqueue again.
  ComposerDraft draft{std::move(it->second.in_flight.text), std::move(it->second.in_flight.attachments)};
  entries.erase(it);
  return draft;
}

std::optional<OutgoingMessage> Outbox::cancel_queued(const ConversationKey& key, const std::string& id) {
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  auto& queue = it->second.queue;
  auto m = std::find_if(queue.begin(), queue.end(), [&](const OutgoingMessage& q) { return q.client_message_id == id; });
  if (m == queue.end()) return std::nullopt;
  // Moved out first, because the erase destroys the element that m points to.
  OutgoingMessage removed = std::move(*m);
  queue.erase(m);
  return removed;
}

ComposerDraft Outbox::switch_draft(const std::optional<ConversationKey>& key, ComposerDraft current) {
  // Parking comes before the lookup, so switching to the key the composer already holds hands the
  // same draft straight back. An empty composer parks nothing, which keeps blank drafts out of the
  // map.
  if (composer_key && (!current.text.empty() || !current.attachments.empty())) {
    drafts[*composer_key] = std::move(current);
  }
  composer_key = key;
  if (key) {
    if (auto it = drafts.find(*key); it != drafts.end()) {
      // The parked draft leaves the map as it is handed over, so it does not exist both there and
      // in the composer.
      ComposerDraft parked = std::move(it->second);
      drafts.erase(it);
      return parked;
    }
  }
  return {};
}

UnsentMessages Outbox::take_unsent() {
  UnsentMessages out;
  // Both maps are left empty here. Only parked drafts are found, so text still in the composer has
  // to go through switch_draft first.
  out.entries = std::exchange(entries, {});
  out.drafts = std::exchange(drafts, {});
  out.new_thread_counter = new_thread_counter;
  out.last_threads = last_threads;
  return out;
}

namespace {

void merge_entries(std::map<ConversationKey, OutboxEntry>& entries, std::map<ConversationKey, OutboxEntry> kept) {
  for (auto& [key, entry] : kept) {
    // When the key is already present, try_emplace leaves its argument unmoved, so entry is still
    // whole below. With A in flight and B queued here, kept C and D give the queue B, C, D; a
    // failure noted on C is not carried over, as C is now merely queued.
    auto [it, fresh] = entries.try_emplace(key, std::move(entry));
    if (fresh) continue;
    auto& queue = it->second.queue;
    queue.push_back(std::move(entry.in_flight));
    for (auto& m : entry.queue) queue.push_back(std::move(m));
  }
}

// Two drafts of one conversation (both panes wrote in it) become one: neither text is dropped.
void merge_drafts(std::map<ConversationKey, ComposerDraft>& drafts, std::map<ConversationKey, ComposerDraft> kept) {
  for (auto& [key, draft] : kept) {
    auto [it, fresh] = drafts.try_emplace(key, std::move(draft));
    if (fresh) continue;
    ComposerDraft& here = it->second;
    // The newline goes in only between two non-empty texts: "a" and "b" give "a\nb", while a draft
    // with images alone adds no blank line.
    if (!here.text.empty() && !draft.text.empty()) here.text += "\n";
    here.text += draft.text;
    for (auto& a : draft.attachments) here.attachments.push_back(std::move(a));
  }
}

}  // namespace

void Outbox::restore_unsent(UnsentMessages unsent) {
  // Taking the larger counter keeps restored and future numbers apart: with 3 here and 5 kept, the
  // next new thread is 6.
  new_thread_counter = std::max(new_thread_counter, unsent.new_thread_counter);
  merge_entries(entries, std::move(unsent.entries));
  merge_drafts(drafts, std::move(unsent.drafts));
  // An agent that already has a last thread here keeps it, since try_emplace does not overwrite.
  for (auto& [agent, thread] : unsent.last_threads) last_threads.try_emplace(agent, std::move(thread));
}

void outgoing::merge_unsent(UnsentMessages& into, UnsentMessages other) {
  // The panes number their new threads each on its own: the other's take numbers after ours. A
  // new thread not yet numbered (nothing sent in it) is the agent's one new thread in either
  // pane, and only there does the user find its draft again.
  std::map<std::uint64_t, std::uint64_t> numbers;
  // The map remembers each number already translated, so a new thread's messages and its draft
  // stay together. With the counter of `into` at 3, the other's New(2) becomes New(4) in both
  // maps.
  auto renumbered = [&](const ConversationKey& key) {
    const std::uint64_t* n = key.new_number();
    if (!n || *n == 0) return key;
    auto [it, fresh] = numbers.try_emplace(*n, 0);
    if (fresh) it->second = ++into.new_thread_counter;
    return ConversationKey::of_new(key.agent, it->second);
  };
  std::map<ConversationKey, OutboxEntry> entries;
  // Different old keys give different new ones, so this emplace into an empty map drops nothing.
  for (auto& [key, entry] : other.entries) entries.emplace(renumbered(key), std::move(entry));
  std::map<ConversationKey, ComposerDraft> drafts;
  for (auto& [key, draft] : other.drafts) drafts.emplace(renumbered(key), std::move(draft));
  merge_entries(into.entries, std::move(entries));
  merge_drafts(into.drafts, std::move(drafts));
}

namespace outgoing {

std::string status_label(const OutboxEntry& entry) {
  // A failure outranks the queue: a failed message with two behind it reads "Retry", not "2
  // queued". The count leaves out the in-flight message.
  if (entry.failure) return "Retry";
  if (!entry.queue.empty()) return std::to_string(entry.queue.size()) + " queued";
  return "Sending…";
}

std::string new_uuid_text() {
  static const char* hex = "0123456789abcdef";
  const auto id = api::new_client_id();
  std::string out;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits. The
    // high half of a byte comes first, so 0x3f is written "3f".
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[id.bytes[i] >> 4];
    out += hex[id.bytes[i] & 15];
  }
  return out;
}

}  // namespace outgoing

// ---- the rows ----------------------------------------------------------------------------------

ui::Div render_outgoing(const std::string& id, const std::string& text, std::size_t images, const Theme& theme,
                        const markdown::MarkdownContext& context) {
  const ui::Pixels big = zoom::scale(14);
  ui::Div bubble = ui::div()
                       .flex()
                       .flex_col()
                       .gap(zoom::scale(4))
                       .max_w(ui::relative(0.85f))
                       .py(zoom::scale(12))
                       .px(zoom::scale(16))
                       .bg(theme.overlay_faint)
                       .rounded_corners({big, big, zoom::scale(4), big})
                       .text_color(theme.text);
  if (images > 0) {
    bubble = std::move(bubble).child(ui::div()
                                         .flex()
                                         .flex_row()
                                         .items_center()
                                         .gap(zoom::scale(4))
                                         .text_size(zoom::scale(12))
                                         .text_color(theme.text_muted)
                                         .child(ui::svg("image.svg").size(zoom::scale(14)).color(theme.text_muted))
                                         .child(images == 1 ? std::string("1 image")
                                                            : std::to_string(images) + " images"));
  }
  // A message of images alone gets no empty text line under its count.
  if (!api::is_blank(text)) bubble = std::move(bubble).child(markdown::render_plain_text(id, text, theme, context));
  return ui::div().flex().flex_row().justify_end().child(std::move(bubble));
}

namespace outgoing {

std::vector<ui::AnyElement> render_pending_chips(const std::vector<PendingItem>& items, ui::Rgba status_color,
                                                 ui::Rgba hover_color, const ui::WeakEntity<Corvane>& root) {
  std::vector<ui::AnyElement> chips;
  chips.reserve(items.size());
  for (const PendingItem& item : items) {
    std::string title = api::is_blank(item.text) ? std::string("Image") : text::preview_line(item.text);
    // Copied because the click handler outlives this call, while item refers into the caller's
    // vector.
    const std::uint64_t n = item.number;
    chips.emplace_back(
        ui::div()
            .id("pending-" + std::to_string(n))
            .w_full()
            .max_w(zoom::scale(640))
            .flex_none()
            .h(zoom::scale(32))
            .px(zoom::scale(12))
            .rounded_full()
            .flex()
            .flex_row()
            .items_center()
            .gap(zoom::scale(8))
            .text_size(zoom::scale(14))
            .cursor_pointer()
            .hover([hover_color](ui::Style& s) { s.background = hover_color; })
            .role(ui::Role::Button)
            .accessible_name(title)
            .on_click([root, n](const ui::ClickEvent&, ui::Window& window, ui::App& app) {
              // Keeps the click from also reaching the elements the chip lies on. If the root is
              // gone by then, the upgrade fails and nothing happens.
              window.stop_propagation();
              if (auto r = root.upgrade()) app.update(*r, [&](Corvane& c, Corvane::Cx& cx) { c.show_new_thread(n, cx); });
            })
            .child(ui::div().flex_1().min_w(0.0f).whitespace_nowrap().overflow_hidden().truncate().child(std::move(title)))
            .child(ui::div().flex_none().text_color(status_color).child(item.label)));
  }
  return chips;
}

}  // namespace outgoing

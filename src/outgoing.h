// The outgoing side of conversations: which conversation a message belongs to, and the queue of
// messages, drafts and shown threads that the root state keeps for them.
//
// Every operation here is plain bookkeeping on the UI thread; the sending itself is the root's
// (conversation.cpp). At most one message per conversation is in flight; later ones wait behind
// it, also while it has failed, so a conversation's messages reach the service in the order
// written and a failure never lets a later message overtake it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "attachments.h"
#include "markdown.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/entity.h"

class Corvane;

// An agent's thread by id, or a new thread by its local number before the service names it.
// Other modules compare conversations only by this key's equality.
struct ConversationKey {
  std::string agent;
  std::variant<std::string, std::uint64_t> thread;  // thread id, or new-thread number

  static ConversationKey of_thread(std::string agent, std::string id) { return {std::move(agent), std::move(id)}; }
  static ConversationKey of_new(std::string agent, std::uint64_t n) { return {std::move(agent), n}; }
  bool is_new() const { return std::holds_alternative<std::uint64_t>(thread); }
  // The thread id, or null for a new thread.
  const std::string* thread_id() const { return std::get_if<std::string>(&thread); }
  // The new-thread number, or null for a thread.
  const std::uint64_t* new_number() const { return std::get_if<std::uint64_t>(&thread); }

  auto operator<=>(const ConversationKey&) const = default;
  bool operator==(const ConversationKey&) const = default;
};

// What the composer holds for one conversation: the text exactly as typed and the images.
struct ComposerDraft {
  std::string text;
  std::vector<ImageAttachment> attachments;
};

// Where a chat log stood: `offset` pixels into row `row` at the top.
struct ScrollPosition {
  std::size_t row = 0;
  float offset = 0;
  bool operator==(const ScrollPosition&) const = default;
};

// One message waiting or in flight. The id is made when it is queued and kept on retry, so the
// service recognises a repeat.
struct OutgoingMessage {
  std::string client_message_id;
  std::string text;  // as typed, not trimmed
  std::vector<ImageAttachment> attachments;
};

// The outgoing state of one conversation; it exists exactly while a message is in flight.
struct OutboxEntry {
  OutgoingMessage in_flight;
  std::deque<OutgoingMessage> queue;
  std::optional<std::string> failure;  // present: the last send of in_flight failed, with this text
};

// What an expired sign-in leaves unsent: the outgoing messages (queued or failed), the drafts (the
// composer's own among them) and the Bluesky boxes' texts, kept by the Desktop until the same
// account signs in again, with where the user was so that the conversation comes back in view.
struct UnsentMessages {
  std::map<ConversationKey, OutboxEntry> entries;
  std::map<ConversationKey, ComposerDraft> drafts;
  std::uint64_t new_thread_counter = 0;
  std::map<std::string, std::string> last_threads;  // agent to the thread opened last
  std::optional<std::string> shown_agent;
  std::array<std::string, 2> bluesky_boxes;  // the post box's and the reply box's text
};

class Outbox {
 public:
  std::optional<ConversationKey> composer_key;  // whose draft the composer holds
  std::map<ConversationKey, ComposerDraft> drafts;
  std::map<ConversationKey, OutboxEntry> entries;
  std::map<std::pair<std::string, std::string>, ScrollPosition> scroll_positions;  // (agent, thread)
  std::map<std::string, std::string> last_threads;  // agent to the thread opened last
  std::uint64_t new_thread_number = 0;  // the new thread shown while no thread is selected
  std::uint64_t new_thread_counter = 0;  // the last number given out; only grows

  // New(0) becomes a freshly numbered new thread, which the composer and the shown conversation
  // follow; any other key is returned as it is.
  ConversationKey number_new_thread(const ConversationKey& key);
  // Queues a message behind the conversation's in-flight one, or makes it the in-flight one and
  // returns it to be sent now.
  std::optional<OutgoingMessage> enqueue(const ConversationKey& key, std::string text,
                                         std::vector<ImageAttachment> attachments);
  struct Settled {
    OutgoingMessage message;
    std::optional<OutgoingMessage> next;  // to send now under the final key
  };
  // The in-flight message `id` of `key` was delivered; the conversation goes on under `final`.
  std::optional<Settled> settle(const ConversationKey& key, const std::string& id, const ConversationKey& final);
  // A failed in-flight message to send again, same id.
  std::optional<OutgoingMessage> retry_failed(const ConversationKey& key, const std::string& id);
  // A failed in-flight message with nothing queued behind it, taken back for editing.
  std::optional<ComposerDraft> take_failed(const ConversationKey& key, const std::string& id);
  // A queued (never the in-flight) message removed.
  std::optional<OutgoingMessage> cancel_queued(const ConversationKey& key, const std::string& id);
  // Parks `current` under the composer's conversation (unless it is empty) and hands back the
  // parked draft of `key`, or an empty one.
  ComposerDraft switch_draft(const std::optional<ConversationKey>& key, ComposerDraft current);
  // The messages and drafts taken out; the last threads copied.
  UnsentMessages take_unsent();
  // Puts them back beside what is here: an entry of the same conversation keeps its flight and the
  // kept messages queue behind it, a kept draft joins the one here; numbers of new threads are
  // never given twice.
  void restore_unsent(UnsentMessages unsent);
};

namespace outgoing {

// Adds the second pane's messages and drafts to the first pane's: its new threads are numbered
// anew after `into`'s, and the same conversation's are merged as Outbox::restore_unsent merges.
// Where the user was and the Bluesky boxes stay `into`'s.
void merge_unsent(UnsentMessages& into, UnsentMessages other);

// "Retry", "{n} queued" or "Sending…".
std::string status_label(const OutboxEntry& entry);

// A new-thread conversation still being created or holding a parked draft, as its chip shows it.
struct PendingItem {
  std::string text;  // the in-flight message's, or the draft's
  std::uint64_t number = 0;
  std::string label;  // the entry's status label, or "Draft"
};

// One chip per item, in the given order; a click shows that new-thread conversation.
std::vector<ui::AnyElement> render_pending_chips(const std::vector<PendingItem>& items, ui::Rgba status_color,
                                                 ui::Rgba hover_color, const ui::WeakEntity<Corvane>& root);

// A fresh random version-4 UUID, hyphenated, lower-case: client message ids and notification
// prefixes.
std::string new_uuid_text();

}  // namespace outgoing

// A message of the user as a bubble at the right: the count of its images, then its text (none when
// blank) as selectable text under `id`.
ui::Div render_outgoing(const std::string& id, const std::string& text, std::size_t images, const Theme& theme,
                        const markdown::MarkdownContext& context);

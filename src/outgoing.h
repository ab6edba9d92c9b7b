// The outgoing side of conversations: which conversation a message belongs to, and the queue of
// messages, drafts and shown threads that the root state keeps for them.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// An agent's thread by id, or a new thread by its local number before the service names it.
struct ConversationKey {
  std::string agent;
  std::variant<std::string, std::uint64_t> thread;  // thread id, or new-thread number

  auto operator<=>(const ConversationKey&) const = default;
  bool operator==(const ConversationKey&) const = default;
};

// A message waiting its turn (or failed) in a conversation's queue.
struct QueuedMessage {
  std::string text;
};

// least body until its own module lands
// One conversation's outgoing state: the failure of the message in flight, and those waiting.
struct OutboxEntry {
  std::optional<std::string> failure;
  std::vector<QueuedMessage> queued;
};

class Outbox {
 public:
  static constexpr std::uint64_t kFirstNewThread = 1;

  std::optional<ConversationKey> composer_key;        // absent while there is no agent
  std::map<std::string, std::string> last_thread;     // agent name to the thread shown last
  std::map<ConversationKey, std::string> drafts;
  std::map<ConversationKey, std::vector<QueuedMessage>> queued;
  std::uint64_t new_thread = kFirstNewThread;         // shown when no thread is selected
  std::map<ConversationKey, OutboxEntry> entries;     // least body until its own module lands
};

namespace outgoing {
// least body until its own module lands
// "Retry" after a failure, "{} queued" while messages wait, else "Sending…".
inline std::string status_label(const OutboxEntry& entry) {
  if (entry.failure) return "Retry";
  if (!entry.queued.empty()) return std::to_string(entry.queued.size()) + " queued";
  return "Sending\u2026";
}
}  // namespace outgoing

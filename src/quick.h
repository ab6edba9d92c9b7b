// Quick Ask: the small second window that takes one message and starts a new thread with it for
// the agent selected in the active account.
//
// A panel outlives its window: closing the window (Esc, ctrl-w, the close button, clicking away)
// keeps the panel with its text and send state in the app-wide `Panels`, so the next hot-key press
// shows it again. A panel is forgotten when its root's session changes or ends, or after a send of
// the text still in the field succeeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/methods_send.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/window.h"

class Corvane;
class TextInput;

struct QuickSendState {
  struct Idle {};
  struct Sending {};
  struct Failed {
    std::string text;  // exactly what was sent, white space included
    std::string client_message_id;
    std::string message;
  };
  std::variant<Idle, Sending, Failed> value;

  bool sending() const { return std::holds_alternative<Sending>(value); }
  const Failed* failed() const { return std::get_if<Failed>(&value); }
};

// What the background send hands back to its panel.
struct QuickSendOutcome {
  std::string text;
  std::string client_message_id;
  api::Call<api::Started> result;
};

struct PanelKey {
  std::string agent;
  ui::WeakEntity<Corvane> root;
  std::uint64_t session_generation = 0;

  friend bool operator==(const PanelKey& a, const PanelKey& b) {
    return a.session_generation == b.session_generation && a.root.id() == b.root.id() && a.agent == b.agent;
  }
};

struct PanelKeyHash {
  std::size_t operator()(const PanelKey& k) const {
    std::size_t h = std::hash<std::string>{}(k.agent);
    h ^= std::hash<std::uint64_t>{}(k.root.id().value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint64_t>{}(k.session_generation) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

class QuickAsk;

// Every panel of the run, an app-wide global made when Quick Ask first opens.
struct Panels {
  std::unordered_map<PanelKey, ui::Entity<QuickAsk>, PanelKeyHash> map;
};

// The clock of the send's retries, an app-wide global; without one the system's.
struct QuickSendClock {
  api::RetryClock clock;
};

class QuickAsk {
 public:
  using Cx = ui::Context<QuickAsk>;

  std::string agent;  // never changes
  ui::WeakEntity<Corvane> root;
  std::uint64_t session_generation = 0;
  std::string label;  // the agent's display name, set on every show
  QuickSendState send_state;
  std::optional<ui::Task<void>> open_task;  // dropping it cancels an opening under way
  ui::Entity<TextInput> input;
  // The window opened last; stale once it closed by itself, found out at the next use.
  std::optional<ui::WindowHandle> window;

  std::vector<ui::Subscription> subscriptions;
  ui::Subscription activation;  // closes the window once it is no longer active
  bool report_frame = false;     // the next render says on standard error when it is painted

  // Finds or makes the panel of `root`'s current agent, then shows it. Does nothing for a root that
  // is parked or has no session or agent.
  static void create(const ui::Entity<Corvane>& root, ui::App& app);

  PanelKey key() const { return {agent, root, session_generation}; }
  void on_root_changed(const Corvane& root, Cx& cx);
  ui::AnyElement render(ui::Window& window, Cx& cx);
};

namespace quick {

inline constexpr const char* kTitle = "Corvane · Quick Ask";

// 560 × 118 whatever the zoom, centred, no title bar, neither resizable nor minimisable.
ui::WindowOptions window_options();

// Sets the heading and brings the panel's window up, opening one when there is none.
void show_window(QuickAsk& panel, std::string label, QuickAsk::Cx& cx);
// The step of the open task: opens the window whose root view is the panel.
void open_quick_ask_window(const ui::AsyncApp& async, const ui::WeakEntity<QuickAsk>& panel,
                           ui::WindowOptions options);
// Closes the window; the panel stays in `Panels`.
void remove_window(QuickAsk& panel, QuickAsk::Cx& cx);
// Closes the window and forgets the panel with its text and send state.
void close_panel(QuickAsk& panel, QuickAsk::Cx& cx);

// Sends the field's text as the first message of a new thread of the panel's agent.
void send(QuickAsk& panel, QuickAsk::Cx& cx);
// The id to send `text` with (the failed one again for the same text), or none; moves the state to
// Sending when it gives one.
std::optional<std::string> client_message_id(QuickSendState& state, const std::string& text);
void apply_send_result(QuickAsk& panel, QuickSendOutcome outcome, QuickAsk::Cx& cx);

// The send button's label for the state and the field's text; none without a button.
std::optional<std::string> button_label(const QuickSendState& state, const std::string& text);

}  // namespace quick

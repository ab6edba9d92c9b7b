// The agents side panel: the user's agents with avatar, running ring, unread dot, state, time and
// last line, searchable by label or handle, each unfolding into its recent threads.
//
// The panel is an entity held by the first pane's root state. It polls messenger.get every 5 s
// while a window of the program is active (the first poll at once), applies only the reply of the
// latest poll, and keeps per account in the settings file whether the service switched it on
// ("messenger") and the read mark of each agent ("messengerRead"). The views draw from this state
// and keep none of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records_pages.h"
#include "bluesky/pictures.h"
#include "theme.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/element.h"
#include "ui/list.h"
#include "ui/task.h"
#include "ui/window.h"

class Corvane;
class TextInput;

namespace messenger {

inline constexpr std::chrono::seconds kPollPeriod{5};
inline constexpr std::size_t kPreloadRows = 8;
// Avatars: those of the first rows until a frame shows which rows are in view, then of the rows the
// list builds (those in view and a few beyond), at most 32 waiting; six loads at a time, at most
// 128 pictures kept.
inline constexpr std::size_t kFirstAvatars = 16;
inline constexpr std::size_t kMaxAvatarLoads = 6;
inline constexpr std::size_t kKeptAvatars = 128;
inline constexpr std::size_t kQueuedAvatars = 32;
inline constexpr const char* kOnKey = "messenger";
inline constexpr const char* kReadKey = "messengerRead";

// The conversation the root state shows: an agent, with its thread on the conversation page.
struct ShownPair {
  std::string agent;
  std::optional<std::string> thread;
};
using ShownPairs = std::vector<ShownPair>;  // zero or one

// The row's thread, "/" and its latest incoming message; none unless it has both.
std::optional<std::string> read_mark(const api::MessengerRow& row);
// The upper-cased first letter or number of `label`, else "A".
std::string initial(std::string_view label);
// "/agents/{name}/settings" with the name as one percent-encoded path segment; none for a name
// that would not stay one segment ("", ".", "..").
std::optional<std::string> agent_settings_path(std::string_view name);
// Whether one of the program's windows is the system's active window.
bool program_active(ui::App& app);

// The round 24 × 24 button of a row (settings and caret).
ui::Div icon_button(ui::ElementId id, ui::Rgba hover);

class Messenger {
 public:
  using Cx = ui::Context<Messenger>;
  using Marks = std::map<std::string, std::string>;

  explicit Messenger(api::Client c) : client(std::move(c)) {}

  std::string account_key;  // the account's DID
  std::vector<api::MessengerRow> rows;
  api::Client client;
  ui::Task<void> poll_task;
  std::optional<ui::Task<void>> preload_task;
  ui::WeakEntity<Corvane> root;
  // By avatar path: the picture, or null while it loads or after it failed.
  std::map<std::string, pictures::Picture> avatars;
  std::map<std::string, std::uint64_t> avatar_seen;  // by path: the last frame that built its row
  std::deque<std::string> avatar_queue;              // paths waiting for a load
  std::size_t avatar_loads = 0;                       // loads under way
  bool pump_due = false;                              // the loads start after this frame
  std::uint64_t frames = 0;                           // panels rendered
  ui::ListState agent_rows{0, ui::ListAlignment::Top, 200};
  ui::Entity<TextInput> search;
  std::set<std::string> expanded;
  std::optional<Marks> read_marks;
  std::uint64_t generation = 0;
  bool on = false;
  bool loaded = false;
  std::vector<ui::Subscription> subscriptions;

  // Builds the panel and starts its poll; reads the account's two settings.
  static ui::Entity<Messenger> create(ui::WeakEntity<Corvane> root, api::Client client, ui::App& app);

  // ---- state ----
  void refresh(Cx& cx);
  void refresh_if_on(Cx& cx);
  bool should_refresh(Cx& cx) const;
  void apply_reply(api::Call<api::Messenger> result, std::uint64_t g, Cx& cx);
  std::vector<api::MessengerRow> filtered_rows(Cx& cx) const;
  bool is_unread(const api::MessengerRow& row) const;
  void mark_shown_read(Cx& cx);
  void save_setting(const char* key, api::Json value, Cx& cx);
  std::vector<std::size_t> filtered_indices(Cx& cx) const;
  // A new list of rows: forgets the avatars no row names and wants those of the first rows.
  void fetch_avatars(Cx& cx);
  // A row built: its avatar is queued unless known; queued ones start while fewer than six load.
  void want_avatar(const api::MessengerRow& row, Cx& cx);
  void pump_avatars(Cx& cx);
  void trim_avatars();

  // ---- actions ----
  void open_thread(const std::string& name, std::optional<std::string> thread, Cx& cx);
  void open_first_match(Cx& cx);
  void toggle_expanded(const std::string& name, Cx& cx);
  void open_agent_settings(const std::string& name, Cx& cx);
  void open_new_agent_page(Cx& cx);
  void show_all_threads(const std::string& name, ui::Window& window, Cx& cx);
  static void focus_search(const ui::Entity<TextInput>& search, ui::Window& window, ui::App& app);
  void clear_search(ui::Window& window, Cx& cx);

  // ---- views ----
  ui::AnyElement render(ui::Window& window, Cx& cx);
  ui::AnyElement render_row(const api::MessengerRow& row, const ShownPairs& shown, const Theme& theme, Cx& cx);
  ui::AnyElement render_thread_row(const api::MessengerRow& row, const api::MessengerThread& thread,
                                   const ShownPairs& shown, const Theme& theme, Cx& cx);

 private:
  ShownPairs shown_pairs(Cx& cx) const;
};

// The poll loop: a refresh at once, then one every 5 s while `should_refresh` holds.
ui::Task<void> poll(ui::AsyncApp app, ui::WeakEntity<Messenger> weak);

}  // namespace messenger

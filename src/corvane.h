// Corvane: the root state of one account, an entity that lives on the UI thread.
//
// It holds the account's session (the `Client`), what the service told it (agents, threads, pages,
// approvals, the Bluesky feed) and the generation counters that make late results harmless. Every
// service call it starts goes through the request road (`Corvane::request`, request.h): the call
// runs on the background pool with a copy of the client, and its apply step runs here, inside an
// update of this root, only if the root still exists. Each apply step compares
// `session_generation` first and then its own captured values, and drops the result on any
// difference, errors included.
//
// This file holds the fields and operations of the request road.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/fanout.h"
#include "api/records_thread.h"
#include "attachments.h"
#include "bluesky.h"
#include "bluesky/pictures.h"
#include "chat.h"
#include "kiv.h"
#include "markdown.h"
#include "markdown/cache.h"
#include "messenger.h"
#include "outgoing.h"
#include "palette.h"
#include "platform/notifications.h"
#include "voice.h"
#include "api/methods_pages.h"
#include "api/texts.h"
#include "ui/app.h"
#include "ui/focus.h"
#include "ui/window.h"

class TextInput;
class Desktop;

// The service's public address, used when CORVANE_URL is not set.
inline constexpr const char* kDefaultBaseUrl = "https://corvane.ai";

enum class Page : std::uint8_t { Home, Conversation, Inbox, Memory, Routines, Bluesky };

// The popup menu of the main window that is open.
enum class OpenMenu : std::uint8_t { None, Agent, Plus };

// Progress of the device-code sign-in.
struct SignInState {
  struct Idle {};
  struct Starting {};
  struct Waiting {
    api::LoginStart start;
  };
  struct Notice {
    std::string text;
  };
  std::variant<Idle, Starting, Waiting, Notice> value;

  const std::string* notice() const {
    auto* n = std::get_if<Notice>(&value);
    return n ? &n->text : nullptr;
  }
};

// What a root state tells the Desktop.
struct DesktopEvent {
  struct AddAccount {};
  struct Leave {};
  struct Switch {
    std::string did;
  };
  struct SignedIn {
    api::Session session;
  };
  struct SignedOut {
    api::Login login;
  };
  std::variant<AddAccount, Leave, Switch, SignedIn, SignedOut> value;
};

class Corvane;

// What a session leaves in a root: the reset returns all of it to this start form in one
// assignment, so a field added here cannot be missed. The root's own links, the layout choices
// the user made, the composer and the generation counters live in Corvane itself.
struct SessionState {
  // The session load; replacing or dropping it cancels the load, so one runs per root.
  ui::Task<void> session_task;
  std::optional<api::Client> client;
  std::string account_handle;
  bool session_ready = false;
  bool loading = false;
  bool offline = false;
  std::optional<std::string> error_line;
  std::optional<std::map<std::string, platform::Notification>> shown_notifications;
  SignInState sign_in;
  ui::Task<void> sign_in_task;  // the device-code sign-in; dropping it cancels the sign-in
  std::optional<ui::Entity<Corvane>> second_pane;
  bool split_open = false;
  std::vector<std::string> agent_names;
  std::optional<std::string> current_agent;
  std::map<std::string, std::string> agent_handles;
  std::map<std::string, std::string> agent_labels;
  std::map<std::string, api::ApprovalMode> approval_modes;
  std::map<std::string, api::Activity> agent_activity;
  std::optional<api::Picker> model_picker;
  std::optional<ui::Entity<messenger::Messenger>> messenger;
  ui::Task<void> refresh_task;
  std::vector<api::ThreadInfo> thread_list;
  std::map<std::string, std::vector<api::ThreadInfo>> thread_list_cache;
  std::optional<std::string> current_thread;
  std::optional<std::string> prefetched_agent;
  bool open_remembered_on_list = false;
  ChatLogState chat_log;
  std::vector<api::Turn> thread_items;
  std::map<ConversationKey, api::History> items_cache;
  std::optional<api::Waiting> waiting;
  std::optional<RunWatch> run_watch;
  std::size_t items_at_open = 0;
  JobsMenu jobs;
  Outbox outgoing;
  std::set<std::string> open_work_strips;
  std::set<std::string> open_work_steps;
  std::set<std::string> expanded_routines;
  Page page = Page::Conversation;
  std::optional<api::Home> home;
  std::optional<std::vector<api::MemoryBlock>> memory_blocks;
  std::optional<std::vector<api::Routine>> routines;
  std::vector<api::Approval> approvals;
  std::set<std::string> answers_in_flight;             // request URIs answered, not yet confirmed
  std::map<std::string, std::string> answer_failures;  // request URI to the failure text shown on it
  std::vector<ImageAttachment> attachments;  // at most four
  DictationState dictation;
  std::optional<PaletteState> palette;  // none: closed
  std::optional<FindState> find;        // none: the find bar is closed
  OpenMenu open_menu = OpenMenu::None;
  bool account_menu_open = false;
  std::optional<api::Json> last_launch;
  ui::Task<void> prefetch_task;
};

class Corvane : public SessionState {
 public:
  using Cx = ui::Context<Corvane>;

  Corvane() = default;
  // What create builds in place.
  Corvane(ui::WindowHandle window, Cx& cx);

  // ---- links ----
  // The Desktop that made this root (a second pane gets its host's copy).
  std::optional<ui::WeakEntity<Desktop>> desktop_link;
  // CORVANE_URL as it stands, else the default; the Desktop puts its own (trimmed) one here.
  std::string base_url = initial_base_url();
  static std::string initial_base_url();
  ui::FocusHandle focus_handle;  // the root view's own place for the keyboard
  // The Desktop that owns this root; a root without one is a programming error.
  ui::Entity<Desktop> desktop() const;

  // ---- session and connection ----
  bool suspended = false;
  // Prefix of the ids of this root's approval notifications: a fresh UUID and ":".
  std::string notification_prefix;
  // The Desktop's accounts come from the environment: a refused key is shown, not signed out.
  bool accounts_from_environment = false;

  // ---- split ----
  std::optional<ui::WeakEntity<Corvane>> host;  // set in the second pane of a split

  // ---- threads ----
  bool threads_column = true;
  bool show_all_threads = false;

  // ---- shown conversation ----
  markdown::ParseCache parse_cache;
  std::optional<std::string> copied_block;  // the block copied last, marked for 1.5 s
  ui::Task<void> copied_timer;

  // ---- pages ----
  Page previous_page = Page::Conversation;
  BlueskyPage bluesky;
  pictures::PictureCache pictures;

  // ---- composer ----
  ui::Entity<TextInput> composer;  // made by create
  bool composer_has_text = false;
  bool composer_empty = true;
  bool microphone_started = false;
  std::uint64_t attachment_keys = 0;  // the last key given to an attachment of this root

  // ---- palette, find, menus and settings ----
  bool rail_labels = false;
  std::optional<ui::AnyView> kept_view;

  // ---- generation counters ----
  std::uint64_t session_generation = 0;
  std::uint64_t items_generation = 0;
  std::uint64_t account_generation = 0;  // thread-list loads
  std::uint64_t approvals_generation = 0;
  std::uint64_t jobs_generation = 0;

  // Subscriptions to the root's own text fields.
  std::vector<ui::Subscription> subscriptions;

  // A root in its initial state: the composer and its subscriptions, the Bluesky inputs, a fresh
  // notification prefix. Nothing is loaded and no task starts.
  // The composer's Enter sends in `window`.
  static ui::Entity<Corvane> create(ui::WindowHandle window, ui::App& app);

  // The per-render state of every markdown render of this root.
  markdown::MarkdownContext markdown_context(Cx& cx) const;
  // The display name of an agent: its label, else its name.
  std::string agent_label(const std::string& name) const;
  // Closes the find bar and gives the keyboard to the composer.
  void focus_composer(ui::Window& window, Cx& cx);
  // The Quick Ask hot key reached this root.
  void request_quick_ask(ui::Window& window, Cx& cx);
  // The composer's InputChanged: redraws only when it turned blank or non-blank, empty or not.
  void composer_changed(Cx& cx);
  // Filled by the conversations and attachments.
  void send_composer(ui::Window& window, Cx& cx);
  void add_attachments(std::vector<ui::ClipboardImage> images, Cx& cx);
  // A system notification's action for an approval request.
  void notification_activated(const platform::NotificationActivation& activation, ui::Window& window, Cx& cx);

  // ---- the request road (request.h) ----
  // Runs call(api::Client) on the background pool with a copy of `client`, then
  // apply(Corvane&, Cx&, result) inside an update of this root while it exists. Does nothing
  // without a client.
  template <class Call, class Apply>
  void request(Cx& cx, Call&& call, Apply&& apply);

  // ---- starters ----
  void load_approval_modes(Cx& cx);
  void load_model_picker(Cx& cx);
  void set_approval_mode(api::ApprovalMode mode, Cx& cx);
  void set_model(std::optional<api::ModelChoice> model, std::optional<std::string> reasoning, Cx& cx);
  void send_bluesky_act(api::Json body, std::optional<ui::WeakEntity<TextInput>> reply_box, Cx& cx);
  void load_bluesky_feed(std::optional<std::string> cursor, Cx& cx);
  void show_page(Page page, Cx& cx);
  void load_approvals(Cx& cx);
  void periodic_refresh(Cx& cx);
  void stop(Cx& cx);
  void answer_approval(const std::string& uri, bool approved, bool always, Cx& cx);

  // ---- apply steps ----
  void apply_approval_modes(std::uint64_t session_gen, std::vector<std::pair<std::string, api::ApprovalMode>> modes,
                            Cx& cx);
  void apply_model_picker(std::uint64_t session_gen, const std::string& agent, api::Call<api::Picker> result, Cx& cx);
  void apply_bluesky_act(std::uint64_t session_gen, std::optional<ui::WeakEntity<TextInput>> reply_box,
                         api::Call<api::Json> result, Cx& cx);
  void apply_bluesky_feed(std::uint64_t session_gen, std::uint64_t bluesky_gen, bool loading_more,
                          api::Call<api::Feed> result, Cx& cx);
  void apply_memory_blocks(std::uint64_t session_gen, const std::optional<std::string>& agent, Page page,
                           api::Call<std::vector<api::MemoryBlock>> result, Cx& cx);
  void apply_routines(std::uint64_t session_gen, const std::optional<std::string>& agent, Page page,
                      api::Call<std::vector<api::Routine>> result, Cx& cx);
  void apply_home(std::uint64_t session_gen, const std::optional<std::string>& agent, Page page,
                  api::Call<api::Home> result, Cx& cx);
  void apply_approvals(std::uint64_t session_gen, std::uint64_t approvals_gen,
                       api::Call<std::vector<api::Approval>> result, Cx& cx);
  struct Refresh {
    api::Home home;
    std::vector<api::ThreadInfo> threads;
    std::string agent;
  };
  void apply_refresh(std::uint64_t session_gen, std::uint64_t account_gen, api::Call<Refresh> result, Cx& cx);
  void apply_routine_update(std::uint64_t session_gen, api::Call<void> result, Cx& cx);
  void apply_stop_run(std::uint64_t session_gen, api::Call<void> result, Cx& cx);
  void apply_approval_answer(std::uint64_t session_gen, const std::string& uri, api::Call<void> result, Cx& cx);

  // ---- failures and the session ----
  // The one classifier of service failures: offline, sign-out, or the error line.
  void report_error(const api::ClientError& error, Cx& cx);
  // Clears everything tied to the session and makes every request in flight stale.
  void reset_session(Cx& cx);
  // Withdraws the shown approval notifications and renews the prefix of their ids.
  void withdraw_notifications(Cx& cx);
  // The current agent's thread list; a load started later, or another agent, drops the result.
  void load_threads(Cx& cx);
  void apply_thread_list(std::uint64_t account_gen, const std::string& agent,
                         api::Call<std::vector<api::ThreadInfo>> result, Cx& cx);

  // ---- the session, as the Desktop drives it ----
  // Loads the session of `client`; its success is reported to the Desktop as SignedIn.
  void start_session(Cx& cx);
  // The first apply of a confirmed session: ready, with the client and the account handle.
  void apply_confirmed_session(api::Client client, api::Session session, Cx& cx);
  // A parked root resumes with `login` (the client is kept when the login is the same).
  void apply_session_refresh(const api::Login& login, Cx& cx);
  // Parked: work suspended, data kept.
  void suspend(Cx& cx);
  // The agents panel and the periodic refresh.
  void ensure_messenger(Cx& cx);
  // Starts the device-code sign-in.
  void start_sign_in(Cx& cx);

  // Runs f(Corvane&, Cx&) on the other pane of a split, when there is one.
  template <class F>
  void with_other_pane(Cx& cx, F&& f);
};

namespace menu {
void apply_approval_change(Corvane& self, Corvane::Cx& cx, std::uint64_t session_gen, const std::string& agent,
                           api::ApprovalMode new_mode, api::ApprovalMode previous, api::Call<void> result);
void apply_model_change(Corvane& self, Corvane::Cx& cx, std::uint64_t session_gen, const std::string& agent,
                        api::Call<void> result);
}  // namespace menu

namespace routines {
// Flips the shown routine at once, then asks the service to do the same.
void toggle_routine(Corvane& self, Corvane::Cx& cx, const std::string& rkey, bool shown_enabled);
}  // namespace routines

template <class F>
void Corvane::with_other_pane(Cx& cx, F&& f) {
  if (second_pane) {
    cx.update(*second_pane, std::forward<F>(f));
  } else if (host) {
    if (auto h = host->upgrade()) cx.update(*h, std::forward<F>(f));
  }
}

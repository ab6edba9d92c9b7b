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

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
#include "conversation.h"
#include "find.h"
#include "kiv.h"
#include "markdown.h"
#include "markdown/cache.h"
#include "messenger.h"
#include "outgoing.h"
#include "palette.h"
#include "platform/notifications.h"
#include "voice.h"
#include "theme.h"
#include "api/methods_pages.h"
#include "api/retry.h"
#include "api/texts.h"
#include "ui/app.h"
#include "ui/focus.h"
#include "ui/list.h"
#include "ui/window.h"

class TextInput;
class Desktop;

// The service's public address, used when CORVANE_URL is not set.
inline constexpr const char* kDefaultBaseUrl = "https://corvane.ai";

enum class Page : std::uint8_t { Home, Conversation, Inbox, Memory, Routines, Bluesky };

// The popup menu of the main window that is open.
enum class OpenMenu : std::uint8_t { None, Agent, Plus };
// The page the open popup shows; opening a popup shows Main, closing it leaves this as it was.
enum class Submenu : std::uint8_t { Main, Model, Permissions };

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
    // Set when the sign-in ran out: what was still unsent, to come back with the same account.
    std::shared_ptr<UnsentMessages> unsent = nullptr;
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
  // The page the error line was raised on: it is drawn there and nowhere else.
  Page error_page = Page::Conversation;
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
  std::optional<ui::Entity<ChatLog>> chat_view;  // the conversation page's log, made when first drawn
  ui::Task<void> refresh_task;
  std::vector<api::ThreadInfo> thread_list;
  std::map<std::string, std::vector<api::ThreadInfo>> thread_list_cache;
  std::optional<std::string> current_thread;
  std::optional<std::string> prefetched_agent;
  // The launch record's list request still on its way, and the generation of the thread-list load
  // that took it as its own when the session was confirmed first.
  struct LaunchList {
    std::string agent;
    std::optional<std::uint64_t> load;
  };
  std::optional<LaunchList> launch_list;
  bool open_remembered_on_list = false;
  ChatLogState chat_log;
  ItemList thread_items = make_items({});  // never null
  std::map<ConversationKey, ItemList> items_cache;  // by (agent, thread id)
  // Why the shown thread's items could not be loaded while none have been: drawn where its items
  // would be, until a load succeeds or the conversation changes.
  std::optional<std::string> items_failure;
  std::optional<api::Waiting> waiting;
  RunWatch run_watch;
  std::uint64_t run_cursor = 0;  // the "next" of the last applied run status
  ui::Task<void> poll_task;      // the run watch's loop; dropping it ends the loop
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
  // The text of the latest failed load of a page, drawn where its placeholder would be: until the
  // page is shown again or a result is stored (Home shows it only while it has no record).
  std::optional<std::string> home_failure;
  std::optional<std::string> memory_failure;
  std::optional<std::string> routines_failure;
  // The approvals load's failure while no list has been loaded in this session.
  std::optional<std::string> approvals_failure;
  bool approvals_loaded = false;
  // Pending requests of all agents: agents in the session's order, each one's in the service's.
  std::vector<api::Approval> approvals;
  // Advanced whenever `approvals` changes, so the Inbox's list needn't compare it every frame.
  std::uint64_t approvals_version = 0;
  // Request uri to no text while its answer is in flight, or to the text of its last failed answer.
  std::map<std::string, std::optional<std::string>> answering;
  std::vector<ImageAttachment> attachments;  // at most four
  DictationState dictation;
  std::optional<OpenPalette> palette;  // none: closed
  std::optional<FindState> find;        // none: the find bar is closed
  OpenMenu open_menu = OpenMenu::None;
  Submenu submenu = Submenu::Main;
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
  // The uris of the last approvals list applied, each notified under the prefix when it was new;
  // none before the first list. Kept by the reset, so a request seen before raises nothing later.
  std::optional<std::set<std::string>> seen_requests;
  // The Desktop's accounts come from the environment: a refused key is shown, not signed out.
  bool accounts_from_environment = false;
  // The session is being reloaded: the agents panel pauses its poll meanwhile.
  bool reconnecting = false;

  // ---- split ----
  std::optional<ui::WeakEntity<Corvane>> host;  // set in the second pane of a split

  // ---- threads ----
  bool threads_column = true;
  bool show_all_threads = false;
  // The threads column's rows: only those near its viewport are built.
  ui::ListState threads_rows{0, ui::ListAlignment::Top, 200};
  // What those rows showed at the last draw (a header's text, a thread's id), for the splice.
  std::vector<std::string> threads_row_keys;

  // ---- shown conversation ----
  markdown::ParseCache parse_cache;
  std::optional<std::string> copied_block;  // the block copied last, marked for 1.5 s
  ui::Task<void> copied_timer;

  // ---- pages ----
  Page previous_page = Page::Conversation;
  // The rows of the Memory and Routines pages: only those near the viewport are built.
  ui::ListState memory_rows{0, ui::ListAlignment::Top, 400};
  ui::ListState routines_rows{0, ui::ListAlignment::Top, 400};
  // The Inbox page's cards by request, built only near the viewport.
  ui::KeyedListState inbox_rows{ui::ListAlignment::Top, 400};
  // The clock the Routines page measures "Last ran" against: tests fix it.
  std::function<std::chrono::system_clock::time_point()> page_clock = [] { return std::chrono::system_clock::now(); };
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
  std::uint64_t open_generation = 0;  // bumped by every reset of the shown conversation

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
  // The Send command: the composer's text and images to the shown conversation's queue.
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
  // `post`: the card whose button made the act (none for a box's post).
  void send_bluesky_act(api::Json body, std::optional<ui::WeakEntity<TextInput>> reply_box, Cx& cx,
                        std::string post = {});
  void load_bluesky_feed(std::optional<std::string> cursor, Cx& cx);
  // ---- the Bluesky page (bluesky.cpp) ----
  // Shows `tab` from a fresh first page: queue, feed, reply target and status dropped.
  void select_bluesky_tab(BlueskyTab tab, Cx& cx);
  // Box 0 (the post box) or 1 (the reply box) as a post; refused silently while an act is out,
  // when blank, over 300 clusters, or a reply without target.
  void publish_bluesky_post(int box, Cx& cx);
  // `post`: the uri of the card the button is on, when it is not `uri` (an unlike, an unrepost).
  void act_on_bluesky_post(std::string action, std::string uri, std::string cid, Cx& cx, std::string post = {});
  void open_bluesky_reply(std::string post, api::Ref parent, api::Ref root, std::string handle, ui::Window& window,
                          Cx& cx);
  void cancel_bluesky_reply(Cx& cx);
  ui::AnyElement render_bluesky(const Theme& theme, Cx& cx);
  // The Home page (pages.cpp).
  ui::AnyElement render_home(const Theme& theme, Cx& cx);
  ui::AnyElement render_bluesky_reply_box(int box, const Theme& theme, Cx& cx);
  // The list of a feed: the status, the post box, the posts or notices, "Load more" and the error.
  ui::AnyElement render_bluesky_rows(const Theme& theme, Cx& cx);
  ui::AnyElement render_bluesky_row(std::pair<BlueskyRow, std::size_t> row, std::size_t reply_at, const Theme& theme,
                                    Cx& cx);
  // One notification; with `reply_here` the reply box under it.
  ui::AnyElement render_bluesky_notice(std::size_t index, const api::Notice& notice, bool reply_here,
                                       const Theme& theme, Cx& cx);
  ui::AnyElement render_bluesky_card(std::size_t index, const api::Post& post, const Theme& theme, Cx& cx);
  ui::AnyElement render_bluesky_avatar(const api::Author& author, float size, const Theme& theme) const;
  void show_page(Page page, Cx& cx);
  void load_approvals(Cx& cx);
  void periodic_refresh(Cx& cx);
  void stop(Cx& cx);
  void answer_approval(api::Approval request, bool approved, bool always, Cx& cx);
  // Copies the approvals, the answering map and the agents' activity into the second pane.
  void mirror_approvals(Cx& cx);
  // A click on a row of the jobs menu (or its keyboard activation).
  void open_job(const std::string& job, const ui::ClickEvent& click, Cx& cx);
  // Asks the agents panel to load its rows again.
  void refresh_agents_panel(Cx& cx);

  // ---- apply steps ----
  void apply_approval_modes(std::uint64_t session_gen, std::vector<std::pair<std::string, api::ApprovalMode>> modes,
                            Cx& cx);
  void apply_model_picker(std::uint64_t session_gen, const std::string& agent, api::Call<api::Picker> result, Cx& cx);
  void apply_bluesky_act(std::uint64_t session_gen, std::optional<ui::WeakEntity<TextInput>> reply_box,
                         api::Call<api::Json> result, Cx& cx, BlueskyActPlace place = {});
  void apply_bluesky_feed(std::uint64_t session_gen, std::uint64_t bluesky_gen, bool loading_more,
                          api::Call<api::Feed> result, Cx& cx);
  // Starts queued picture loads on the blocking-work pool while fewer than six are pending.
  void pump_pictures(Cx& cx);
  // A picture load's end: stored (and redrawn) unless the session changed meanwhile, then the pump.
  void finish_picture(pictures::PictureRequest request, pictures::Picture image, std::uint64_t session_gen, Cx& cx);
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
  void apply_answer(const api::Approval& request, std::uint64_t session_gen, api::Call<void> result, Cx& cx);
  void apply_job_open(const api::KivJob& job, api::Call<std::string> outcome, std::uint64_t session_gen,
                      std::uint64_t jobs_gen, Cx& cx);

  // ---- failures and the session ----
  // The one classifier of service failures: offline, sign-out, or the error line of `raised_on`
  // (the page shown now when none is given).
  void report_error(const api::ClientError& error, Cx& cx, std::optional<Page> raised_on = std::nullopt);
  // The same for a failure its caller draws where it happened (a page's failed load, a Bluesky
  // act): offline or sign-out, and no error line to say it twice.
  void report_error_in_place(const api::ClientError& error, Cx& cx);
  // The error line as page `page` draws it: raised there; none otherwise.
  const std::string* error_line_on(Page page) const;
  // The service answered after being unreachable: the offline mark goes, and the shown page's
  // failed load is asked for again.
  void back_online(Cx& cx);
  // The shown page's load once more: Memory and Routines from their placeholder, Home, the
  // Bluesky tab from a fresh first page, a thread whose items failed to load.
  void load_page_again(Cx& cx);
  // Clears everything tied to the session and makes every request in flight stale.
  void reset_session(Cx& cx);
  // Withdraws the notifications of the requests seen and renews the prefix of their ids.
  void withdraw_notifications(Cx& cx);
  void apply_thread_list(std::uint64_t account_gen, const std::string& agent,
                         api::Call<std::vector<api::ThreadInfo>> result, Cx& cx);

  // ---- agent and thread selection, the launch record (selection.cpp) ----
  // Makes `name` the current agent and loads its threads; the current one only redraws.
  void select_agent(const std::string& name, Cx& cx);
  // The conversation page of `agent`, with `thread` opened when given.
  void open_agent_thread(const std::string& agent, std::optional<std::string> thread, Cx& cx);
  // The current agent's thread list; a load started later, or another agent, drops the result.
  // `pick`: open a thread when the list is applied.
  void load_threads(bool pick, Cx& cx);
  // One thread.list request whose reply is applied as the load of `account_gen`.
  void request_thread_list(std::uint64_t account_gen, const std::string& agent, Cx& cx);
  // Opens the agent's remembered thread, else the first listed one, unless the composer holds
  // something; the request is used up either way.
  void open_remembered_thread(Cx& cx);
  // After each applied list: redraw, prefetch the top threads' items, write the launch record.
  void remember_selection(Cx& cx);
  // Fetches the items of these (agent, thread) pairs one by one after 400 ms; none without a client.
  ui::Task<void> prefetch_items(std::vector<std::pair<std::string, std::string>> pairs, Cx& cx);
  // The agents panel's first rows: their latest threads fetched ahead; none without a session.
  std::optional<ui::Task<void>> preload_threads(std::vector<std::pair<std::string, std::string>> pairs, Cx& cx);

  // ---- the periodic refresh (refresh.cpp) ----
  // What the refresh step does for the second pane of a split.
  void second_pane_refresh(Cx& cx);

  // ---- the session, as the Desktop drives it ----
  // Loads the session of `client`; its success is reported to the Desktop as SignedIn.
  void start_session(Cx& cx);
  // The first apply of a confirmed session: ready, with the client and the account handle.
  void apply_confirmed_session(api::Client client, api::Session session, Cx& cx);
  // A parked root becomes active again with `login`.
  void resume_with_login(const api::Login& login, Cx& cx);
  // A parked root resumes with `login` (the client is kept when the login is the same).
  void apply_session_refresh(const api::Login& login, Cx& cx);
  // Parked: work suspended, data kept.
  void suspend(Cx& cx);
  // The agents panel and the periodic refresh.
  void ensure_messenger(Cx& cx);
  // Starts the device-code sign-in (signin.cpp).
  void start_sign_in(Cx& cx);
  // Closes the palette and gives the keyboard to the composer.
  void leave_palette(Cx& cx);

  // ---- the command palette (palette.cpp) ----
  // The palette action: opens the palette, or closes it when open; nothing without a session.
  void open_palette(ui::Window& window, Cx& cx);
  // After each change of the query: drops the search state and starts what the query asks for.
  void search_palette(Cx& cx);
  // A search's result, for the agent it was made for.
  void apply_palette_search(std::string agent, api::Call<std::vector<api::ThreadInfo>> result, Cx& cx);
  // The entries for the current query, in the order they are shown.
  std::vector<PaletteEntry> palette_entries(Cx& cx);
  // Up (-1) and Down (+1), wrapping around.
  void move_palette_selection(int step, Cx& cx);
  // Enter: carries out the highlighted entry.
  void confirm_palette(ui::Window& window, Cx& cx);
  void activate_palette_entry(PaletteEntry entry, ui::Window& window, Cx& cx);
  // The open palette over the window: its element goes last among the root's children.
  ui::AnyElement render_palette(const Theme& theme, Cx& cx);

  // ---- conversations (conversation.cpp) ----
  // The clock of the send's retries: tests count its 45 s in virtual time.
  api::RetryClock send_clock = api::RetryClock::system();
  // The shown items.
  const std::vector<api::Turn>& items() const { return *thread_items; }
  // What the Threads page shows: (agent, thread) or (agent, new thread), or none.
  std::optional<ConversationKey> shown_conversation() const;
  void open_thread(const std::string& thread, bool skip_saved_scroll, Cx& cx);
  // Leaves the shown conversation; drafts, outgoing messages and the items cache stay.
  void reset_conversation(Cx& cx);
  void new_thread(ui::Window& window, Cx& cx);
  // Parks the composer's draft under the conversation it held and takes out the shown one's.
  void sync_composer_draft(ui::Window& window, Cx& cx);
  void load_items(bool opening, Cx& cx);
  // `ended_run`: the load made by that run's end, which does not watch it again.
  void apply_items(const std::string& agent, const std::string& thread, std::uint64_t generation, bool opening,
                   api::Call<api::History> result, Cx& cx, const std::optional<std::string>& ended_run = std::nullopt);
  void load_items_after_run(const std::optional<std::string>& ended_run, bool opening, Cx& cx);
  // No dictation, no text, no attachments.
  bool composer_is_empty(Cx& cx) const;
  void send_message(const ConversationKey& key, const OutgoingMessage& message, Cx& cx);
  void apply_send_result(const std::string& id, api::Call<api::Started> result, const ConversationKey& key, Cx& cx);
  void edit_failed_message(const ConversationKey& key, const std::string& id, ui::Window& window, Cx& cx);
  void retry_failed_message(const ConversationKey& key, const std::string& id, Cx& cx);
  void cancel_queued_message(const ConversationKey& key, const std::string& id, Cx& cx);
  void watch_run(const std::string& run, std::uint64_t since, Cx& cx);
  // One poll's result; true when the loop is to stop.
  bool apply_run_status(api::Call<api::RunStatus> result, const std::string& run, std::uint64_t& cursor,
                        bool& changed, Cx& cx);
  // The unsent messages of an expired sign-in of this account are back: each message that was
  // waiting, or failed only for the sign-in, is sent again with its own id.
  void restore_unsent(UnsentMessages unsent, Cx& cx);
  // What an expiry keeps of both panes: the outgoing messages, every draft with the composer's own
  // text and images, the Bluesky boxes' texts and where the user was.
  UnsentMessages take_unsent(Cx& cx);
  // What the next sign-out hands the Desktop with its SignedOut (only an expiry fills it).
  std::shared_ptr<UnsentMessages> expiring_unsent;

  // ---- the chat log (chat.cpp, work.cpp, outgoing.cpp) ----
  // The rows of the shown conversation, spliced into the chat log's list; new items' arrival times.
  ui::ListState chat_rows(Cx& cx);
  ui::AnyElement render_chat_row(std::size_t row, ui::Window& window, Cx& cx);
  void jump_to_latest(Cx& cx);
  void toggle_routine(std::size_t item, Cx& cx);
  void toggle_fold(std::size_t key, Cx& cx);
  void toggle_step(std::size_t key, std::size_t step, Cx& cx);
  // The new-thread conversation `n` of the current agent, when it has a message or a draft.
  void show_new_thread(std::uint64_t n, Cx& cx);
  // The strip key of the watched run: the index of the reply it continues, else the item count.
  std::size_t live_strip_key() const;

  // Runs f(Corvane&, Cx&) on the other pane of a split, when there is one.
  template <class F>
  void with_other_pane(Cx& cx, F&& f);

  // ---- the main window view (main/frame.cpp, main/screens.cpp, rail.cpp) ----
  // The account's view: the sign-in and connecting screens, or the signed-in layout.
  ui::AnyElement render(ui::Window& window, Cx& cx);
  // The root's Escape: jobs menu, dictation, find bar, then Stop, the first that applies.
  void escape(ui::Window& window, Cx& cx);
  // Gives the keyboard to the other pane of a split.
  void focus_peer(ui::Window& window, Cx& cx);
  // The selected text of a rendered message to the clipboard; nothing when none is selected.
  void copy_selection(Cx& cx);
  // The base URL followed by `path` in the browser; a failure is dropped.
  void open_service_page(std::string_view path, Cx& cx);
  // The n-th agent of the session (1-based), when there are that many.
  void select_agent_at(std::size_t n, Cx& cx);
  void toggle_rail_labels(ui::Window& window, Cx& cx);
  ui::AnyElement render_rail(ui::Pixels width, ui::Pixels height, const Theme& theme, Cx& cx);
  ui::AnyElement render_threads_column(const Theme& theme, Cx& cx);

  // The agents panel's on flag as it last applied it (the width rules read it without the panel).
  bool messenger_on = false;
  // 272 or 0 (logical pixels): what the agents panel takes of a window `window_width` wide.
  ui::Pixels side_panel_width(ui::Pixels window_width) const;
  void show_thread_list(bool toggle, ui::Window& window, Cx& cx);
  void toggle_split(ui::Window& window, Cx& cx);
  void open_find(std::optional<std::string> query, ui::Window& window, Cx& cx);
  // The matches again: of a new query (`requery`), else of new items, keeping the current one.
  void refresh_find(bool requery, Cx& cx);
  void find_step(int step, Cx& cx);
  // Hides the second pane (kept for the next opening) and gives the keyboard to this composer.
  void close_split(ui::Window& window, Cx& cx);

  // ---- the composer, the title bar and their menus (main/composer.cpp, main/title_bar.cpp, menu.cpp) ----
  // The attachment tiles' pictures by attachment key, each decoded once in the background: null
  // while decoding, or when the bytes give no picture.
  std::map<std::uint64_t, std::shared_ptr<const ui::RenderImage>> tile_pictures;
  // The composer of Home and the conversation page; the placeholder is the page's.
  ui::AnyElement render_composer(std::string placeholder, const Theme& theme, Cx& cx);
  // The bar over the conversation, Memory and Routines pages; `title` is the page's name (none on
  // the conversation page, which shows the thread's).
  ui::AnyElement render_title_bar(std::optional<std::string> title, ui::Pixels window_width, ui::Pixels window_height,
                                  const Theme& theme, Cx& cx);
  // The body of the agent or plus popup on page `page`.
  ui::AnyElement render_menu(OpenMenu popup, Submenu page, const Theme& theme, Cx& cx);
  void toggle_plus_menu(Cx& cx);
  void toggle_agent_menu(Cx& cx);
  void close_popup(Cx& cx);
  // Removes the attachment drawn with `key`; one already gone removes nothing.
  void remove_attachment(std::uint64_t key, Cx& cx);
  // "Attach images": the attach prompt of this window.
  void pick_attachments(ui::Window& window, Cx& cx);
};

namespace menu {
// `raised_on`: the page the menu was used on, where a refusal is shown.
void apply_approval_change(Corvane& self, Corvane::Cx& cx, std::uint64_t session_gen, const std::string& agent,
                           api::ApprovalMode new_mode, api::ApprovalMode previous, api::Call<void> result,
                           std::optional<Page> raised_on = std::nullopt);
void apply_model_change(Corvane& self, Corvane::Cx& cx, std::uint64_t session_gen, const std::string& agent,
                        api::Call<void> result, std::optional<Page> raised_on = std::nullopt);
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

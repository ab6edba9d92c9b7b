#include "corvane.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "api/settings.h"
#include "api/utf8.h"
#include "desktop.h"
#include "input.h"
#include "markdown_selection.h"
#include "quick.h"
#include "refresh.h"
#include "shared.h"
#include "request.h"
#include "result.h"
#include "ui/task_coro.h"

namespace {

using Cx = Corvane::Cx;
template <class T>
using Call = api::Call<T>;

// The reply of a fan-out whose workers could not start, for every item.
template <class T>
Call<T> fan_out_failed(const std::string&) {
  return corvane::err(api::fan_out_fault());
}

// Runs f on the host of a second pane at the end of the effect cycle; nothing when it is gone.
template <class F>
void defer_to_host(const ui::WeakEntity<Corvane>& host, Cx& cx, F f) {
  cx.app().defer([host, f = std::move(f)](ui::App& app) mutable {
    if (auto h = host.upgrade()) app.update(*h, [&](Corvane& root, Cx& cx) { f(root, cx); });
  });
}

const char* view_name(BlueskyTab tab) { return tab == BlueskyTab::Following ? "following" : "notifications"; }

}  // namespace

// ---- links ------------------------------------------------------------------------------------

std::string Corvane::initial_base_url() {
  const char* v = std::getenv("CORVANE_URL");
  if (v && api::is_valid_utf8(v)) return v;
  return kDefaultBaseUrl;
}

ui::Entity<Desktop> Corvane::desktop() const {
  if (desktop_link) {
    if (auto d = desktop_link->upgrade()) return *d;
  }
  corvane::fatal("a root state without its Desktop");
}

// ---- construction -----------------------------------------------------------------------------


ui::Entity<Corvane> Corvane::create(ui::WindowHandle window, ui::App& app) {
  return app.make<Corvane>([window](Cx& cx) { return Corvane(window, cx); });
}

Corvane::Corvane(ui::WindowHandle window, Cx& cx) {
  composer = TextInput::create(cx, "Message");
  subscriptions.push_back(
      cx.subscribe(composer, [window](Corvane& self, const ui::Entity<TextInput>&, const InputSubmitted&, Cx& cx) {
        if (auto* w = window.get(cx)) self.send_composer(*w, cx);
      }));
  subscriptions.push_back(
      cx.subscribe(composer, [](Corvane& self, const ui::Entity<TextInput>&, const PastedImages& e, Cx& cx) {
        self.add_attachments(e.images, cx);
      }));
  subscriptions.push_back(cx.subscribe(
      composer, [](Corvane& self, const ui::Entity<TextInput>&, const InputChanged&, Cx& cx) { self.composer_changed(cx); }));
  bluesky::new_inputs(*this, cx);
  notification_prefix = outgoing::new_uuid_text() + ":";
}

void Corvane::composer_changed(Cx& cx) {
  const std::string text = cx.read(composer).text();
  const bool has_text = editing::has_non_white_space(text);
  const bool empty = text.empty();
  if (has_text == composer_has_text && empty == composer_empty) return;
  composer_has_text = has_text;
  composer_empty = empty;
  cx.notify();
}

void Corvane::request_quick_ask(ui::Window& window, Cx& cx) {
  if (!client || !current_agent) {
    window.activate();
    return;
  }
  cx.app().defer([self = cx.entity()](ui::App& app) { QuickAsk::create(self, app); });
}

// ---- shared helpers -----------------------------------------------------------------------------

std::string Corvane::agent_label(const std::string& name) const {
  auto it = agent_labels.find(name);
  return it != agent_labels.end() ? it->second : name;
}

void Corvane::focus_composer(ui::Window& window, Cx& cx) {
  find.reset();
  if (composer) window.focus(cx.read(composer).focus_handle());
  cx.notify();
}

markdown::MarkdownContext Corvane::markdown_context(Cx& cx) const {
  markdown::MarkdownContext context;
  context.copied = copied_block;
  context.selection = markdown::selection(cx).current();
  context.focus = focus_handle;
  context.on_copy = std::make_shared<const markdown::CopyFn>(
      [weak = cx.weak_entity()](const std::string& id, const std::string& text, ui::App& app) {
        corvane_desktop::main::copy_text(weak, id, text, app);
      });
  context.block_states = chat_log.block_states;
  if (find && find->pattern) context.find = find->pattern;
  return context;
}

// ---- the session, as the Desktop drives it ----------------------------------------------------
// The loads themselves come with the session; what is here keeps the Desktop's bookkeeping true.

namespace {

// The agent and thread of this account's entry in the launch record, when both are texts. An
// account without a did takes the record's first entry.
std::optional<std::pair<std::string, std::string>> launch_thread(const api::Login& login) {
  auto launch = api::load_setting("launch");
  if (!launch || !launch->is_object() || launch->empty()) return std::nullopt;
  const nlohmann::ordered_json* entry = nullptr;
  if (login.did.empty()) {
    entry = &launch->begin().value();
  } else if (auto it = launch->find(login.did); it != launch->end()) {
    entry = &*it;
  }
  if (!entry || !entry->is_object()) return std::nullopt;
  auto agent = entry->find("agent");
  auto thread = entry->find("thread");
  if (agent == entry->end() || thread == entry->end() || !agent->is_string() || !thread->is_string()) {
    return std::nullopt;
  }
  return std::pair{agent->get<std::string>(), thread->get<std::string>()};
}

// CORVANE_AGENT when the session lists exactly that name, else the session's first agent.
std::optional<std::string> chosen_agent(const std::vector<std::string>& agents) {
  if (agents.empty()) return std::nullopt;
  const char* wanted = std::getenv("CORVANE_AGENT");
  if (wanted && api::is_valid_utf8(wanted) && std::find(agents.begin(), agents.end(), wanted) != agents.end()) {
    return std::string(wanted);
  }
  return agents.front();
}

bool saved_rail_labels() {
  auto v = api::load_setting("railLabels");
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

namespace corvane_desktop::main {

// Loads the session of `client` for the generation it was started in. While the service is
// unreachable it tries again after 1, 2, 4, 8, 16 and then every 30 s; any other outcome ends it.
ui::Task<void> session_task(ui::AsyncApp app, ui::WeakEntity<Corvane> weak,
                            std::shared_ptr<const api::Client> client, std::uint64_t generation) {
  std::chrono::seconds delay(1);
  for (;;) {
    // The call is a named local, not a temporary of the awaited expression: GCC 12 released the
    // captured client of such a temporary too early, and the next attempt found it freed.
    auto call = [client] { return api::get_session(*client); };
    auto pending = app.spawn(std::move(call));
    auto result = co_await std::move(pending);
    bool unreachable = false;
    const bool alive = app.update(weak, [&](Corvane& self, Cx& cx) {
      if (self.session_generation != generation) return;
      if (result) {
        cx.emit(DesktopEvent{DesktopEvent::SignedIn{std::move(*result)}});
        return;
      }
      unreachable = result.error().has<api::Unreachable>();
      self.loading = unreachable;
      self.report_error(result.error(), cx);
    });
    if (!alive || !unreachable) co_return;
    co_await app.timer(delay);
    bool go_on = false;
    if (!app.update(weak, [&](Corvane& self, Cx&) {
          go_on = self.client && self.session_generation == generation;
        })) {
      co_return;
    }
    if (!go_on) co_return;
    delay = std::min(delay * 2, std::chrono::seconds(30));
  }
}

}  // namespace corvane_desktop::main

void Corvane::start_session(Cx& cx) {
  if (!client) return;
  api::Client copy = *client;
  loading = true;
  error_line.reset();
  prefetched_agent.reset();
  launch_list.reset();
  // The thread the account showed last is asked for beside the session, so that a warm start
  // shows it without waiting for the session first.
  if (auto launch = launch_thread(copy.login())) {
    const auto gen = session_generation;
    const auto& [agent, thread] = *launch;
    launch_list = LaunchList{agent, std::nullopt};
    request(
        cx, [agent](const api::Client& c) { return api::list_threads(c, agent); },
        [gen, agent](Corvane& self, Cx& cx, Call<std::vector<api::ThreadInfo>> r) {
          if (gen != self.session_generation) return;
          auto waiting = std::exchange(self.launch_list, std::nullopt);
          if (!self.session_ready) {
            if (!r) return;
            self.thread_list_cache[agent] = std::move(*r);
            self.prefetched_agent = agent;
            return;
          }
          // The session was confirmed first and its load waited for this list instead of asking
          // again; a failed one is asked for once more as that load.
          if (!waiting || !waiting->load) return;
          if (r) return self.apply_thread_list(*waiting->load, agent, std::move(r), cx);
          self.request_thread_list(*waiting->load, agent, cx);
        });
    request(
        cx, [agent, thread](const api::Client& c) { return api::thread_items(c, agent, thread); },
        [gen, agent, thread](Corvane& self, Cx&, Call<api::History> r) {
          if (gen != self.session_generation || !r) return;
          self.items_cache.try_emplace(ConversationKey::of_thread(agent, thread), make_items(std::move(r->items)));
        });
  }
  cx.notify();
  // Replacing the task cancels a load still running: one session load per root.
  session_task = corvane_desktop::main::session_task(cx.app().to_async(), cx.weak_entity(),
                                                     std::make_shared<const api::Client>(std::move(copy)),
                                                     session_generation);
}

void Corvane::apply_confirmed_session(api::Client c, api::Session session, Cx& cx) {
  session_ready = true;
  account_handle = c.login().handle;
  client = std::move(c);
  loading = false;
  offline = false;
  rail_labels = saved_rail_labels();
  current_agent = chosen_agent(session.agents);
  agent_names = std::move(session.agents);
  agent_handles = std::move(session.agent_handles);
  agent_labels = std::move(session.agent_labels);
  ensure_messenger(cx);
  load_approval_modes(cx);
  load_model_picker(cx);
  load_threads(true, cx);
  cx.notify();
}

void Corvane::apply_thread_list(std::uint64_t account_gen, const std::string& agent,
                                Call<std::vector<api::ThreadInfo>> result, Cx& cx) {
  if (account_gen != account_generation || current_agent != agent) return;
  if (!result) return report_error(result.error(), cx);
  back_online(cx);
  thread_list_cache[agent] = *result;
  thread_list = std::move(*result);
  if (open_remembered_on_list) open_remembered_thread(cx);
  remember_selection(cx);
}

void Corvane::withdraw_notifications(Cx& cx) {
  // The seen set stays: only requests that are new to this root raise a notification again.
  if (seen_requests && !seen_requests->empty()) {
    if (auto* n = cx.app().try_global<platform::Notifications>(); n && n->notifier) {
      for (const auto& uri : *seen_requests) n->notifier->remove(notification_prefix + uri);
    }
  }
  notification_prefix = outgoing::new_uuid_text() + ":";
}

void Corvane::apply_session_refresh(const api::Login& login, Cx& cx) {
  suspended = false;
  account_handle = login.handle;
  if (!client || client->login() != login) client = api::Client(login);
  load_items(false, cx);
  cx.notify();
}

void Corvane::resume_with_login(const api::Login& login, Cx& cx) {
  apply_session_refresh(login, cx);
  rail_labels = saved_rail_labels();
  if (split_open && second_pane) {
    cx.update(*second_pane, [&](Corvane& pane, Cx& pcx) { pane.apply_session_refresh(login, pcx); });
  }
  ensure_messenger(cx);
}

void Corvane::suspend(Cx& cx) {
  suspended = true;
  // A parked account does not listen.
  if (!dictation.idle()) voice::end_dictation(*this, cx);
  account_menu_open = false;
  jobs.open = false;
  open_menu = OpenMenu::None;
  palette.reset();
  sign_in_task = ui::Task<void>();
  run_watch = RunWatch{};
  refresh_task = ui::Task<void>();
  ++approvals_generation;  // an approval list still on its way is ignored
  withdraw_notifications(cx);
  cx.notify();
}

void Corvane::ensure_messenger(Cx& cx) {
  if (!host && !messenger && client) {
    messenger = messenger::Messenger::create(cx.weak_entity(), *client, cx.app());
    // The column follows the panel only when a reply turns it on or off, never at its creation:
    // a panel saved as on would otherwise hide the column at every start.
    messenger_on = cx.read(*messenger).on;
  }
  // Replacing the loop cancels the one before; the new one refreshes at once.
  refresh_task = corvane_desktop::main::refresh_loop(cx.app().to_async(), cx.weak_entity());
}

void Corvane::leave_palette(Cx& cx) {
  std::optional<ui::EntityId> field;
  if (palette && palette->input) field = palette->input.id();
  // Dropping it closes the palette, cancels a pending search and ends the field's subscriptions.
  palette.reset();
  // The composer takes the keyboard in the window that showed the palette.
  if (composer) {
    const ui::FocusHandle to = cx.read(composer).focus_handle();
    for (ui::WindowHandle h : cx.app().extension<ui::Windows>().all()) {
      ui::Window* w = h.get(cx.app());
      if (w && (w->drew(cx.entity().id()) || (field && w->drew(*field)))) w->focus(to);
    }
  }
  cx.notify();
}

// ---- failures and the session ---------------------------------------------------------------

namespace {

// A sign-out counts only for the client in use: a late refusal of an older token changes nothing.
void sign_out_expired(Corvane& self, const api::ClientError& error, Cx& cx) {
  // A second pane's sign-out is the host's, notice and all (set on the pane it would be lost), and
  // the host's own sign-in decides: a hidden pane may still hold an older one.
  if (self.host) {
    defer_to_host(*self.host, cx, [error](Corvane& root, Cx& cx) { root.report_error(error, cx); });
    return;
  }
  // A sign-out only counts for the client in use: a late refusal of an older token changes nothing.
  if (!self.client || !self.client->is_own_sign_out(error)) return;
  // Not the user's choice: what both panes hold unsent waits for the same account's next sign-in.
  self.expiring_unsent = std::make_shared<UnsentMessages>(self.take_unsent(cx));
  self.reset_session(cx);
  self.sign_in.value = SignInState::Notice{"Your sign-in ran out. Sign in again."};
  cx.notify();
}

}  // namespace

void Corvane::report_error(const api::ClientError& error, Cx& cx, std::optional<Page> raised_on) {
  if (error.has<api::Unreachable>()) {
    offline = true;
    cx.notify();
    return;
  }
  if (!error.has<api::SignedOut>() || accounts_from_environment) {
    error_line = error.full_text();
    error_page = raised_on.value_or(page);
    cx.notify();
    return;
  }
  sign_out_expired(*this, error, cx);
}

void Corvane::report_error_in_place(const api::ClientError& error, Cx& cx) {
  if (error.has<api::Unreachable>()) {
    offline = true;
    cx.notify();
    return;
  }
  if (error.has<api::SignedOut>() && !accounts_from_environment) sign_out_expired(*this, error, cx);
}

const std::string* Corvane::error_line_on(Page shown) const {
  return error_line && error_page == shown ? &*error_line : nullptr;
}

void Corvane::back_online(Cx& cx) {
  if (!offline) return;
  offline = false;
  cx.notify();
  const bool failed = (page == Page::Home && !home && home_failure) ||
                      (page == Page::Memory && !memory_blocks && memory_failure) ||
                      (page == Page::Routines && !routines && routines_failure) ||
                      (page == Page::Bluesky && !bluesky.feed && bluesky.failure) ||
                      (page == Page::Conversation && items_failure);
  if (failed) load_page_again(cx);
}

void Corvane::reset_session(Cx& cx) {
  if (!dictation.idle()) voice::end_dictation(*this, cx);
  approvals.clear();
  ++approvals_version;
  refresh_task = ui::Task<void>();
  if (host) {
    defer_to_host(*host, cx, [](Corvane& root, Cx& cx) { root.reset_session(cx); });
    return;
  }
  if (client) cx.emit(DesktopEvent{DesktopEvent::SignedOut{client->login(), std::exchange(expiring_unsent, nullptr)}});
  expiring_unsent.reset();
  // Every result of the old session still on its way is dropped from here on.
  ++session_generation;
  ++items_generation;
  ++open_generation;
  ++account_generation;
  cx.spawn([] { api::save_setting("launch", nullptr); }).detach();
  std::optional<api::Login> login;
  if (client) login = client->login();
  pictures.reset(login, cx.app());
  withdraw_notifications(cx);
  if (!suspended) markdown::selection(cx).clear();
  // Everything the session left, in one go: tasks and the second pane are dropped (and so
  // cancelled), lists and caches emptied, the page back on Conversation, the sign-in Idle.
  static_cast<SessionState&>(*this) = SessionState{};
  bluesky.feed.reset();
  bluesky.reply_target.reset();
  bluesky.status.reset();
  bluesky.failure.reset();
  bluesky.act_failure.reset();
  // A reply of the old session never comes back to clear these.
  bluesky.acting = 0;
  bluesky.loading_more = false;
  if (composer) cx.update(composer, [](TextInput& t, TextInput::Cx& tcx) { t.reset_composer(tcx); });
  for (auto& box : bluesky.boxes) {
    if (box) cx.update(box, [](TextInput& t, TextInput::Cx& tcx) { t.reset(tcx); });
  }
  cx.notify();
}

// ---- agent settings ---------------------------------------------------------------------------

void Corvane::load_approval_modes(Cx& cx) {
  auto gen = session_generation;
  request(
      cx,
      [agents = agent_names](const api::Client& c) {
        std::vector<std::pair<std::string, api::ApprovalMode>> modes;
        auto all = api::fan_out(
            agents, [&c](const std::string& agent) { return api::approval_mode(c, agent); },
            fan_out_failed<api::ApprovalMode>);
        if (!all) return modes;  // never a failure: no agent's mode is known then
        for (std::size_t i = 0; i < agents.size(); ++i) {
          if ((*all)[i]) modes.emplace_back(agents[i], *(*all)[i]);
        }
        return modes;
      },
      [gen](Corvane& self, Cx& cx, std::vector<std::pair<std::string, api::ApprovalMode>> modes) {
        self.apply_approval_modes(gen, std::move(modes), cx);
      });
}

void Corvane::apply_approval_modes(std::uint64_t session_gen,
                                   std::vector<std::pair<std::string, api::ApprovalMode>> modes, Cx& cx) {
  if (session_gen != session_generation) return;
  for (auto& [agent, mode] : modes) approval_modes[agent] = mode;
  cx.notify();
}

void Corvane::load_model_picker(Cx& cx) {
  if (!current_agent || !client) return;
  auto gen = session_generation;
  request(
      cx, [agent = *current_agent](const api::Client& c) { return api::model_picker(c, agent); },
      [gen, agent = *current_agent](Corvane& self, Cx& cx, Call<api::Picker> r) {
        self.apply_model_picker(gen, agent, std::move(r), cx);
      });
}

void Corvane::apply_model_picker(std::uint64_t session_gen, const std::string& agent, Call<api::Picker> result,
                                 Cx& cx) {
  if (session_gen != session_generation) return;
  if (!result) return;  // dropped without a message
  if (current_agent != agent) return;
  model_picker = std::move(*result);
  cx.notify();
}

void Corvane::set_approval_mode(api::ApprovalMode mode, Cx& cx) {
  open_menu = OpenMenu::None;
  if (!current_agent || !client) return;
  const std::string agent = *current_agent;
  auto it = approval_modes.find(agent);
  const api::ApprovalMode previous = it != approval_modes.end() ? it->second : api::ApprovalMode(api::ApprovalMode::Ask);
  approval_modes[agent] = mode;  // shown at once; put back if the service refuses
  cx.notify();
  auto gen = session_generation;
  request(
      cx, [agent, mode](const api::Client& c) { return api::set_approval(c, agent, mode); },
      [gen, agent, mode, previous, where = page](Corvane& self, Cx& cx, Call<void> r) {
        menu::apply_approval_change(self, cx, gen, agent, mode, previous, std::move(r), where);
      });
}

void menu::apply_approval_change(Corvane& self, Cx& cx, std::uint64_t session_gen, const std::string& agent,
                                 api::ApprovalMode new_mode, api::ApprovalMode previous, Call<void> result,
                                 std::optional<Page> raised_on) {
  if (session_gen != self.session_generation) return;
  if (!result) {
    // Put the previous mode back only while this request's mode is still the one shown: a later
    // choice of the user (or a fresher mode from the service) must not be overwritten.
    auto it = self.approval_modes.find(agent);
    if (it != self.approval_modes.end() && it->second == new_mode) {
      it->second = previous;
      cx.notify();
    }
    self.report_error(result.error(), cx, raised_on);
    return;
  }
  self.with_other_pane(cx, [&](Corvane& other, Cx& cx) {
    other.approval_modes[agent] = new_mode;
    cx.notify();
  });
}

void Corvane::set_model(std::optional<api::ModelChoice> model, std::optional<std::string> reasoning, Cx& cx) {
  if (model) open_menu = OpenMenu::None;
  if (!current_agent) return;
  if (!client) {
    cx.notify();
    return;
  }
  const std::string agent = *current_agent;
  auto gen = session_generation;
  request(
      cx,
      [agent, model = std::move(model), reasoning = std::move(reasoning)](const api::Client& c) {
        return api::set_model(c, agent, model, reasoning);
      },
      [gen, agent, where = page](Corvane& self, Cx& cx, Call<void> r) {
        menu::apply_model_change(self, cx, gen, agent, std::move(r), where);
      });
  cx.notify();
}

void menu::apply_model_change(Corvane& self, Cx& cx, std::uint64_t session_gen, const std::string& agent,
                              Call<void> result, std::optional<Page> raised_on) {
  if (session_gen != self.session_generation) return;
  if (!result) {
    self.report_error(result.error(), cx, raised_on);
    return;
  }
  if (self.current_agent == agent) self.load_model_picker(cx);
  self.with_other_pane(cx, [&](Corvane& other, Cx& cx) {
    if (other.current_agent == agent) other.load_model_picker(cx);
  });
}

// ---- Bluesky ------------------------------------------------------------------------------------

void Corvane::send_bluesky_act(api::Json body, std::optional<ui::WeakEntity<TextInput>> reply_box, Cx& cx,
                               std::string post) {
  if (!client) return;
  ++bluesky.acting;
  bluesky.status.reset();
  bluesky.act_failure.reset();
  cx.notify();
  BlueskyActPlace place{-1, std::move(post)};
  for (int i : {0, 1}) {
    if (reply_box && bluesky.boxes[static_cast<std::size_t>(i)] &&
        reply_box->id() == bluesky.boxes[static_cast<std::size_t>(i)].id()) {
      place.box = i;
    }
  }
  auto gen = session_generation;
  request(
      cx, [body = std::move(body)](const api::Client& c) { return api::bluesky_act(c, body); },
      [gen, reply_box = std::move(reply_box), place = std::move(place)](Corvane& self, Cx& cx,
                                                                        Call<api::Json> r) mutable {
        self.apply_bluesky_act(gen, std::move(reply_box), std::move(r), cx, std::move(place));
      });
}

void Corvane::apply_bluesky_act(std::uint64_t session_gen, std::optional<ui::WeakEntity<TextInput>> reply_box,
                                Call<api::Json> result, Cx& cx, BlueskyActPlace place) {
  if (session_gen != session_generation) return;
  if (bluesky.acting > 0) --bluesky.acting;
  // Beside the box or card that made it; the box keeps its text for another try. Set first: a
  // sign-out clears it with the rest of the session.
  auto failed_with = [&](const api::ClientError& error) {
    bluesky.act_failure = BlueskyActFailure{error.full_text(), place};
    report_error_in_place(error, cx);
    cx.notify();
  };
  if (!result) return failed_with(result.error());
  const api::Json& reply = *result;
  if (!reply.is_object()) return failed_with(api::ClientError(api::read::invalid_type(reply, "a map")));
  {
    if (auto it = reply.find("reconnect"); it != reply.end() && it->is_string()) {
      // The reconnect panel reads the feed: an empty page that holds only the value.
      bluesky.feed = api::Feed{.reconnect = it->get<std::string>()};
      cx.notify();
      return;
    }
  }
  bool failed = false;
  if (auto it = reply.find("error"); it != reply.end() && it->is_boolean()) failed = it->get<bool>();
  if (auto it = reply.find("message"); it != reply.end() && it->is_string()) {
    bluesky.status = BlueskyStatus{it->get<std::string>(), failed};
  } else if (failed) {
    // A refusal without words would change nothing on the page.
    bluesky.act_failure = BlueskyActFailure{"That didn\u2019t go through. Try again.", place};
  }
  if (!failed) {
    if (reply_box) {
      if (auto box = reply_box->upgrade()) cx.update(*box, [](TextInput& t, TextInput::Cx& tcx) { t.reset(tcx); });
    }
    bluesky.reply_target.reset();
    // A new generation: a page still on its way is dropped. The service's message stays.
    auto kept = std::move(bluesky.status);
    select_bluesky_tab(bluesky.tab, cx);
    bluesky.status = std::move(kept);
  }
  cx.notify();
}

void Corvane::load_bluesky_feed(std::optional<std::string> cursor, Cx& cx) {
  if (!client) return;
  bluesky.failure.reset();
  auto bluesky_gen = ++bluesky.generation;
  bluesky.loading_more = cursor.has_value();
  const bool loading_more = bluesky.loading_more;
  auto gen = session_generation;
  request(
      cx,
      [view = std::string(view_name(bluesky.tab)), cursor = std::move(cursor)](const api::Client& c) -> Call<api::Feed> {
        auto reply = api::bluesky_feed(c, view, cursor);
        if (!reply) return corvane::err(std::move(reply).error());
        return api::detail::from_read(api::Feed::from_json(std::move(*reply)));
      },
      [gen, bluesky_gen, loading_more](Corvane& self, Cx& cx, Call<api::Feed> r) {
        self.apply_bluesky_feed(gen, bluesky_gen, loading_more, std::move(r), cx);
      });
  cx.notify();
}

void Corvane::apply_bluesky_feed(std::uint64_t session_gen, std::uint64_t bluesky_gen, bool loading_more,
                                 Call<api::Feed> result, Cx& cx) {
  if (session_gen != session_generation || bluesky_gen != bluesky.generation) return;
  bluesky.loading_more = false;
  if (!result) {
    // Drawn where the page would be (or above "Load more"), with a way to try again.
    bluesky.failure = result.error().full_text();
    report_error_in_place(result.error(), cx);
    cx.notify();
    return;
  }
  // Its pictures first, so that the loads are under way when the page is drawn.
  pictures.queue_feed_pictures(*result);
  pictures.release_unwanted();
  if (!pictures.disk && client) pictures.disk = pictures::open_avatar_disk(client->login());
  pump_pictures(cx);
  if (loading_more && bluesky.feed) {
    bluesky.feed->append(std::move(*result));
  } else {
    bluesky.feed = std::move(*result);
  }
  back_online(cx);
  cx.notify();
}

void Corvane::pump_pictures(Cx& cx) {
  while (auto request = pictures.next_request()) {
    if (!pictures.agent) pictures.agent = std::make_shared<api::HttpAgent>(pictures::agent_settings());
    pictures::load_task(cx.app().to_async(), std::move(*request), pictures.agent, pictures.disk, pictures.prefix(),
                        session_generation, cx.weak_entity())
        .detach();
  }
}

void Corvane::finish_picture(pictures::PictureRequest request, pictures::Picture image, std::uint64_t session_gen,
                             Cx& cx) {
  if (session_gen != session_generation) return;
  if (pictures.finish_load(std::move(request), std::move(image))) cx.notify();
  pump_pictures(cx);
}

// ---- pages ----------------------------------------------------------------------------------

namespace {

// One page load: the current agent's name (empty without one), checked on arrival against the
// agent and the page shown when it started.
template <class Load, class Apply>
void load_page(Corvane& self, Cx& cx, Load load, Apply apply) {
  auto gen = self.session_generation;
  auto agent = self.current_agent;
  auto page = self.page;
  self.request(
      cx, [name = agent.value_or(std::string()), load](const api::Client& c) { return load(c, name); },
      [gen, agent, page, apply](Corvane& self, Cx& cx, auto r) { (self.*apply)(gen, agent, page, std::move(r), cx); });
}

}  // namespace

void Corvane::show_page(Page target, Cx& cx) {
  if (host) {
    defer_to_host(*host, cx, [target](Corvane& root, Cx& cx) { root.show_page(target, cx); });
    return;
  }
  palette.reset();
  page = target;
  open_menu = OpenMenu::None;
  jobs.open = false;
  if (target != Page::Conversation) {
    find.reset();
    if (second_pane) {
      cx.update(*second_pane, [](Corvane& pane, Cx& cx) {
        if (pane.dictation.busy()) voice::end_dictation(pane, cx);
        pane.jobs.open = false;
      });
    }
  }
  account_menu_open = false;
  if (!client) return;
  load_page_again(cx);
}

void Corvane::load_page_again(Cx& cx) {
  if (!client) return;
  switch (page) {
    case Page::Conversation:
      if (!items_failure) break;
      items_failure.reset();
      loading = true;
      load_items(true, cx);
      break;
    case Page::Inbox:
      load_approvals(cx);
      break;
    case Page::Memory:
      memory_blocks.reset();
      memory_failure.reset();
      load_page(*this, cx, [](const api::Client& c, const std::string& a) { return api::memory_blocks(c, a); },
                &Corvane::apply_memory_blocks);
      break;
    case Page::Routines:
      routines.reset();
      routines_failure.reset();
      load_page(*this, cx, [](const api::Client& c, const std::string& a) { return api::routines(c, a); },
                &Corvane::apply_routines);
      break;
    case Page::Home:
      home_failure.reset();
      load_page(*this, cx, [](const api::Client& c, const std::string& a) { return api::home(c, a); },
                &Corvane::apply_home);
      break;
    case Page::Bluesky:
      // Every visit starts the shown tab afresh.
      select_bluesky_tab(bluesky.tab, cx);
      break;
  }
  cx.notify();
}

namespace {

// The checks shared by the three page loads; true when the result may be looked at.
bool page_still_shown(Corvane& self, std::uint64_t session_gen, const std::optional<std::string>& agent, Page page) {
  return session_gen == self.session_generation && self.current_agent == agent && self.page == page;
}

}  // namespace

void Corvane::apply_memory_blocks(std::uint64_t session_gen, const std::optional<std::string>& agent, Page shown,
                                  Call<std::vector<api::MemoryBlock>> result, Cx& cx) {
  if (!page_still_shown(*this, session_gen, agent, shown)) return;
  if (!result) {
    // Set first: a sign-out clears it with the rest of the session.
    memory_failure = result.error().full_text();
    cx.notify();
    // Drawn in place of the placeholder; over blocks a later load stored it would not show.
    if (memory_blocks) return report_error(result.error(), cx);
    return report_error_in_place(result.error(), cx);
  }
  memory_failure.reset();
  memory_blocks = std::move(*result);
  back_online(cx);
  cx.notify();
}

void Corvane::apply_routines(std::uint64_t session_gen, const std::optional<std::string>& agent, Page shown,
                             Call<std::vector<api::Routine>> result, Cx& cx) {
  if (!page_still_shown(*this, session_gen, agent, shown)) return;
  if (!result) {
    routines_failure = result.error().full_text();
    cx.notify();
    if (routines) return report_error(result.error(), cx);
    return report_error_in_place(result.error(), cx);
  }
  routines_failure.reset();
  routines = std::move(*result);
  back_online(cx);
  cx.notify();
}

void Corvane::apply_home(std::uint64_t session_gen, const std::optional<std::string>& agent, Page shown,
                         Call<api::Home> result, Cx& cx) {
  if (!page_still_shown(*this, session_gen, agent, shown)) return;
  if (!result) {
    home_failure = result.error().full_text();  // drawn only while no record is stored
    cx.notify();
    // Over a record it would not show: the error line says it then.
    if (home) return report_error(result.error(), cx);
    return report_error_in_place(result.error(), cx);
  }
  home_failure.reset();
  home = std::move(*result);
  back_online(cx);
  cx.notify();
}

void routines::toggle_routine(Corvane& self, Cx& cx, const std::string& rkey, bool shown_enabled) {
  if (!self.current_agent || !self.client) return;
  const bool enabled = !shown_enabled;
  if (self.routines) {
    auto it = std::find_if(self.routines->begin(), self.routines->end(),
                           [&](const api::Routine& r) { return r.rkey == rkey; });
    if (it != self.routines->end()) it->value.enabled = enabled;
  }
  cx.notify();
  auto gen = self.session_generation;
  self.request(
      cx, [agent = *self.current_agent, rkey, enabled](const api::Client& c) {
        return api::update_routine(c, agent, rkey, enabled);
      },
      [gen](Corvane& self, Cx& cx, Call<void> r) { self.apply_routine_update(gen, std::move(r), cx); });
}

void Corvane::apply_routine_update(std::uint64_t session_gen, Call<void> result, Cx& cx) {
  if (session_gen != session_generation) return;
  if (result) return;
  // Said on Routines, where the switch flips back, whatever page is shown now.
  report_error(result.error(), cx, Page::Routines);
  // A sign-out there ended the session: the page it would show belongs to nobody now.
  if (session_gen != session_generation) return;
  show_page(Page::Routines, cx);  // shows the service's state again
}

// ---- the periodic refresh and Stop ------------------------------------------------------------

void Corvane::periodic_refresh(Cx& cx) {
  load_approvals(cx);
  if (current_agent && client) {
    auto gen = session_generation;
    auto account_gen = account_generation;
    request(
        cx,
        [agent = *current_agent](const api::Client& c) -> Call<Refresh> {
          auto h = api::home(c, agent);
          if (!h) return corvane::err(std::move(h).error());
          auto threads = api::list_threads(c, agent);  // only after home.get succeeded
          if (!threads) return corvane::err(std::move(threads).error());
          return Refresh{std::move(*h), std::move(*threads), agent};
        },
        [gen, account_gen](Corvane& self, Cx& cx, Call<Refresh> r) {
          self.apply_refresh(gen, account_gen, std::move(r), cx);
        });
  }
  if (split_open && page == Page::Conversation && second_pane) {
    cx.update(*second_pane, [](Corvane& pane, Cx& pcx) { pane.second_pane_refresh(pcx); });
  }
}

void Corvane::apply_refresh(std::uint64_t session_gen, std::uint64_t account_gen, Call<Refresh> result, Cx& cx) {
  if (session_gen != session_generation) return;
  if (!result) return;  // dropped without a message
  bool changed = false;
  std::map<std::string, api::Activity> activity;
  for (const auto& a : result->home.agents) activity[a.name] = a.state;
  if (activity != agent_activity) {
    agent_activity = std::move(activity);
    changed = true;
  }
  // The rest only while no thread-list load started since and the agent is the one asked about.
  if (account_gen == account_generation && current_agent == result->agent) {
    if (result->threads != thread_list) {
      thread_list_cache[result->agent] = result->threads;
      thread_list = std::move(result->threads);
      changed = true;
    }
    if (open_remembered_on_list) open_remembered_thread(cx);
    if (page == Page::Conversation && current_thread && !loading && !(run_watch.watching() && jobs.jobs.empty())) {
      load_items(false, cx);
    }
  }
  // The record is the agent's asked about, whatever thread-list load started since.
  if (page == Page::Home && current_agent == result->agent && (!home || *home != result->home)) {
    home = std::move(result->home);
    home_failure.reset();
    changed = true;
  }
  if (changed) cx.notify();
}

void Corvane::stop(Cx& cx) {
  if (palette) return leave_palette(cx);
  if (open_menu != OpenMenu::None || account_menu_open) {
    open_menu = OpenMenu::None;
    account_menu_open = false;
    cx.notify();
    return;
  }
  if (dictation.busy()) {
    voice::end_dictation(*this, cx);
    return;
  }
  const auto* watched = run_watch.watching();
  if (page == Page::Conversation && watched && client) {
    auto gen = session_generation;
    request(
        cx, [run = watched->run](const api::Client& c) { return api::stop_run(c, run); },
        [gen](Corvane& self, Cx& cx, Call<void> r) { self.apply_stop_run(gen, std::move(r), cx); });
  }
}

void Corvane::apply_stop_run(std::uint64_t session_gen, Call<void> result, Cx& cx) {
  if (session_gen != session_generation) return;
  if (!result) report_error(result.error(), cx, Page::Conversation);
}

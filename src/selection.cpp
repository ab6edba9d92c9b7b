// Which agent and thread a root shows: the agent switch, the thread lists and their cache, the
// thread opened when a list arrives, the items prefetch and the launch record.
#include <chrono>
#include <memory>

#include "api/settings.h"
#include "corvane.h"
#include "input.h"
#include "request.h"
#include "ui/task_coro.h"

namespace {

using Cx = Corvane::Cx;

// The threads of a list whose items are fetched ahead.
constexpr std::size_t kPrefetched = 5;

}  // namespace

void Corvane::select_agent(const std::string& name, Cx& cx) {
  open_menu = OpenMenu::None;
  if (current_agent == name) {
    cx.notify();
    return;
  }
  palette.reset();
  reset_conversation(cx);
  current_agent = name;
  thread_list.clear();
  model_picker.reset();
  home.reset();
  load_threads(true, cx);
  load_model_picker(cx);
  cx.notify();
  if (page == Page::Home || page == Page::Memory || page == Page::Routines) show_page(page, cx);
}

void Corvane::open_agent_thread(const std::string& agent, std::optional<std::string> thread, Cx& cx) {
  page = Page::Conversation;
  palette.reset();
  if (current_agent != agent) {
    if (!thread) return select_agent(agent, cx);
    reset_conversation(cx);
    current_agent = agent;
    thread_list.clear();
    model_picker.reset();
    home.reset();
    load_model_picker(cx);
    load_threads(false, cx);
  }
  if (thread) open_thread(*thread, false, cx);
  cx.notify();
}

void Corvane::load_threads(bool pick, Cx& cx) {
  if (!client || !current_agent) {
    cx.notify();
    return;
  }
  const auto account_gen = ++account_generation;
  open_remembered_on_list = open_remembered_on_list || pick;
  const std::string agent = *current_agent;
  // A known agent's threads show at once while the fresh list loads.
  if (thread_list.empty()) {
    if (auto it = thread_list_cache.find(agent); it != thread_list_cache.end()) {
      thread_list = it->second;
      if (open_remembered_on_list) open_remembered_thread(cx);
    }
  }
  // The list the launch record asked for ahead is the fresh one: no second request.
  if (std::exchange(prefetched_agent, std::nullopt) == agent) {
    remember_selection(cx);
    return;
  }
  // That list is still on its way: its reply serves as this load's, so a warm start never asks twice.
  if (launch_list && !launch_list->load && launch_list->agent == agent) {
    launch_list->load = account_gen;
    return;
  }
  request_thread_list(account_gen, agent, cx);
}

void Corvane::request_thread_list(std::uint64_t account_gen, const std::string& agent, Cx& cx) {
  request(
      cx, [agent](const api::Client& c) { return api::list_threads(c, agent); },
      [account_gen, agent](Corvane& self, Cx& cx, api::Call<std::vector<api::ThreadInfo>> r) {
        self.apply_thread_list(account_gen, agent, std::move(r), cx);
      });
}

void Corvane::open_remembered_thread(Cx& cx) {
  open_remembered_on_list = false;
  // Something the user is writing belongs to the conversation shown: nothing is opened over it.
  // Right after an agent switch the composer still holds the previous conversation's draft (the
  // next redraw parks it); what the shown one holds then is its own parked draft.
  const auto shown = shown_conversation();
  if (!outgoing.composer_key || outgoing.composer_key == shown) {
    if (dictation.busy() || !attachments.empty()) return;
    if (composer && !cx.read(composer).text().empty()) return;
  } else if (shown && outgoing.drafts.contains(*shown)) {
    return;
  }
  if (!current_agent) return;
  if (auto it = outgoing.last_threads.find(*current_agent); it != outgoing.last_threads.end()) {
    const std::string remembered = it->second;
    for (const auto& t : thread_list) {
      if (t.rkey == remembered) return open_thread(remembered, false, cx);
    }
  }
  if (!thread_list.empty()) open_thread(std::string(thread_list.front().rkey), false, cx);
}

void Corvane::remember_selection(Cx& cx) {
  cx.notify();
  if (!current_agent) return;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < thread_list.size() && i < kPrefetched; ++i) {
    pairs.emplace_back(*current_agent, thread_list[i].rkey);
  }
  prefetch_task = prefetch_items(std::move(pairs), cx);
  // Only the default agent's top thread is worth fetching ahead at the next start.
  if (host || agent_names.empty() || agent_names.front() != *current_agent || thread_list.empty() || !client) return;
  api::Json entry = api::Json::object();
  entry["agent"] = *current_agent;
  entry["thread"] = thread_list.front().rkey;
  api::Json value = api::Json::object();
  value[client->login().did] = std::move(entry);
  if (last_launch && *last_launch == value) return;
  last_launch = value;
  cx.spawn([value = std::move(value)] { api::save_setting("launch", value); }).detach();
}

namespace corvane_desktop::main {

// One request at a time, each pair checked just before it is asked for.
ui::Task<void> prefetch_task(ui::AsyncApp app, ui::WeakEntity<Corvane> weak, std::shared_ptr<const api::Client> client,
                             std::uint64_t generation, std::vector<std::pair<std::string, std::string>> pairs) {
  co_await app.timer(std::chrono::milliseconds(400));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string agent = pairs[i].first;
    const std::string thread = pairs[i].second;
    const ConversationKey key{agent, thread};
    bool fetch = false;
    if (!app.update(weak, [&](Corvane& self, Cx&) {
          fetch = self.session_generation == generation && !self.suspended && !self.items_cache.count(key) &&
                  self.current_thread != thread && !self.reconnecting;
        })) {
      co_return;
    }
    if (!fetch) continue;
    // A named local, never a lambda inside the awaited expression (see session_task).
    auto call = [client, agent, thread] { return api::thread_items(*client, agent, thread); };
    auto pending = app.spawn(std::move(call));
    auto items = co_await std::move(pending);
    if (!items) co_return;  // the rest are dropped unseen
    if (!app.update(weak, [&](Corvane& self, Cx&) {
          if (self.session_generation == generation) self.items_cache.try_emplace(key, make_items(std::move(items->items)));
        })) {
      co_return;
    }
  }
}

}  // namespace corvane_desktop::main

ui::Task<void> Corvane::prefetch_items(std::vector<std::pair<std::string, std::string>> pairs, Cx& cx) {
  if (!client || pairs.empty()) return ui::Task<void>();
  return corvane_desktop::main::prefetch_task(cx.app().to_async(), cx.weak_entity(),
                                              std::make_shared<const api::Client>(*client), session_generation,
                                              std::move(pairs));
}

std::optional<ui::Task<void>> Corvane::preload_threads(std::vector<std::pair<std::string, std::string>> pairs, Cx& cx) {
  if (!client) return std::nullopt;
  return prefetch_items(std::move(pairs), cx);
}

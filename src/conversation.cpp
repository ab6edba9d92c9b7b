// The shown conversation of a root state: leaving a thread, opening one, loading its items.
#include "corvane.h"
#include "request.h"

// least body until its own module lands

void Corvane::reset_conversation(Cx&) {
  current_thread.reset();
  chat_log = ChatLogState{};
  thread_items.clear();
  run_watch.reset();
  jobs = JobsMenu{};
  waiting.reset();
  error_line.reset();
  loading = false;
  open_remembered_on_list = false;
  ++items_generation;
  ++jobs_generation;
}

void Corvane::open_thread(const std::string& thread, bool, Cx& cx) {
  if (current_thread != thread) reset_conversation(cx);
  current_thread = thread;
  if (current_agent) {
    outgoing.last_thread[*current_agent] = thread;
    if (auto it = items_cache.find(ConversationKey{*current_agent, thread}); it != items_cache.end()) {
      thread_items = it->second.items;
    }
  }
  load_items(cx);
}

void Corvane::load_items(Cx& cx) {
  if (!client || !current_agent || !current_thread) return;
  const auto gen = session_generation;
  const auto items_gen = ++items_generation;
  const std::string agent = *current_agent;
  const std::string thread = *current_thread;
  request(
      cx, [agent, thread](const api::Client& c) { return api::thread_items(c, agent, thread); },
      [gen, items_gen, agent, thread](Corvane& self, Cx& cx, api::Call<api::History> r) {
        if (gen != self.session_generation || items_gen != self.items_generation) return;
        if (!r) return self.report_error(r.error(), cx);
        self.thread_items = r->items;
        self.waiting = r->waiting;
        self.jobs.set_jobs(r->kiv_jobs);
        self.items_cache.insert_or_assign(ConversationKey{agent, thread}, std::move(*r));
        cx.notify();
      });
}

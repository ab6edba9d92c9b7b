#include "corvane.h"
#include "request.h"

// least body until its own module lands
void Corvane::load_items(Cx& cx) {
  if (!client || !current_agent || !current_thread) return;
  const auto gen = session_generation;
  const auto items_gen = ++items_generation;
  request(
      cx, [agent = *current_agent, thread = *current_thread](const api::Client& c) { return api::thread_items(c, agent, thread); },
      [gen, items_gen](Corvane& self, Cx& cx, api::Call<api::History> r) {
        if (gen != self.session_generation || items_gen != self.items_generation) return;
        if (!r) return self.report_error(r.error(), cx);
        self.thread_items = std::move(r->items);
        self.waiting = std::move(r->waiting);
        self.jobs.set_jobs(std::move(r->kiv_jobs));
        cx.notify();
      });
}

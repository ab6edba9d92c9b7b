#include "refresh.h"

#include "ui/task_coro.h"

namespace corvane_desktop::main {

ui::Task<void> refresh_loop(ui::AsyncApp app, ui::WeakEntity<Corvane> weak) {
  for (;;) {
    if (!app.update(weak, [](Corvane& self, Corvane::Cx& cx) { self.periodic_refresh(cx); })) co_return;
    co_await app.timer(kRefreshPeriod);
  }
}

}  // namespace corvane_desktop::main

void Corvane::second_pane_refresh(Cx& cx) {
  load_threads(false, cx);
  // A watched run brings its own items, unless the thread lists jobs whose state only a reload shows.
  if (page == Page::Conversation && current_thread && !loading && (!run_watch.watching() || !jobs.jobs.empty())) load_items(false, cx);
}

// One frame (build, layout, paint, offscreen at 1100 × 760) of the signed-in window on the Memory
// page with 100 blocks of 2,000 characters and on the Routines page with 500 routines, each beside
// the same page loaded empty.
//
// Goal: <= 8 ms per frame for each full page. Prints the medians and their ratios.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "signed_window.h"
#include "icons.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"

namespace {

using service::Json;

// A text of `n` characters in words, a few of them two bytes long.
std::string words(std::size_t n, std::size_t seed) {
  // The counter adds characters, not bytes: the word with the accent takes six bytes in UTF-8 but
  // counts as 5. Whole words are appended until the count reaches n, so the text can run a few
  // characters over: n = 2000 with seed 0 gives 46 rounds of 43 characters, then 7 + 6 + 5 + 6
  // more, 2002 in all. The seed picks the first word, so neighbouring texts differ.
  static const char* const kWords[] = {"memory ", "holds ", "caf\u00e9 ", "notes ", "about ", "the ", "user ", "and "};
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = seed; chars < n; ++i) {
    std::string w = kWords[i % 8];
    out += w;
    chars += w == "caf\u00e9 " ? 5 : w.size();
  }
  return out;
}

// Starts from the sample world and replaces the first agent's blocks and routines, so that the
// page holds exactly the numbers asked for; the load check in median_frame_ms compares against
// them.
service::World world(std::size_t blocks, std::size_t routines) {
  service::World w = service::World::sample();
  service::Agent& a = w.agents[0];
  a.blocks.clear();
  for (std::size_t i = 0; i < blocks; ++i) {
    a.blocks.push_back(Json{{"label", "block " + std::to_string(i)}, {"description", "What the agent keeps"},
                            {"value", words(2000, i)}, {"limit", 5000}, {"pinned", i % 7 == 0}, {"readOnly", i % 3 == 0}});
  }
  a.routines.clear();
  for (std::size_t i = 0; i < routines; ++i) {
    Json r{{"rkey", "r" + std::to_string(i)}, {"when", "Every day at 8:00"},
           {"value", {{"name", "Routine " + std::to_string(i)}, {"goal", words(240, i)}, {"enabled", i % 2 == 0},
                      {"trigger", {{"cron", "0 8 * * *"}}}}}};
    // Mixes three kinds of row: routines 0, 3 and 6 have no last run, 1 and 2 were quiet, 5 and 10
    // are waiting. Routine 15 is divisible by both 3 and 5 and has no last run.
    if (i % 3 != 0) r["lastRun"] = {{"thread", "t1"}, {"createdAt", "2026-12-20T08:00:00Z"}, {"status", i % 5 ? "quiet" : "waiting"}};
    a.routines.push_back(std::move(r));
  }
  return w;
}

double median_frame_ms(Page page, std::size_t blocks, std::size_t routines) {
  service::Service svc(world(blocks, routines));
  // The world is changed before the signed-in window exists, so the client sees this setting from
  // its first request.
  svc.with_world([](service::World& w) { w.messenger_on = false; });
  bench_support::SignedWindow signed_in(svc);
  ui::TestApp& app = signed_in.app;
  auto root = signed_in.root();
  app->update(root, [page](Corvane& r, Corvane::Cx& cx) { r.show_page(page, cx); });
  // Lets the work started by show_page settle; the count below and the timed frames need the
  // loaded page.
  app.run_until_parked();
  const Corvane& r = app->read(root);
  // A list that is not there counts as 0, so a full page that failed to load is reported on
  // stderr. The measurement still goes on.
  const std::size_t loaded = page == Page::Memory ? (r.memory_blocks ? r.memory_blocks->size() : 0)
                                                  : (r.routines ? r.routines->size() : 0);
  if (loaded != (page == Page::Memory ? blocks : routines)) std::fprintf(stderr, "the page did not load\n");
  return signed_in.median_frame_ms();
}

}  // namespace

int main() {
  test_support::qt_app_with_fonts();
  test_support::OwnSettings settings;
  // Each call builds its own service and window, so no page's data carries over into the next
  // measurement.
  const double memory_empty = median_frame_ms(Page::Memory, 0, 0);
  const double memory_full = median_frame_ms(Page::Memory, 100, 0);
  const double routines_empty = median_frame_ms(Page::Routines, 0, 0);
  const double routines_full = median_frame_ms(Page::Routines, 0, 500);
  std::printf("Memory frame, no blocks:                 %.2f ms\n", memory_empty);
  std::printf("Memory frame, 100 blocks of 2,000 chars: %.2f ms (goal <= 8 ms)\n", memory_full);
  // Full over empty: 6 ms against 3 ms prints 2.0. The goals are only printed; the exit code is 0
  // either way.
  std::printf("ratio: %.1f\n", memory_full / memory_empty);
  std::printf("Routines frame, no routines:             %.2f ms\n", routines_empty);
  std::printf("Routines frame, 500 routines:            %.2f ms (goal <= 8 ms)\n", routines_full);
  std::printf("ratio: %.1f\n", routines_full / routines_empty);
  return 0;
}

// One frame (build, layout, paint, offscreen at 1100 × 760) of the signed-in window whose threads
// column shows all of 2,000 threads, beside one that shows 9.
//
// Goal: <= 8 ms per frame at 2,000 threads. Prints both medians and their ratio.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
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

double median_frame_ms(std::size_t threads) {
  service::Service svc(service::World::many_threads(threads));
  bench_support::SignedWindow signed_in(svc);
  ui::TestApp& app = signed_in.app;
  auto root = signed_in.root();
  app->update(root, [](Corvane& r, Corvane::Cx& cx) {
    r.show_all_threads = true;
    cx.notify();
  });
  app.run_until_parked();
  if (app->read(root).thread_list.size() != threads + 1) std::fprintf(stderr, "the list did not load\n");
  return signed_in.median_frame_ms();
}

}  // namespace

int main() {
  test_support::qt_app_with_fonts();
  test_support::OwnSettings settings;
  const double small = median_frame_ms(8);  // with the sample's own thread: 9
  const double large = median_frame_ms(1999);
  std::printf("threads column frame, 9 threads:     %.2f ms\n", small);
  std::printf("threads column frame, 2,000 threads: %.2f ms (goal <= 8 ms)\n", large);
  std::printf("ratio: %.1f\n", large / small);
  return 0;
}

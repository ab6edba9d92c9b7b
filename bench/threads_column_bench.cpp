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
  ::setenv("CORVANE_URL", svc.url().c_str(), 1);
  ui::TestApp app;
  app->set_global(Theme::dark());
  app->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
  auto store = std::make_shared<platform_test::FakeCredentialStore>();
  store->entries[{kCredentialService, kCredentialUser}] = api::Saved::to_text({service::login_for(svc)});
  app->set_global(CredentialStoreGlobal{store});
  ui::WindowOptions o;
  o.size = {1100, 760};
  o.show = false;
  auto made = std::make_shared<std::optional<ui::Entity<Desktop>>>();
  auto handle = ui::open_window(app, o, [made](ui::Window& w, ui::App& a) {
    if (!*made) *made = Desktop::create(w, a);
    return ui::AnyView(**made);
  });
  app.run_until_parked();
  ui::Window& window = *handle.get(app);
  (void)window.render_image();
  app.run_until_parked();
  auto root = app->read(**made).active;
  app->update(root, [](Corvane& r, Corvane::Cx& cx) {
    r.show_all_threads = true;
    cx.notify();
  });
  app.run_until_parked();
  if (app->read(root).thread_list.size() != threads + 1) std::fprintf(stderr, "the list did not load\n");
  std::vector<double> ms;
  for (int i = 0; i < 60; ++i) {
    // Every frame builds anew, as a notified root does.
    app->update(root, [](Corvane&, Corvane::Cx& cx) { cx.notify(); });
    const auto start = std::chrono::steady_clock::now();
    (void)window.render_image();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  made->reset();
  app.run_until_parked();
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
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

// The frame benchmarks' window: the main window of a Desktop signed in as the stand-in's sample
// account, offscreen at 1100 × 760, its first loads applied and its first frame drawn.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "desktop.h"
#include "icons.h"
#include "service/service.h"
#include "support/platform_fakes.h"
#include "theme.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"

namespace bench_support {

class SignedWindow {
 public:
  explicit SignedWindow(service::Service& svc) : SignedWindow(service::login_for(svc)) {}
  // Signed in as `login`, to a stand-in that may run in another process.
  explicit SignedWindow(const api::Login& login) {
    ::setenv("CORVANE_URL", login.url.c_str(), 1);
    app->set_global(Theme::dark());
    app->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    auto store = std::make_shared<platform_test::FakeCredentialStore>();
    store->entries[{kCredentialService, kCredentialUser}] = api::Saved::to_text({login});
    app->set_global(CredentialStoreGlobal{store});
    ui::WindowOptions o;
    o.size = {1100, 760};
    o.show = false;
    handle_ = ui::open_window(app, o, [made = made_](ui::Window& w, ui::App& a) {
      if (!*made) *made = Desktop::create(w, a);
      return ui::AnyView(**made);
    });
    app.run_until_parked();
    (void)window().render_image();
    app.run_until_parked();
  }
  ~SignedWindow() {
    made_->reset();
    app.run_until_parked();
  }

  ui::Window& window() { return *handle_.get(app); }
  ui::Entity<Corvane> root() { return app->read(**made_).active; }

  // The median of `frames` frames, each built anew as a notified root's is.
  double median_frame_ms(int frames = 60) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
      app->update(root(), [](Corvane&, Corvane::Cx& cx) { cx.notify(); });
      const auto start = std::chrono::steady_clock::now();
      (void)window().render_image();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }

  ui::TestApp app;

 private:
  std::shared_ptr<std::optional<ui::Entity<Desktop>>> made_ = std::make_shared<std::optional<ui::Entity<Desktop>>>();
  ui::WindowHandle handle_;
};

}  // namespace bench_support

// The saved accounts and the Desktop's parked roots.
//
// - Accounts::load on a real keyring (a private bus and keyring daemon) holding 1 and 20 sign-ins;
//   it runs on the UI thread before the first frame. Goal: <= 20 ms.
// - Switching back to a parked account, from the event to the next offscreen frame, beside one frame
//   without a switch. Goal: <= 2x.
// - The PSS one parked root adds with 200 threads and 1,000 cached turns (printed once).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "desktop.h"
#include "fonts.h"
#include "icons.h"
#include "support/platform_daemons.h"
#include "support/platform_fakes.h"
#include "theme.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"

namespace {

// The comma expression makes the call for its effect and stores true, so the call happens during
// static initialisation, before main creates the QApplication or the keyring.
const bool kInsideBus = (platform_test::rerun_inside_private_bus(), true);

// Owned by main, which creates it only on the private bus with the keyring daemon installed and
// deletes it after the last benchmark. Otherwise it stays null, and BM_AccountsLoad reports an
// error instead of timing.
platform_test::Keyring* keyring = nullptr;

// The result depends on n alone, so separate calls agree: Switching takes one login from each of
// two calls. Account 0 gets a token of 47 characters, 6 + 1 + 40.
std::vector<api::Login> logins(int n) {
  std::vector<api::Login> out;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    out.push_back(api::Login{"https://corvane.test", "did:plc:account" + k, "token-" + k + std::string(40, 'x'),
                             "account" + k + ".corvane.test", "2027-01-20T00:00:00Z"});
  }
  return out;
}

void BM_AccountsLoad(benchmark::State& state) {
  if (!keyring || !keyring->ok()) {
    state.SkipWithError("no keyring daemon");
    return;
  }
  auto store = platform::system_credential_store();
  // Written once, outside the timed loop, so the figure covers loading alone.
  if (!store->write(kCredentialService, kCredentialUser, api::Saved::to_text(logins(static_cast<int>(state.range(0)))))) {
    state.SkipWithError("the keyring refused the entry");
    return;
  }
  for (auto _ : state) {
    auto accounts = Accounts::load(*store, "https://corvane.test");
    benchmark::DoNotOptimize(accounts.logins.data());
    // A load that returned too few sign-ins would look fast, so the count is compared with the
    // number written.
    if (accounts.logins.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not read back");
  }
}
BENCHMARK(BM_AccountsLoad)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

// A Desktop in an offscreen window with two confirmed accounts, one of them parked.
struct Switching {
  // Members are destroyed in reverse order, so the desktop handle and the window go before the app
  // they were made with.
  ui::TestApp app;
  std::shared_ptr<platform_test::FakeCredentialStore> store = std::make_shared<platform_test::FakeCredentialStore>();
  std::unique_ptr<ui::Window> window;
  std::optional<ui::Entity<Desktop>> desktop;
  api::Login a = logins(2)[0], b = logins(2)[1];

  Switching() {
    ::setenv("CORVANE_URL", "https://corvane.test", 1);
    ::unsetenv("CORVANE_API_KEY");
    app->set_global(Theme::dark());
    app->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    app->set_global(CredentialStoreGlobal{store});
    store->entries[{kCredentialService, kCredentialUser}] = api::Saved::to_text({a, b});
    ui::WindowOptions o;
    o.size = {1100, 760};
    o.show = false;
    // The window needs its render callback before the Desktop exists, because Desktop::create
    // takes the window. The shared slot breaks that circle: it draws an empty element until
    // filled, and the callback's copy keeps it alive after the constructor returns.
    auto view = std::make_shared<std::optional<ui::Entity<Desktop>>>();
    window = std::make_unique<ui::Window>(app.app(), o, [view](ui::Window&, ui::App&) -> ui::AnyElement {
      return *view ? ui::AnyElement(ui::AnyView(**view)) : ui::AnyElement();
    });
    desktop = Desktop::create(*window, app);
    *view = *desktop;
    // Each confirmation goes to the active root, so b can only be confirmed after the switch. This
    // order leaves b active and a parked.
    confirm(a);
    emit(DesktopEvent{DesktopEvent::Switch{b.did}});
    confirm(b);
    window->render_image();
  }
  ui::Entity<Corvane> active() { return app->read(*desktop).active; }
  // Sends from whichever root is active at the time of the call, then drains the pending work, so
  // a switch is settled before the next step or frame.
  void emit(DesktopEvent e) {
    app->update(active(), [&](Corvane&, Corvane::Cx& cx) { cx.emit(std::move(e)); });
    app.run_until_parked();
  }
  void confirm(const api::Login& l) {
    api::Session s;
    s.did = l.did;
    s.handle = l.handle;
    emit(DesktopEvent{DesktopEvent::SignedIn{s}});
  }
};

void BM_FrameWithoutSwitch(benchmark::State& state) {
  Switching s;
  for (auto _ : state) {
    s.window->refresh();
    benchmark::DoNotOptimize(s.window->render_image());
  }
}
BENCHMARK(BM_FrameWithoutSwitch)->Unit(benchmark::kMicrosecond);

void BM_SwitchBackToParked(benchmark::State& state) {
  Switching s;
  // The fixture ends on b, so the first switch goes to a. Alternating from there means no
  // iteration asks for the account already shown.
  bool to_a = true;
  for (auto _ : state) {
    s.emit(DesktopEvent{DesktopEvent::Switch{to_a ? s.a.did : s.b.did}});
    benchmark::DoNotOptimize(s.window->render_image());
    to_a = !to_a;
  }
}
BENCHMARK(BM_SwitchBackToParked)->Unit(benchmark::kMicrosecond);

std::optional<double> pss_kb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    // The colon in the prefix keeps out longer names such as Pss_Anon. For "Pss:    1234 kB", stod
    // skips the blanks and stops at the unit, giving 1234.
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4));
  }
  return std::nullopt;
}

// What one parked root holds: 200 threads listed and 1,000 turns cached over its conversations.
void fill(Corvane& r) {
  for (int i = 0; i < 200; ++i) {
    r.thread_list.push_back(api::ThreadInfo{"The last line of thread " + std::to_string(i), "rkey" + std::to_string(i),
                                            "Thread " + std::to_string(i), api::Activity::Quiet, "Today"});
  }
  // 20 conversations of 50 turns make the 1,000, half questions and half 400-byte replies. Their
  // keys, rkey0 to rkey19, match the first 20 listed threads.
  for (int t = 0; t < 20; ++t) {
    api::History h;
    for (int i = 0; i < 50; ++i) {
      if (i % 2 == 0) {
        h.items.push_back(api::Turn{api::TurnYou{"A question of about this length, asked of the agent " + std::to_string(i)}});
      } else {
        h.items.push_back(api::Turn{api::TurnReply{std::string(400, 'r')}});
      }
    }
    r.items_cache[ConversationKey{"scout", "rkey" + std::to_string(t)}] = make_items(std::move(h.items));
  }
}

void report_parked_pss() {
  Switching s;
  constexpr int kRoots = 20;
  // Holds every root until the second reading, so that none is freed before it is counted.
  std::vector<ui::Entity<Corvane>> roots;
  // Read after the fixture is built, so its own memory stays out of the difference. A rise of
  // 40,000 KB over 20 roots would print as 2,000 KB each.
  const auto before = pss_kb();
  for (int i = 0; i < kRoots; ++i) {
    auto root = Corvane::create(ui::WindowHandle{}, s.app);
    s.app->update(root, [](Corvane& r, Corvane::Cx&) { fill(r); });
    roots.push_back(root);
  }
  const auto after = pss_kb();
  if (before && after) {
    std::printf("parked root with 200 threads and 1,000 cached turns: %.0f KB of PSS each (%d roots)\n",
                (*after - *before) / kRoots, kRoots);
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)kInsideBus;
  // QApplication keeps references to its argument count and array, so they are static and outlive
  // it. The real arguments go to the benchmark library.
  static int qargc = 1;
  static char name[] = "accounts_bench";
  static char* qargv[] = {name, nullptr};
  QApplication qt(qargc, qargv);
  fonts::load_fonts();
  platform_test::ensure_qt_application();
  if (platform_test::inside_private_bus() && platform_test::have_program("gnome-keyring-daemon")) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    keyring = new platform_test::Keyring(address ? address : "");
    // The daemon's variables must be in this process's environment before BM_AccountsLoad asks for
    // the system store.
    for (const auto& [k, v] : keyring->env()) ::setenv(k.c_str(), v.c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("KDE_SESSION_VERSION");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // A plain call, not a registered benchmark, so a benchmark filter does not skip it.
  report_parked_pss();
  benchmark::Shutdown();
  delete keyring;
  return 0;
}

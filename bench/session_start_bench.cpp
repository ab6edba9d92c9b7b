// From a start to the top thread's items in the root, with every reply of the stand-in 50 ms late:
// a start that finds the launch record asks for the thread list and the items beside the session,
// so the three round trips in a row become one. Prints both medians and their ratio (goal <= 0.5).
// Starts alternate, each on a fresh root, and the stand-in falls quiet before the next one.
#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/settings.h"
#include "corvane.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "ui/app.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 15;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One start of a fresh root; the milliseconds until its shown thread's items are in.
double one_start(ui::App& app, service::Service& svc, bool record) {
  if (record) {
    api::save_setting("launch", api::Json{{service::kDid, {{"agent", "scout"}, {"thread", "t1"}}}});
  } else {
    api::save_setting("launch", nullptr);
  }
  auto root = Corvane::create(ui::WindowHandle{}, app);
  // As the Desktop does: the confirmed session comes back with the account's did and handle.
  auto listener = app.subscribe<DesktopEvent>(root, [root](const ui::Entity<Corvane>&, const DesktopEvent& e, ui::App& a) {
    const auto* in = std::get_if<DesktopEvent::SignedIn>(&e.value);
    if (!in) return;
    a.defer([root, session = in->session](ui::App& a) {
      a.update(root, [&](Corvane& r, Corvane::Cx& cx) {
        api::Login l = r.client->login();
        l.did = session.did;
        l.handle = session.handle;
        r.apply_confirmed_session(api::Client(l), session, cx);
      });
    });
  });
  const auto start = Clock::now();
  app.update(root, [&](Corvane& r, Corvane::Cx& cx) {
    r.client.emplace(service::login_for(svc));
    r.start_session(cx);
  });
  const auto deadline = start + 10s;
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const auto& r = app.read(root);
    if (r.current_thread == "t1" && !r.items().empty()) break;
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "session_start_bench: the top thread's items never came\n");
      std::exit(1);
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Until the stand-in has had nothing new for 300 ms (each reply takes 50).
  std::size_t seen = svc.log().size();
  auto quiet_since = Clock::now();
  while (Clock::now() - quiet_since < 300ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const std::size_t now = svc.log().size();
    if (now != seen) {
      seen = now;
      quiet_since = Clock::now();
    }
  }
  svc.clear_log();
  return ms;
}

}  // namespace

int main() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::unsetenv("CORVANE_AGENT");
  test_support::OwnSettings settings;
  test_support::qt_app_with_fonts();
  service::Service svc;
  svc.inject("", service::Fault::wait(50ms), 1'000'000);
  std::vector<double> cold, warm;
  {
    ui::App app;
    for (int i = 0; i < kRuns; ++i) {
      cold.push_back(one_start(app, svc, false));
      warm.push_back(one_start(app, svc, true));
    }
  }
  const double c = median(cold), w = median(warm);
  // The three replies of a warm start come back together, in no set order: when session.get's is
  // first, the list or the items that came with it are no longer taken and one more round trip follows.
  const auto one_trip = std::count_if(warm.begin(), warm.end(), [&](double ms) { return ms < c / 2; });
  std::printf("start to the top thread's items, 50 ms per reply, median of %d: without the launch record %.1f ms, "
              "with it %.1f ms\n",
              kRuns, c, w);
  std::printf("  ratio with / without %.3f (goal <= 0.5); warm starts in one round trip: %d of %d, best %.1f ms\n",
              w / c, static_cast<int>(one_trip), kRuns, *std::min_element(warm.begin(), warm.end()));
  return 0;
}

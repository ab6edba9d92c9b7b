// Quick Ask in the real program under Xvfb against the stand-in service: from the hot-key press
// (xdotool, its own start included) to the first frame of the Quick Ask window painted (the line
// the program writes on standard error when CORVANE_REPORT_FIRST_FRAME=1), for the first open of a
// run (the panel is made) and for reopening the kept panel after Esc. The 80 ms poll of the hot key
// is inside the figure. Medians over the runs, after one warm-up run.
//
// Goal: <= 150 ms for both.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Clock;

constexpr const char* kLine = "corvane-desktop: quick ask frame painted";
constexpr int kReopens = 5;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool quick_visible(app_test::Harness& h) {
  std::string out;
  h.display().xdotool({"search", "--onlyvisible", "--name", "Quick Ask"}, &out);
  return out.find_first_of("0123456789") != std::string::npos;
}

// One press: the time to the next painted Quick Ask frame, then Esc and the window gone.
std::optional<double> press(app_test::Harness& h, app_test::Process& p) {
  const int seen = p.count_stderr(kLine);
  const auto t0 = Clock::now();
  if (!h.key("ctrl+shift+space")) return std::nullopt;
  std::optional<Clock::time_point> painted;
  app_test::Harness::wait_until(
      [&] {
        auto lines = p.stderr_lines();
        int n = 0;
        for (const auto& l : lines) {
          if (l.text == kLine && ++n > seen) {
            painted = l.at;
            return true;
          }
        }
        return false;
      },
      10s);
  if (!painted) return std::nullopt;
  h.key("Escape");
  app_test::Harness::wait_until([&] { return !quick_visible(h); }, 5s);
  return ms(*painted - t0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
  app_test::Harness h;
  if (!h.unavailable().empty()) {
    std::fprintf(stderr, "quick_bench: %s\n", h.unavailable().c_str());
    return 1;
  }
  std::vector<double> first, reopen;
  for (int run = -1; run < runs; ++run) {
    auto& p = h.start({.env = {{"CORVANE_REPORT_FIRST_FRAME", "1"}, {"CORVANE_THEME", "dark"}}});
    auto main_window = h.wait_window("Corvane", 20s);
    // The session is loaded once the thread list was asked for.
    const bool ready = app_test::Harness::wait_until(
        [&] {
          for (const auto& r : h.service().log()) {
            if (r.path == "/xrpc/ai.corvane.thread.list") return true;
          }
          return false;
        },
        20s);
    if (!main_window || !ready) {
      std::fprintf(stderr, "quick_bench: the program did not come up\n%s", p.stderr_text().c_str());
      return 1;
    }
    auto once = press(h, p);
    if (!once) {
      std::fprintf(stderr, "quick_bench: no Quick Ask frame\n%s", p.stderr_text().c_str());
      return 1;
    }
    if (run >= 0) first.push_back(*once);
    for (int i = 0; i < kReopens; ++i) {
      auto again = press(h, p);
      if (!again) {
        std::fprintf(stderr, "quick_bench: no Quick Ask frame on reopening\n%s", p.stderr_text().c_str());
        return 1;
      }
      if (run >= 0) reopen.push_back(*again);
    }
    h.request_close(main_window->id);
    if (!p.wait_exit(5s)) p.stop();
  }
  std::printf("hot key to first Quick Ask frame: first open %.1f ms, reopen %.1f ms (medians of %zu and %zu; goal <= "
              "150 ms)\n",
              median(first), median(reopen), first.size(), reopen.size());
  return 0;
}

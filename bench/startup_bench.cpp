// Start-up of the real program under Xvfb against the stand-in service, beside a bare Qt window
// program (bare_window) measured the same way: from exec to the window being mapped (the X server's
// MapNotify) and to the first frame painted (the line each writes on standard error when
// CORVANE_REPORT_FIRST_FRAME=1), and the proportional set size (PSS, /proc/PID/smaps_rollup) right
// after the first frame and 5 s after start. Medians of five runs each, after one warm-up run,
// the two programs taking turns; the ratios are program / bare.
//
// Goals: first frame <= 200 ms, PSS <= 60 MB.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Clock;

struct Subject {
  const char* name;
  std::string program;
  std::string title;
  std::string first_frame_line;
};

struct Sample {
  double mapped_ms = 0, frame_ms = 0, pss_frame_mb = 0, pss_5s_mb = 0;
};

std::optional<double> pss_mb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
  }
  return std::nullopt;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::optional<Sample> run_once(app_test::Harness& h, const Subject& s) {
  auto& p = h.start({.env = {{"CORVANE_REPORT_FIRST_FRAME", "1"}, {"CORVANE_THEME", "dark"}}});
  auto window = h.wait_window(s.title, 20s);
  auto frame = p.wait_stderr(s.first_frame_line, 20s);
  if (!window || !frame) {
    std::fprintf(stderr, "%s: %s\n%s", s.name, window ? "no first-frame line" : "no window", p.stderr_text().c_str());
    return std::nullopt;
  }
  Sample out;
  out.mapped_ms = ms(window->mapped_at - p.started_at());
  out.frame_ms = ms(frame->at - p.started_at());
  auto at_frame = pss_mb(p.pid());
  std::this_thread::sleep_until(p.started_at() + 5s);  // the second reading is at a fixed time
  auto at_5s = pss_mb(p.pid());
  if (!at_frame || !at_5s) return std::nullopt;
  out.pss_frame_mb = *at_frame;
  out.pss_5s_mb = *at_5s;
  h.request_close(window->id);
  if (!p.wait_exit(5s)) p.stop();
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
  const Subject subjects[] = {
      {"corvane-desktop", app_test::default_program().string(), "Corvane", "corvane-desktop: first frame painted"},
#ifdef BARE_WINDOW_PROGRAM
      {"bare Qt window", BARE_WINDOW_PROGRAM, "Bare window", "bare-window: first frame painted"},
#endif
  };
  constexpr std::size_t kSubjects = std::size(subjects);
  std::vector<std::unique_ptr<app_test::Harness>> harnesses;
  for (const auto& s : subjects) {
    harnesses.push_back(std::make_unique<app_test::Harness>(s.program));
    if (!harnesses.back()->unavailable().empty()) {
      std::fprintf(stderr, "startup_bench: %s: %s\n", s.name, harnesses.back()->unavailable().c_str());
      return 1;
    }
  }
  std::vector<std::vector<Sample>> samples(kSubjects);
  for (int run = -1; run < runs; ++run) {  // run -1 warms the page cache and the font caches
    for (std::size_t i = 0; i < kSubjects; ++i) {
      auto sample = run_once(*harnesses[i], subjects[i]);
      if (!sample) return 1;
      if (run >= 0) samples[i].push_back(*sample);
    }
  }
  struct Medians {
    double mapped, frame, pss_frame, pss_5s;
  };
  std::vector<Medians> medians;
  std::printf("%-16s %12s %12s %14s %12s   (medians of %d)\n", "", "mapped (ms)", "frame (ms)", "PSS frame (MB)",
              "PSS 5 s (MB)", runs);
  for (std::size_t i = 0; i < kSubjects; ++i) {
    auto of = [&](double Sample::*field) {
      std::vector<double> v;
      for (const auto& s : samples[i]) v.push_back(s.*field);
      return median(v);
    };
    medians.push_back({of(&Sample::mapped_ms), of(&Sample::frame_ms), of(&Sample::pss_frame_mb),
                       of(&Sample::pss_5s_mb)});
    const auto& m = medians.back();
    std::printf("%-16s %12.1f %12.1f %14.1f %12.1f\n", subjects[i].name, m.mapped, m.frame, m.pss_frame, m.pss_5s);
  }
  if (kSubjects == 2) {
    const auto& a = medians[0];
    const auto& b = medians[1];
    std::printf("%-16s %12.2f %12.2f %14.2f %12.2f\n", "program / bare", a.mapped / b.mapped, a.frame / b.frame,
                a.pss_frame / b.pss_frame, a.pss_5s / b.pss_5s);
  }
  std::printf("program: first frame %.1f ms (goal <= 200 ms), PSS %.1f MB at 5 s (goal <= 60 MB)\n", medians[0].frame,
              medians[0].pss_5s);
  return 0;
}

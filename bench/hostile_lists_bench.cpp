// Long lists a service can send, each drawn offscreen in the signed-in window (1100 × 760) that
// shows it, beside the same window with a small list: a Bluesky page of 10,000 posts against 10,
// and 50,000 approval requests on the Inbox page against 5, and in the conversation of their thread.
// The inputs are made here.
//
// Each case runs in a process of its own (this program started again with the case's name), so
// one case's heap doesn't count in another's peak, and its stand-in in a child of that process, so
// the figures are the client's alone. Per case: the peak resident size while the list loads and
// is drawn, what stays held once drawn, a frame (the root notified and drawn), and a key's frame
// (a key typed and the window drawn). Goal: peak within 64 MB of the small list's, both frames within 2×.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "corvane.h"
#include "input.h"
#include "service/service.h"
#include "service_process.h"
#include "signed_window.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "support/resident.h"

namespace {

using test_support::reset_peak;
using test_support::status_kib;

struct Figures {
  double peak_mb = 0, held_mb = 0, frame_ms = 0, key_ms = 0;
  std::size_t shown = 0;
};

// The median of `step` run up to 40 times, fewer once 5 s have gone (at least 3): a slow case
// would otherwise take many minutes.
template <class F>
double median_ms(F step) {
  std::vector<double> ms;
  const auto begin = std::chrono::steady_clock::now();
  while (ms.size() < 40 && (ms.size() < 3 || std::chrono::steady_clock::now() - begin < std::chrono::seconds(5))) {
    const auto start = std::chrono::steady_clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

Figures run_case(const std::string& page, std::size_t n) {
  // The stand-in runs in a child, started before this process has a thread or a Qt object.
  bench_support::ServiceProcess svc([&] {
    service::World world = service::World::sample();
    world.messenger_on = false;
    if (page == "bluesky") service::add_long_lists(world, n, 0);
    else service::add_long_lists(world, 0, n);
    return world;
  });
  test_support::qt_app_with_fonts();
  test_support::OwnSettings settings;
  bench_support::SignedWindow signed_in(svc.login());
  ui::TestApp& app = signed_in.app;
  auto root = signed_in.root();
  reset_peak();
  const long before = status_kib("VmRSS");
  app->update(root, [&](Corvane& r, Corvane::Cx& cx) {
    if (page == "thread") {
      r.show_page(Page::Conversation, cx);
      r.open_thread("t1", false, cx);
    } else {
      r.show_page(page == "bluesky" ? Page::Bluesky : Page::Inbox, cx);
    }
  });
  app.run_until_parked();
  (void)signed_in.window().render_image();
  Figures f;
  const Corvane& r = app->read(root);
  f.shown = page == "bluesky" ? (r.bluesky.feed ? r.bluesky.feed->posts.size() : 0) : r.approvals.size();
  if (f.shown != n) std::fprintf(stderr, "%s: %zu of %zu loaded\n", page.c_str(), f.shown, n);
  if (page == "bluesky" && r.bluesky.boxes[0]) {
    signed_in.window().focus(app->read(r.bluesky.boxes[0]).focus_handle());
  }
  f.frame_ms = median_ms([&] {
    app->update(root, [](Corvane&, Corvane::Cx& cx) { cx.notify(); });
    (void)signed_in.window().render_image();
  });
  f.key_ms = median_ms([&] {
    app.simulate_keystrokes(signed_in.window(), "a");
    (void)signed_in.window().render_image();
  });
  f.peak_mb = static_cast<double>(std::max(0L, status_kib("VmHWM") - before)) / 1024.0;
  ::malloc_trim(0);  // what the heap still holds, not what it kept from the reply's parse
  f.held_mb = static_cast<double>(std::max(0L, status_kib("VmRSS") - before)) / 1024.0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--case") == 0) {
    const Figures f = run_case(argv[2], std::stoul(argv[3]));
    std::printf("%.1f %.1f %.3f %.3f %zu\n", f.peak_mb, f.held_mb, f.frame_ms, f.key_ms, f.shown);
    return 0;
  }
  struct Case {
    const char* name;
    const char* page;
    std::size_t small, large;
  } cases[] = {{"a Bluesky page of 10,000 posts", "bluesky", 10, 10000},
               {"50,000 approval requests on the Inbox page", "inbox", 5, 50000},
               {"50,000 approval requests in their thread's conversation", "thread", 5, 50000}};
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  for (const Case& c : cases) {
    std::map<std::size_t, Figures> got;
    for (std::size_t n : {c.small, c.large}) {
      const std::string command = self.string() + " --case " + c.page + " " + std::to_string(n);
      FILE* p = ::popen(command.c_str(), "r");
      Figures f;
      if (!p || std::fscanf(p, "%lf %lf %lf %lf %zu", &f.peak_mb, &f.held_mb, &f.frame_ms, &f.key_ms, &f.shown) != 5) {
        std::fprintf(stderr, "%s: the case %zu failed\n", c.name, n);
      }
      if (p) ::pclose(p);
      got[n] = f;
    }
    const Figures& s = got[c.small];
    const Figures& l = got[c.large];
    std::printf("%s (beside %zu):\n", c.name, c.small);
    std::printf("  peak   %8.1f MB beside %8.1f MB: +%.1f MB (goal <= 64 MB)\n", l.peak_mb, s.peak_mb, l.peak_mb - s.peak_mb);
    std::printf("  held   %8.1f MB beside %8.1f MB once drawn: %.0f bytes an item\n", l.held_mb, s.held_mb,
                (l.held_mb - s.held_mb) * 1048576.0 / static_cast<double>(c.large - c.small));
    std::printf("  frame  %8.2f ms beside %8.2f ms: %.2fx (goal <= 2x)\n", l.frame_ms, s.frame_ms, l.frame_ms / s.frame_ms);
    std::printf("  key    %8.2f ms beside %8.2f ms: %.2fx (goal <= 2x)\n", l.key_ms, s.key_ms, l.key_ms / s.key_ms);
  }
  return 0;
}

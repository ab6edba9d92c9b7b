// Four 30 MB PNG files attached through the "Attach" prompt: the longest stall of the UI thread
// while they load (answering the prompt, then applying the loaded files), beside one frame of an
// idle window and beside reading the same files on the UI thread, as a loader without the
// background pool would. The files are fresh, so they come from the page cache. Medians of five.
//
// Goal: the longest stall <= 16 ms.
#include <stdlib.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "attachments.h"
#include "corvane.h"
#include "markdown_selection.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/prompt.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cx = Corvane::Cx;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double timed(F&& f) {
  const auto t0 = Clock::now();
  f();
  return ms(Clock::now() - t0);
}

}  // namespace

int main() {
  test_support::qt_app_with_fonts();
  test_support::OwnSettings settings;
  std::vector<std::string> paths;
  std::mt19937_64 random(7);
  std::vector<char> bytes(30u << 20);
  for (int i = 0; i < 4; ++i) {
    for (auto& b : bytes) b = static_cast<char>(random());
    paths.push_back((settings.dir / ("picture-" + std::to_string(i) + ".png")).string());
    std::ofstream(paths.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  ui::TestApp t;
  t->set_global(Theme::dark());
  t->set_global(markdown::Selection{});
  auto root = Corvane::create(ui::WindowHandle{}, t);
  ui::WindowOptions o;
  o.size = {560, 118};
  o.show = false;
  ui::Window idle(t.app(), o, [](ui::Window&, ui::App&) -> ui::AnyElement {
    return ui::div().size_full().p(16).child("An idle window with a line of text");
  });

  std::vector<double> frame, stall, blocking;
  for (int run = -1; run < 5; ++run) {
    t->update(root, [](Corvane& r, Cx&) {
      r.attachments.clear();
      r.outgoing.composer_key = ConversationKey{"scout", std::string("t1")};
    });
    const double f = timed([&] { (void)idle.render_image(); });
    t->update(root, [](Corvane& r, Cx& cx) { composer::attach_prompt(r, nullptr, cx); });
    t.run_until_parked();
    const double answer = timed([&] { t.path_prompt().answer(paths); });
    while (t->background().in_flight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double apply = timed([&] { t.run_until_parked(); });
    if (t->read(root).attachments.size() != 4) {
      std::fprintf(stderr, "attachments_bench: %zu attached\n", t->read(root).attachments.size());
      return 1;
    }
    const double inline_load = timed([&] { (void)composer::load_image_files(paths, 4); });
    if (run < 0) continue;
    frame.push_back(f);
    stall.push_back(std::max(answer, apply));
    blocking.push_back(inline_load);
  }
  std::printf("four 30 MB PNGs through the prompt: longest UI-thread stall %.2f ms (goal <= 16 ms); idle frame "
              "%.2f ms; the same files read on the UI thread %.1f ms (medians of 5)\n",
              median(stall), median(frame), median(blocking));
  root = ui::Entity<Corvane>();
  t.run_until_parked();
  return 0;
}

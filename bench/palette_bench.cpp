// One keystroke in the palette with 10,000 threads in the thread list and 500 agents: the entry list
// for a query that matches nothing (every name is scanned), one that matches many (the scan stops at
// 60 threads) and the empty query, beside a plain substring scan of the same 10,000 names already
// lower-cased; then the whole keystroke: the edit, the entries and an offscreen frame of the palette.
// Medians of many runs, after warm-up runs. Then a frame of the palette and a Down key's frame with
// 10 agents and with 10,000 (every agent is an entry of the empty query), and what a use of the
// kept entry list costs when nothing it is made from changed.
//
// Goals: <= 1 ms per keystroke for the entry list; with 10,000 agents a frame and a key's frame
// within 2x of those with 10.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/utf8.h"
#include "corvane.h"
#include "icons.h"
#include "input.h"
#include "markdown_selection.h"
#include "messenger.h"
#include "palette.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 200;
const char* const kTopics[] = {"garden", "taxes", "travel", "recipes", "music", "reading", "work", "health"};

template <class F>
double median_us(F&& f, int runs = kRuns) {
  for (int i = 0; i < 10; ++i) f();
  std::vector<double> v;
  v.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    v.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A signed-in root with `agents` agents, the first one current, and `threads` threads named by `name`.
ui::Entity<Corvane> signed_root(ui::TestApp& t, int agents, int threads, std::string (*name)(int)) {
  auto root = Corvane::create(ui::WindowHandle{}, t);
  t->update(root, [&](Corvane& r, Cx&) {
    api::Login login;
    login.url = "http://127.0.0.1:9";
    login.token = "t";
    r.client.emplace(login);
    r.session_ready = true;
    for (int i = 0; i < agents; ++i) {
      r.agent_names.push_back("agent-" + std::to_string(i));
      r.agent_labels["agent-" + std::to_string(i)] = "Agent Number " + std::to_string(i);
    }
    r.current_agent = "agent-0";
    for (int i = 0; i < threads; ++i) {
      api::ThreadInfo th;
      th.rkey = "t" + std::to_string(i);
      th.name = name(i);
      r.thread_list.push_back(std::move(th));
    }
  });
  return root;
}

// A window that draws the root's palette, drawn once with the palette open.
ui::Window& palette_window(ui::TestApp& t, const ui::Entity<Corvane>& root) {
  ui::WindowOptions o;
  o.size = {1100, 760};
  o.show = false;
  auto handle = t->extension<ui::Windows>().open_element(o, [root](ui::Window& w, ui::App& app) -> ui::AnyElement {
    w.set_rem_size(zoom::text_size());
    const Theme theme = Theme::global(app);
    auto d = ui::div().size_full().relative().bg(theme.background).text_color(theme.text);
    std::optional<ui::AnyElement> overlay;
    app.update(root, [&](Corvane& c, Cx& cx) {
      if (c.palette) overlay = c.render_palette(theme, cx);
    });
    if (overlay) d = std::move(d).child(std::move(*overlay));
    return d;
  });
  ui::Window& window = *handle.get(t);
  t->update(root, [&](Corvane& r, Cx& cx) { r.open_palette(window, cx); });
  window.render_image();
  return window;
}

struct Frames {
  double frame, key, kept;
  std::size_t entries;
};

// A window with the palette open over `agents` agents, drawn again and again, then with Down pressed.
Frames agent_frames(ui::TestApp& t, int agents) {
  auto root = signed_root(t, agents, 20, [](int i) { return "Thread " + std::to_string(i); });
  ui::Window& window = palette_window(t, root);
  Frames f{};
  f.frame = median_us([&] {
    window.refresh();
    window.render_image();
  }, 50);
  f.key = median_us([&] {
    t->update(root, [&](Corvane& r, Cx& cx) { r.move_palette_selection(1, cx); });
    window.render_image();
  }, 50);
  // A use of the entry list whose inputs stayed the same (moving the selection by nothing).
  f.kept = median_us([&] { t->update(root, [&](Corvane& r, Cx& cx) { r.move_palette_selection(0, cx); }); }, 50);
  t->update(root, [&](Corvane& r, Cx& cx) { f.entries = r.palette_entries(cx).size(); });
  t->update(root, [](Corvane& r, Cx& cx) { r.leave_palette(cx); });
  window.close();
  t.run_until_parked();
  return f;
}

}  // namespace

int main() {
  test_support::qt_app_with_fonts();
  test_support::OwnSettings settings;
  ui::TestApp t;
  t->set_global(Theme::dark());
  t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
  t->set_global(markdown::Selection{});
  input::bind_text_input_keys(t);
  auto root = signed_root(t, 500, 10'000, [](int i) {
    return "Thread " + std::to_string(i) + " about " + kTopics[i % 8] + " and Other Things";
  });
  ui::Window& window = palette_window(t, root);

  auto set_query = [&](const std::string& q) {
    t->update(t->read(root).palette->input, [&](TextInput& in, TextInput::Cx& cx) { in.set_text(q, cx); });
  };
  std::size_t count = 0;
  auto entries_for = [&](const std::string& q) {
    set_query(q);
    return median_us([&] { t->update(root, [&](Corvane& r, Cx& cx) { count = r.palette_entries(cx).size(); }); });
  };

  std::vector<std::string> lowered;
  for (const auto& th : t->read(root).thread_list) lowered.push_back(api::lower_case(th.name));
  std::size_t hits = 0;
  const double plain = median_us([&] {
    hits = 0;
    for (const auto& n : lowered) hits += n.find("qqqzz") != std::string::npos;
  });

  const double nothing = entries_for("qqqzz");
  const std::size_t nothing_count = count;
  const double many = entries_for("garden");
  const std::size_t many_count = count;
  const double empty = entries_for("");
  const std::size_t empty_count = count;

  int k = 0;
  const double keystroke = median_us(
      [&] {
        set_query(k++ % 2 ? "qqqz" : "qqqzz");
        t->update(root, [&](Corvane& r, Cx& cx) { count = r.palette_entries(cx).size(); });
        window.render_image();
      },
      100);

  std::printf("palette, 10,000 threads and 500 agents (median of %d runs, microseconds)\n", kRuns);
  std::printf("  plain substring scan of 10,000 lower-cased names   %8.1f us  (%zu hits)\n", plain, hits);
  std::printf("  entries, query matching nothing (full scan)        %8.1f us  %5.1fx the plain scan  (%zu entries)\n",
              nothing, nothing / plain, nothing_count);
  std::printf("  entries, query matching many (stops at 60)         %8.1f us  %5.1fx  (%zu entries)\n", many,
              many / plain, many_count);
  std::printf("  entries, empty query                               %8.1f us  %5.1fx  (%zu entries)\n", empty,
              empty / plain, empty_count);
  std::printf("  whole keystroke: edit, entries, offscreen frame    %8.1f us\n", keystroke);
  std::printf("  goal: entries <= 1000 us per keystroke: %s\n",
              std::max({nothing, many, empty}) <= 1000 ? "met" : "NOT met");
  t->update(root, [](Corvane& r, Cx& cx) { r.leave_palette(cx); });
  t.run_until_parked();

  const Frames small = agent_frames(t, 10), big = agent_frames(t, 10'000);
  std::printf("palette frames, empty query (median of 50, microseconds)\n");
  std::printf("  10 agents (%zu entries)       frame %8.1f us  key's frame %8.1f us  a use of the kept list %6.1f us\n",
              small.entries, small.frame, small.key, small.kept);
  std::printf("  10,000 agents (%zu entries) frame %8.1f us  key's frame %8.1f us  (%.1fx / %.1fx)  a use %6.1f us\n",
              big.entries, big.frame, big.key, big.frame / small.frame, big.key / small.key, big.kept);
  std::printf("  goal: within 2x of 10 agents: %s\n",
              big.frame <= 2 * small.frame && big.key <= 2 * small.key ? "met" : "NOT met");
  return 0;
}

// One frame (build + layout + paint, offscreen at 1100 × 760) of a window whose virtual list holds
// chat-like rows of wrapped text with a few styled runs: 10,000 rows against 100.
//
// Goals: <= 4 ms per frame; the 10,000-row frame within 1.2× of the 100-row one (only rows near
// the viewport cost); the process showing the window stays under 40 MB of resident memory. The
// 10,000-row frame again with each row's chip a node of the accessibility tree: within 1.1× of the
// frame without nodes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "fonts.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/list.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

using namespace ui;

constexpr Rgba kText = Rgba::rgb(0x1d1d1f);
constexpr Rgba kMuted = Rgba::rgb(0x6e6e73);
constexpr Rgba kAccent = Rgba::rgb(0xc0392b);

// What the model keeps of a message: its text and where its styled spans begin. The runs are made
// when the row is drawn, as a view makes them from its parsed text, so only drawn rows hold them.
struct Row {
  SharedString text;
  std::uint32_t cut[3];
};

std::vector<Row> make_rows(std::size_t n) {
  std::vector<Row> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string a = "Message " + std::to_string(i) + ": the agent looked at the build logs and found ";
    std::string b = "three failing tests";
    std::string c = " in the layout suite, all about wrapped text at narrow widths; ";
    std::string d = "see the report for details.";
    if (i % 3 == 0) c += "It also noted that the cache was cold on the first run and warm after that. ";
    auto at = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
    rows.push_back({SharedString(a + b + c + d), {at(a.size()), at(a.size() + b.size()), at(a.size() + b.size() + c.size())}});
  }
  return rows;
}

// A plain run, a medium run, an italic muted run and an underlined accent run.
std::vector<TextRun> runs_of(const Row& r) {
  static const Font regular{"Libre Franklin", FontWeight::normal(), FontStyle::Normal};
  static const Font medium{"Libre Franklin", FontWeight::medium(), FontStyle::Normal};
  static const Font italic{"Libre Franklin", FontWeight::normal(), FontStyle::Italic};
  auto run = [](std::size_t len, const Font& font, Rgba color) {
    TextRun t;
    t.len = len;
    t.font = font;
    t.color = color;
    return t;
  };
  std::vector<TextRun> runs{run(r.cut[0], regular, kText), run(r.cut[1] - r.cut[0], medium, kText),
                            run(r.cut[2] - r.cut[1], italic, kMuted), run(r.text.size() - r.cut[2], regular, kAccent)};
  runs[3].underline = UnderlineStyle{1, std::nullopt, false};
  return runs;
}

struct Fixture {
  explicit Fixture(std::size_t n, bool nodes = false) : rows(make_rows(n)), state(n, ListAlignment::Top, 800) {
    state.scroll_to_end();
    WindowOptions o;
    o.size = {1100, 760};
    o.show = false;
    window = std::make_unique<Window>(app.app(), o, [this, nodes](Window&, App&) -> AnyElement {
      return div().size_full().bg(Rgba::rgb(0xffffff)).text_color(kText).text_size(16).flex().flex_col().child(
          list(state, [this, nodes](std::size_t i, Window&, App&) -> AnyElement {
            const Row& r = rows[i];
            return div().w_full().flex().flex_row().justify_center().when(i > 0, [](Div d) { return std::move(d).pt(16); })
                .child(div().id(static_cast<std::uint64_t>(i)).w_full().min_w(0).max_w(640).flex().flex_col().gap(8)
                           .child(styled_text(r.text, runs_of(r)))
                           .child(div().flex().items_center().gap(8).text_size(12).text_color(kMuted)
                                      .child("just now")
                                      .child(div().px(8).h(20).rounded_full().border_1().border_color(kMuted)
                                                 .hover([](Style& s) { s.background = Rgba::rgb(0xeeeeee); })
                                                 .when(nodes, [](Div d) { return std::move(d).role(Role::Button).accessible_name("Copy"); })
                                                 .child("Copy"))));
          }).size_full().p(24));
    });
    image = QImage(1100, 760, QImage::Format_ARGB32_Premultiplied);
    frame();  // the first frame shapes the visible rows; later ones find them in the cache
  }
  void frame() {
    image.fill(Qt::white);
    QPainter p(&image);
    window->draw(p);
  }

  TestApp app;
  std::vector<Row> rows;
  ListState state;
  std::unique_ptr<Window> window;
  QImage image;
};

std::map<std::size_t, double> g_ms_per_frame;
double g_ms_without_nodes = 0, g_ms_with_nodes = 0;

void BM_Frame(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  Fixture f(n);
  std::size_t frames = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    f.frame();
    ++frames;
  }
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  g_ms_per_frame[n] = elapsed / static_cast<double>(std::max<std::size_t>(1, frames));
  st.counters["rows_built"] = static_cast<double>(f.state.rows_built());
}
BENCHMARK(BM_Frame)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The 10,000-row frame without and with a node per row's chip, frame by frame in turn, so that the
// machine's load weighs on both alike.
void BM_FrameNodes(benchmark::State& st) {
  Fixture plain(10'000), nodes(10'000, true);
  using Clock = std::chrono::steady_clock;
  Clock::duration without{}, with{};
  std::size_t frames = 0;
  for (auto _ : st) {
    auto a = Clock::now();
    plain.frame();
    auto b = Clock::now();
    nodes.frame();
    auto c = Clock::now();
    without += b - a;
    with += c - b;
    ++frames;
  }
  auto ms = [frames](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(std::max<std::size_t>(1, frames));
  };
  g_ms_without_nodes = ms(without);
  g_ms_with_nodes = ms(with);
  st.counters["nodes"] = static_cast<double>(nodes.window->accessibility().nodes().size());
}
BENCHMARK(BM_FrameNodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static int qt_argc = 1;
  static char name[] = "ui_frame_bench";
  static char* qt_argv[] = {name, nullptr};
  QApplication qt(qt_argc, qt_argv);
  fonts::load_fonts();
  std::printf("rss before any window (Qt, fonts): %.1f MB\n", rss_mb());
  {
    // The resident memory of a process showing the 10,000-row window, measured before the runs.
    Fixture showing(10'000);
    showing.frame();
    std::printf("rss with the 10000-row window: %.1f MB (goal: <= 40 MB)\n", rss_mb());
    if (const char* png = std::getenv("UI_FRAME_BENCH_PNG")) showing.image.save(png);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ms_per_frame.count(100) && g_ms_per_frame.count(10'000)) {
    double small = g_ms_per_frame[100], large = g_ms_per_frame[10'000];
    std::printf("frame: 100 rows %.3f ms, 10000 rows %.3f ms, ratio %.2f (goals: <= 4 ms, <= 1.2)\n", small, large,
                large / small);
    TextCacheStats cache = text_system().cache_stats();
    std::printf("shaped-line cache: %zu entries, %zu hits, %zu misses\n", cache.entries, cache.hits, cache.misses);
  }
  if (g_ms_without_nodes > 0) {
    std::printf("accessibility: 10000 rows without nodes %.3f ms, with a node per row %.3f ms, ratio %.3f (goal: <= 1.1)\n",
                g_ms_without_nodes, g_ms_with_nodes, g_ms_with_nodes / g_ms_without_nodes);
  }
  return 0;
}

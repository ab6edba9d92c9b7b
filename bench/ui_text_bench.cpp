// Text system costs: shaping a chat row (wrapped text with a few styled runs), the same row from
// the line cache, hit tests, painting a shaped row, and matching a keystroke in a deep focus path.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "support/qt_app.h"
#include "ui/actions.h"
#include "ui/text.h"

namespace {

using namespace ui;

// The index makes each text distinct. The single pair of backticks and the single pair of ** are
// what row_runs cuts the text at.
std::string row_text(int i) {
  return "Message " + std::to_string(i) +
         ": the agent finished the run and left a note about `build.sh`, the failing test and "
         "what it changed in **three** files; see the log for details before you merge it.";
}

// Cuts the text into five runs: plain, code with a background, plain, medium, underlined. The
// backticks and the ** belong to the runs they enclose, and the lengths add up to exactly
// text.size(). Both pairs must be present, the backticks first, since the lengths are differences
// of the found positions.
std::vector<TextRun> row_runs(const std::string& text) {
  Font body{"Libre Franklin", FontWeight::normal(), FontStyle::Normal};
  Font code{"Consolas", FontWeight::normal(), FontStyle::Normal};
  std::vector<TextRun> runs;
  auto add = [&](std::size_t len, Font f) {
    TextRun r;
    r.len = len;
    r.font = f;
    r.color = Rgba::rgb(0x202020);
    runs.push_back(r);
    // The pointer holds only until the next add, which may move the vector's storage, so callers
    // set their one extra field at once.
    return &runs.back();
  };
  std::size_t a = text.find('`'), b = text.find('`', a + 1), c = text.find("**"), d = text.find("**", c + 2);
  add(a, body);
  add(b + 1 - a, code)->background = Rgba::rgb(0xeeeeee);
  add(c - b - 1, body);
  add(d + 2 - c, Font{"Libre Franklin", FontWeight::medium(), FontStyle::Normal});
  add(text.size() - d - 2, body)->underline = UnderlineStyle{1, Rgba::rgb(0x888888), false};
  return runs;
}

const ShapeOptions kOptions{16, 24, 520};

TextLayout shaped_row(TextSystem& system, const SharedString& text) {
  return *system.shape_text(text, row_runs(text.str()), kOptions);
}

void BM_ShapeRowUncached(benchmark::State& state) {
  test_support::qt_app();
  TextSystem system({1u << 20, 1u << 30});
  int i = 0;
  for (auto _ : state) {
    // A new index each time keeps the whole row from repeating an earlier one. Building the text
    // and its runs is part of the measured time.
    std::string t = row_text(i++);
    // The runs must be computed before the text is moved into the SharedString below.
    auto runs = row_runs(t);
    auto l = system.shape_text(SharedString(std::move(t)), runs, kOptions);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_ShapeRowUncached);

void BM_ShapeRowCached(benchmark::State& state) {
  test_support::qt_app();
  TextSystem system;
  SharedString t(row_text(1));
  // Text and runs are made once, and one shaping before the loop fills the cache, so the timed
  // calls all repeat a known input.
  auto runs = row_runs(t.str());
  (void)system.shape_text(t, runs, kOptions);
  for (auto _ : state) {
    auto l = system.shape_text(t, runs, kOptions);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_ShapeRowCached);

void BM_HitTestRow(benchmark::State& state) {
  test_support::qt_app();
  TextSystem system;
  SharedString t(row_text(1));
  TextLayout l = shaped_row(system, t);
  float x = 0;
  for (auto _ : state) {
    // x runs 7, 14, … 504, then starts again at 0.
    x = x > 500 ? 0 : x + 7;
    benchmark::DoNotOptimize(l.closest_index_for_position({x, 30}));
    // The same x serves as a text index; the modulo keeps it below the text's size.
    benchmark::DoNotOptimize(l.position_for_index(static_cast<std::size_t>(x) % t.size()));
  }
}
BENCHMARK(BM_HitTestRow);

void BM_PaintRow(benchmark::State& state) {
  test_support::qt_app();
  TextSystem system;
  SharedString t(row_text(1));
  // Shaped ahead of the loop, so only painting is timed.
  TextLayout l = shaped_row(system, t);
  QImage image(1100, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  for (auto _ : state) {
    l.paint(painter, {10, 10});
  }
}
BENCHMARK(BM_PaintRow);

UI_ACTION(BenchAction, "bench::Action");

// Times the match alone, with no window or dispatch. "ctrl-e" is the key of the 20 bindings with i
// = 4, 14, … 194. Ten of them (4, 24, …) have no context; of the other ten, 74 and 174 name C24,
// which is not on the path, and eight name C4, C9, C14 or C19.
void BM_KeymapMatch20Deep200Bindings(benchmark::State& state) {
  Keymap keymap;
  std::vector<KeyBinding> bindings;
  const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "enter", "escape"};
  for (int i = 0; i < 200; ++i) {
    std::string context = "C" + std::to_string(i % 25);
    bindings.push_back(KeyBinding::make(std::string("ctrl-") + keys[i % 10], BenchAction{},
                                        i % 4 == 0 ? std::nullopt : std::optional<std::string_view>(context)));
  }
  keymap.add(std::move(bindings));
  std::vector<KeyContext> path;
  for (int i = 0; i < 20; ++i) path.push_back(KeyContext{std::string_view("C" + std::to_string(i))});
  Keystroke typed = *Keystroke::parse("ctrl-e");
  for (auto _ : state) {
    auto m = keymap.match(typed, path);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_KeymapMatch20Deep200Bindings);

}  // namespace

BENCHMARK_MAIN();

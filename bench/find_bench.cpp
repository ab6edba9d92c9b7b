// Find in a long thread of mixed replies (markdown, code blocks, tables, steps), offscreen at
// 1100 × 760, at 10,000 items beside 100:
// - a keystroke in the find field to the painted frame that shows its first match, beside a bare
//   scan of the same texts with the same compiled pattern;
// - a step to the next match and its painted frame, on rows laid out before (one step on, one back)
//   and on rows never seen (always on, one match every ten items).
#include <benchmark/benchmark.h>

#include <QString>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "chat.h"
#include "conversation_support.h"
#include "find.h"
#include "input.h"
#include "log_window.h"

namespace {

using namespace conversation_test;

// A signed-in root showing a thread, with the find bar above its chat log, in a window.
struct Log : bench_support::LogWindow {
  explicit Log(std::vector<api::Turn> items) : LogWindow(std::move(items), true) {}
  // The field's text as a keystroke leaves it; the change event searches.
  void type(const std::string& text) {
    s.t->update(s.state().find->input, [&](TextInput& t, TextInput::Cx& cx) { t.set_text(text, cx); });
    s.park();
  }
  void step(int delta) {
    s.with_root([&](Corvane& r, Cx& cx) { r.find_step(delta, cx); });
  }
};

// Two queries in turn whose first matches lie in the middle of the thread.
void BM_KeystrokeToFirstMatch(benchmark::State& state) {
  test_support::qt_app_with_fonts();
  const auto n = static_cast<std::size_t>(state.range(0));
  Log l(long_thread(n));
  const std::string queries[] = {"Reply " + std::to_string(n / 2 + 1) + ".", "Reply " + std::to_string(n / 2 + 3) + "."};
  int k = 0;
  for (auto _ : state) {
    l.type(queries[k ^= 1]);
    l.frame();
  }
  state.counters["matches"] = static_cast<double>(l.s.state().find->matches.size());
  state.counters["top_row"] = static_cast<double>(l.s.state().chat_log.list.logical_scroll_top().item);
}
BENCHMARK(BM_KeystrokeToFirstMatch)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same texts with the same compiled pattern, each converted and matched, without the field,
// the log or the frame.
void BM_BareScan(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto items = long_thread(n);
  const find::Pattern pattern = find::build_pattern("Reply " + std::to_string(n / 2 + 1) + ".");
  auto occurs = [&](const std::string& text) {
    return pattern->match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).hasMatch();
  };
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& item : items) {
      found += std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, api::Turn::You>) {
              return occurs(v.text);
            } else if constexpr (std::is_same_v<T, api::Turn::Reply>) {
              return occurs(v.text) || (v.error && occurs(*v.error));
            } else if constexpr (std::is_same_v<T, api::Turn::Routine>) {
              return occurs(v.name) || occurs(v.goal);
            } else {
              return occurs(v.title) || occurs(v.outcome) || occurs(v.reply);
            }
          },
          item.value);
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_BareScan)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// On and back between two matches: both rows were laid out before.
void BM_StepSeenRows(benchmark::State& state) {
  test_support::qt_app_with_fonts();
  Log l(long_thread(static_cast<std::size_t>(state.range(0))));
  l.type("0: can");
  l.frame();
  int delta = 1;
  for (auto _ : state) {
    l.step(delta = -delta);
    l.frame();
  }
  state.counters["matches"] = static_cast<double>(l.s.state().find->matches.size());
}
BENCHMARK(BM_StepSeenRows)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Always on: each match lies ten items past the last one, on rows not built before (until the
// steps wrap around, after 1,000 at 10,000 items).
void BM_StepNewRows(benchmark::State& state) {
  test_support::qt_app_with_fonts();
  Log l(long_thread(static_cast<std::size_t>(state.range(0))));
  l.type("0: can");
  l.frame();
  for (auto _ : state) {
    l.step(1);
    l.frame();
  }
  state.counters["matches"] = static_cast<double>(l.s.state().find->matches.size());
}
BENCHMARK(BM_StepNewRows)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

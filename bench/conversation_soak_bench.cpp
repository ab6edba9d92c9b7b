// The outgoing queue's soak at 1,000 messages, with the seeded fault schedule and without faults:
// messages per second, agent.run attempts per message, "duplicate" acceptances, Retry presses and
// the time until the outbox drained.
#include <benchmark/benchmark.h>

#include "conversation_soak.h"

namespace {

using namespace conversation_test;

void soak(benchmark::State& state, bool faults) {
  test_support::qt_app_with_fonts();
  for (auto _ : state) {
    Signed s(soak_http());
    SoakOptions options;
    options.messages = static_cast<int>(state.range(0));
    options.faults = faults;
    const auto r = run_soak(s, options);
    if (!r.drained) state.SkipWithError("the outbox did not drain");
    state.counters["messages_per_s"] = options.messages / r.seconds;
    state.counters["attempts_per_message"] = static_cast<double>(r.run_calls) / options.messages;
    state.counters["duplicates"] = static_cast<double>(r.duplicates);
    state.counters["retries"] = static_cast<double>(r.retries);
    state.counters["faults"] = static_cast<double>(r.faults);
    state.counters["drain_s"] = r.seconds;
  }
}

void BM_SoakWithFaults(benchmark::State& state) { soak(state, true); }
void BM_SoakWithoutFaults(benchmark::State& state) { soak(state, false); }

BENCHMARK(BM_SoakWithFaults)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SoakWithoutFaults)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// The cost of the ui core's two hot paths.
//
// - RoundTrip: an entity spawns a background call and applies its result on the UI thread
//   (spawn, run on a worker, continuation posted back, update of the entity, effects flushed).
//   ThreadHop is the same trip through the bare executors (a worker job that posts a job back),
//   so RoundTrip - ThreadHop is the overhead of tasks, weak handles and updates. Goal: <= 20 us.
//   ContinuationOnly measures that overhead alone, without the threads' wake-up noise.
// - NotifyFlush/N: N entities notified inside one update, each with one observer entity; the
//   flush delivers every notification. Goal: linear in N (the per-entity time stays flat).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "ui/app.h"
#include "ui/test_app.h"

namespace {

struct Target {
  long applied = 0;
};

void RoundTrip(benchmark::State& state) {
  ui::TestApp t(2);
  auto target = t->make<Target>();
  for (auto _ : state) {
    t->update(target, [](Target&, ui::Context<Target>& cx) {
      cx.spawn([] { return 1; }, [](Target& self, int v, ui::Context<Target>& cx) {
          self.applied += v;
          cx.notify();
        }).detach();
    });
    t.run_until_parked();
  }
  if (t->read(target).applied != static_cast<long>(state.iterations())) state.SkipWithError("results were lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RoundTrip)->UseRealTime();

void ThreadHop(benchmark::State& state) {
  ui::TestApp t(2);
  long applied = 0;
  auto queue = t->foreground().queue();
  for (auto _ : state) {
    t->background().post([queue, &applied] { queue->post([&applied] { ++applied; }); });
    t.run_until_parked();
  }
  if (applied != static_cast<long>(state.iterations())) state.SkipWithError("hops were lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreadHop)->UseRealTime();

// The round trip's own work without any thread: a finished task's continuation is posted, the
// queue is run, the entity is updated and the effects are flushed.
void ContinuationOnly(benchmark::State& state) {
  ui::TestApp t(1);
  auto target = t->make<Target>();
  auto weak = target.downgrade();
  for (auto _ : state) {
    ui::ready_task(1)
        .then(weak, [](Target& self, int v, ui::Context<Target>& cx) {
          self.applied += v;
          cx.notify();
        })
        .detach();
    t->foreground().run_ready();
  }
  if (t->read(target).applied != static_cast<long>(state.iterations())) state.SkipWithError("results were lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ContinuationOnly);

struct Observed {
  int value = 0;
};
struct Observer {
  long seen = 0;
  ui::Subscription sub;
};

void NotifyFlush(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ui::TestApp t(1);
  std::vector<ui::Entity<Observed>> observed;
  std::vector<ui::Entity<Observer>> observers;
  observed.reserve(n);
  observers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    observed.push_back(t->make<Observed>());
    observers.push_back(t->make<Observer>([&](ui::Context<Observer>& cx) {
      return Observer{0, cx.observe(observed.back(), [](Observer& self, const ui::Entity<Observed>&,
                                                           ui::Context<Observer>&) { ++self.seen; })};
    }));
  }
  auto root = t->make<Observed>();
  for (auto _ : state) {
    t->update(root, [&](Observed&, ui::Context<Observed>& cx) {
      for (auto& e : observed) {
        cx.update(e, [](Observed& o, ui::Context<Observed>& cx) {
          ++o.value;
          cx.notify();
        });
      }
    });  // the flush runs here, after the outermost update
  }
  if (t->read(observers.back()).seen != static_cast<long>(state.iterations())) state.SkipWithError("lost notifications");
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
  state.SetComplexityN(static_cast<long>(n));
}
BENCHMARK(NotifyFlush)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

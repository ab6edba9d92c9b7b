// Executors, tasks, continuations and timers on the test clock (and once on Qt's event loop).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ui/app.h"
#include "ui/test_app.h"

namespace {

using namespace std::chrono_literals;
using ui::Context;
using ui::Entity;

struct Model {
  std::vector<std::string> applied;
  std::vector<long> attempts_ms;  // times of the attempts, in ms since the test clock started
  ui::Task<void> task;
  int delay_s = 1;
  bool reachable = false;
};

long ms_since_start(const ui::App& app) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(app.now() - ui::TestClock::start()).count();
}

TEST(UiTask, ContinuationAppliesOnTheUiThreadWhileTheEntityLives) {
  ui::TestApp t;
  auto model = t->make<Model>();
  auto ui_thread = std::this_thread::get_id();
  std::atomic<bool> ran_off_ui{false};

  t->update(model, [&](Model& m, Context<Model>& cx) {
    m.task = cx.spawn(
        [&ran_off_ui, ui_thread] {
          ran_off_ui = std::this_thread::get_id() != ui_thread;
          return std::string("history");
        },
        [ui_thread](Model& self, std::string r, Context<Model>& cx) {
          EXPECT_EQ(std::this_thread::get_id(), ui_thread);
          self.applied.push_back(r);
          cx.notify();
        });
  });
  EXPECT_TRUE(t->read(model).applied.empty()) << "applied before the foreground ran";
  t.run_until_parked();
  EXPECT_TRUE(ran_off_ui);
  EXPECT_EQ(t->read(model).applied, std::vector<std::string>{"history"});
  EXPECT_TRUE(t->read(model).task.is_finished());

  // The entity goes while the call runs: the result is dropped, nothing fails.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  auto weak = model.downgrade();
  bool applied_late = false;
  t->update(model, [&](Model&, Context<Model>& cx) {
    cx.spawn([opened] { opened.wait(); return 1; },
             [&](Model&, int, Context<Model>&) { applied_late = true; })
        .detach();
  });
  model = Entity<Model>();
  EXPECT_FALSE(weak.upgrade());
  gate.set_value();
  t.run_until_parked();
  EXPECT_FALSE(applied_late);
}

TEST(UiTask, DroppingOrReplacingATaskCancelsIt) {
  ui::TestApp t(1);  // one worker, so a second job waits in the queue
  auto model = t->make<Model>();
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::atomic<int> started{0};

  t->update(model, [&](Model& m, Context<Model>& cx) {
    cx.spawn([opened, &started] { ++started; opened.wait(); }).detach();  // occupies the worker
    m.task = cx.spawn([&started] { ++started; return 1; },
                      [](Model& self, int, Context<Model>&) { self.applied.push_back("first"); });
    // A task stored over a running one cancels it: neither its job nor its apply step runs.
    m.task = cx.spawn([] { return 2; }, [](Model& self, int, Context<Model>&) { self.applied.push_back("second"); });
  });
  gate.set_value();
  t.run_until_parked();
  EXPECT_EQ(started.load(), 1) << "the cancelled job still ran";
  EXPECT_EQ(t->read(model).applied, std::vector<std::string>{"second"});

  // A task dropped after its job finished but before the continuation ran: nothing applied.
  t->update(model, [](Model& m, Context<Model>& cx) {
    m.task = cx.spawn([] { return 3; }, [](Model& self, int, Context<Model>&) { self.applied.push_back("third"); });
  });
  while (t->background().in_flight() > 0) std::this_thread::yield();
  t->update(model, [](Model& m, Context<Model>&) { m.task = ui::Task<void>(); });
  t.run_until_parked();
  EXPECT_EQ(t->read(model).applied, std::vector<std::string>{"second"});
}

TEST(UiTask, AdvanceClockFiresExactlyTheTimersDue) {
  ui::TestApp t;
  auto model = t->make<Model>();
  std::vector<ui::Task<void>> timers;
  t->update(model, [&](Model&, Context<Model>& cx) {
    for (auto [ms, name] : std::vector<std::pair<int, std::string>>{
             {400, "400 ms"}, {80, "80 ms"}, {150, "150 ms a"}, {150, "150 ms b"}, {1500, "1.5 s"}}) {
      timers.push_back(cx.after(std::chrono::milliseconds(ms), [name, &t](Model& self, Context<Model>&) {
        self.applied.push_back(name + " at " + std::to_string(ms_since_start(t)));
      }));
    }
  });
  t.advance_clock(79ms);
  EXPECT_TRUE(t->read(model).applied.empty());
  t.advance_clock(71ms);  // now at 150
  EXPECT_EQ(t->read(model).applied, (std::vector<std::string>{"80 ms at 80", "150 ms a at 150", "150 ms b at 150"}));
  timers[0] = ui::Task<void>();  // dropping the 400 ms timer removes it
  t.advance_clock(2s);
  EXPECT_EQ(t->read(model).applied.back(), "1.5 s at 1500");
  EXPECT_EQ(t->read(model).applied.size(), 4u);
  EXPECT_EQ(t.pending_timers(), 0u);
}

// The shape of a retry loop: an attempt, then a wait that doubles up to 30 s, until it succeeds or
// its task is dropped.
void attempt(Model& m, Context<Model>& cx) {
  m.attempts_ms.push_back(ms_since_start(cx.app()));
  m.task = cx.spawn([reachable = m.reachable] { return reachable; },
                    [](Model& self, bool ok, Context<Model>& cx) {
                      if (ok) return;
                      self.task = cx.after(std::chrono::seconds(self.delay_s), [](Model& self, Context<Model>& cx) {
                        self.delay_s = std::min(self.delay_s * 2, 30);
                        attempt(self, cx);
                      });
                    });
}

TEST(UiTask, BackoffLoopRunsOnTheTestClock) {
  ui::TestApp t;
  auto model = t->make<Model>();
  t->update(model, [](Model& m, Context<Model>& cx) { attempt(m, cx); });
  t.run_until_parked();
  t.advance_clock(91s);
  EXPECT_EQ(t->read(model).attempts_ms, (std::vector<long>{0, 1000, 3000, 7000, 15000, 31000, 61000, 91000}));

  // Dropping the task ends the loop.
  t->update(model, [](Model& m, Context<Model>&) { m.task = ui::Task<void>(); });
  t.advance_clock(5min);
  EXPECT_EQ(t->read(model).attempts_ms.size(), 8u);
  EXPECT_EQ(t.pending_timers(), 0u);
}

// The same loop as a coroutine: a call on a worker, the apply step through the weak handle, the
// doubling wait on the app's clock.
ui::Task<void> retry_loop(ui::AsyncApp app, ui::WeakEntity<Model> weak, std::shared_ptr<int> /*alive*/) {
  int delay_s = 1;
  for (;;) {
    bool reachable = false;
    if (!app.update(weak, [&](Model& m, Context<Model>& cx) {
          m.attempts_ms.push_back(ms_since_start(cx.app()));
          reachable = m.reachable;
        })) {
      co_return;
    }
    const bool ok = co_await app.spawn([reachable] { return reachable; });
    if (ok) co_return;
    co_await app.timer(std::chrono::seconds(delay_s));
    delay_s = std::min(delay_s * 2, 30);
  }
}

ui::Task<int> doubled_later(ui::AsyncApp app, int v) {
  co_await app.timer(80ms);
  co_return 2 * co_await app.spawn([v] { return v; });
}
ui::Task<void> sum_into(ui::AsyncApp app, ui::WeakEntity<Model> weak) {
  const int a = co_await doubled_later(app, 20);
  const int b = co_await doubled_later(app, 1);
  app.update(weak, [&](Model& m, Context<Model>&) { m.applied.push_back(std::to_string(a + b)); });
}

TEST(UiTask, CoroutinesAwaitEachOther) {
  ui::TestApp t;
  auto model = t->make<Model>();
  t->update(model, [](Model& m, Context<Model>& cx) { m.task = sum_into(cx.app().to_async(), cx.weak_entity()); });
  t.advance_clock(80ms);
  EXPECT_TRUE(t->read(model).applied.empty());
  t.advance_clock(80ms);
  EXPECT_EQ(t->read(model).applied, std::vector<std::string>{"42"});
  EXPECT_TRUE(t->read(model).task.is_finished());
}

TEST(UiTask, CoroutineLoopsWaitOnTheClockAndEndWithTheirTask) {
  ui::TestApp t;
  auto model = t->make<Model>();
  auto alive = std::make_shared<int>(0);
  t->update(model, [&](Model& m, Context<Model>& cx) {
    m.task = retry_loop(cx.app().to_async(), cx.weak_entity(), alive);
    EXPECT_TRUE(m.attempts_ms.empty()) << "the coroutine ran inside the update that made it";
  });
  t.run_until_parked();
  t.advance_clock(91s);
  EXPECT_EQ(t->read(model).attempts_ms, (std::vector<long>{0, 1000, 3000, 7000, 15000, 31000, 61000, 91000}));
  EXPECT_EQ(alive.use_count(), 2);

  // Dropping the task destroys the suspended coroutine with its locals and its timer.
  t->update(model, [](Model& m, Context<Model>&) { m.task = ui::Task<void>(); });
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_EQ(t.pending_timers(), 0u);
  t.advance_clock(5min);
  EXPECT_EQ(t->read(model).attempts_ms.size(), 8u);

  // A detached loop ends by itself once its entity is gone, and succeeds when the call does.
  t->update(model, [&](Model& m, Context<Model>& cx) {
    m.reachable = true;
    auto task = retry_loop(cx.app().to_async(), cx.weak_entity(), alive);
    task.detach();
  });
  t.run_until_parked();
  EXPECT_EQ(t->read(model).attempts_ms.size(), 9u);
  EXPECT_EQ(alive.use_count(), 1) << "a finished coroutine kept its frame";

  t->update(model, [&](Model& m, Context<Model>& cx) {
    m.reachable = false;
    retry_loop(cx.app().to_async(), cx.weak_entity(), alive).detach();
  });
  t.run_until_parked();
  model = Entity<Model>();
  t.advance_clock(1s);
  EXPECT_EQ(alive.use_count(), 1);
}

TEST(UiTask, TheAppGoesCleanlyWithWorkInFlight) {
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  auto alive = std::make_shared<int>(0);
  std::atomic<bool> applied{false};
  std::thread opener;
  std::promise<void> started_promise;
  auto started = started_promise.get_future();
  {
    ui::TestApp t(2);
    auto model = t->make<Model>();
    t->update(model, [&](Model& m, Context<Model>& cx) {
      m.task = cx.after(10s, [](Model&, Context<Model>&) {});
      retry_loop(cx.to_async(), cx.weak_entity(), alive).detach();
    });
    t.run_until_parked();  // the loop waits on its timer now
    t->update(model, [&](Model&, Context<Model>& cx) {
      cx.spawn(
            [opened, &started_promise] {
              started_promise.set_value();
              opened.wait();
              return 1;
            },
            [&applied](Model&, int, Context<Model>&) { applied = true; })
          .detach();  // still running when the app goes
      t->foreground().post([alive] {});
    });
    started.wait();  // a worker is inside the call now
    opener = std::thread([&gate] {
      std::this_thread::sleep_for(20ms);
      gate.set_value();
    });
  }  // the app goes: queued work, timers and coroutine frames are dropped, workers joined
  opener.join();
  EXPECT_FALSE(applied);
  EXPECT_EQ(alive.use_count(), 1);
}

TEST(UiTask, ProgramAppRunsOnQtsEventLoop) {
  int argc = 1;
  char name[] = "ui_core_task_test";
  char* argv[] = {name, nullptr};
  QCoreApplication qt(argc, argv);
  ui::App app;
  auto model = app.make<Model>();
  app.update(model, [&](Model& m, Context<Model>& cx) {
    m.task = cx.spawn([] { return std::string("from a worker"); }, [](Model& self, std::string r, Context<Model>& cx) {
      self.applied.push_back(r);
      self.task = cx.after(20ms, [](Model& self, Context<Model>& cx) {
        self.applied.push_back("timer");
        cx.app().quit();
      });
    });
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(app.run(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(app.read(model).applied, (std::vector<std::string>{"from a worker", "timer"}));
}

}  // namespace

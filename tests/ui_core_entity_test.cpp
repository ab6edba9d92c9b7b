// Entities, effects and their order, subscriptions, globals.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "ui/app.h"
#include "ui/test_app.h"

namespace {

using ui::Context;
using ui::Entity;

// Checks the order in which an app runs what its entities cause, by having callbacks and the
// Counter destructor append lines to one shared Log. Each test makes entities through counter() or
// make, changes them inside update, and compares the log or a call count afterwards. Effects
// raised in an update are queued and go out when the outermost update returns, and deferred calls
// follow once those effects are done. Handles are declared after the log they write to, so they
// are destroyed before it.
struct Log {
  std::vector<std::string> lines;
};

struct Changed {
  int value;
};
struct Other {};

struct Counter {
  int value = 0;
  Log* log = nullptr;
  std::string name;
  std::vector<ui::Subscription> subscriptions;
  // Counters built with a null log die silently. Elsewhere each destroyed Counter adds a line, so
  // a stray temporary would show up in the expected logs; the builders return a prvalue, which
  // creates none of its own.
  ~Counter() {
    if (log) log->lines.push_back("destroyed " + name);
  }
};

Entity<Counter> counter(ui::App& app, Log& log, std::string name) {
  // The builder captures the parameters by reference and moves the name out, so it has to run once
  // and before make returns. The entity keeps a pointer to the caller's log, not a copy.
  return app.make<Counter>([&](Context<Counter>&) { return Counter{0, &log, std::move(name), {}}; });
}

TEST(UiEntity, LastStrongHandleReleasesAtTheEndOfTheCycle) {
  ui::TestApp t;
  Log log;
  auto a = counter(t, log, "a");
  t->update(a, [&](Counter&, Context<Counter>& cx) {
    // The callback gets the Counter while it is still intact, and reads the value at release: it
    // prints 7, set later, not the 0 of the time it was registered.
    cx.on_release([&](Counter& c, ui::App&) { log.lines.push_back("release " + c.name + " " + std::to_string(c.value)); });
  });
  auto weak = a.downgrade();
  auto b = a;  // a second strong handle
  // Assigning an empty handle gives up one strong reference. The copy in b still holds the entity,
  // so the weak handle can be upgraded.
  a = Entity<Counter>();
  ASSERT_TRUE(weak.upgrade().has_value());

  // A second entity supplies the outer update, so that b can be dropped while an update is on the
  // stack without b's own entity being the one updated.
  auto holder = counter(t, log, "holder");
  t->update(holder, [&](Counter&, Context<Counter>&) {
    t->update(b, [](Counter& c, Context<Counter>&) { c.value = 7; });
    b = Entity<Counter>();  // the last handle goes inside an update ...
    EXPECT_TRUE(log.lines.empty()) << "released while an update was on the stack";
  });
  // ... and the entity goes once the update returned: release callbacks first, then the value.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"release a 7", "destroyed a"}));
  EXPECT_FALSE(weak.upgrade().has_value());
  EXPECT_EQ(t->entity_count(), 1u);

  // Two copies of a handle hash alike and compare equal, so the set keeps one.
  std::unordered_set<Entity<Counter>> set{holder, holder};
  EXPECT_EQ(set.size(), 1u);
}

TEST(UiEntity, EffectsGoOutInOrderAfterTheOutermostUpdate) {
  ui::TestApp t;
  Log log;
  auto source = counter(t, log, "source");
  auto watcher = counter(t, log, "watcher");
  t->update(watcher, [&](Counter& w, Context<Counter>& cx) {
    // The watcher stores its own subscriptions, which keeps them alive for as long as it lives; a
    // discarded Subscription would end at once.
    w.subscriptions.push_back(cx.observe(source, [&](Counter&, const Entity<Counter>& s, Context<Counter>& cx) {
      log.lines.push_back("observed " + std::to_string(cx.read(s).value));
    }));
    // The event type is deduced from the handler's parameter here, and named explicitly in the
    // next call. Each handler hears only its own type.
    w.subscriptions.push_back(cx.subscribe(source, [&](Counter&, const Entity<Counter>&, const Changed& e, Context<Counter>&) {
      log.lines.push_back("event " + std::to_string(e.value));
    }));
    w.subscriptions.push_back(cx.subscribe<Other>(source, [&](Counter&, const Entity<Counter>&, const Other&, Context<Counter>&) {
      log.lines.push_back("other");
    }));
  });

  auto outer = counter(t, log, "outer");
  t->update(outer, [&](Counter&, Context<Counter>& cx) {
    // The end of this inner update flushes nothing, because the outer one is still on the stack.
    // That is why "outer update ends" comes first in the log.
    cx.update(source, [&](Counter& s, Context<Counter>& cx) {
      s.value = 1;
      cx.emit(Changed{1});
      cx.notify();
      // The queue is now Changed{1}, notify. The second notify adds no entry and the first keeps
      // its place, so the observer runs between the two Changed events.
      cx.notify();  // coalesced with the first
      cx.emit(Changed{2});
      cx.emit(Other{});
      // Observers read the entity when they are called, so the log says "observed 2" although
      // notify came while the value was 1. Events carry their own payload and still print 1 and 2.
      s.value = 2;
    });
    log.lines.push_back("outer update ends");
  });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"outer update ends", "event 1", "observed 2", "event 2", "other"}));
}

TEST(UiEntity, DeferRunsAfterTheCycleItsCallerStarted) {
  ui::TestApp t;
  Log log;
  auto a = counter(t, log, "a");
  auto b = counter(t, log, "b");
  t->update(b, [&](Counter& self, Context<Counter>& cx) {
    self.subscriptions.push_back(cx.observe(a, [&](Counter&, const Entity<Counter>&, Context<Counter>& cx) {
      log.lines.push_back("b observes a");
      // This queues a further effect, for c, which is delivered before any deferred call runs.
      cx.notify();  // cascades within the same cycle
    }));
  });
  auto c = counter(t, log, "c");
  t->update(c, [&](Counter& self, Context<Counter>& cx) {
    self.subscriptions.push_back(cx.observe(b, [&](Counter&, const Entity<Counter>&, Context<Counter>&) {
      log.lines.push_back("c observes b");
    }));
  });

  t->update(a, [&](Counter&, Context<Counter>& cx) {
    // Deferred before the notify below, yet it runs after both observers: deferred calls wait
    // until the effects, cascades included, are used up.
    cx.defer([&](Counter& self, Context<Counter>& cx) {
      // a is no longer on the stack: updating it again is allowed here.
      log.lines.push_back("deferred on a");
      self.value = 5;
      // A defer made by a deferred call is queued in turn and runs after its caller has returned.
      cx.defer([&](Counter&, Context<Counter>&) { log.lines.push_back("deferred again"); });
    });
    cx.notify();
    log.lines.push_back("update returns");
  });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"update returns", "b observes a", "c observes b", "deferred on a",
                                                 "deferred again"}));
  EXPECT_EQ(t->read(a).value, 5);

  // A deferred call of an entity that is gone by then is dropped.
  log.lines.clear();
  auto gone = counter(t, log, "gone");
  // The outer update of c holds back the deferred call until the last handle to the entity has
  // been dropped below. Without it the call would run as soon as the inner update returned.
  t->update(c, [&](Counter&, Context<Counter>&) {
    t->update(gone, [&](Counter&, Context<Counter>& cx) {
      cx.defer([&](Counter&, Context<Counter>&) { log.lines.push_back("ran on a released entity"); });
    });
    gone = Entity<Counter>();
  });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"destroyed gone"}));
}

TEST(UiEntity, SubscriptionsEndWithTheHandleOrEitherEnd) {
  ui::TestApp t;
  Log log;
  auto emitter = counter(t, log, "emitter");
  int calls = 0;
  // Each call is an outermost update of its own, so the event has been delivered by the time
  // emit() returns and calls can be checked directly.
  auto emit = [&] { t->update(emitter, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{0}); }); };

  {
    auto sub = t->subscribe<Changed>(emitter, [&](const Entity<Counter>&, const Changed&, ui::App&) { ++calls; });
    emit();
    EXPECT_EQ(calls, 1);
  }
  emit();
  EXPECT_EQ(calls, 1) << "a dropped Subscription still delivered";

  // Detached: lives until the subscriber goes.
  auto subscriber = counter(t, log, "subscriber");
  t->update(subscriber, [&](Counter&, Context<Counter>& cx) {
    cx.subscribe(emitter, [&](Counter&, const Entity<Counter>&, const Changed&, Context<Counter>&) { ++calls; }).detach();
  });
  emit();
  EXPECT_EQ(calls, 2);
  subscriber = Entity<Counter>();
  emit();
  EXPECT_EQ(calls, 2) << "a released subscriber was called";

  // A handler that drops its own subscription while it runs.
  auto self_dropping = counter(t, log, "self");
  t->update(self_dropping, [&](Counter& s, Context<Counter>& cx) {
    s.subscriptions.push_back(cx.subscribe(emitter, [&](Counter& me, const Entity<Counter>&, const Changed&, Context<Counter>&) {
      ++calls;
      // This destroys the Subscription whose handler is running. The first emit takes calls from 2
      // to 3, and the second finds no handler and leaves it at 3.
      me.subscriptions.clear();
    }));
  });
  emit();
  emit();
  EXPECT_EQ(calls, 3);

  // The emitter going ends its handlers, and nothing is left behind.
  auto released = std::make_shared<int>(0);
  // The closure holds a copy of the shared pointer, so the count is 2 while the observer exists
  // and falls to 1 once the closure is destroyed.
  t->observe(emitter, [released](const Entity<Counter>&, ui::App&) {}).detach();
  EXPECT_EQ(released.use_count(), 2);
  emitter = Entity<Counter>();
  EXPECT_EQ(released.use_count(), 1) << "the observer's closure outlived the observed entity";
}

TEST(UiEntity, BuilderMaySubscribeAndKnowsItsHandle) {
  ui::TestApp t;
  Log log;
  auto source = counter(t, log, "source");
  ui::EntityId seen;
  auto built = t->make<Counter>([&](Context<Counter>& cx) {
    // The handle and its id exist before the Counter does, so the builder can already subscribe on
    // its behalf.
    seen = cx.entity().id();
    std::vector<ui::Subscription> subs;
    // The subscription has to move into the returned value; left in this local vector it would end
    // with the builder.
    subs.push_back(cx.observe(source, [](Counter& self, const Entity<Counter>&, Context<Counter>&) { ++self.value; }));
    return Counter{0, nullptr, "built", std::move(subs)};
  });
  EXPECT_EQ(seen, built.id());
  t->update(source, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(t->read(built).value, 1);
}

struct Zoom {
  double factor = 1.0;
};

TEST(UiEntity, GlobalsAreTypedAndObserved) {
  ui::TestApp t;
  EXPECT_FALSE(t->has_global<Zoom>());
  t->set_global(Zoom{1.0});
  int seen = 0;
  auto sub = t->observe_global<Zoom>([&](ui::App& app) {
    ++seen;
    EXPECT_EQ(app.global<Zoom>().factor, 1.5);
  });
  t->update_global<Zoom>([](Zoom& z, ui::App&) { z.factor = 1.5; });
  EXPECT_EQ(seen, 1);
  // The value equals the current one and the observer still runs: setting a global notifies
  // without comparing.
  t->set_global(Zoom{1.5});
  EXPECT_EQ(seen, 2);
  // For a type that was never set, try_global returns null where global ends the program.
  EXPECT_EQ(t->try_global<Log>(), nullptr);
}

using UiEntityDeathTest = ::testing::Test;

TEST_F(UiEntityDeathTest, ViolationsEndTheProgramWithAClearMessage) {
  // This style runs the test binary afresh for the child instead of continuing from a plain fork,
  // which matters in a process that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement makes its own app, so a is its first entity, the #1 in the message. The pattern
  // is matched against what the child writes to stderr.
  EXPECT_DEATH(
      {
        ui::TestApp t;
        Log log;
        auto a = counter(t, log, "a");
        t->update(a, [&](Counter&, Context<Counter>&) { t->update(a, [](Counter&, Context<Counter>&) {}); });
      },
      "Counter #1 is already being updated");
  EXPECT_DEATH(
      {
        ui::TestApp t;
        (void)t->global<Zoom>();
      },
      "no global of type .*Zoom");
}

}  // namespace

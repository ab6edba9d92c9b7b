// Channels between threads: order, bounds, either end closing, the timed and the awaited receive.
#include "ui/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "ui/test_app.h"

namespace {

using namespace std::chrono_literals;

TEST(Channel, ValuesArriveInOrderAndTheEndAfterThem) {
  auto [tx, rx] = ui::channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  // Closing the sender does not discard what is queued: both values are still received, and
  // `Closed` is reported only once the queue is empty.
  tx.close();
  EXPECT_EQ(*rx.recv_for(1ms).value, 1);
  EXPECT_EQ(*rx.try_recv().value, 2);
  EXPECT_EQ(rx.recv_for(1ms).status, ui::RecvStatus::Closed);
}

TEST(Channel, ATimedReceiveWaitsForAnotherThread) {
  auto [tx, rx] = ui::channel<int>();
  EXPECT_EQ(rx.recv_for(5ms).status, ui::RecvStatus::Timeout);
  // The sender is moved into the lambda, so it is destroyed with the thread's copy of it. That
  // closes the channel without an explicit `close`.
  std::thread t([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(7);
  });
  auto got = rx.recv_for(10s);
  t.join();
  ASSERT_EQ(got.status, ui::RecvStatus::Value);
  EXPECT_EQ(*got.value, 7);
  EXPECT_EQ(rx.recv_for(10s).status, ui::RecvStatus::Closed) << "the sender went with its thread";
}

TEST(Channel, AGoneReceiverRefusesSendsAndFreesAWaitingSender) {
  auto [tx, rx] = ui::channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  // Starts as true so that only a refused send can turn it false.
  std::atomic<bool> sent{true};
  std::thread t([&, tx = std::move(tx)]() mutable { sent = tx.send(2); });  // waits: the channel is full
  // Gives the thread time to block in `send`. Should it be slower than that, it meets a closed
  // receiver and is refused all the same, so the result does not depend on timing.
  std::this_thread::sleep_for(20ms);
  rx.close();
  t.join();
  EXPECT_FALSE(sent);
}

TEST(Channel, ABoundedSendWaitsForRoom) {
  // Fifty values through two places make the sender wait again and again; none may be lost or
  // overtaken.
  auto [tx, rx] = ui::channel<int>(2);
  std::thread t([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 50; ++i) tx.send(i);
  });
  std::vector<int> got;
  for (;;) {
    auto r = rx.recv_for(10s);
    if (r.status != ui::RecvStatus::Value) break;
    got.push_back(*r.value);
  }
  t.join();
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
}

// The coroutine owns its copy of `app` and the receiver, but `out` and `ended` are borrowed and
// must outlive the task. An empty result from `recv` means the channel has ended.
ui::Task<void> collect(ui::AsyncApp app, ui::Receiver<int> rx, std::vector<int>* out, bool* ended) {
  for (;;) {
    auto v = co_await rx.recv(app);
    if (!v) break;
    out->push_back(*v);
  }
  *ended = true;
}

TEST(Channel, AUiCoroutineAwaitsValuesFromAThread) {
  ui::TestApp app;
  auto [tx, rx] = ui::channel<int>(2);
  std::vector<int> got;
  bool ended = false;
  auto task = collect(app->to_async(), std::move(rx), &got, &ended);
  std::thread t([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 5; ++i) tx.send(i);
  });
  // The coroutine advances only when this thread runs the foreground queue, so the loop keeps
  // pumping it. The count bounds the wait if the end never comes.
  for (int i = 0; i < 10000 && !ended; ++i) {
    app->foreground().run_ready();
    std::this_thread::sleep_for(1ms);
  }
  t.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Takes the receiver by pointer so that dropping the task leaves the channel open for the test.
ui::Task<std::optional<int>> first(ui::AsyncApp app, ui::Receiver<int>* rx) { co_return co_await rx->recv(app); }

TEST(Channel, ADroppedWaitLeavesTheValueForTheNextReceive) {
  ui::TestApp app;
  auto [tx, rx] = ui::channel<int>();
  {
    auto waiting = first(app->to_async(), &rx);
    // Runs the coroutine up to its wait, so that what is dropped is a receive already in progress.
    app.run_until_parked();
  }  // dropped before anything came
  tx.send(3);
  app.run_until_parked();
  EXPECT_EQ(*rx.try_recv().value, 3);
}

}  // namespace

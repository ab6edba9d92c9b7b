// Fan-out: item order, the six-at-a-time gate, faulting workers and threads that cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "api/fanout.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("agent" + std::to_string(i));
  return out;
}

std::string none(const std::string&) { return "fault"; }

TEST(FanOut, EmptyListMakesNoThread) {
  int started = 0;
  api::ThreadStarter counting = [&](std::function<void()> work) {
    ++started;
    return api::start_thread(std::move(work));
  };
  auto out = api::fan_out({}, [](const std::string& s) { return s; }, none, counting);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(started, 0);
}

TEST(FanOut, ResultsKeepItemOrderWhateverFinishesFirst) {
  const auto items = names(13);
  auto out = api::fan_out(
      items,
      [](const std::string& s) {
        // Later items of a chunk answer first.
        const int i = std::stoi(s.substr(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (6 - i % 6)));
        return s + "!";
      },
      none);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 13u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ((*out)[i], items[i] + "!");
}

TEST(FanOut, AtMostSixAtATimeAndChunksDoNotOverlap) {
  std::mutex m;
  std::condition_variable all_in;
  int in_flight = 0, peak = 0, clock = 0;
  std::vector<int> started(13), ended(13), arrived(3);
  auto call = [&](const std::string& s) {
    const int i = std::stoi(s.substr(5));
    // Each worker holds until its whole chunk (6, 6, then 1) is running, so a loaded machine that
    // starts threads slowly cannot make the peak look smaller; a gate letting fewer through times out.
    const int chunk = i / 6, size = chunk < 2 ? 6 : 1;
    std::unique_lock lock(m);
    peak = std::max(peak, ++in_flight);
    started[i] = ++clock;
    ++arrived[chunk];
    all_in.notify_all();
    all_in.wait_for(lock, 5s, [&] { return arrived[chunk] >= size; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (i % 3)));
    lock.lock();
    --in_flight;
    ended[i] = ++clock;
    return 0;
  };
  auto out = api::fan_out(names(13), call, [](const std::string&) { return -1; });
  ASSERT_TRUE(out);
  EXPECT_EQ(peak, 6);
  // No item of a chunk starts before all of the previous chunk ended.
  for (int i = 6; i < 13; ++i) {
    const int chunk_start = (i / 6 - 1) * 6;
    for (int j = chunk_start; j < chunk_start + 6; ++j) EXPECT_GT(started[i], ended[j]) << i << " after " << j;
  }
}

TEST(FanOut, AFaultingWorkerKeepsItsPlace) {
  auto out = api::fan_out(
      names(8),
      [](const std::string& s) -> std::string {
        if (s == "agent2" || s == "agent7") throw std::runtime_error("boom");
        return s;
      },
      [](const std::string& s) { return "fault:" + s; });
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<std::string>{"agent0", "agent1", "fault:agent2", "agent3", "agent4", "agent5",
                                            "agent6", "fault:agent7"}));
}

TEST(FanOut, AThreadThatCannotStartEndsTheFanOutAfterJoiningTheOthers) {
  std::atomic<int> finished{0};
  int started = 0;
  api::ThreadStarter failing_ninth = [&](std::function<void()> work) -> std::optional<std::thread> {
    if (++started == 9) return std::nullopt;
    return api::start_thread(std::move(work));
  };
  auto out = api::fan_out(
      names(13),
      [&](const std::string& s) {
        std::this_thread::sleep_for(20ms);
        ++finished;
        return s;
      },
      none, failing_ninth);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().full_text(), api::fan_out_fault().full_text());
  // The first chunk and the two started workers of the second all ran to their end; nothing more.
  EXPECT_EQ(finished.load(), 8);
  EXPECT_EQ(started, 9);
}

}  // namespace

// Fan-out: one blocking call per item, at most six side by side, results in item order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "api/errors.h"
#include "result.h"

namespace api {

inline constexpr std::size_t kFanOutWidth = 6;

// Starts `work` on a new plain thread; none when the system cannot make one.
using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()>)>;
std::optional<std::thread> start_thread(std::function<void()> work) noexcept;

// The failure of a fan-out that could not run (no thread could be made).
ClientError fan_out_fault();

// Runs `call` on every item, in chunks of at most `kFanOutWidth` threads; each chunk ends
// before the next starts. There is exactly one result per item, at the item's place: a call that
// ends by throwing gets `fault(item)` instead. When a thread cannot be made, the workers already
// started are joined and the whole fan-out fails. No thread is made for an empty list.
template <class Call, class Fault>
auto fan_out(const std::vector<std::string>& items, const Call& call, const Fault& fault,
             const ThreadStarter& start = start_thread)
    -> corvane::Result<std::vector<std::invoke_result_t<const Call&, const std::string&>>, ClientError> {
  using R = std::invoke_result_t<const Call&, const std::string&>;
  try {
    std::vector<std::optional<R>> slots(items.size());
    bool started_all = true;
    for (std::size_t first = 0; first < items.size() && started_all; first += kFanOutWidth) {
      const std::size_t last = std::min(items.size(), first + kFanOutWidth);
      std::vector<std::thread> workers;
      workers.reserve(last - first);
      for (std::size_t i = first; i < last; ++i) {
        std::optional<std::thread> worker;
        try {
          worker = start([&slots, &items, &call, i] {
            try {
              slots[i].emplace(call(items[i]));
            } catch (...) {
              slots[i].reset();
            }
          });
        } catch (...) {
          worker.reset();
        }
        if (!worker) {
          started_all = false;
          break;
        }
        workers.push_back(std::move(*worker));
      }
      for (auto& w : workers)
        if (w.joinable()) w.join();
    }
    if (!started_all) return corvane::err(fan_out_fault());

    std::vector<R> results;
    results.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (slots[i]) {
        results.push_back(std::move(*slots[i]));
      } else {
        results.push_back(fault(items[i]));
      }
    }
    return results;
  } catch (...) {
    return corvane::err(fan_out_fault());
  }
}

}  // namespace api

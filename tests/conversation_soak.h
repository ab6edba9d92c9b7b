// The soak of the outgoing queue: many messages over eight conversations, sent through the composer
// as a user sends them, while the stand-in injects faults from a seeded schedule. Failed messages
// are retried as a user would. Shared by the soak test and its benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "conversation_support.h"

namespace conversation_test {

struct SoakOptions {
  int messages = 150;
  // Feeds both the choice of conversations and the fault schedules, so a seed repeats the same
  // plan, though timing can still differ between runs.
  std::uint64_t seed = 20;
  bool faults = true;
};

struct SoakResult {
  // Covers sending and draining, but not the reading of the service's records afterwards.
  double seconds = 0;
  std::size_t run_calls = 0;
  std::size_t duplicates = 0;      // agent.run answers "duplicate"
  std::size_t retries = 0;         // Retry pressed
  std::size_t faults = 0;
  // Stays false if messages are still outstanding when the drain loop runs out of rounds.
  bool drained = false;
  // Per conversation, the texts as written and the texts the service holds, in order; and each
  // message id's count of "you" items.
  std::map<std::string, std::vector<std::string>> written, stored;
  // A count above 1 means that a repeated send was stored as a second item.
  std::map<std::string, int> items_per_id;
};

// The client's time-out is short, so a held reply outlasts it.
inline api::HttpSettings soak_http() {
  api::HttpSettings http;
  // Must stay below the 900 ms hold in schedule_soak_faults. At 500 ms the client gives up about
  // 400 ms before the held reply arrives.
  http.timeout = std::chrono::milliseconds(500);
  http.connect_timeout = std::chrono::milliseconds(500);
  return http;
}

inline void schedule_soak_faults(service::Service& svc, std::uint64_t seed) {
  using service::Fault;
  using namespace std::chrono_literals;
  // The rates listed add up to 0.25. In the two answered_then cases the client misses a reply to a
  // call that was already handled, so its next attempt repeats an id the service knows.
  svc.schedule_faults(kXrpc + "agent.run",
                      {seed,
                       {{0.05, Fault::dropped()},
                        {0.05, Fault::answered_then_dropped()},
                        {0.03, Fault::answered_then_held(900ms)},
                        {0.03, Fault::status(409, "ClientMessageConflict", "This message is being sent.", "1")},
                        {0.03, Fault::status(429, "PdsRateLimited", "Slow down.", "1")},
                        {0.02, Fault::status(502, "BadGateway", "bad gateway")},
                        {0.02, Fault::status(503, "Unavailable", "unavailable")},
                        {0.02, Fault::status(504, "GatewayTimeout", "gateway timeout")}}});
  // Each path gets its own seed, 20, 21 and 22 by default, so that the three schedules don't run
  // in step.
  svc.schedule_faults(kXrpc + "thread.getItems",
                      {seed + 1, {{0.05, Fault::dropped()}, {0.03, Fault::status(503, "Unavailable", "later")}}});
  svc.schedule_faults(kXrpc + "agent.getRun", {seed + 2, {{0.05, Fault::dropped()}}});
}

// Expects a freshly set up service: the run calls and duplicates are read from its whole log and
// world, so earlier traffic would be counted too.
inline SoakResult run_soak(Signed& s, const SoakOptions& options) {
  SoakResult out;
  const auto started = std::chrono::steady_clock::now();
  // Six threads of two agents, and two slots where every message starts a new thread.
  struct Slot {
    std::string agent;
    std::string thread;  // empty: a new thread each time
  };
  std::vector<Slot> slots{{"scout", "s1"}, {"scout", "s2"}, {"scout", "s3"}, {"quill", "q1"},
                          {"quill", "q2"}, {"quill", "q3"}, {"scout", ""},   {"quill", ""}};
  s.svc.with_world([&](service::World& w) {
    w.runs_end_at_first_poll = true;
    for (const auto& slot : slots) {
      // The two slots without a thread have nothing to set up, as their threads come into being
      // when messages are sent.
      if (slot.thread.empty()) continue;
      service::Thread th;
      th.agent = slot.agent;
      th.rkey = slot.thread;
      th.name = slot.thread;
      w.threads.push_back(std::move(th));
    }
  });
  if (options.faults) schedule_soak_faults(s.svc, options.seed);

  std::mt19937_64 rng(options.seed);
  auto image = std::make_shared<ui::ClipboardImage>(
      ui::clipboard_image("image/png", std::vector<std::byte>(64, std::byte{7})));
  // The old conversation is reset before the agent changes, and the draft is synced last, once the
  // target is chosen, so that the text typed next belongs to it.
  auto show = [&](const Slot& slot) {
    s.with_root([&](Corvane& r, Cx& cx) {
      if (r.current_agent != slot.agent) {
        r.reset_conversation(cx);
        r.current_agent = slot.agent;
      }
      if (slot.thread.empty()) {
        r.new_thread(*s.window, cx);
      } else {
        r.open_thread(slot.thread, false, cx);
      }
      r.sync_composer_draft(*s.window, cx);
    });
  };
  auto retry_failed = [&] {
    s.with_root([&](Corvane& r, Cx& cx) {
      // Keys and ids are copied out first, because retrying changes the entries that the loop
      // above walks over.
      std::vector<std::pair<ConversationKey, std::string>> failed;
      for (const auto& [key, entry] : r.outgoing.entries) {
        if (entry.failure) failed.emplace_back(key, entry.in_flight.client_message_id);
      }
      for (const auto& [key, id] : failed) {
        ++out.retries;
        r.retry_failed_message(key, id, cx);
      }
    });
  };
  for (int i = 0; i < options.messages; ++i) {
    const Slot& slot = slots[rng() % slots.size()];
    show(slot);
    const std::string text = "m" + std::to_string(i) + " " + slot.agent;
    s.type(text);
    // About one message in ten carries the image. The draw is made for every message, which keeps
    // the random sequence the same for a given seed.
    if (rng() % 10 == 0) {
      s.with_root([&](Corvane& r, Cx&) { r.attachments.push_back(ImageAttachment{image, static_cast<std::uint64_t>(i)}); });
    }
    s.with_root([&](Corvane& r, Cx& cx) { r.send_composer(*s.window, cx); });
    // A new thread's id isn't known yet, so its text, unique through the index, serves as the key:
    // "scout/new/m7 scout" as against "scout/s1".
    out.written[slot.thread.empty() ? slot.agent + "/new/" + text : slot.agent + "/" + slot.thread].push_back(text);
    // Waiting only after every sixth message lets several pile up in the queues in between.
    if (i % 6 == 5) {
      s.park();
      retry_failed();
    }
  }
  // Each round lets the work settle, then retries what failed. The limit of 200 keeps a message
  // that never gets through from hanging the run.
  for (int round = 0; round < 200; ++round) {
    s.park();
    if (s.state().outgoing.entries.empty()) break;
    retry_failed();
  }
  out.drained = s.state().outgoing.entries.empty();
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The count is read before the schedules are cleared.
  out.faults = s.svc.scheduled_faults();
  s.svc.clear_faults();

  // What the service holds.
  s.svc.with_world([&](service::World& w) {
    for (const auto& th : w.threads) {
      // Threads made during the run match no slot, so their items are filed by text, giving the
      // same keys as in written.
      const bool slot_thread = std::any_of(slots.begin(), slots.end(), [&](const Slot& sl) {
        return sl.agent == th.agent && sl.thread == th.rkey;
      });
      for (const auto& item : th.items) {
        // Skips replies and items whose id starts with "seed-", since neither was sent by this
        // run.
        if (item.value("kind", "") != "you" || item.value("clientMessageId", "").rfind("seed-", 0) == 0) continue;
        const std::string text = item.value("text", "");
        const std::string key = slot_thread ? th.agent + "/" + th.rkey : th.agent + "/new/" + text;
        out.stored[key].push_back(text);
        ++out.items_per_id[item.value("clientMessageId", "")];
      }
    }
  });
  out.duplicates = s.svc.with_world([](service::World& w) { return w.duplicates_answered; });
  for (const auto& r : s.svc.log()) {
    if (r.path == kXrpc + "agent.run") ++out.run_calls;
  }
  return out;
}

}  // namespace conversation_test

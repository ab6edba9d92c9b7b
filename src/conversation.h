// Conversations: the run watch of the shown thread and its poll loop. The Corvane operations that
// open threads, load their items, send messages and watch runs are defined in conversation.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api/client.h"
#include "api/records_run.h"
#include "api/records_thread.h"
#include "ui/app.h"
#include "ui/task.h"

class Corvane;

// The items of a thread as applied: one immutable list shared by the shown items and the cache.
using ItemList = std::shared_ptr<const std::vector<api::Turn>>;
ItemList make_items(std::vector<api::Turn> items);

// The run of the shown conversation that is followed.
struct RunWatch {
  struct None {};
  struct NotFound {};  // the service lost the run; the log says it reconnects
  struct Watching {
    std::string run;
    std::string partial;            // the reply written so far
    std::vector<api::Step> steps;  // live steps; each id is the run event that made it
  };
  std::variant<None, NotFound, Watching> value;

  const Watching* watching() const { return std::get_if<Watching>(&value); }
  Watching* watching() { return std::get_if<Watching>(&value); }
  bool not_found() const { return std::holds_alternative<NotFound>(value); }
  bool none() const { return std::holds_alternative<None>(value); }
};

namespace conversation {

// Polls agent.getRun for `run` from `cursor` until the root's apply says stop, the root is gone
// or the task is dropped.
ui::Task<void> run_poll_loop(ui::AsyncApp app, api::Client client, std::string run, std::uint64_t cursor,
                             ui::WeakEntity<Corvane> weak);

// The effects of one poll's events on the live steps.
void apply_run_events(std::vector<api::Step>& steps, const std::vector<api::RunEvent>& events);

}  // namespace conversation

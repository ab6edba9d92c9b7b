// The shown thread's run and jobs: the watched run, find in the thread and the jobs menu.
#pragma once

#include <QRegularExpression>
#include <memory>
#include <string>
#include <vector>

#include "api/records_thread.h"

// The run of the shown thread that is being watched.
struct RunWatch {
  std::string run_id;
};

// The find bar of the shown thread, present while it is open.
struct FindState {
  std::shared_ptr<const QRegularExpression> pattern;  // the query compiled; none when it isn't
};

// The shown thread's jobs in Kiv and whether their menu is open.
struct JobsMenu {
  bool open = false;
  std::vector<api::KivJob> jobs;
};

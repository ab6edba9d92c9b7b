// The shown thread's jobs and find: find in the thread and the jobs menu.
#pragma once

#include <QRegularExpression>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/records_thread.h"

// The find bar of the shown thread, present while it is open.
struct FindState {
  std::shared_ptr<const QRegularExpression> pattern;  // the query compiled; none when it isn't
};

// The outcome of opening a job in Kiv, shown under its row.
struct JobOpenResult {
  struct Opened {
    std::string session;  // to be selected in Kiv
  };
  struct Failed {
    std::string text;
  };
  std::string job;
  std::variant<Opened, Failed> outcome;
};

// The shown thread's jobs in Kiv and whether their menu is open.
struct JobsMenu {
  bool open = false;
  std::vector<api::KivJob> jobs;  // running jobs first, else in the service's order
  std::optional<std::string> opening_job;
  std::optional<JobOpenResult> result;

  // A thread's new jobs list: an empty one closes the menu; a result stays only with its job.
  void set_jobs(std::vector<api::KivJob> list);
};

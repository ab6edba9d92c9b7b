#include "kiv.h"

#include <algorithm>

void JobsMenu::set_jobs(std::vector<api::KivJob> list) {
  std::stable_partition(list.begin(), list.end(), [](const api::KivJob& j) { return j.running; });
  open = open && !list.empty();
  if (result && std::none_of(list.begin(), list.end(), [&](const api::KivJob& j) { return j.job == result->job; })) {
    result.reset();
  }
  jobs = std::move(list);
}

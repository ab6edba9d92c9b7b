// The periodic refresh of a signed-in root: one loop per root, a step at once and then every 20 s.
#pragma once

#include <chrono>

#include "corvane.h"
#include "ui/task.h"

namespace corvane_desktop::main {

inline constexpr std::chrono::seconds kRefreshPeriod{20};

// Runs the root's refresh step until the root is gone or the task is dropped. It holds only a weak
// handle, so it never keeps the root alive.
ui::Task<void> refresh_loop(ui::AsyncApp app, ui::WeakEntity<Corvane> weak);

}  // namespace corvane_desktop::main

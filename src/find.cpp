// least body until its own module lands: the find bar's open and step.
#include "corvane.h"

void Corvane::open_find(std::optional<std::string>, ui::Window&, Cx& cx) {
  if (page != Page::Conversation || !client || palette) return;
  jobs.open = false;
  if (!find) find = FindState{};
  cx.notify();
}

void Corvane::find_step(int, Cx&) {}

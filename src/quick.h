// The Quick Ask window: a small panel that starts a new thread of the active root's agent.
#pragma once

#include "ui/app.h"

class Corvane;

class QuickAsk {
 public:
  // Opens (or focuses) the panel of `root`'s current agent; the panel keeps a weak handle only.
  static void create(const ui::Entity<Corvane>& root, ui::App& app);
};

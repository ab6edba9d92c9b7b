#include "quick.h"

void QuickAsk::create(const ui::Entity<Corvane>&, ui::App&) {}

#include "corvane.h"

// least body until its own module lands
void Corvane::refresh_agents_panel(Cx&) {}

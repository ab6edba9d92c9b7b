// The command palette's state while it is open (the root state holds none while it is closed).
#pragma once

struct PaletteState {};

// The agents side panel: the state object the root state holds a handle of.
#pragma once

namespace messenger {

class Messenger {};

}  // namespace messenger

// The system-wide hot key: a key combination that reaches this program while any program has the
// focus. The manager holds the registrations; releasing it unregisters them. Events are queued by
// the system and taken without blocking by the caller's own poll.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "result.h"

namespace platform {

enum Modifier : unsigned {
  kControl = 1u << 0,
  kShift = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

enum class Key { Space };

struct HotKey {
  unsigned modifiers = 0;  // Modifier bits; exactly these must be held (lock keys aside)
  Key key = Key::Space;
  bool operator==(const HotKey&) const = default;
};

inline constexpr HotKey kQuickAskHotKey{kControl | kShift, Key::Space};

struct HotKeyEvent {
  enum class State { Pressed, Released };
  std::uint32_t id = 0;  // as given by register_hotkey
  State state = State::Pressed;
  bool operator==(const HotKeyEvent&) const = default;
};

class HotKeyManager {
 public:
  virtual ~HotKeyManager() = default;
  // The id of the registration, or why it failed (the combination is taken by another program).
  virtual corvane::Result<std::uint32_t, std::string> register_hotkey(HotKey key) = 0;
  // The next event, or none when none is waiting. Never blocks.
  virtual std::optional<HotKeyEvent> next_event() = 0;
};

// The system's facility: X11 (a key grab on the root window). Fails, with the reason, where there is
// no global shortcut for this program: no X display, or a Wayland session, where X11 clients only
// see keys while one of their own windows has the focus.
corvane::Result<std::unique_ptr<HotKeyManager>, std::string> system_hotkeys();

}  // namespace platform

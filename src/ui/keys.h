// Modifier keys, shared by pointer events and keystrokes.
#pragma once

namespace ui {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // "cmd": the Meta key (Super/Windows)
  bool function = false;  // "fn"
  bool any() const { return control || alt || shift || platform || function; }
  // A modifier that turns a key into a command rather than text.
  bool command() const { return control || alt || platform; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

}  // namespace ui

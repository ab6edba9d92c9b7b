// Input events and hitboxes.
//
// Every frame, elements that take the mouse register a hitbox in paint order. Hit testing walks the
// last frame's hitboxes from the topmost down; a hitbox that blocks the mouse hides everything
// below it. Hover and press state are keyed by the element's key (its place in the tree), so they
// carry over to the next frame, where the element picks its hover or active style.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/geometry.h"
#include "ui/keys.h"

namespace ui {

class App;
class Window;


enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

// Wheel or touchpad scroll, in logical pixels; positive y scrolls the content down (towards the end).
struct ScrollWheelEvent {
  Point position;
  Point delta;
  Modifiers modifiers;
};

struct MouseExitEvent {
  Point position;
};

enum class ClickSource : std::uint8_t { Mouse, Keyboard };

struct ClickEvent {
  ClickSource source = ClickSource::Mouse;
  MouseDownEvent down;
  MouseUpEvent up;
  int click_count() const { return up.click_count; }
  bool standard_click() const { return source == ClickSource::Keyboard || down.button == MouseButton::Left; }
};

// Capture runs from the root towards the target, bubble from the target back to the root.
enum class DispatchPhase : std::uint8_t { Capture, Bubble };

// A place in the tree that stays the same across frames while the tree keeps its shape: the hash of
// the path of element ids and child positions from the root.
using ElementKey = std::uint64_t;

struct Hitbox {
  ElementKey key = 0;
  Bounds bounds;       // already clipped by the element's content mask
  bool blocks_mouse = false;
  bool passes_wheel = false;  // a blocking hitbox that lets the wheel reach what lies beneath
};

}  // namespace ui

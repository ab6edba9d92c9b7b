// Control builders: the small recurring controls of every view.
//
// Stateless: each takes its content and the current Theme, reads the zoom factor, and returns an
// element for the caller to place and wire. Apart from the window drag area they attach no handlers.
// Every size is logical pixels times the zoom factor, except 1 px borders, which never scale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "theme.h"
#include "ui/div.h"
#include "ui/element.h"
#include "ui/elements.h"
#include "ui/text.h"

namespace controls {

// Taken as a small number by callers that store it: 0, 1, 2.
enum class ButtonKind : std::uint8_t { Primary = 0, Outline = 1, Ghost = 2 };

// A 32-high pill with the label as its only child. Enabled: pointing hand and a hover style by kind;
// disabled: 40 % opacity, neither.
ui::Div pill_button(ButtonKind kind, std::string_view id, ui::SharedString label, bool disabled, const Theme& theme);
ui::Div pill_button_with_id(ButtonKind kind, ui::ElementId id, ui::SharedString label, bool disabled,
                            const Theme& theme);
ui::Div pill_button_with_owned_id(ButtonKind kind, std::string id, ui::SharedString label, bool disabled,
                                  const Theme& theme);
ui::Div ghost_button(ui::ElementId id, ui::SharedString label, const Theme& theme);
ui::Div outline_button(ui::ElementId id, ui::SharedString label, const Theme& theme);

// A small label: fully upper-cased (one character may become several: ß → SS), 12, weight 500,
// text_muted.
ui::Div label(std::string_view text, const Theme& theme);
ui::Div label_owned(std::string text, const Theme& theme);

// A heading in Comfortaa at `size` × zoom; colour and weight are inherited.
ui::Div heading(std::string_view text, ui::Pixels size);
ui::Div heading_owned(std::string text, ui::Pixels size);

// The spiral icon at 16 × 16 turning once every 1.4 s, redrawn at most 30 times a second.
ui::AnyElement spinner(ui::Rgba color);
ui::AnyElement text_spinner(const Theme& theme);

// An on/off switch, 36 × 20: the caller flips `on` and renders again.
ui::Div switch_(ui::ElementId id, bool on, const Theme& theme);

// Makes `element` the window's title bar: dragging it moves the window, a mouse double click is
// passed to the window as a title-bar double click.
ui::Div window_drag_area(ui::Div element);
// The 64-high bar across the top of a page, its content in a row, dragging the window.
ui::Div top_bar(const char* id);

}  // namespace controls

/*
 * Builds the views' buttons, labels, headings, spinner, switch and drag bar as fluent chains,
 * moving one element from step to step. The public button builders all end in pill, which sets
 * layout and accessibility first, passes the element to shaped for the colours of its kind, and
 * adds pointer and hover styling last. Theme colours are copied into the element while it is
 * built, so a new theme shows once the view builds its controls again.
 */
#include "controls.h"

#include <chrono>
#include <numbers>
#include <utility>

#include "api/utf8.h"
#include "ui/animation.h"
#include "ui/window.h"
#include "zoom.h"

namespace controls {

namespace {

using zoom::scale;

// Ghost leaves the switch for the shared last return, which also catches a number outside the
// enum: such a button gets muted text with neither fill nor border.
ui::Div shaped(ButtonKind kind, ui::Div button, const Theme& theme) {
  switch (kind) {
    case ButtonKind::Primary:
      return std::move(button).rounded_full().bg(theme.text).text_color(theme.background).font_weight(500);
    case ButtonKind::Outline:
      return std::move(button).rounded_full().border_1().border_color(theme.text_muted).text_color(theme.text);
    case ButtonKind::Ghost: break;
  }
  return std::move(button).text_color(theme.text_muted);
}

ui::Div pill(ButtonKind kind, ui::ElementId id, ui::SharedString label, bool disabled, const Theme& theme) {
  // The order of the chain matters: accessible_name reads `label` before child moves it away.
  // Swapped, the button would be announced with a moved-from string.
  ui::Div button = shaped(kind,
                          ui::div()
                              .id(std::move(id))
                              .flex()
                              .flex_row()
                              .items_center()
                              .h(scale(32))
                              .px(scale(kind == ButtonKind::Ghost ? 12 : 16))
                              .text_size(scale(14))
                              .whitespace_nowrap()
                              .role(ui::Role::Button)
                              .accessible_name(label)
                              .accessible_disabled(disabled)
                              .child(std::move(label)),
                          theme);
  if (disabled) return std::move(button).opacity(0.4f);
  // The hover callback can run after this call has returned, so it holds the kind and the one
  // colour it needs by value instead of keeping the `theme` reference.
  return std::move(button).cursor_pointer().hover([kind, text = theme.text](ui::Style& s) {
    switch (kind) {
      case ButtonKind::Primary: s.opacity = 0.86f; break;
      case ButtonKind::Outline: s.border_color = text; break;
      case ButtonKind::Ghost: s.text.color = text; break;
    }
  });
}

}  // namespace

ui::Div pill_button(ButtonKind kind, std::string_view id, ui::SharedString label, bool disabled, const Theme& theme) {
  return pill(kind, ui::ElementId(id), std::move(label), disabled, theme);
}

ui::Div pill_button_with_id(ButtonKind kind, ui::ElementId id, ui::SharedString label, bool disabled,
                            const Theme& theme) {
  return pill(kind, std::move(id), std::move(label), disabled, theme);
}

ui::Div pill_button_with_owned_id(ButtonKind kind, std::string id, ui::SharedString label, bool disabled,
                                  const Theme& theme) {
  return pill(kind, ui::ElementId(id), std::move(label), disabled, theme);
}

ui::Div ghost_button(ui::ElementId id, ui::SharedString label, const Theme& theme) {
  return pill(ButtonKind::Ghost, std::move(id), std::move(label), false, theme);
}

ui::Div outline_button(ui::ElementId id, ui::SharedString label, const Theme& theme) {
  return pill(ButtonKind::Outline, std::move(id), std::move(label), false, theme);
}

ui::Div label(std::string_view text, const Theme& theme) {
  return ui::div().text_size(scale(12)).font_weight(500).text_color(theme.text_muted).child(api::upper_case(text));
}

// The view points into the parameter `text`, which lives until label has returned.
ui::Div label_owned(std::string text, const Theme& theme) { return label(std::string_view(text), theme); }

// The text is copied because the element can outlive the characters behind the view; heading_owned
// moves its string in and saves that copy.
ui::Div heading(std::string_view text, ui::Pixels size) {
  return ui::div().font_family("Comfortaa").text_size(scale(size)).child(std::string(text));
}

ui::Div heading_owned(std::string text, ui::Pixels size) {
  return ui::div().font_family("Comfortaa").text_size(scale(size)).child(std::move(text));
}

ui::AnyElement spinner(ui::Rgba color) {
  auto turn = ui::Animation::of(std::chrono::milliseconds(1400)).repeating().at_most_fps(30);
  // The callback turns the animation's position t into radians: 0.25 gives about 1.57, a quarter
  // turn, and 1 gives a full turn, which looks the same as 0, so the repeat has no visible jump.
  return ui::with_animation(ui::svg("spiral.svg").size(scale(16)).flex_none().color(color), "spinner", turn,
                            [](ui::Svg icon, float t) { return std::move(icon).rotate(t * 2 * std::numbers::pi_v<float>); });
}

ui::AnyElement text_spinner(const Theme& theme) { return spinner(theme.text); }

// At zoom 1 the height adds up exactly: a knob of 14, padding of 2 + 2 and borders of 1 + 1 make
// 20. A change to one of these needs the others adjusted.
ui::Div switch_(ui::ElementId id, bool on, const Theme& theme) {
  ui::Div track = ui::div()
                      .id(std::move(id))
                      .flex()
                      .flex_row()
                      .items_center()
                      .w(scale(36))
                      .h(scale(20))
                      .flex_none()
                      .p(scale(2))
                      .rounded_full()
                      .border_1()
                      .cursor_pointer()
                      .child(ui::div().size(scale(14)).flex_none().rounded_full().bg(on ? theme.background
                                                                                        : theme.text_muted));
  // The knob has no position of its own; packing the row at its end or its start puts it right or
  // left. Its colour was chosen above to contrast with the filled track.
  if (on) return std::move(track).border_color(theme.text).bg(theme.text).justify_end();
  return std::move(track).border_color(theme.text_muted).justify_start();
}

ui::Div window_drag_area(ui::Div element) {
  return std::move(element).window_drag_region().on_click([](const ui::ClickEvent& e, ui::Window& window, ui::App&) {
    // The count is compared with exactly 2, so a third quick click does not trigger the action
    // again, and clicks that did not come from the mouse are ignored.
    if (e.source == ui::ClickSource::Mouse && e.click_count() == 2) window.titlebar_double_click();
  });
}

ui::Div top_bar(const char* id) {
  return window_drag_area(
      ui::div().id(id).h(scale(64)).flex_none().px(scale(24)).flex().flex_row().items_center());
}

}  // namespace controls

// A window's worth of the controls a reader meets, for the accessibility tests: pill buttons (one
// disabled), a label chip, a code block's copy chip, three round glyph buttons named apart from
// their glyph, a multi-line field holding "héllo 👋 wörld" with the caret after the 👋, a
// single-line field showing its placeholder, and a button that is there but invisible.
#pragma once

#include <string>

#include "controls.h"
#include "input.h"
#include "markdown.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/window.h"
#include "zoom.h"

namespace test_support {

struct AccessibleSample {
  static constexpr const char* kTitle = "Corvane · Accessibility";
  static constexpr const char* kMessage = "héllo 👋 wörld";

  explicit AccessibleSample(ui::App& app)
      : message(TextInput::create(app, "Message")), search(TextInput::create(app, "Find in thread")) {
    app.update(message, [](TextInput& t, TextInput::Cx& cx) {
      t.set_text(kMessage, cx);
      t.move_to(std::string("héllo 👋").size(), cx);
    });
    app.update(search, [](TextInput& t, TextInput::Cx&) { t.set_single_line(true); });
  }

  // A round button showing `glyph`, read as `name`.
  static ui::Div glyph_button(const char* id, const char* name, const char* glyph) {
    return ui::div().id(id).size(zoom::scale(32)).flex_none().flex().items_center().justify_center().rounded_full()
        .cursor_pointer().role(ui::Role::Button).accessible_name(name).child(glyph);
  }

  ui::AnyElement render() const {
    const Theme theme = Theme::dark();
    markdown::MarkdownContext context;
    return ui::div().size_full().flex().flex_col().gap(zoom::scale(8)).p(zoom::scale(16)).bg(theme.background)
        .text_color(theme.text).text_size(zoom::scale(14))
        .child(ui::div().flex().flex_row().gap(zoom::scale(8))
                   .child(controls::pill_button(controls::ButtonKind::Primary, "send", "Send", false, theme))
                   .child(controls::pill_button(controls::ButtonKind::Outline, "retry", "Retry", true, theme)))
        .child(ui::div().flex().flex_row().gap(zoom::scale(8))
                   .child(markdown::tab_stop(markdown::render_label("wrap", theme).accessible_name("Wrap").child("Wrap")))
                   .child(markdown::render_copy_button(context, "m.0", "make test", theme)))
        .child(ui::div().flex().flex_row().gap(zoom::scale(4))
                   .child(glyph_button("find-prev", "Previous matching message", "↑"))
                   .child(glyph_button("find-next", "Next matching message", "↓"))
                   .when(show_close, [](ui::Div d) { return std::move(d).child(glyph_button("find-close", "Close find", "×")); }))
        .child(ui::div().w(zoom::scale(300)).child(ui::AnyView(message)))
        .child(ui::div().w(zoom::scale(300)).child(ui::AnyView(search)))
        .child(controls::pill_button(controls::ButtonKind::Ghost, "hidden", "Hidden", false, theme).invisible());
  }

  ui::Entity<TextInput> message;
  ui::Entity<TextInput> search;
  bool show_close = true;
};

}  // namespace test_support

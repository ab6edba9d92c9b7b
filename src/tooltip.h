// ComposerTip: the one tooltip view of the program, a line of text in a rounded box.
//
// An element that wants a tooltip registers a builder (`Div::tooltip`); when the pointer rests on the
// element the framework calls it, and the builder makes a fresh ComposerTip holding the text. The
// framework positions, shows and hides it. Colours and sizes are read at each render, so a tip follows
// the theme and zoom in force when it is shown.
#pragma once

#include "ui/app.h"
#include "ui/element.h"
#include "ui/text.h"
#include "ui/window.h"

class ComposerTip {
 public:
  explicit ComposerTip(ui::SharedString text) : text_(std::move(text)) {}

  const ui::SharedString& text() const { return text_; }
  ui::AnyElement render(ui::Window& window, ui::Context<ComposerTip>& cx);

  // A builder that shows `text`.
  static ui::TooltipBuilder builder(ui::SharedString text);
  // The tip of a thread's jobs button: the running wording exactly when the caller marked the jobs as
  // running when building the button.
  static ui::TooltipBuilder jobs_builder(bool running);

 private:
  ui::SharedString text_;
};

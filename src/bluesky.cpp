#include "bluesky.h"

#include "corvane.h"
#include "input.h"

void bluesky::new_inputs(Corvane& root, ui::Context<Corvane>& cx) {
  root.bluesky.post_box = TextInput::create(cx, "");
  root.bluesky.reply_box = TextInput::create(cx, "");
  for (const auto* box : {&root.bluesky.post_box, &root.bluesky.reply_box}) {
    root.subscriptions.push_back(
        cx.subscribe(*box, [](Corvane&, const ui::Entity<TextInput>&, const InputChanged&, ui::Context<Corvane>& cx) {
          cx.notify();
        }));
    root.subscriptions.push_back(cx.subscribe(
        *box, [](Corvane&, const ui::Entity<TextInput>&, const InputSubmitted&, ui::Context<Corvane>&) {}));
  }
}

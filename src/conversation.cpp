// least body until its own module lands: what the frame and the threads column call of the
// conversation, in its simplest form.
#include "corvane.h"
#include "input.h"

void Corvane::open_thread(const std::string& thread, bool, Cx& cx) {
  if (!current_agent) return;
  current_thread = thread;
  outgoing.last_thread[*current_agent] = thread;
  cx.notify();
}

void Corvane::new_thread(ui::Window& window, Cx& cx) {
  if (!client) return;
  palette.reset();
  current_thread.reset();
  page = Page::Conversation;
  if (composer) window.focus(cx.read(composer).focus_handle());
  cx.notify();
}

void Corvane::sync_composer_draft(Cx&) {
  std::optional<ConversationKey> shown;
  if (current_agent) {
    if (current_thread) shown = ConversationKey{*current_agent, *current_thread};
    else shown = ConversationKey{*current_agent, outgoing.new_thread};
  }
  outgoing.composer_key = std::move(shown);
}

/*
 * Gives focus handles their ids and forwards focus requests and queries to the window, which holds
 * the focus.
 */
#include "ui/focus.h"

#include <atomic>

#include "ui/window.h"

namespace ui {

namespace {
std::atomic<FocusId> next_focus_id{0};
}

// The first handle gets 1, so State's default id of 0 is not handed out.
FocusHandle::FocusHandle() : state_(std::make_shared<State>()) { state_->id = ++next_focus_id; }

void FocusHandle::focus(Window& window) const { window.focus(*this); }
bool FocusHandle::is_focused(const Window& window) const { return window.is_focused(*this); }
bool FocusHandle::contains_focused(const Window& window) const { return window.contains_focused(*this); }
bool FocusHandle::within_focused(const Window& window) const { return window.within_focused(*this); }

}  // namespace ui

// Approval requests: the card that answers one, drawn on the Inbox page and in the chat log.
//
// The requests themselves live in the root state (`approvals`, `answering`, `seen_requests`);
// inbox.cpp also holds the root's operations on them: loading the list of every agent, raising
// and withdrawing a system notification per request, answering, and the notifications' actions.
#pragma once

#include "api/records_pages.h"
#include "corvane.h"
#include "theme.h"
#include "ui/element.h"

namespace inbox {

// One request as a card: its sub line, question, last failure and details, and the Allow, Deny and
// always-allow controls. With `inbox` set the header names the agent and the card offers the way
// to the request's thread; the chat log shows both already. The card keeps no state: busy and the
// failure come from the root's `answering` at every render.
ui::AnyElement render_approval_card(const Corvane& root, const ui::WeakEntity<Corvane>& handle,
                                    const api::Approval& request, bool inbox, const Theme& theme);

// The Inbox page: a fixed top bar over the scrolling cards of every waiting request, or the empty
// state; while no list has loaded and the last load failed, the failure in the empty state's place.
ui::AnyElement render_inbox(Corvane& root, const ui::WeakEntity<Corvane>& handle, const Theme& theme);

}  // namespace inbox

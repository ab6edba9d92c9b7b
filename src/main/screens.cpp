// The sign-in and connecting screens: what an account shows while no session is ready.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "controls.h"
#include "desktop.h"
#include "main/frame.h"
#include "shared.h"
#include "signin.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "zoom.h"

namespace corvane_desktop::main {

namespace {

using Cx = Corvane::Cx;

// Cancel shows, and Escape leaves, when the Desktop can go back to the account it set aside.
bool can_return(const Corvane& self, const Desktop& desktop) {
  // The account must still be parked: a remembered previous_did alone is not enough. The optional
  // is tested before it is read, so the order of the conditions matters.
  return !self.session_ready && desktop.previous_did && desktop.parked.count(*desktop.previous_did) != 0;
}

// Covers both stages of a sign-in under way, asking for the code and waiting for approval. Any
// other state counts as not signing in.
bool signing_in(const Corvane& self) {
  return std::holds_alternative<SignInState::Starting>(self.sign_in.value) ||
         std::holds_alternative<SignInState::Waiting>(self.sign_in.value);
}

// The account does not switch anything itself; it emits the event and leaves the change to whoever
// listens. The unused parameters give it the shape on_root calls, so it can be passed as it
// stands.
void leave(Corvane&, ui::Window&, Cx& cx) { cx.emit(DesktopEvent{DesktopEvent::Leave{}}); }

// Pulls rows until none are left and stores them, so nothing is still being made from these
// references after the call. An empty result tells sign_in_screen that there are no accounts to
// list.
std::vector<ui::AnyElement> account_list(const Desktop& desktop, const Corvane& self, const Theme& theme, Cx& cx) {
  std::vector<ui::AnyElement> rows;
  auto made = desktop::account_rows(desktop, self, cx.weak_entity(), theme);
  while (auto row = made.next()) rows.push_back(std::move(*row));
  return rows;
}

// The common ground of both screens. It tracks the root's focus handle so that Escape arrives here
// while the screen has the keyboard, and the caller adds the layout and content.
ui::Div screen_root(Corvane& self, const Theme& theme, Cx& cx) {
  const auto weak = cx.weak_entity();
  return ui::div()
      .id("screen")
      .track_focus(self.focus_handle)
      .size_full()
      .bg(theme.background)
      .text_color(theme.text)
      .font_family("Libre Franklin")
      .on_action<corvane::Escape>([weak](const corvane::Escape&, ui::Window&, ui::App& app) {
        auto r = weak.upgrade();
        if (!r) return;
        // The state is read at the press and not captured at the draw, since a sign-in may have
        // ended in between. The inner self is the root handed over by the update; the outer
        // reference belongs to the draw and must not be kept.
        app.update(*r, [&](Corvane& self, Cx& cx) {
          // Escape does what the visible Cancel does, and nothing where no Cancel shows.
          if (signing_in(self) || can_return(self, cx.read(self.desktop()))) cx.emit(DesktopEvent{DesktopEvent::Leave{}});
        });
      });
}

// The middle of the card follows the sign-in state: the code with a way to reopen the page while
// waiting, a bare spinner while starting, otherwise the saved accounts and the sign-in button.
// Cancel, the notice and the service address come after it, whichever state applies.
ui::AnyElement sign_in_screen(Corvane& self, const Desktop& desktop, const Theme& theme, Cx& cx) {
  const auto weak = cx.weak_entity();
  auto card = ui::div()
                  .id("login-card")
                  .flex()
                  .flex_col()
                  .items_center()
                  .gap(zoom::scale(24))
                  .max_w(zoom::scale(420))
                  .child(ui::svg("snail.svg").size(zoom::scale(48)).flex_none().color(theme.text))
                  .child(controls::heading("Corvane", 36).text_color(theme.text));
  if (const auto* waiting = std::get_if<SignInState::Waiting>(&self.sign_in.value)) {
    card = std::move(card)
               .child(ui::div()
                          .flex()
                          .flex_col()
                          .items_center()
                          .gap(zoom::scale(8))
                          .child(controls::label("Code", theme))
                          .child(controls::heading_owned(waiting->start.code, 24).text_color(theme.text)))
               .child(ui::div()
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(zoom::scale(8))
                          .text_size(zoom::scale(14))
                          .text_color(theme.text_muted)
                          .child(controls::spinner(theme.text_muted))
                          .child(ui::text("Approve in your browser when the codes match.")))
               .child(controls::pill_button(controls::ButtonKind::Outline, "reopen", "Open the page again", false, theme)
                          .on_click(on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) {
                            // Checked again at the click: the state may have moved on since the
                            // draw, and then there is no sign-in to open a page for. The pointer
                            // used for drawing is not captured, because it points into state that
                            // may be replaced.
                            if (const auto* w = std::get_if<SignInState::Waiting>(&s.sign_in.value)) {
                              open_sign_in_page(cx.app(), s.base_url, w->start);
                            }
                          })));
  } else if (std::holds_alternative<SignInState::Starting>(self.sign_in.value)) {
    card = std::move(card).child(controls::spinner(theme.text));
  } else {
    auto rows = account_list(desktop, self, theme, cx);
    // Taken before the rows are moved into the list, because the button's label below still
    // depends on it.
    const bool listed = !rows.empty();
    // The list grows with its rows up to 168 × zoom and scrolls beyond that, which keeps the
    // button below it in reach.
    if (listed) {
      card = std::move(card).child(ui::div()
                                       .id("saved-accounts")
                                       .w(zoom::scale(288))
                                       .max_h(zoom::scale(168))
                                       .overflow_y_scroll()
                                       .flex()
                                       .flex_col()
                                       .children(std::move(rows)));
    }
    card = std::move(card).child(
        controls::pill_button(controls::ButtonKind::Primary, "sign-in", listed ? "Add an account" : "Sign in", false, theme)
            .on_click(on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) { s.start_sign_in(cx); })));
  }
  // With no sign-in under way and no parked account to return to, there is nothing to cancel and
  // the button is left out. The test is the same one the Escape listener makes, and the two must
  // stay alike.
  if (signing_in(self) || can_return(self, desktop)) {
    card = std::move(card).child(
        controls::pill_button(controls::ButtonKind::Ghost, "cancel-login", "Cancel", false, theme).on_click(on_root(weak, leave)));
  }
  // The pointer is null when there is nothing to report.
  if (const std::string* notice = self.sign_in.notice()) {
    card = std::move(card).child(
        ui::div().id("sign-in-notice").text_center().text_size(zoom::scale(14)).text_color(theme.accent).child(ui::text(*notice)));
  }
  card = std::move(card).child(
      ui::div().id("base-url").text_size(zoom::scale(12)).text_color(theme.text_muted).child(ui::text(self.base_url)));
  // The inner box is at least as tall as the window, so a short card is centred; a card taller
  // than the window makes the box grow and the outer one scroll.
  return screen_root(self, theme, cx)
      .child(ui::div()
                 .id("login-scroll")
                 .size_full()
                 .overflow_y_scroll()
                 .child(ui::div()
                            .min_h(ui::Length::relative(1))
                            .flex()
                            .items_center()
                            .justify_center()
                            .pt(zoom::scale(24))
                            .pb(zoom::scale(24))
                            .child(std::move(card))));
}

// Shown while there is a client but no ready session. Loading shows a spinner, and being offline
// changes just its words; otherwise the error stands with a button that starts the session again.
ui::AnyElement connecting_screen(Corvane& self, const Desktop& desktop, const Theme& theme, Cx& cx) {
  const auto weak = cx.weak_entity();
  auto column = ui::div().id("connect").flex().flex_col().items_center().gap(zoom::scale(12));
  if (self.loading) {
    column = std::move(column)
                 .child(controls::spinner(theme.text))
                 .child(ui::text(self.offline ? "Can\u2019t reach Corvane. Trying again\u2026" : "Connecting to Corvane\u2026"));
  } else {
    // The error may be unset, in which case the line is empty and the retry button still shows.
    column = std::move(column)
                 .child(ui::div().id("session-error").child(ui::text(self.error_line.value_or(std::string()))))
                 .child(controls::pill_button(controls::ButtonKind::Outline, "session-retry", "Try again", false, theme)
                            .on_click(on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) { s.start_session(cx); })));
  }
  // Cancel and the account list exclude each other. Where the account set aside can be returned
  // to, Cancel does it; otherwise the list appears once the connection is offline or has an error,
  // so an ordinary connect does not flash it up.
  if (can_return(self, desktop)) {
    column = std::move(column).child(
        controls::pill_button(controls::ButtonKind::Ghost, "cancel-connect", "Cancel", false, theme).on_click(on_root(weak, leave)));
  } else if (self.offline || self.error_line) {
    column = std::move(column).child(ui::div()
                                         .id("other-accounts")
                                         .w(zoom::scale(288))
                                         .max_h(zoom::scale(128))
                                         .overflow_y_scroll()
                                         .flex()
                                         .flex_col()
                                         .children(account_list(desktop, self, theme, cx)));
  }
  // Outside the branches, so that signing out is offered in every state of this screen, also while
  // connecting goes on.
  column = std::move(column).child(
      controls::pill_button(controls::ButtonKind::Ghost, "session-out", "Sign out", false, theme)
          .on_click(on_root(weak, [](Corvane& s, ui::Window&, Cx& cx) { s.reset_session(cx); })));
  return screen_root(self, theme, cx).flex().items_center().justify_center().child(std::move(column));
}

}  // namespace

// The client decides: without one there is no session to connect, so the sign-in screen shows. The
// Desktop is read once here and its reference passed down for this draw; the click handlers take
// the weak root instead and must not capture it.
ui::AnyElement render_screens(Corvane& self, ui::Window&, const Theme& theme, Cx& cx) {
  const Desktop& desktop = cx.read(self.desktop());
  if (!self.client) return sign_in_screen(self, desktop, theme, cx);
  return connecting_screen(self, desktop, theme, cx);
}

}  // namespace corvane_desktop::main

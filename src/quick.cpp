/*
 * Keeps one panel per agent, root and session generation, shows it in a small window, and sends
 * its text as a new thread. QuickAsk::create finds or makes the panel and quick::show_window
 * raises its window or opens one through a foreground task. Submitting the field or clicking the
 * button runs quick::send, whose outcome comes back to quick::apply_send_result. Both ends share
 * the panel's send state, which also decides the button's label and the failure line at each
 * render. Changes of the root close the window or forget the panel, so window handles and weak
 * roots are looked up again at each use.
 */
#include "quick.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "actions.h"
#include "api/client.h"
#include "controls.h"
#include "corvane.h"
#include "input.h"
#include "platform/identity.h"
#include "result.h"
#include "theme.h"
#include "ui/dispatch.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/frame.h"
#include "zoom.h"

namespace {

using Cx = QuickAsk::Cx;

constexpr const char* kUnreachable = "Can\u2019t reach Corvane. Check your connection.";
constexpr const char* kSignedOut = "Sign in to Corvane again.";
constexpr const char* kUnconfirmed = "Corvane couldn\u2019t confirm your message. Try again.";

// A fresh version-4 UUID, hyphenated and lower-case.
std::string fresh_message_id() {
  // The hyphens go in before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 digits; 32 digits
  // and 4 hyphens make the 36 reserved.
  const auto id = api::new_client_id();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // Two digits and the terminating zero. The format keeps a leading zero, so a byte of 10 gives
    // "0a" and the length stays fixed.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(id.bytes[i]));
    out += pair;
  }
  return out;
}

// The window that drew `drawn`, if it is still open.
ui::Window* still_open(ui::App& app, const ui::Window* drawn) {
  // `drawn` may point to a window that is already gone, so it is only compared with the windows
  // still listed and never dereferenced.
  auto& windows = app.extension<ui::Windows>();
  for (ui::WindowHandle h : windows.all()) {
    if (windows.get(h) == drawn) return windows.get(h);
  }
  return nullptr;
}

// Lays out its one child and, once its height is known, makes the window's content that high (whole
// logical pixels), keeping the width. The resize waits for the frame to end.
class FitWindowHeight final : public ui::Element {
 public:
  explicit FitWindowHeight(ui::AnyElement child) : child_(std::move(child)) {}
  // Hands on the child's own layout id, so the bounds that prepaint gets are the child's and their
  // height is the height to fit.
  ui::LayoutId request_layout(ui::FrameContext& frame, ui::App& app) override {
    return child_.request_layout(frame, app);
  }
  void prepaint(ui::Bounds bounds, ui::FrameContext& frame, ui::App& app) override {
    child_.prepaint_at(bounds, frame, app);
    ui::Window& window = frame.window();
    // Rounded up so the last fraction isn't cut off: a column 130.2 high asks for 131. Once the
    // viewport is 131 the difference is 0 and nothing more is posted; without that check every
    // frame would ask for another resize.
    const ui::Pixels height = std::ceil(bounds.size.height);
    if (std::abs(height - window.viewport_size().height) < 0.5f) return;
    app.foreground().post([&app, drawn = &window, height] {
      if (ui::Window* w = still_open(app, drawn)) w->set_content_height(height);
    });
  }
  void paint(ui::Bounds, ui::FrameContext& frame, ui::App& app) override { child_.paint(frame, app); }

 private:
  ui::AnyElement child_;
};

// A window that closed by itself leaves its handle in the panel; the lookup then yields null and
// the panel counts as having no window. The pointer returned leads into `panel.window`, so it is
// good only until that field is set or reset.
ui::WindowHandle* open_window_of(QuickAsk& panel, ui::App& app) {
  if (panel.window && panel.window->get(app)) return &*panel.window;
  return nullptr;
}

// Panels whose root went away without a change they saw (a parked root replaced under its account)
// would stay forever: nothing else removes them.
void drop_orphans(ui::App& app) {
  // Collected first and closed afterwards, because close_panel erases from the map and would upset
  // a loop over it. The vector's entities also keep each panel alive while its own update removes
  // it from the map.
  std::vector<ui::Entity<QuickAsk>> orphans;
  for (const auto& [key, panel] : app.global<Panels>().map) {
    if (!key.root.upgrade()) orphans.push_back(panel);
  }
  for (const auto& panel : orphans) app.update(panel, [](QuickAsk& p, Cx& cx) { quick::close_panel(p, cx); });
}

// Builds the panel from the same key it will be stored under; close_panel finds the entry again
// through those three fields, so they must not change later. The subscriptions are kept in the
// panel and live as long as it does, not as long as a window.
ui::Entity<QuickAsk> make_panel(const ui::Entity<Corvane>& root, const PanelKey& key, ui::App& app) {
  auto input = TextInput::create(app, "Message");
  return app.make<QuickAsk>([&](Cx& cx) {
    QuickAsk panel;
    panel.agent = key.agent;
    panel.root = key.root;
    panel.session_generation = key.session_generation;
    panel.input = input;
    panel.subscriptions.push_back(cx.subscribe(
        input, [](QuickAsk& self, const ui::Entity<TextInput>&, const InputSubmitted&, Cx& cx) { quick::send(self, cx); }));
    // The button's label and the failure line depend on the field's text, so each edit has to
    // redraw the panel, not just the field.
    panel.subscriptions.push_back(
        cx.subscribe(input, [](QuickAsk&, const ui::Entity<TextInput>&, const InputChanged&, Cx& cx) { cx.notify(); }));
    panel.subscriptions.push_back(cx.observe_global<Theme>([](QuickAsk&, Cx& cx) { cx.notify(); }));
    // Stays in force while the panel has no window, so a hidden panel is forgotten too when its
    // session ends.
    panel.subscriptions.push_back(cx.observe(root, [](QuickAsk& self, const ui::Entity<Corvane>& r, Cx& cx) {
      self.on_root_changed(cx.read(r), cx);
    }));
    return panel;
  });
}

}  // namespace

// ---- finding, showing, closing --------------------------------------------------------------

void QuickAsk::create(const ui::Entity<Corvane>& root, ui::App& app) {
  const Corvane& r = app.read(root);
  if (r.suspended || !r.client || !r.current_agent) return;
  const PanelKey key{*r.current_agent, root.downgrade(), r.session_generation};
  std::string label = r.agent_label(*r.current_agent);
  // The missing global marks the first use in this run, so the key bindings are added once and not
  // again at each opening.
  if (!app.has_global<Panels>()) {
    app.set_global(Panels{});
    ui::bind_keys(app, {ui::KeyBinding::make("escape", quick_ask::Dismiss{}, "QuickAsk"),
                        ui::KeyBinding::make("ctrl-w", quick_ask::Dismiss{}, "QuickAsk")});
  }
  auto& map = app.global<Panels>().map;
  auto found = map.find(key);
  std::optional<ui::Entity<QuickAsk>> panel;
  if (found != map.end()) {
    panel = found->second;
  } else {
    // A new panel is the only moment the map grows, so leftovers are cleared here. `found` is
    // already the end and isn't used again after the map changes.
    drop_orphans(app);
    panel = make_panel(root, key, app);
    app.global<Panels>().map.emplace(key, *panel);
  }
  app.update(*panel, [&](QuickAsk& p, Cx& cx) { quick::show_window(p, std::move(label), cx); });
}

ui::WindowOptions quick::window_options() {
  ui::WindowOptions o;
  // The height is only a start: FitWindowHeight changes it after a frame whose content needs
  // another one. The width stays.
  o.size = {560, 118};
  o.origin = std::nullopt;  // centred on the primary display
  o.title = kTitle;
  o.titlebar = false;
  o.resizable = false;
  o.minimizable = false;
  o.focus = true;
  o.show = true;
  o.kind = ui::WindowKind::Normal;
  o.app_id = platform::kAppId;
  return o;
}

void quick::show_window(QuickAsk& panel, std::string label, Cx& cx) {
  panel.label = std::move(label);
  // A window that is already open is reused: it comes to the front and the field gets the focus
  // again, with text and send state untouched.
  if (auto* handle = open_window_of(panel, cx.app())) {
    ui::Window* w = handle->get(cx.app());
    w->activate();
    w->focus(cx.read(panel.input).focus_handle());
    cx.notify();
    return;
  }
  // A second press while the window is being opened waits for that one.
  if (panel.open_task && panel.open_task->is_pending()) return;
  // The task holds the panel weakly, so a panel forgotten before the task runs is not brought
  // back; keeping the task in the panel lets remove_window cancel it.
  panel.open_task = cx.foreground().spawn(
      [async = cx.to_async(), weak = cx.weak_entity()] { open_quick_ask_window(async, weak, window_options()); });
}

void quick::open_quick_ask_window(const ui::AsyncApp& async, const ui::WeakEntity<QuickAsk>& weak,
                                  ui::WindowOptions options) {
  ui::App* app = async.get();
  auto panel = weak.upgrade();
  if (!app || !panel) return;
  // The window's view holds the panel strongly, so the panel lives at least as long as the view
  // that draws it.
  ui::WindowHandle handle =
      ui::open_window(*app, std::move(options), [view = *panel](ui::Window&, ui::App&) { return ui::AnyView(view); });
  // The handle is stored only after this check, so a refused opening leaves the panel without a
  // window and the next press tries again.
  ui::Window* w = handle.get(*app);
  if (!w) {
    corvane::report("couldn't open Quick Ask: the window system refused it");
    return;
  }
  app->update(*panel, [&](QuickAsk& p, Cx& cx) {
    w->set_title(kTitle);
    w->focus(cx.read(p.input).focus_handle());
    p.window = handle;
    const char* report = std::getenv("CORVANE_REPORT_FIRST_FRAME");
    p.report_frame = report && std::string_view(report) == "1";
    // Clicking away closes the window as Esc does; the panel stays. Closing waits for the
    // activation change to be handled.
    p.activation = w->observe_activation([handle](ui::Window& window, ui::App& app) {
      // Activation is checked twice: here, and again in the posted step, where the window may have
      // closed or become active again in the meantime. A window that got the focus back stays
      // open.
      if (window.is_active()) return;
      app.foreground().post([&app, handle] {
        if (ui::Window* still = handle.get(app); still && !still->is_active()) still->close();
      });
    });
    cx.notify();
  });
}

void quick::remove_window(QuickAsk& panel, Cx& cx) {
  // Without this an opening still under way would bring up a window after the panel was told to
  // have none.
  panel.open_task.reset();
  // Dropped before the close, so that losing activation while closing doesn't post a second close.
  panel.activation = ui::Subscription();
  auto handle = std::exchange(panel.window, std::nullopt);
  if (handle) {
    if (ui::Window* w = handle->get(cx.app())) w->close();
  }
}

void quick::close_panel(QuickAsk& panel, Cx& cx) {
  remove_window(panel, cx);
  // Erasing drops the map's hold on the panel, so it comes after the window is dealt with. The
  // caller must hold the panel itself, as an update of its entity does.
  if (auto* panels = cx.app().try_global<Panels>()) panels->map.erase(panel.key());
}

void QuickAsk::on_root_changed(const Corvane& r, Cx& cx) {
  // A changed or ended session forgets the panel with its text. A parked root or another selected
  // agent only closes the window: after switching from agent A to B and back, the key is the same
  // and the next press shows A's text again.
  if (r.session_generation != session_generation || !r.client) {
    quick::close_panel(*this, cx);
  } else if (r.suspended || !r.current_agent || *r.current_agent != agent) {
    quick::remove_window(*this, cx);
  }
}

// ---- sending --------------------------------------------------------------------------------

std::optional<std::string> quick::client_message_id(QuickSendState& state, const std::string& text) {
  // Refusing comes before the state is touched, so a blank field keeps an earlier failure and a
  // second submit during a send does nothing.
  if (!editing::has_non_white_space(text) || state.sending()) return std::nullopt;
  auto old = std::exchange(state.value, QuickSendState::Sending{});
  // The comparison is exact. After "hi" failed, sending "hi" again reuses its id, so both attempts
  // carry the same one; "hi " with a space counts as a new message and gets a fresh id.
  if (const auto* failed = std::get_if<QuickSendState::Failed>(&old); failed && failed->text == text) {
    return failed->client_message_id;
  }
  return fresh_message_id();
}

void quick::send(QuickAsk& panel, Cx& cx) {
  auto root = panel.root.upgrade();
  if (!root) return;
  const Corvane& r = cx.read(*root);
  // All refusals must come before client_message_id, which moves the state to Sending; a return
  // after that would leave the panel sending with no result to end it.
  if (r.suspended || r.session_generation != panel.session_generation || !r.current_agent ||
      *r.current_agent != panel.agent || !r.client) {
    return;
  }
  // Client and text are copied, since the work runs on after this call while the root and the
  // field may change.
  api::Client client = *r.client;
  std::string text = cx.read(panel.input).text();
  auto id = client_message_id(panel.send_state, text);
  if (!id) return;
  cx.notify();
  auto* installed = cx.app().try_global<QuickSendClock>();
  api::RetryClock clock = installed ? installed->clock : api::RetryClock::system();
  // The first function does the call and touches only its captures; the second gets the panel back
  // to apply the outcome. Text and id travel along, because the field may hold something else by
  // then. Detached, the send doesn't depend on the window staying open.
  cx.spawn(
        [client = std::move(client), agent = panel.agent, text = std::move(text), id = std::move(*id),
         clock = std::move(clock)] {
          auto result = api::run_agent(client, agent, std::nullopt, text, {}, id, clock);
          return QuickSendOutcome{text, id, std::move(result)};
        },
        [](QuickAsk& self, QuickSendOutcome outcome, Cx& cx) { apply_send_result(self, std::move(outcome), cx); })
      .detach();
}

void quick::apply_send_result(QuickAsk& panel, QuickSendOutcome outcome, Cx& cx) {
  auto root = panel.root.upgrade();
  if (!root) return;
  const Corvane& r = cx.read(*root);
  // The session may have changed while the message was on its way; its result then no longer
  // concerns this root, and the panel goes without showing it.
  if (r.session_generation != panel.session_generation || !r.client) {
    close_panel(panel, cx);
    return;
  }
  if (!outcome.result) {
    // The failure stays in the panel: a sign-out here signs nothing out.
    const auto& e = outcome.result.error();
    // An error that is neither unreachable nor signed out gets the general message.
    const char* message = e.has<api::Unreachable>() ? kUnreachable : e.has<api::SignedOut>() ? kSignedOut : kUnconfirmed;
    // Text and id are kept together, which is what lets the same text go out again under the same
    // id.
    panel.send_state.value =
        QuickSendState::Failed{std::move(outcome.text), std::move(outcome.client_message_id), message};
    cx.notify();
    return;
  }
  // The root's thread list is reloaded to take in the new thread, but only while the root still
  // has this agent selected.
  if (r.current_agent == panel.agent) cx.update(*root, [](Corvane& c, Corvane::Cx& ccx) { c.load_threads(false, ccx); });
  // Set before the field is compared, so a panel that stays can send again at once. If "hello" was
  // sent and the field now reads "hello there", the panel stays and offers "Send".
  panel.send_state.value = QuickSendState::Idle{};
  // Text typed while the message was on its way stays, with the panel.
  if (cx.read(panel.input).text() == outcome.text) close_panel(panel, cx);
  cx.notify();
}

// ---- drawing --------------------------------------------------------------------------------

std::optional<std::string> quick::button_label(const QuickSendState& state, const std::string& text) {
  // The order matters: a blank field has no button even during a send, and "Sending…" wins over
  // the rest. "Retry" uses the same exact comparison as client_message_id, so it appears just when
  // the failed id would be used again.
  if (!editing::has_non_white_space(text)) return std::nullopt;
  if (state.sending()) return std::string("Sending\u2026");
  if (const auto* failed = state.failed(); failed && failed->text == text) return std::string("Retry");
  return std::string("Send");
}

ui::AnyElement QuickAsk::render(ui::Window& window, Cx& cx) {
  window.set_rem_size(zoom::text_size());
  // Reading the flag also clears it, so the report is made for one frame per opened window.
  if (std::exchange(report_frame, false)) {
    // Posted from the frame's render, so it runs once the frame has been painted.
    cx.foreground().post([] { corvane::report("quick ask frame painted"); });
  }
  const Theme theme = Theme::global(cx);
  using zoom::scale;
  const std::string text = cx.read(input).text();

  // The minimum width of 0 lets a long agent name shrink and be cut short instead of pushing the
  // close button out of the window.
  auto heading = controls::heading_owned(label, 20).min_w(0).flex_shrink().truncate();
  // With no title bar, this stretch of the header is what the window is moved by; the close button
  // lies outside it, so that pressing it isn't taken for a drag.
  auto drag = ui::div()
                  .id("quick-drag")
                  .window_drag_region()
                  .h(scale(32))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(scale(8))
                  .flex_1()
                  .min_w(0)
                  .child(std::move(heading))
                  .child(ui::div().flex_none().text_color(theme.text_faint).child("/"))
                  .child(ui::div().flex_none().text_size(scale(14)).text_color(theme.text_muted).child("New thread"));
  auto close = ui::div()
                   .id("quick-close")
                   .h(scale(32))
                   .flex_none()
                   .px(scale(8))
                   .rounded_full()
                   .flex()
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .gap(scale(8))
                   .text_size(scale(12))
                   .text_color(theme.text_muted)
                   .cursor_pointer()
                   .hover([theme](ui::Style& s) {
                     s.text.color = theme.text;
                     s.background = theme.overlay_faint;
                   })
                   .on_click([](const ui::ClickEvent&, ui::Window& w, ui::App&) { w.close(); })
                   .child("Esc")
                   .child(ui::svg("x.svg").size(scale(16)).flex_none());
  auto header = ui::div().flex().flex_row().items_center().gap(scale(8)).child(std::move(drag)).child(std::move(close));

  // Aligned to the bottom, so the button stays at the lower edge if the field grows taller than
  // it.
  auto row = ui::div()
                 .w_full()
                 .flex()
                 .flex_row()
                 .items_end()
                 .gap(scale(8))
                 .p(scale(4))
                 .pl(scale(16))
                 .border_1()
                 .border_color(theme.text)
                 .rounded(scale(18))
                 .child(ui::div().flex_1().min_w(0).py(scale(5)).line_height(scale(22)).child(ui::AnyView(input)));
  row = TextInput::frame(std::move(row), input);
  if (auto label_text = quick::button_label(send_state, text)) {
    const bool sending = send_state.sending();
    auto button = controls::pill_button(controls::ButtonKind::Primary, "quick-send", std::move(*label_text), sending, theme)
                      .flex_none();
    // While sending, the button is drawn without a click handler; submitting from the field is
    // still possible then and is turned away by client_message_id.
    if (!sending) {
      button = std::move(button).on_click(
          cx.listener([](QuickAsk& self, const ui::ClickEvent&, ui::Window&, ui::App&, Cx& cx) { quick::send(self, cx); }));
    }
    row = std::move(row).child(std::move(button));
  }

  // Must not stretch or shrink with the window: FitWindowHeight measures this column, and a height
  // taken from the window would never lead to a new one.
  auto column = ui::div().w_full().flex_none().flex().flex_col().p(scale(16)).gap(scale(12)).child(std::move(header)).child(
      std::move(row));
  // Editing the text hides the failure without clearing it. Typing the failed text back in brings
  // the line and "Retry" back.
  if (const auto* failed = send_state.failed(); failed && failed->text == text) {
    column = std::move(column).child(ui::div()
                                         .id("quick-failure")
                                         .flex()
                                         .flex_row()
                                         .items_center()
                                         .gap(scale(8))
                                         .text_size(scale(14))
                                         .text_color(theme.accent)
                                         .child(ui::svg("x.svg").size(scale(16)).flex_none().color(theme.accent))
                                         .child(ui::text(failed->message)));
  }

  // The key context has to match the name given to the bindings in create, or Esc and ctrl-w
  // wouldn't reach the Dismiss action. Dismissing closes the window alone; the panel stays in the
  // map.
  return ui::div()
      .id("quick-ask")
      .size_full()
      .flex()
      .flex_col()
      .bg(theme.background)
      .font_family("Libre Franklin")
      .text_size(scale(16))
      .text_color(theme.text)
      .key_context("QuickAsk")
      .on_action<quick_ask::Dismiss>([](const quick_ask::Dismiss&, ui::Window& w, ui::App&) { w.close(); })
      .child(FitWindowHeight(std::move(column)));
}

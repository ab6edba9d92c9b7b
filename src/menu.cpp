/*
 * Builds the popup menu's pages as element trees and ties each row's click to a change on the
 * root. Corvane::render_menu() picks the page; a row that navigates goes through open_submenu(),
 * which stores popup and page on the root and notifies it, so the next render can show the new
 * page. Rows that choose something go through the choose_ functions to the root's own setters. The
 * click handlers run long after the render that built them, so they hold a weak root and their own
 * copies of names and ids.
 */
#include "menu.h"

#include <utility>

#include "controls.h"
#include "shared.h"
#include "ui/elements.h"
#include "zoom.h"

namespace menu {

namespace {

using corvane_desktop::main::on_root;

using zoom::scale;

// A model without a name is shown by its id, so the row is not blank.
std::string model_name(const api::PickerModel& m) { return m.name.empty() ? m.id : m.name; }

// The element id joins provider and model id, so one model id offered by two providers still gives
// two distinct rows. The name may shrink and truncate, while the mark on the current model keeps
// its size.
ui::Div model_row(const api::PickerModel& model, bool current, const ui::WeakEntity<Corvane>& weak, const Theme& theme) {
  auto row = ui::div()
                 .id("m-" + model.provider + "-" + model.id)
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .px(scale(8))
                 .py(scale(6))
                 .rounded(scale(10))
                 .text_size(scale(14))
                 .text_color(theme.text)
                 .cursor_pointer()
                 .hover([c = theme.overlay](ui::Style& s) { s.background = c; })
                 .child(ui::div().min_w(0.0f).truncate().child(model_name(model)));
  if (current) {
    row = std::move(row).bg(theme.overlay).child(ui::svg("copied.svg").size(scale(14)).flex_none().color(theme.text));
  }
  return std::move(row).on_click(on_root(weak, [provider = model.provider, id = model.id](Corvane& r, ui::Window&, Cx& cx) {
    choose_model(r, provider, id, cx);
  }));
}

// Appends the reasoning chips and then one labelled list per group to `body`. The chips belong to
// the current model: one that lists no levels gets neither the label nor the chips.
ui::Div model_page(ui::Div body, const api::Picker& picker, const ui::WeakEntity<Corvane>& weak, const Theme& theme) {
  const api::PickerModel& current = picker.current;
  if (!current.levels.empty()) {
    body = std::move(body).child(
        ui::div().px(scale(8)).pt(scale(4)).pb(scale(4)).child(controls::label("Reasoning", theme)));
    auto chips = ui::div().flex().flex_row().flex_wrap().gap(scale(4)).px(scale(8)).pb(scale(8));
    for (std::size_t i = 0; i < current.levels.size(); ++i) {
      const std::string& level = current.levels[i];
      // `reasoning` may be unset, in which case no chip is drawn as selected.
      const bool selected = current.reasoning && *current.reasoning == level;
      chips = std::move(chips).child(
          ui::div()
              .id("lvl-" + std::to_string(i))
              .h(scale(26))
              .px(scale(8))
              .flex()
              .items_center()
              .rounded_full()
              .border_1()
              .border_color(selected ? theme.text : theme.border)
              .text_size(scale(12))
              .text_color(selected ? theme.text : theme.text_muted)
              .cursor_pointer()
              .child(level)
              .on_click(on_root(weak, [level](Corvane& r, ui::Window&, Cx& cx) { choose_reasoning(r, level, cx); })));
    }
    body = std::move(body).child(std::move(chips));
  }
  for (const api::PickerGroup& group : picker.groups) {
    body = std::move(body).child(
        ui::div().px(scale(8)).pt(scale(8)).pb(scale(4)).child(controls::label_owned(group.label, theme)));
    for (const api::PickerModel& model : group.models) {
      // Both parts are compared, because the same model id may stand under another provider.
      const bool is_current = model.provider == current.provider && model.id == current.id;
      body = std::move(body).child(model_row(model, is_current, weak, theme));
    }
  }
  return body;
}

// The mode marked on the permissions page. It falls back to Ask when there is no current agent or
// no mode is recorded for it, so one of the three rows is marked in those cases too.
api::ApprovalMode shown_mode(const Corvane& root) {
  if (!root.current_agent) return api::ApprovalMode::Ask;
  auto it = root.approval_modes.find(*root.current_agent);
  return it != root.approval_modes.end() ? it->second : api::ApprovalMode(api::ApprovalMode::Ask);
}

}  // namespace

const char* mode_label(api::ApprovalMode mode) {
  switch (mode) {
    case api::ApprovalMode::Auto:
      return "Auto";
    case api::ApprovalMode::Allow:
      return "Allow all";
    // Ask shares the return after the switch, which also gives a value outside these cases a
    // label.
    case api::ApprovalMode::Ask:
      break;
  }
  return "Ask first";
}

const char* mode_line(api::ApprovalMode mode) {
  switch (mode) {
    case api::ApprovalMode::Auto:
      return "asks before risky steps";
    case api::ApprovalMode::Allow:
      return "never asks";
    case api::ApprovalMode::Ask:
      break;
  }
  return "asks every time";
}

// Returned as a plain Div so that callers can go on building it: render_main_rows() spreads the
// row and appends the current value at its far end.
ui::Div render_row(std::string id, std::string label, OpenMenu popup, Submenu target, const ui::WeakEntity<Corvane>& root,
                   const Theme& theme) {
  return ui::div()
      .id(std::move(id))
      .h(scale(32))
      .flex_none()
      .px(scale(12))
      .rounded(scale(12))
      .flex()
      .flex_row()
      .items_center()
      .gap(scale(8))
      .cursor_pointer()
      .hover([c = theme.overlay](ui::Style& s) { s.background = c; })
      .text_size(scale(14))
      .text_color(theme.text)
      .child(std::move(label))
      .on_click(on_root(root, [popup, target](Corvane& r, ui::Window&, Cx& cx) { open_submenu(r, popup, target, cx); }));
}

// One agent in the switcher. The label truncates when long, and the activity icon after it appears
// only for an agent that has an entry in `agent_activity`.
ui::Div render_agent_row(const Corvane& root, const std::string& name, const Theme& theme, Cx& cx) {
  auto row = ui::div()
                 .id("agent-" + name)
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .gap(scale(12))
                 .py(scale(8))
                 .px(scale(12))
                 .rounded(scale(10))
                 .font_family("Comfortaa")
                 .text_size(scale(16))
                 .text_color(theme.text)
                 .cursor_pointer()
                 .hover([c = theme.overlay](ui::Style& s) { s.background = c; })
                 .child(ui::div().min_w(0.0f).truncate().child(root.agent_label(name)));
  // `current_agent` is optional; when unset it equals no name and no row is filled.
  if (root.current_agent == name) row = std::move(row).bg(theme.overlay);
  auto activity = root.agent_activity.find(name);
  if (activity != root.agent_activity.end()) {
    // Waiting has its own wide icon; the other activities share badge_icon().
    if (activity->second == api::Activity::Waiting) {
      row = std::move(row).child(ui::svg("shell-up.svg").w(scale(26)).h(scale(19)).flex_none().color(theme.text));
    } else {
      row = std::move(row).child(corvane_desktop::main::badge_icon(activity->second, theme.text, theme));
    }
  }
  return std::move(row).on_click(
      on_root(cx.weak_entity(), [name](Corvane& r, ui::Window&, Cx& cx) { choose_agent(r, name, cx); }));
}

ui::Div render_mode_row(api::ApprovalMode mode, bool current, const ui::WeakEntity<Corvane>& root, const Theme& theme) {
  auto row = ui::div()
                 .id(std::string("mode-") + std::string(mode.word()))
                 .flex()
                 .flex_col()
                 .px(scale(12))
                 .py(scale(8))
                 .rounded(scale(10))
                 .cursor_pointer()
                 .hover([c = theme.overlay](ui::Style& s) { s.background = c; })
                 .child(ui::div().text_size(scale(14)).text_color(theme.text).child(mode_label(mode)))
                 .child(ui::div().text_size(scale(12)).text_color(theme.text_muted).child(mode_line(mode)));
  if (current) row = std::move(row).bg(theme.overlay);
  return std::move(row).on_click(
      on_root(root, [mode](Corvane& r, ui::Window&, Cx& cx) { choose_approval_mode(r, mode, cx); }));
}

// Each part has its own condition: the divider needs a current agent, the Model row a loaded
// picker, and the Permissions row an agent with a recorded mode.
ui::Div render_main_rows(ui::Div body, const Corvane& root, OpenMenu popup, const Theme& theme, Cx& cx) {
  const auto weak = cx.weak_entity();
  if (root.current_agent) {
    body = std::move(body).child(
        ui::div().w_full().h(scale(1)).mt(scale(4)).mb(scale(4)).flex_none().bg(theme.border_soft));
  }
  if (root.model_picker) {
    body = std::move(body).child(render_row("model", "Model", popup, Submenu::Model, weak, theme)
                                     .justify_between()
                                     .child(ui::div()
                                                .min_w(0.0f)
                                                .truncate()
                                                .text_color(theme.text_muted)
                                                .child(model_name(root.model_picker->current))));
  }
  if (root.current_agent) {
    auto it = root.approval_modes.find(*root.current_agent);
    // Without a recorded mode the row is left out instead of showing a value. The page behind it
    // uses shown_mode(), which would fall back to Ask.
    if (it != root.approval_modes.end()) {
      body = std::move(body).child(
          render_row("permissions", "Permissions", popup, Submenu::Permissions, weak, theme)
              .justify_between()
              .child(ui::div().text_color(theme.text_muted).child(mode_label(it->second))));
    }
  }
  return body;
}

// The height is a cap, not a fixed size: a short page gives a low box. render_menu() makes its
// body flex_none, so a long page keeps its full height and scrolls here instead of being squeezed.
ui::Div popup_box(std::string id, const Theme& theme) {
  return ui::div()
      .id(std::move(id))
      .block_mouse()
      .w(zoom::scale(288))
      .max_h(zoom::scale(360))
      .overflow_y_scroll()
      .p(zoom::scale(4))
      .flex()
      .flex_col()
      .bg(theme.background)
      .border_1()
      .border_color(theme.border)
      .rounded(zoom::scale(18));
}

// The outer box is absolute and of size zero, so the popup takes no room in its parent's layout
// and hangs from the parent's top left corner.
ui::Div anchored_at(ui::Div popup, ui::Corner corner) {
  return ui::div().absolute().top(0.0f).left(0.0f).size(0.0f).child(
      ui::deferred(ui::AnyElement(ui::anchored().anchor(corner).child(std::move(popup)))));
}

// Popup and page are set together, so a page is not left paired with the other button's popup. The
// notify is what brings the redraw.
void open_submenu(Corvane& root, OpenMenu popup, Submenu target, Cx& cx) {
  root.open_menu = popup;
  root.submenu = target;
  cx.notify();
}

void choose_agent(Corvane& root, const std::string& name, Cx& cx) { root.select_agent(name, cx); }

// set_model() takes a model choice and a reasoning level, both optional. Only the model is passed
// here, and choose_reasoning() passes only the level.
void choose_model(Corvane& root, std::string provider, std::string id, Cx& cx) {
  root.set_model(api::ModelChoice{std::move(provider), std::move(id)}, std::nullopt, cx);
}

void choose_reasoning(Corvane& root, std::string level, Cx& cx) { root.set_model(std::nullopt, std::move(level), cx); }

void choose_approval_mode(Corvane& root, api::ApprovalMode mode, Cx& cx) { root.set_approval_mode(mode, cx); }

}  // namespace menu

// Builds the body for either popup. The main page begins with the agents or the attach row,
// depending on `popup`, and both continue with the same main rows. The other two pages begin with
// a row that leads back to the main page of the same popup.
ui::AnyElement Corvane::render_menu(OpenMenu popup, Submenu page, const Theme& theme, Cx& cx) {
  const auto weak = cx.weak_entity();
  auto body = ui::div().flex_none().flex().flex_col();
  switch (page) {
    case Submenu::Main:
      if (popup == OpenMenu::Agent) {
        for (const std::string& name : agent_names) body = std::move(body).child(menu::render_agent_row(*this, name, theme, cx));
      } else {
        body = std::move(body).child(
            menu::render_row("attach-images", "Attach images", popup, Submenu::Main, weak, theme)
                .on_click([weak](const ui::ClickEvent&, ui::Window& window, ui::App& app) {
                  // The root is upgraded at click time, so a click that arrives after the root is
                  // gone picks nothing.
                  if (auto r = weak.upgrade()) app.update(*r, [&](Corvane& self, Cx& cx) { self.pick_attachments(window, cx); });
                }));
      }
      body = menu::render_main_rows(std::move(body), *this, popup, theme, cx);
      break;
    case Submenu::Model:
      body = std::move(body).child(menu::render_row("back-model", "\u2039  Model", popup, Submenu::Main, weak, theme));
      // Until the picker is loaded, the page consists of the back row alone.
      if (model_picker) body = menu::model_page(std::move(body), *model_picker, weak, theme);
      break;
    case Submenu::Permissions: {
      body = std::move(body).child(
          menu::render_row("back-permissions", "\u2039  Permissions", popup, Submenu::Main, weak, theme));
      const api::ApprovalMode current = menu::shown_mode(*this);
      // This list sets the order on the page, from asking every time to not asking.
      for (api::ApprovalMode mode : {api::ApprovalMode::Ask, api::ApprovalMode::Auto, api::ApprovalMode::Allow}) {
        body = std::move(body).child(menu::render_mode_row(mode, mode == current, weak, theme));
      }
      break;
    }
  }
  return body;
}

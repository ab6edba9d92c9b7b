/*
 * Shortens step texts and builds the foldable strip that shows an agent's steps. The text helpers
 * walk UTF-8 through `Chars`, so limits count characters rather than bytes. `render_strip` takes
 * its header text from `header_label`, then adds one row per step if the strip is open. What is
 * open lives in the root's `open_work_strips` and `open_work_steps`, not here: rendering only
 * reads those sets, and clicks go back to the root through `toggle_fold` and `toggle_step`.
 */
#include "work.h"

#include "api/utf8.h"
#include "controls.h"
#include "corvane.h"
#include "shared.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "zoom.h"

namespace work {

namespace {

using corvane_desktop::main::on_root_alone;

// Byte offsets of the characters of `text`: a byte that does not start a well-formed sequence
// counts as one character of its own, so a cut never splits a character.
struct Chars {
  std::string_view text;
  std::size_t next(std::size_t i) const {
    char32_t cp;
    // A length of 0 means an ill-formed sequence. Advancing by one byte anyway keeps the callers'
    // loops from standing still.
    const std::size_t len = api::decode_utf8(text, i, cp);
    return i + (len ? len : 1);
  }
  // The byte offset after the first `n` characters, or npos when the text has no more than n.
  std::size_t cut_after(std::size_t n) const {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (i >= text.size()) return std::string_view::npos;
      i = next(i);
    }
    // A text of exactly n characters gives npos, so callers add the ellipsis only when something
    // is really cut.
    return i < text.size() ? i : std::string_view::npos;
  }
};

}  // namespace

std::string squeeze_text(std::string_view text, std::size_t n) {
  std::string out;
  bool gap = false;
  const Chars chars{text};
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t j = chars.next(i);
    char32_t cp = 0;
    const bool space = api::decode_utf8(text, i, cp) && api::is_white_space(cp);
    if (space) {
      // A gap is only noted here and written before the next word. Leading space therefore
      // vanishes because `out` is still empty, and trailing space because no word follows.
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  // Handled apart because n − 1 below would wrap around for an unsigned 0.
  if (n == 0) return out.empty() ? out : std::string("…");
  const std::size_t cut = Chars{out}.cut_after(n);
  if (cut == std::string_view::npos) return out;
  // The ellipsis counts towards n: "ab cd" with n = 4 becomes "ab …". The inner cut cannot be
  // npos, since `out` is known to have more than n characters.
  return out.substr(0, Chars{out}.cut_after(n - 1)) + "…";
}

std::string cut_text(std::string_view text, std::size_t n) {
  // Unlike `squeeze_text`, the ellipsis comes on top of n: "abcde" with n = 4 becomes "abcd…",
  // five characters. With n = 0 a non-empty text becomes "…" alone.
  const std::size_t cut = Chars{text}.cut_after(n);
  if (cut == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace work

// ---- the strip ----------------------------------------------------------------------------------

namespace work {

namespace {

// Returns a reference into the step, so the step must outlive the use of the title.
const std::string& title_of(const api::Step& step) { return step.what.empty() ? step.call : step.what; }

const char* state_word(api::StepState state) {
  switch (state) {
    case api::StepState::Running:
      return "Running";
    case api::StepState::Awaiting:
      return "Waiting for you";
    case api::StepState::Failed:
      return "Failed";
    case api::StepState::Done:
      break;
  }
  // Done has no word; the null tells `render_strip` to add nothing to the row's small print.
  return nullptr;
}

}  // namespace

std::pair<std::string, bool> header_label(const std::vector<api::Step>& steps, bool live) {
  if (live && !steps.empty()) {
    // Searched from the end, so with several running steps the latest one names the strip. A
    // running step also wins over an awaiting one, and the waiting flag then stays false.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      if (it->status == api::StepState::Running) return {title_of(*it), false};
    }
  }
  if (live) {
    for (const auto& s : steps) {
      if (s.status == api::StepState::Awaiting) return {"Waiting for you", true};
    }
  }
  // Reached when the run is not live, or is live with nothing running or awaiting: the last step
  // stands for the whole.
  if (!steps.empty()) return {title_of(steps.back()), false};
  return {"", false};
}

ui::AnyElement render_strip(const Corvane& root, const ui::WeakEntity<Corvane>& handle, std::size_t key,
                            std::size_t count, const std::vector<api::Step>& steps, bool live, const Theme& theme) {
  const std::string k = std::to_string(key);
  // The open sets are keyed by text: "7" for strip 7 and "7.2" for its step at index 2. These keys
  // must match what the toggles on the root store, or clicks would have no visible effect.
  const bool open = root.open_work_strips.count(k) > 0;
  const auto [label, waiting] = header_label(steps, live);

  ui::Div header = ui::div()
                       .id("fold-" + k)
                       .flex()
                       .flex_row()
                       .items_start()
                       .min_w(0.0f)
                       .gap(zoom::scale(8))
                       .text_size(zoom::scale(14))
                       .text_color(theme.text_muted);
  // The waiting icon replaces the spinner, and a strip that is not live gets neither.
  if (waiting) {
    header = std::move(header).child(ui::svg("inbox.svg").size(zoom::scale(18)).flex_none().color(theme.text));
  } else if (live) {
    header = std::move(header).child(ui::div().flex_none().child(controls::spinner(theme.text)));
  }
  ui::Div text = ui::div().min_w(0.0f).flex().flex_col();
  if (!label.empty()) text = std::move(text).child(ui::div().text_color(theme.text_soft).child(label));
  // The number shown is `count`, which the caller passes separately; the rows and the fold arrow
  // depend on `steps` instead.
  text = std::move(text).child(ui::div().text_size(zoom::scale(12)).text_color(theme.text_faint).child(
      std::to_string(count) + (count == 1 ? " step" : " steps")));
  header = std::move(header).child(std::move(text));
  // Without steps there is nothing to unfold, so the header gets no arrow, button role or click
  // handler.
  if (!steps.empty()) {
    header = std::move(header)
                 .child(ui::div().flex_none().text_color(theme.text_faint).child(open ? "▴" : "▾"))
                 .cursor_pointer()
                 .hover([c = theme.text](ui::Style& s) { s.text.color = c; })
                 .role(ui::Role::Button)
                 .accessible_name(label.empty() ? std::to_string(count) + " steps" : label)
                 .on_click(on_root_alone(handle, [key](Corvane& r, ui::Window&, Corvane::Cx& cx) { r.toggle_fold(key, cx); }));
  }

  ui::Div strip = ui::div().flex().flex_col().min_w(0.0f).gap(zoom::scale(8)).child(std::move(header));
  if (!open) return ui::AnyElement(std::move(strip));

  ui::Div list = ui::div()
                     .ml(zoom::scale(5))
                     .pl(zoom::scale(16))
                     .border_l(1)
                     .border_color(theme.border_soft)
                     .flex()
                     .flex_col()
                     .gap(zoom::scale(8));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const api::Step& step = steps[i];
    const bool detail = !step.call.empty() && step.call != step.what;
    // A row opens only if it has more to show than its title: a call that differs from `what`, or
    // an output. An output that is present but empty still counts.
    const bool openable = detail || step.output.has_value();
    std::string meta = step.where;
    // Place and state share one line, as in "src · Failed"; the separator is left out when there
    // is no place.
    if (const char* word = state_word(step.status)) meta += meta.empty() ? word : std::string(" · ") + word;
    // Open rows are remembered by index, so the open state belongs to the position in `steps`, not
    // to the step itself.
    const bool step_open = openable && root.open_work_steps.count(k + "." + std::to_string(i)) > 0;

    ui::Div texts = ui::div()
                        .min_w(0.0f)
                        .flex_1()
                        .flex()
                        .flex_col()
                        .gap(zoom::scale(2))
                        .text_size(zoom::scale(14))
                        .text_color(theme.text_muted)
                        .child(title_of(step));
    if (!meta.empty()) {
      texts = std::move(texts).child(ui::div().text_size(zoom::scale(12)).text_color(theme.text_faint).child(meta));
    }
    if (step_open) {
      ui::Div box = ui::div()
                        .id("step-detail-" + k + "-" + std::to_string(i))
                        .mt(zoom::scale(4))
                        .bg(theme.surface)
                        .rounded(zoom::scale(12))
                        .px(zoom::scale(12))
                        .py(zoom::scale(8))
                        .flex()
                        .flex_col()
                        .gap(zoom::scale(8))
                        .overflow_hidden()
                        .font_family("Consolas")
                        .text_size(zoom::scale(12))
                        .text_color(theme.text);
      if (detail) box = std::move(box).child(ui::div().child(step.call));
      if (step.output) box = std::move(box).child(ui::div().child(*step.output));
      texts = std::move(texts).child(std::move(box));
    }
    ui::Div row = ui::div()
                      .id("step-" + k + "-" + std::to_string(i))
                      .flex()
                      .flex_row()
                      .items_start()
                      .gap(zoom::scale(8))
                      .child(ui::div()
                                 .mt(zoom::scale(8))
                                 .size(zoom::scale(4))
                                 .flex_none()
                                 .rounded_full()
                                 .bg(theme.text_muted))
                      .child(std::move(texts));
    // The handler captures `key` and `i` by value because it runs after this function and its loop
    // have ended.
    if (openable) {
      row = std::move(row)
                .cursor_pointer()
                .role(ui::Role::Button)
                .accessible_name(title_of(step))
                .on_click(on_root_alone(handle, [key, i](Corvane& r, ui::Window&, Corvane::Cx& cx) { r.toggle_step(key, i, cx); }));
    }
    list = std::move(list).child(std::move(row));
  }
  return ui::AnyElement(std::move(strip).child(std::move(list)));
}

}  // namespace work

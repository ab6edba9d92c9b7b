/*
 * Puts a text field on screen and connects it to its window. A frame runs request_layout, prepaint
 * and paint in that order: the first takes the style and picks a height, the second shapes the
 * text at the real width and works out scroll, selection and cursor, and the third draws them and
 * hands the shaped lines to the field. The bounds stored with those lines give the next frame its
 * width for measuring. Input from the input method, the actions and the mouse reaches the field
 * through weak handles, so none of these listeners keeps it alive.
 */
#include "input/element.h"

#include <algorithm>

#include "input.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/paint.h"
#include "ui/frame.h"
#include "zoom.h"

namespace {

// The field as the window's input method sees it: every call goes through an update of the field,
// in UTF-16 offsets.
class FieldInputHandler final : public ui::InputHandler {
 public:
  // `bounds` is the area of the paint that registered this handler, and the geometry queries below
  // are answered against it. Each paint registers a new handler with the current area.
  FieldInputHandler(ui::WeakEntity<TextInput> field, ui::Bounds bounds) : field_(std::move(field)), bounds_(bounds) {}

  std::optional<ui::SelectedRange> selected_text_range(ui::Window&, ui::App& app) override {
    return read<ui::SelectedRange>(app, [](const TextInput& t) { return t.selected_text_range(); });
  }
  std::optional<ui::Utf16Range> marked_text_range(ui::Window&, ui::App& app) override {
    // The result is optional twice over: the outer level is empty when the field is gone, the
    // inner one when it has no marked range. Both come out as none.
    auto r = read<std::optional<ui::Utf16Range>>(app, [](const TextInput& t) { return t.marked_text_range(); });
    return r ? *r : std::nullopt;
  }
  std::optional<std::pair<std::string, ui::Utf16Range>> text_for_range(ui::Utf16Range range, ui::Window&,
                                                                       ui::App& app) override {
    return read<std::pair<std::string, ui::Utf16Range>>(app, [&](const TextInput& t) { return t.text_for_range(range); });
  }
  std::size_t text_length_utf16(ui::Window&, ui::App& app) override {
    return read<std::size_t>(app, [](const TextInput& t) { return t.text_length_utf16(); }).value_or(0);
  }
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text, ui::Window&,
                             ui::App& app) override {
    update(app, [&](TextInput& t, TextInput::Cx& cx) { t.replace_text_in_range(range, text, cx); });
  }
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> selected, ui::Window&, ui::App& app) override {
    update(app, [&](TextInput& t, TextInput::Cx& cx) { t.replace_and_mark_text_in_range(range, text, selected, cx); });
  }
  void unmark_text(ui::Window&, ui::App& app) override {
    update(app, [](TextInput& t, TextInput::Cx& cx) { t.unmark_text(cx); });
  }
  void select_text_in_range(ui::Utf16Range range, ui::Window&, ui::App& app) override {
    update(app, [&](TextInput& t, TextInput::Cx& cx) { t.select_text_in_range(range, cx); });
  }
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range, ui::Window&, ui::App& app) override {
    auto b = read<std::optional<ui::Bounds>>(app, [&](const TextInput& t) { return t.bounds_for_range(range, bounds_); });
    return b ? *b : std::nullopt;
  }
  std::vector<ui::Bounds> rects_for_range(ui::Utf16Range range, ui::Window&, ui::App& app) override {
    return read<std::vector<ui::Bounds>>(app, [&](const TextInput& t) { return t.rects_for_range(range, bounds_); })
        .value_or(std::vector<ui::Bounds>{});
  }
  std::optional<std::size_t> character_index_for_point(ui::Point point, ui::Window&, ui::App& app) override {
    auto i = read<std::optional<std::size_t>>(app, [&](const TextInput& t) { return t.character_index_for_point(point); });
    return i ? *i : std::nullopt;
  }

 private:
  template <class R, class F>
  std::optional<R> read(ui::App& app, F&& f) {
    // The field may be dropped while the window still holds this handler. A query then yields
    // none, and an update does nothing.
    auto field = field_.upgrade();
    if (!field) return std::nullopt;
    return f(app.read(*field));
  }
  template <class F>
  void update(ui::App& app, F&& f) {
    if (auto field = field_.upgrade()) app.update(*field, std::forward<F>(f));
  }

  ui::WeakEntity<TextInput> field_;
  ui::Bounds bounds_;
};

}  // namespace

ui::StyledText TextInputElement::display_runs(const TextInput& input, const ui::TextStyle& style,
                                              ui::Rgba placeholder_color) {
  ui::Font font = ui::font_of(style);
  const bool empty = input.shared_text().empty();
  ui::SharedString shown = empty ? input.placeholder() : input.shared_text();
  ui::Rgba color = empty ? placeholder_color : style.color;
  auto marked = input.marked_range();
  // A marked range that reaches past the text would make the run lengths below wrong, the last one
  // by unsigned wraparound, so the text is then shown as one plain run. The placeholder is never
  // underlined.
  if (empty || !marked || marked->end > shown.size()) return {shown, ui::single_run(shown.view(), font, color)};
  ui::TextRun run{0, font, color, std::nullopt, std::nullopt, std::nullopt};
  std::vector<ui::TextRun> runs;
  // The runs must cover the text without gaps. For 10 bytes with 3 to 5 marked they are 3, 2 and 5
  // long, the second underlined; a mark at the very start or end would give an empty run, which is
  // left out.
  auto add = [&](std::size_t len, bool underline) {
    if (len == 0) return;
    ui::TextRun r = run;
    r.len = len;
    if (underline) r.underline = ui::UnderlineStyle{zoom::scale(1), std::nullopt, false};
    runs.push_back(r);
  };
  add(marked->start, false);
  add(marked->end - marked->start, true);
  add(shown.size() - marked->end, false);
  return {shown, std::move(runs)};
}

// Uses `style_`, so request_layout must have run before. Without a theme the placeholder takes the
// normal text color.
InputLayout TextInputElement::shape(const TextInput& input, ui::App& app, ui::Pixels width) const {
  ui::Rgba faint = app.has_global<Theme>() ? app.global<Theme>().text_faint : style_.color;
  ui::StyledText shown = display_runs(input, style_, faint);
  return InputLayout::shape(shown.text, shown.runs, style_.size, style_.line_height_px(), width);
}

ui::LayoutId TextInputElement::request_layout(ui::FrameContext& frame, ui::App& app) {
  style_ = frame.text_style();
  const ui::Pixels line_height = style_.line_height_px();
  ui::Pixels height = line_height;
  const TextInput& input = app.read(input_);
  // The width of this frame is not known yet, so the lines are counted at the width of the last
  // paint. Before the first paint the field is one line high; paint asks for another frame when
  // the count turns out different.
  if (const auto& bounds = input.last_bounds()) {
    std::size_t lines = shape(input, app, bounds->size.width).visual_lines();
    // Seven lines at a line height of 20 give 100, not 140: the height stops at five lines and
    // prepaint scrolls the rest.
    height = line_height * static_cast<ui::Pixels>(std::min(lines, kMaxVisibleLines));
  }
  node_style_ = ui::Style{};
  node_style_.width = ui::Length::full();
  node_style_.height = ui::Length::px(height);
  // Keeps a crowded flex parent from squeezing the field below its measured height.
  node_style_.flex_shrink = 0;
  return frame.layout().add(node_style_);
}

void TextInputElement::prepaint(ui::Bounds bounds, ui::FrameContext&, ui::App& app) {
  const TextInput& input = app.read(input_);
  // Shaped again, because the width is final only now and may differ from the one used for
  // measuring.
  layout_ = shape(input, app, bounds.size.width);
  const ui::Pixels lh = layout_->line_height();
  placeholder_ = input.shared_text().empty();

  // Relative to the top of the content, before scrolling. The placeholder is not the field's text,
  // so the cursor stays at its start.
  ui::Point cursor = placeholder_ ? ui::Point{} : layout_->position_for_offset(input.cursor_offset());
  // Starts from the field's last scroll and moves only as far as the cursor needs. With a line
  // height of 20, a height of 100 and the cursor at y 120, the scroll goes from 0 to 40.
  ui::Pixels scroll = input.scroll_offset();
  if (cursor.y < scroll) scroll = cursor.y;
  if (cursor.y + lh > scroll + bounds.size.height) scroll = cursor.y + lh - bounds.size.height;
  scroll = std::max<ui::Pixels>(scroll, 0);
  // Text may have been deleted since the last frame; this limit stops the view from staying below
  // the end of the content. It is 0 when everything fits.
  scroll = std::min(scroll, std::max<ui::Pixels>(0, layout_->content_height() - bounds.size.height));
  scroll_ = scroll;
  origin_ = {bounds.origin.x, bounds.origin.y - scroll};

  selection_.clear();
  cursor_.reset();
  if (input.selection_start() != input.selection_end()) {
    ui::Point s = layout_->position_for_offset(input.selection_start());
    ui::Point e = layout_->position_for_offset(input.selection_end());
    const ui::Pixels w = bounds.size.width;
    if (s.y == e.y) {
      selection_.push_back({{s.x, s.y}, {e.x - s.x, lh}});
    } else {
      // A selection over several lines takes the first from its start to the right edge, those
      // between at full width, and the last from the left edge to its end.
      selection_.push_back({{s.x, s.y}, {w - s.x, lh}});
      // Stopping half a line early keeps the last line out of this loop even if the repeated
      // additions are slightly off. From y 0 to 60 with a line height of 20, it adds the lines at
      // 20 and 40.
      for (ui::Pixels y = s.y + lh; y < e.y - lh / 2; y += lh) selection_.push_back({{0, y}, {w, lh}});
      selection_.push_back({{0, e.y}, {e.x, lh}});
    }
    // Up to here the rectangles are relative to the content; `origin_` moves them into the window
    // and includes the scroll.
    for (auto& r : selection_) r = r.translated(origin_);
  } else {
    // The cursor exists only while the selection is empty, so paint draws either one or the other.
    cursor_ = ui::Bounds{{origin_.x + cursor.x, origin_.y + cursor.y}, {zoom::scale(2), lh}};
  }
}

void TextInputElement::paint(ui::Bounds bounds, ui::FrameContext& frame, ui::App& app) {
  const TextInput& input = app.read(input_);
  const ui::FocusHandle focus = input.focus_handle();
  // Registered whether or not the field has focus; the focus handle passed along ties the handler
  // to this field.
  frame.handle_input(focus, std::make_shared<FieldInputHandler>(input_.downgrade(), bounds));

  const Theme theme = app.has_global<Theme>() ? app.global<Theme>() : Theme::dark();
  const bool focused = frame.window().is_focused(focus);
  ui::AccessibleNode node;
  node.role = ui::Role::EditableText;
  // The placeholder serves as the name, while `text` carries the field's real content, which is
  // empty while the placeholder is shown.
  node.name = input.placeholder();
  node.bounds = bounds;
  node.focus = focus.id();
  node.text = input.shared_text();
  node.caret = input.cursor_offset();
  node.selection_start = input.selection_start();
  node.selection_end = input.selection_end();
  node.multi_line = !input.single_line();
  frame.add_accessible_node(std::move(node));
  ui::Painter& p = frame.painter();
  // Scrolled lines can lie outside the field, so drawing is confined to its bounds. Both pushes
  // need their pops below, in reverse order.
  p.push_clip(bounds);
  frame.push_content_mask(bounds);
  // Selection first, so that the text is drawn over it.
  for (const auto& r : selection_) p.quad({r, {}, theme.overlay_strong, {}, {}});
  ui::Point origin = origin_;
  // The cursor bar takes the first 2 scaled pixels of an empty field; starting the placeholder at
  // 3 keeps it clear of the bar.
  if (placeholder_) origin.x += zoom::scale(3);
  layout_->paint(p, origin, frame.content_mask());
  if (cursor_ && focused) p.quad({*cursor_, {}, theme.text, {}, {}});
  frame.pop_content_mask();
  p.pop_clip();

  // Releases anywhere end a drag selection, also outside the field.
  frame.on_mouse_event<ui::MouseUpEvent>(
      [field = input_.downgrade()](const ui::MouseUpEvent& e, ui::DispatchPhase phase, ui::Window&, ui::App& a) {
        if (phase != ui::DispatchPhase::Bubble || e.button != ui::MouseButton::Left) return;
        if (auto f = field.upgrade()) {
          a.update(*f, [](TextInput& t, TextInput::Cx& cx) { t.on_mouse_up(cx); });
        }
      });

  // Both counts are taken before the update: set_painted gives the field its new lines, and the
  // move empties `layout_`.
  const std::size_t previous = input.last_layout() ? input.last_layout()->visual_lines() : 0;
  const std::size_t now = layout_->visual_lines();
  app.update(input_, [&](TextInput& t, TextInput::Cx& cx) {
    t.set_painted(std::move(*layout_), bounds, scroll_);
    // The input method goes on with the focused field: a composition left behind here would
    // swallow every key typed in this field later, and the next one would replace its text.
    if (!focused && t.marked_range()) t.unmark_text(cx);
    // The height was measured with the previous lines; a new count needs another frame.
    if (previous != now) cx.notify();
  });
  // The lines now belong to the field. Another paint needs a prepaint first.
  layout_.reset();
}

// ---- the field's view -----------------------------------------------------------------------------

namespace {

// Binds one action type to the field's handle_action. An action the field does not handle is
// passed on, so that an outer listener can still take it.
template <class A>
ui::Div with_action(ui::Div div, ui::WeakEntity<TextInput> field) {
  return std::move(div).on_action<A>([field](const A& action, ui::Window& window, ui::App& app) {
    auto f = field.upgrade();
    if (!f) return;
    bool handled = app.update(*f, [&](TextInput& t, TextInput::Cx& cx) { return t.handle_action(action, cx); });
    if (!handled) window.propagate();
  });
}

// Adds the listeners one after another in the order of the type list, moving the same div through
// each call.
template <class... A>
ui::Div with_actions(ui::Div div, const ui::WeakEntity<TextInput>& field) {
  ((div = with_action<A>(std::move(div), field)), ...);
  return div;
}

}  // namespace

// The press and move listeners sit on this div and follow its area. The release is registered in
// the element's paint instead, since it has to be noticed outside the field too.
ui::AnyElement TextInput::render(ui::Window&, Cx& cx) {
  using namespace text_input;
  auto field = cx.weak_entity();
  ui::Div root = ui::div()
                     .flex()
                     .w_full()
                     .key_context(input::kKeyContext)
                     .track_focus(focus_handle_)
                     .cursor_text()
                     .on_mouse_down(ui::MouseButton::Left,
                                    [field](const ui::MouseDownEvent& e, ui::Window&, ui::App& app) {
                                      if (auto f = field.upgrade()) {
                                        app.update(*f, [&](TextInput& t, Cx& cx) {
                                          t.on_mouse_down(e.position, e.click_count, e.modifiers.shift, cx);
                                        });
                                      }
                                    })
                     .on_mouse_move([field](const ui::MouseMoveEvent& e, ui::Window&, ui::App& app) {
                       if (auto f = field.upgrade()) {
                         app.update(*f, [&](TextInput& t, Cx& cx) { t.on_mouse_move(e.position, cx); });
                       }
                     });
  root = with_actions<Undo, Redo, WordLeft, WordRight, SelectWordLeft, SelectWordRight, DeleteWordLeft,
                      DeleteWordRight, Backspace, Delete, Left, Right, SelectLeft, SelectRight, SelectAll, Paste, Copy,
                      Cut, Home, End, Submit, Newline, Up, Down, SelectUp, SelectDown, ShowCharacterPalette>(
      std::move(root), field);
  return std::move(root).child(TextInputElement(cx.entity()));
}

// Makes the box around a field part of its click area: a press on the padding focuses the field
// and acts as a press on the nearest point of the text area.
ui::Div TextInput::frame(ui::Div box, const ui::Entity<TextInput>& field) {
  return std::move(box).cursor_text().on_mouse_down(
      ui::MouseButton::Left, [weak = field.downgrade()](const ui::MouseDownEvent& e, ui::Window& window, ui::App& app) {
        auto f = weak.upgrade();
        if (!f) return;
        const TextInput& t = app.read(*f);
        // A press on the text itself is the field's own (it bubbles up to here too).
        if (!t.last_bounds_ || t.last_bounds_->contains(e.position)) return;
        // Copied, so the point stays the same whatever the focus change below does to the field.
        const ui::Bounds b = *t.last_bounds_;
        // The lower limit is one less than the bottom, which keeps the point inside the last line:
        // for a field from y 10 to 30, a press at 45 becomes 29. The max keeps the limits in order
        // when the field is less than 1 high, as std::clamp requires.
        const ui::Point nearest{std::clamp(e.position.x, b.left(), b.right()),
                                std::clamp(e.position.y, b.top(), std::max(b.top(), b.bottom() - 1))};
        // Focus first: those who watch it may read the field.
        window.focus(t.focus_handle_);
        app.update(*f, [&](TextInput& input, Cx& cx) { input.on_mouse_down(nearest, e.click_count, e.modifiers.shift, cx); });
      });
}

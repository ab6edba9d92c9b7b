// TextInput: the one editable text field of the program (composer, Quick Ask, find bar, searches,
// post and reply boxes).
//
// The model holds UTF-8 text with a selection in byte offsets on character boundaries; only the
// input-method interface speaks UTF-16, converted at the edge. Keys reach the field as the 27
// `text_input::` actions bound in the key context "TextInput"; typed text and compositions arrive
// through the input-method interface. Owners read and replace the text through the public
// operations and hear of changes through three events.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/editing.h"
#include "input/history.h"
#include "input/layout.h"
#include "input/paste.h"
#include "ui/actions.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/element.h"
#include "ui/focus.h"
#include "ui/geometry.h"
#include "ui/input.h"
#include "ui/task.h"
#include "ui/text.h"

// ---- events -------------------------------------------------------------------------------------

// The text or the composition changed.
struct InputChanged {};
// Enter was pressed in the field.
struct InputSubmitted {};
// Paste found images in a multi-line field (nothing was inserted).
struct PastedImages {
  std::vector<ui::ClipboardImage> images;
};

// ---- actions ------------------------------------------------------------------------------------

namespace text_input {
UI_ACTION(Undo, "text_input::Undo");
UI_ACTION(Redo, "text_input::Redo");
UI_ACTION(WordLeft, "text_input::WordLeft");
UI_ACTION(WordRight, "text_input::WordRight");
UI_ACTION(SelectWordLeft, "text_input::SelectWordLeft");
UI_ACTION(SelectWordRight, "text_input::SelectWordRight");
UI_ACTION(DeleteWordLeft, "text_input::DeleteWordLeft");
UI_ACTION(DeleteWordRight, "text_input::DeleteWordRight");
UI_ACTION(Backspace, "text_input::Backspace");
UI_ACTION(Delete, "text_input::Delete");
UI_ACTION(Left, "text_input::Left");
UI_ACTION(Right, "text_input::Right");
UI_ACTION(SelectLeft, "text_input::SelectLeft");
UI_ACTION(SelectRight, "text_input::SelectRight");
UI_ACTION(SelectAll, "text_input::SelectAll");
UI_ACTION(Paste, "text_input::Paste");
UI_ACTION(Copy, "text_input::Copy");
UI_ACTION(Cut, "text_input::Cut");
UI_ACTION(Home, "text_input::Home");
UI_ACTION(End, "text_input::End");
UI_ACTION(Submit, "text_input::Submit");
UI_ACTION(Newline, "text_input::Newline");
UI_ACTION(Up, "text_input::Up");
UI_ACTION(Down, "text_input::Down");
UI_ACTION(SelectUp, "text_input::SelectUp");
UI_ACTION(SelectDown, "text_input::SelectDown");
UI_ACTION(ShowCharacterPalette, "text_input::ShowCharacterPalette");
}  // namespace text_input

namespace input {

inline constexpr std::string_view kKeyContext = "TextInput";

// The key bindings of the field, in the context "TextInput", in the order they are added.
std::vector<ui::KeyBinding> text_input_bindings();
// Adds them to the application's key map (once, at launch).
void bind_text_input_keys(ui::App& app);
// Registers the field's action types by name (refusing a name taken by another type).
corvane::Result<void, std::string> register_text_input_actions(ui::ActionRegistry& registry);

}  // namespace input

// ---- the field ----------------------------------------------------------------------------------

class TextInput {
 public:
  using Cx = ui::Context<TextInput>;

  // A new multi-line field, empty, with its own focus handle.
  explicit TextInput(ui::SharedString placeholder);
  static ui::Entity<TextInput> create(ui::App& app, ui::SharedString placeholder);

  // The view (input/element.cpp): the key context "TextInput", the focus, the action and mouse
  // listeners, and the field's element; full width, as high as its lines (at most
  // `TextInputElement::kMaxVisibleLines`).
  ui::AnyElement render(ui::Window& window, Cx& cx);
  ui::FocusHandle focus_handle() const { return focus_handle_; }
  // For the box an owner draws around the field (input/element.cpp): a left press anywhere in it
  // that misses the field's text focuses the field and puts the caret at the nearest place, as a
  // press on the text would.
  static ui::Div frame(ui::Div box, const ui::Entity<TextInput>& field);

  // ---- for owners ----
  std::string text() const { return text_.str(); }
  const ui::SharedString& shared_text() const { return text_; }
  // At least one character that is not white space.
  bool has_text() const { return editing::has_non_white_space(text_.view()); }
  void set_text(std::string_view text, Cx& cx);
  void clear(Cx& cx) { set_text({}, cx); }
  // No redraw: owners call it while rendering.
  void set_placeholder(ui::SharedString placeholder);
  const ui::SharedString& placeholder() const { return placeholder_; }
  void select_all(Cx& cx);
  // The dictation insert: `inserted` with separating spaces, at the cursor while the text is still
  // `baseline` and nothing is selected or composed, else at the end.
  void insert_spaced(std::string_view baseline, std::string_view inserted, Cx& cx);
  // Empty again; keeps placeholder, single-line flag and focus handle.
  void reset(Cx& cx);
  // A fresh multi-line field with the placeholder "Message"; keeps only the focus handle.
  void reset_composer(Cx& cx);

  bool single_line() const { return single_line_; }
  // Set by owners right after creating the field.
  void set_single_line(bool on) { single_line_ = on; }

  // ---- the model ----
  std::size_t selection_start() const { return selection_start_; }
  std::size_t selection_end() const { return selection_end_; }
  bool selection_reversed() const { return selection_reversed_; }
  std::optional<ui::ByteRange> marked_range() const { return marked_range_; }
  const EditHistory& history() const { return history_; }
  ui::Pixels scroll_offset() const { return scroll_offset_; }
  bool is_selecting() const { return is_selecting_; }
  const std::optional<InputLayout>& last_layout() const { return last_layout_; }
  const std::optional<ui::Bounds>& last_bounds() const { return last_bounds_; }

  std::size_t cursor_offset() const { return selection_reversed_ ? selection_start_ : selection_end_; }
  void move_to(std::size_t offset, Cx& cx);
  void select_to(std::size_t offset, Cx& cx);
  std::size_t next_boundary(std::size_t offset) const { return editing::next_boundary(text_.view(), offset); }
  std::size_t previous_boundary(std::size_t offset) const {
    return editing::previous_boundary(text_.view(), offset);
  }
  std::size_t offset_to_utf16(std::size_t offset) const { return ui::utf8_to_utf16_offset(text_.view(), offset); }
  ui::ByteRange range_from_utf16(ui::Utf16Range range) const { return ui::range_from_utf16(text_.view(), range); }

  // The core edit: `range` (none: the composition, else the selection) becomes `text`.
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text, Cx& cx);

  // ---- history ----
  void record_history(ui::ByteRange range, std::string_view new_text, bool forced, ui::Instant now);
  void undo_redo(EditHistory::Direction direction, Cx& cx);

  // ---- actions ----
  // Runs the handler of a `text_input::` action; false when the field passes it on (Up, Down and
  // Newline in a single-line field) or the action is not one of the field's.
  bool handle_action(const ui::Action& action, Cx& cx);

  // ---- the input-method interface (UTF-16 offsets) ----
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> selected, Cx& cx);
  void unmark_text(Cx& cx);
  std::pair<std::string, ui::Utf16Range> text_for_range(ui::Utf16Range range) const;
  ui::SelectedRange selected_text_range() const;
  std::optional<ui::Utf16Range> marked_text_range() const;
  std::size_t text_length_utf16() const { return ui::utf16_len(text_.view()); }
  void select_text_in_range(ui::Utf16Range range, Cx& cx);
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range, ui::Bounds element_bounds) const;
  std::vector<ui::Bounds> rects_for_range(ui::Utf16Range range, ui::Bounds element_bounds) const;
  std::optional<std::size_t> character_index_for_point(ui::Point point) const;
  void insert_item(const ui::ClipboardItem& item, Cx& cx);

  // ---- layout and mouse ----
  // The byte offset under a window point.
  std::size_t index_for_mouse_position(ui::Point point) const;
  // The offset one visual line above (-1) or below (+1) the cursor; none without a current layout.
  std::optional<std::size_t> vertical_move(int direction) const;
  void on_mouse_down(ui::Point position, int click_count, bool shift, Cx& cx);
  void on_mouse_move(ui::Point position, Cx& cx);
  void on_mouse_up(Cx& cx);
  // What a paint leaves behind for hit tests and the input method.
  void set_painted(InputLayout layout, ui::Bounds bounds, ui::Pixels scroll_offset);
  // The last layout, when it was shaped from the current text.
  const InputLayout* current_layout() const;

 private:
  // The core edit on a byte range (the UTF-16 entry point converts and comes here).
  void replace_bytes(ui::ByteRange range, std::string_view text, Cx& cx);
  void delete_range(std::size_t start, std::size_t end, Cx& cx);
  void copy(Cx& cx);
  void cut(Cx& cx);
  void paste(Cx& cx);
  void paste_text(const ui::ClipboardItem& item, Cx& cx);
  void submit(Cx& cx);
  void insert_text(std::string_view text, Cx& cx);

  ui::ByteRange edit_range(std::optional<ui::Utf16Range> range) const;
  void splice(ui::ByteRange range, std::string_view text);
  void reset_state();

  ui::SharedString text_;
  ui::SharedString placeholder_;
  std::size_t selection_start_ = 0;
  std::size_t selection_end_ = 0;
  bool selection_reversed_ = false;
  std::optional<ui::ByteRange> marked_range_;
  EditHistory history_;
  std::optional<InputLayout> last_layout_;
  std::optional<ui::Bounds> last_bounds_;
  ui::Pixels scroll_offset_ = 0;
  bool is_selecting_ = false;
  bool single_line_ = false;
  ui::FocusHandle focus_handle_;
  // A paste that reads image files in the background; a newer paste replaces it.
  std::optional<ui::Task<void>> paste_task_;
};

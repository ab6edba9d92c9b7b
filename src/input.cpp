/*
 * Turns key actions, input-method calls and mouse events into edits, caret moves and events of one
 * text field. Nearly all edits end in `replace_bytes` or `replace_and_mark_text_in_range`, which
 * share an order: clean the text, record the old state for undo, splice, set selection and
 * composition, then emit and notify. `set_text`, the resets and `undo_redo` replace the text
 * outright instead. Hit tests and vertical moves depend on the layout, bounds and scroll offset
 * that a paint hands to `set_painted`; once the text differs from the painted one,
 * `current_layout` gives null until the next paint.
 */
#include "input.h"

#include <algorithm>
#include <typeindex>
#include <unordered_map>

#include "ui/clipboard.h"
#include "ui/dispatch.h"
#include "ui/window.h"
#include "zoom.h"

// ---- bindings -------------------------------------------------------------------------------------

namespace input {

// A new action needs its key here, an `add` in `register_text_input_actions` and a branch in
// `handle_action`, which answers false to an action it doesn't know.
std::vector<ui::KeyBinding> text_input_bindings() {
  using ui::KeyBinding;
  using namespace text_input;
  const std::string_view c = kKeyContext;
  return {
      KeyBinding::make("ctrl-z", Undo{}, c),
      KeyBinding::make("ctrl-shift-z", Redo{}, c),
      KeyBinding::make("ctrl-left", WordLeft{}, c),
      KeyBinding::make("ctrl-right", WordRight{}, c),
      KeyBinding::make("ctrl-shift-left", SelectWordLeft{}, c),
      KeyBinding::make("ctrl-shift-right", SelectWordRight{}, c),
      KeyBinding::make("ctrl-backspace", DeleteWordLeft{}, c),
      KeyBinding::make("ctrl-delete", DeleteWordRight{}, c),
      KeyBinding::make("backspace", Backspace{}, c),
      KeyBinding::make("delete", Delete{}, c),
      KeyBinding::make("left", Left{}, c),
      KeyBinding::make("right", Right{}, c),
      KeyBinding::make("shift-left", SelectLeft{}, c),
      KeyBinding::make("shift-right", SelectRight{}, c),
      KeyBinding::make("ctrl-a", SelectAll{}, c),
      KeyBinding::make("ctrl-v", Paste{}, c),
      KeyBinding::make("ctrl-c", Copy{}, c),
      KeyBinding::make("ctrl-x", Cut{}, c),
      KeyBinding::make("home", Home{}, c),
      KeyBinding::make("end", End{}, c),
      KeyBinding::make("enter", Submit{}, c),
      KeyBinding::make("shift-enter", Newline{}, c),
      KeyBinding::make("up", Up{}, c),
      KeyBinding::make("down", Down{}, c),
      KeyBinding::make("shift-up", SelectUp{}, c),
      KeyBinding::make("shift-down", SelectDown{}, c),
      KeyBinding::make("ctrl-cmd-space", ShowCharacterPalette{}, c),
  };
}

void bind_text_input_keys(ui::App& app) { ui::bind_keys(app, text_input_bindings()); }

// After the first failure the remaining adds do nothing, so the error returned is the first one;
// actions added before it stay registered.
corvane::Result<void, std::string> register_text_input_actions(ui::ActionRegistry& registry) {
  using namespace text_input;
  corvane::Result<void, std::string> result{};
  // The argument is an empty action whose type alone matters: it lets the template parameter be
  // deduced.
  auto add = [&]<class A>(A) {
    if (!result) return;
    if (registry.contains(A::kName)) return;  // registered before: nothing to do
    result = registry.add<A>();
  };
  add(Undo{}), add(Redo{}), add(WordLeft{}), add(WordRight{}), add(SelectWordLeft{}), add(SelectWordRight{});
  add(DeleteWordLeft{}), add(DeleteWordRight{}), add(Backspace{}), add(Delete{}), add(Left{}), add(Right{});
  add(SelectLeft{}), add(SelectRight{}), add(SelectAll{}), add(Paste{}), add(Copy{}), add(Cut{}), add(Home{});
  add(End{}), add(Submit{}), add(Newline{}), add(Up{}), add(Down{}), add(SelectUp{}), add(SelectDown{});
  add(ShowCharacterPalette{});
  return result;
}

}  // namespace input

// ---- construction ---------------------------------------------------------------------------------

namespace {

// Text entering the model is kept valid UTF-8, so byte and UTF-16 offsets always correspond.
std::string clean(std::string_view text) { return editing::valid_utf8(text); }

// Compares the byte length of the first character with that of the whole text: "é" takes 2 of 2
// bytes and passes, "ab" takes 1 of 2 and fails, and empty text fails.
bool is_single_non_space_char(std::string_view text) {
  std::size_t len = 0;
  char32_t c = editing::char_at(text, 0, &len);
  return len != 0 && len == text.size() && !editing::is_white_space(c);
}

}  // namespace

TextInput::TextInput(ui::SharedString placeholder) : placeholder_(std::move(placeholder)) {}

ui::Entity<TextInput> TextInput::create(ui::App& app, ui::SharedString placeholder) {
  return app.make<TextInput>(std::move(placeholder));
}

// Leaves the placeholder, the single-line flag and the focus handle alone, and neither emits nor
// notifies; both are up to the caller.
void TextInput::reset_state() {
  text_ = {};
  selection_start_ = selection_end_ = 0;
  selection_reversed_ = false;
  marked_range_.reset();
  history_ = EditHistory{};
  last_layout_.reset();
  last_bounds_.reset();
  scroll_offset_ = 0;
  is_selecting_ = false;
  paste_task_.reset();
}

// ---- selection ------------------------------------------------------------------------------------

void TextInput::move_to(std::size_t offset, Cx& cx) {
  // A caret move ends the typing run, so what is typed next does not join the undo step of what
  // was typed before.
  history_.clear_typing();
  // An offset inside a multi-byte character is rounded down: with the text "é", offset 1 becomes
  // 0. Selection ends must stay on character boundaries, because text is cut at them.
  offset = ui::floor_char_boundary(text_.view(), offset);
  selection_start_ = selection_end_ = offset;
  selection_reversed_ = false;
  cx.notify();
}

// Moves the cursor end and keeps the other end as the anchor. With 5..8 selected and the cursor at
// 8, `select_to(2)` first gives 5..2; the swap makes it 2..5 and flips the reversed flag, so the
// cursor is now the start and the anchor is still 5.
void TextInput::select_to(std::size_t offset, Cx& cx) {
  history_.clear_typing();
  offset = ui::floor_char_boundary(text_.view(), offset);
  (selection_reversed_ ? selection_start_ : selection_end_) = offset;
  if (selection_end_ < selection_start_) {
    std::swap(selection_start_, selection_end_);
    selection_reversed_ = !selection_reversed_;
  }
  cx.notify();
}

void TextInput::select_all(Cx& cx) {
  history_.clear_typing();
  // Puts the anchor at 0 and clears the reversed flag, so the next call leaves the cursor at the
  // end of the text.
  move_to(0, cx);
  select_to(text_.size(), cx);
}

// ---- the core edit --------------------------------------------------------------------------------

ui::ByteRange TextInput::edit_range(std::optional<ui::Utf16Range> range) const {
  // A given range counts UTF-16 units of the current text, so it has to be resolved before
  // `splice` changes that text.
  if (range) return range_from_utf16(*range);
  if (marked_range_) return *marked_range_;
  return {selection_start_, selection_end_};
}

// Changes the text only; history, selection and composition are the callers' work. The end is
// clamped before the start, so a range beyond the text becomes an insertion at its end: {7, 9} in
// 5 bytes turns into {5, 5}.
void TextInput::splice(ui::ByteRange range, std::string_view text) {
  std::string_view old = text_.view();
  range.end = std::min(range.end, old.size());
  range.start = std::min(range.start, range.end);
  std::string next;
  next.reserve(old.size() - (range.end - range.start) + text.size());
  next.append(old.substr(0, range.start));
  next.append(text);
  next.append(old.substr(range.end));
  // Assigned last, because `old` is a view into the string that is replaced here.
  text_ = ui::SharedString(std::move(next));
}

void TextInput::replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text, Cx& cx) {
  replace_bytes(edit_range(range), text, cx);
}

// `r.start` must lie within the text: `splice` clamps its own copy of the range, while the caret
// is computed from `r` as given.
void TextInput::replace_bytes(ui::ByteRange r, std::string_view text, Cx& cx) {
  // The cleaned copy can differ in length from `text`, so the offsets below are counted from `t`.
  std::string t = clean(text);
  // Must come before the splice, since it snapshots the old text and selection, and before the
  // composition is cleared, since a set `marked_range_` tells it that the undo step already
  // exists.
  record_history(r, t, false, cx.now());
  splice(r, t);
  selection_start_ = selection_end_ = r.start + t.size();
  selection_reversed_ = false;
  marked_range_.reset();
  cx.emit(InputChanged{});
  cx.notify();
}

void TextInput::set_text(std::string_view text, Cx& cx) {
  // A paste still reading files belongs to the text being replaced: its images must not land in
  // whatever the field holds next.
  paste_task_.reset();
  // Replacing the whole text this way cannot be undone.
  history_.clear();
  text_ = ui::SharedString(clean(text));
  selection_start_ = selection_end_ = text_.size();
  selection_reversed_ = false;
  // Ends a drag in progress, which would otherwise go on extending a selection in the new text.
  is_selecting_ = false;
  scroll_offset_ = 0;
  last_layout_.reset();
  last_bounds_.reset();
  marked_range_.reset();
  // Sent even when the new text equals the old, so an owner that answers this event with
  // `set_text` raises it again.
  cx.emit(InputChanged{});
  cx.notify();
}

void TextInput::set_placeholder(ui::SharedString placeholder) {
  if (placeholder.view() == placeholder_.view()) return;
  placeholder_ = std::move(placeholder);
}

void TextInput::insert_spaced(std::string_view baseline, std::string_view inserted, Cx& cx) {
  std::string_view text = text_.view();
  // If the user has edited, selected or is composing something since `baseline` was taken, the
  // caret no longer marks the intended place; appending then overwrites nothing.
  bool append = text != baseline || marked_range_ || selection_start_ != selection_end_;
  std::size_t at = append ? text.size() : cursor_offset();
  std::string body = clean(inserted);

  // Looks at the cleaned body, and checks for empty first because `front()` needs a character.
  auto starts_with_punct = [&] {
    return !body.empty() && std::string_view("!,.?:;").find(body.front()) != std::string_view::npos;
  };
  bool lead = true;
  if (at == 0) {
    lead = false;
  } else {
    // No space follows white space or an opening bracket: "(" and "note" give "(note". With the
    // caret at 5 in "Hello world", "big" gets a leading space and, as a space already follows, no
    // trailing one: "Hello big world".
    char32_t before = editing::char_before(text, at);
    if (editing::is_white_space(before) || before == U'(' || before == U'[' || before == U'{') lead = false;
  }
  if (starts_with_punct()) lead = false;

  bool trail = true;
  if (at >= text.size()) {
    trail = false;
  } else {
    char32_t after = editing::char_at(text, at);
    if (editing::is_white_space(after) || std::u32string_view(U"!,.?:;)]}").find(after) != std::u32string_view::npos) {
      trail = false;
    }
  }

  std::string built;
  if (lead) built += ' ';
  built += body;
  if (trail) built += ' ';

  // Cleared on both sides of the edit to keep the insertion an undo step of its own. A single
  // letter such as "I" put into an empty field would otherwise count as typing and merge with the
  // keys around it.
  history_.clear_typing();
  replace_bytes({at, at}, built, cx);
  history_.clear_typing();
}

void TextInput::reset(Cx& cx) {
  reset_state();
  cx.emit(InputChanged{});
  cx.notify();
}

// Unlike `reset`, this sends no `InputChanged`, so an owner that tracks the text must update
// itself.
void TextInput::reset_composer(Cx& cx) {
  reset_state();
  placeholder_ = "Message";
  single_line_ = false;
  cx.notify();
}

// ---- history --------------------------------------------------------------------------------------

void TextInput::record_history(ui::ByteRange range, std::string_view new_text, bool forced, ui::Instant now) {
  // The first update of a composition was recorded before `marked_range_` was set. Skipping the
  // later ones makes undo return to the text before the composition, not to each intermediate
  // form.
  if (marked_range_) return;
  std::string_view text = text_.view();
  // Guards the `substr` below, which throws when the start lies past the end of the text.
  bool in_text = range.start <= range.end && range.end <= text.size() && ui::is_char_boundary(text, range.start) &&
                 ui::is_char_boundary(text, range.end);
  // Replacing text with itself leaves no undo step, unless the caller forces one.
  if (!forced && in_text && text.substr(range.start, range.end - range.start) == new_text) return;
  // Typing means one non-space character inserted at a bare caret. Spaces, deletions, longer
  // insertions and edits elsewhere are pushed as separate steps.
  bool typing = !forced && range.start == range.end && range.start == selection_start_ &&
                range.start == selection_end_ && is_single_non_space_char(new_text);
  // The snapshot holds the state before the edit, while the offset is where the caret will be
  // after it: "é" typed at 4 gives 6.
  history_.push(EditSnapshot{text_, selection_start_, selection_end_, selection_reversed_}, typing,
                range.start + new_text.size(), now);
}

void TextInput::undo_redo(EditHistory::Direction direction, Cx& cx) {
  // The current state goes along so that the opposite direction can come back to it. With nothing
  // to restore, the field stays unchanged and no event is sent.
  auto restored = history_.step(direction, EditSnapshot{text_, selection_start_, selection_end_, selection_reversed_});
  if (!restored) return;
  text_ = std::move(restored->text);
  selection_start_ = restored->selection_start;
  selection_end_ = restored->selection_end;
  selection_reversed_ = restored->selection_reversed;
  // The composition's offsets and the layout belong to the text just replaced. Until the next
  // paint, vertical moves do nothing.
  marked_range_.reset();
  last_layout_.reset();
  is_selecting_ = false;
  cx.emit(InputChanged{});
  cx.notify();
}

// ---- actions --------------------------------------------------------------------------------------

void TextInput::delete_range(std::size_t start, std::size_t end, Cx& cx) { replace_bytes({start, end}, {}, cx); }

// Without a range, `edit_range` picks the composition if there is one, else the selection.
void TextInput::insert_text(std::string_view text, Cx& cx) { replace_text_in_range(std::nullopt, text, cx); }

// True means the action was consumed, even if nothing changed, as with Backspace at the start of
// the text. `text` is a view of the text before the action, so offsets are computed from it before
// an edit runs.
bool TextInput::handle_action(const ui::Action& action, Cx& cx) {
  using namespace text_input;
  using editing::Direction;
  bool collapsed = selection_start_ == selection_end_;
  std::string_view text = text_.view();
  std::size_t cursor = cursor_offset();
  auto is = [&]<class A>(A) { return action.is<A>(); };

  if (is(Left{})) {
    // With a selection, Left and Right only collapse it to the matching edge: from 2..6, Left goes
    // to 2 and Right to 6.
    collapsed ? move_to(previous_boundary(cursor), cx) : move_to(selection_start_, cx);
  } else if (is(Right{})) {
    collapsed ? move_to(next_boundary(cursor), cx) : move_to(selection_end_, cx);
  } else if (is(SelectLeft{})) {
    select_to(previous_boundary(cursor), cx);
  } else if (is(SelectRight{})) {
    select_to(next_boundary(cursor), cx);
  } else if (is(WordLeft{})) {
    move_to(editing::word_boundary(text, cursor, Direction::Left), cx);
  } else if (is(WordRight{})) {
    move_to(editing::word_boundary(text, cursor, Direction::Right), cx);
  } else if (is(SelectWordLeft{})) {
    select_to(editing::word_boundary(text, cursor, Direction::Left), cx);
  } else if (is(SelectWordRight{})) {
    select_to(editing::word_boundary(text, cursor, Direction::Right), cx);
  } else if (is(Home{})) {
    move_to(0, cx);
  } else if (is(End{})) {
    move_to(text.size(), cx);
  } else if (is(Up{}) || is(Down{})) {
    // Passing the key on lets the owner of a single-line field use it. The selecting variants
    // below are consumed in either mode.
    if (single_line_) return false;
    if (auto to = vertical_move(is(Up{}) ? -1 : 1)) move_to(*to, cx);
  } else if (is(SelectUp{}) || is(SelectDown{})) {
    if (auto to = vertical_move(is(SelectUp{}) ? -1 : 1)) select_to(*to, cx);
  } else if (is(SelectAll{})) {
    select_all(cx);
  } else if (is(Backspace{})) {
    if (!collapsed) {
      // A selection is removed as a whole, whatever the deletion key. Without one, the boundary is
      // compared with the cursor so that a key with nothing to delete sends no `InputChanged`.
      delete_range(selection_start_, selection_end_, cx);
    } else if (std::size_t p = previous_boundary(cursor); p != cursor) {
      delete_range(p, cursor, cx);
    }
  } else if (is(Delete{})) {
    if (!collapsed) {
      delete_range(selection_start_, selection_end_, cx);
    } else if (std::size_t n = next_boundary(cursor); n != cursor) {
      delete_range(cursor, n, cx);
    }
  } else if (is(DeleteWordLeft{})) {
    if (!collapsed) {
      delete_range(selection_start_, selection_end_, cx);
    } else if (std::size_t w = editing::word_boundary(text, cursor, Direction::Left); w != cursor) {
      delete_range(w, cursor, cx);
    }
  } else if (is(DeleteWordRight{})) {
    if (!collapsed) {
      delete_range(selection_start_, selection_end_, cx);
    } else if (std::size_t w = editing::word_boundary(text, cursor, Direction::Right); w != cursor) {
      delete_range(cursor, w, cx);
    }
  } else if (is(Newline{})) {
    if (single_line_) return false;
    insert_text("\n", cx);
  } else if (is(Submit{})) {
    submit(cx);
  } else if (is(ShowCharacterPalette{})) {
    // The platform has no character palette to ask for.
  } else if (is(Undo{})) {
    undo_redo(EditHistory::Direction::Undo, cx);
  } else if (is(Redo{})) {
    undo_redo(EditHistory::Direction::Redo, cx);
  } else if (is(Copy{})) {
    copy(cx);
  } else if (is(Cut{})) {
    cut(cx);
  } else if (is(Paste{})) {
    paste(cx);
  } else {
    return false;
  }
  return true;
}

void TextInput::submit(Cx& cx) {
  // Enter that reaches the field while text is being composed confirms the composition; it must
  // never send a half-composed message.
  if (marked_range_) {
    // The composed text stays in the field and `InputChanged` goes out instead of
    // `InputSubmitted`; a second Enter then submits.
    unmark_text(cx);
    return;
  }
  cx.emit(InputSubmitted{});
}

void TextInput::copy(Cx& cx) {
  // An empty selection leaves the clipboard's content as it is.
  if (selection_start_ == selection_end_) return;
  ui::clipboard(cx.app()).write_text(std::string(text_.view().substr(selection_start_, selection_end_ - selection_start_)));
}

void TextInput::cut(Cx& cx) {
  if (selection_start_ == selection_end_) return;
  // Copy comes first, since the next line removes the text it reads.
  copy(cx);
  insert_text({}, cx);
}

void TextInput::paste_text(const ui::ClipboardItem& item, Cx& cx) {
  std::string text = input::paste_text(item);
  // Going on with empty text would delete the selection.
  if (text.empty()) return;
  // Line breaks become spaces: "a\nb" is pasted as "a b".
  if (single_line_) std::replace(text.begin(), text.end(), '\n', ' ');
  insert_text(text, cx);
}

// Images win over text in a multi-line field: if any are found they go out as `PastedImages`,
// otherwise the item's text is inserted. A single-line field takes only the text.
void TextInput::paste(Cx& cx) {
  auto item = ui::clipboard(cx.app()).read();
  if (!item || item->empty()) return;
  if (single_line_) {
    paste_text(*item, cx);
    return;
  }

  // The paths of each entry that name image files; they are read in the background with a size
  // cap, so that a huge or slow file neither freezes the window nor fills the memory.
  std::vector<std::vector<std::string>> files(item->entries.size());
  bool any_file = false;
  for (std::size_t i = 0; i < item->entries.size(); ++i) {
    if (const auto* paths = std::get_if<ui::ClipboardPaths>(&item->entries[i])) {
      for (const auto& p : paths->paths) {
        if (input::image_format_for_path(p)) files[i].push_back(p);
      }
      any_file |= !files[i].empty();
    }
  }
  // Shared by the immediate and the background path. It captures nothing and gets the field as an
  // argument, because it may run long after this call has returned.
  auto finish = [](TextInput& self, const ui::ClipboardItem& item,
                   std::vector<std::vector<ui::ClipboardImage>> loaded, Cx& cx) {
    // The images in the clipboard's order: its own pictures and the loaded files, entry by entry.
    PastedImages pasted;
    for (std::size_t i = 0; i < item.entries.size(); ++i) {
      if (const auto* img = std::get_if<ui::ClipboardImage>(&item.entries[i])) pasted.images.push_back(*img);
      // The immediate path passes an empty list, so the index is checked.
      if (i < loaded.size()) {
        for (auto& img : loaded[i]) pasted.images.push_back(std::move(img));
      }
    }
    if (!pasted.images.empty()) {
      cx.emit(std::move(pasted));
    } else {
      // Also reached when none of the files could be loaded. After a background read, the text
      // goes to wherever the selection is by then.
      self.paste_text(item, cx);
    }
  };
  if (!any_file) {
    finish(*this, *item, {}, cx);
    return;
  }
  // Owns its paths and does not touch the field, so edits can go on while it reads.
  auto work = [files = std::move(files)]() {
    std::vector<std::vector<ui::ClipboardImage>> loaded(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (const auto& p : files[i]) {
        // A file that fails to load is left out; the others keep their order.
        if (auto img = input::load_image_file(p)) loaded[i].push_back(std::move(*img));
      }
    }
    return loaded;
  };
  // The item is moved into the callback, since the clipboard may hold something else when the
  // files are ready. Storing the task in the member lets `set_text` and the resets drop it.
  paste_task_ = cx.spawn(std::move(work), [finish, item = std::move(*item)](TextInput& self, auto loaded, Cx& cx) {
    finish(self, item, std::move(loaded), cx);
  });
}

// ---- the input-method interface -------------------------------------------------------------------

void TextInput::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                               std::optional<ui::Utf16Range> selected, Cx& cx) {
  std::string t = clean(text);
  ui::ByteRange r = edit_range(range);
  // Forced, so a composition's first update is recorded even if it changes no text; while the
  // composition lasts, `record_history` returns early.
  record_history(r, t, true, cx.now());
  splice(r, t);
  if (!t.empty()) {
    // The new text becomes the composition, which the next call without a range replaces. Empty
    // text ends it.
    marked_range_ = ui::ByteRange{r.start, r.start + t.size()};
  } else {
    marked_range_.reset();
  }
  // `selected` counts UTF-16 units from the start of the new text and is clamped to its length.
  // After "é" (2 bytes, 1 unit), composing "ka" with {2, 2} gives unit 1 + 2 = 3, which is byte 4.
  if (selected) {
    ui::Utf16Range s = selected->ordered();
    std::size_t len16 = ui::utf16_len(t);
    std::size_t base16 = offset_to_utf16(r.start);
    selection_start_ = ui::utf16_to_utf8_offset(text_.view(), base16 + std::min(s.start, len16));
    selection_end_ = ui::utf16_to_utf8_offset(text_.view(), base16 + std::min(s.end, len16));
  } else {
    selection_start_ = selection_end_ = r.start + t.size();
  }
  selection_reversed_ = false;
  cx.emit(InputChanged{});
  cx.notify();
}

// Keeps the text and records nothing, since the snapshot from the start of the composition already
// covers it.
void TextInput::unmark_text(Cx& cx) {
  marked_range_.reset();
  cx.emit(InputChanged{});
  cx.notify();
}

std::pair<std::string, ui::Utf16Range> TextInput::text_for_range(ui::Utf16Range range) const {
  ui::ByteRange r = range_from_utf16(range);
  // The range is returned along with the text because it is the one really covered, which may
  // differ from the one asked for.
  return {std::string(text_.view().substr(r.start, r.end - r.start)), ui::range_to_utf16(text_.view(), r)};
}

ui::SelectedRange TextInput::selected_text_range() const {
  return {{offset_to_utf16(selection_start_), offset_to_utf16(selection_end_)}, selection_reversed_};
}

std::optional<ui::Utf16Range> TextInput::marked_text_range() const {
  if (!marked_range_) return std::nullopt;
  return ui::range_to_utf16(text_.view(), *marked_range_);
}

void TextInput::select_text_in_range(ui::Utf16Range range, Cx& cx) {
  history_.clear_typing();
  ui::ByteRange r = range_from_utf16(range);
  selection_start_ = r.start;
  selection_end_ = r.end;
  selection_reversed_ = false;
  cx.notify();
}

// The pointer leads into `last_layout_`, so it must not be kept across a paint or a call that
// resets the layout.
const InputLayout* TextInput::current_layout() const {
  if (!last_layout_ || !last_layout_->text().identical(text_)) return nullptr;
  // The placeholder's layout is never the text's, even when both are empty.
  if (text_.empty()) return nullptr;
  return &*last_layout_;
}

std::optional<ui::Bounds> TextInput::bounds_for_range(ui::Utf16Range range, ui::Bounds element) const {
  const InputLayout* layout = current_layout();
  if (!layout) return std::nullopt;
  ui::ByteRange r = range_from_utf16(range);
  ui::Point s = layout->position_for_offset(r.start), e = layout->position_for_offset(r.end);
  // Layout positions count from the top of the content, so the scroll offset is subtracted to get
  // the place on screen. A range that ends on another line has no single width and yields a
  // zero-width box at its start.
  return ui::Bounds{{element.origin.x + s.x, element.origin.y - scroll_offset_ + s.y},
                    {s.y == e.y ? e.x - s.x : 0, layout->line_height()}};
}

std::vector<ui::Bounds> TextInput::rects_for_range(ui::Utf16Range range, ui::Bounds element) const {
  auto b = bounds_for_range(range, element);
  return b ? std::vector<ui::Bounds>{*b} : std::vector<ui::Bounds>{};
}

std::optional<std::size_t> TextInput::character_index_for_point(ui::Point point) const {
  // A point outside the field has no character here, whereas `index_for_mouse_position` maps it to
  // a nearby offset.
  if (!last_bounds_ || !last_bounds_->contains(point)) return std::nullopt;
  const InputLayout* layout = current_layout();
  if (!layout) return std::nullopt;
  std::size_t i = layout->index_for_point(
      {point.x - last_bounds_->left(), point.y - last_bounds_->top() + scroll_offset_}, zoom::scale(1));
  return offset_to_utf16(i);
}

void TextInput::insert_item(const ui::ClipboardItem& item, Cx& cx) {
  std::string text = input::paste_text(item);
  if (!text.empty()) insert_text(text, cx);
}

// ---- layout and mouse -----------------------------------------------------------------------------

void TextInput::set_painted(InputLayout layout, ui::Bounds bounds, ui::Pixels scroll_offset) {
  // The three values must come from the same paint, because hit tests combine them.
  last_layout_ = std::move(layout);
  last_bounds_ = bounds;
  scroll_offset_ = scroll_offset;
}

std::size_t TextInput::index_for_mouse_position(ui::Point point) const {
  if (text_.empty() || !last_bounds_) return 0;
  const InputLayout* layout = current_layout();
  if (!layout) return 0;
  ui::Pixels x = point.x - last_bounds_->left();
  // Turns a window position into one in the content: 30 below the top edge with 40 scrolled away
  // is 70.
  ui::Pixels y = point.y - last_bounds_->top() + scroll_offset_;
  // Points above the content count as its start and points below as its end, so a drag may leave
  // the field and still select.
  if (y < 0) return 0;
  if (y > layout->content_height()) return text_.size();
  return layout->index_for_point({x, y}, zoom::scale(1));
}

std::optional<std::size_t> TextInput::vertical_move(int direction) const {
  const InputLayout* layout = current_layout();
  if (!layout) return std::nullopt;
  ui::Point p = layout->position_for_offset(cursor_offset());
  ui::Pixels h = layout->line_height();
  ui::Pixels y = p.y + static_cast<ui::Pixels>(direction) * h + h / 2;
  if (y < 0) return 0;
  if (y > layout->content_height()) return text_.size();
  return layout->index_for_point({p.x, y}, zoom::scale(1));
}

void TextInput::on_mouse_down(ui::Point position, int click_count, bool shift, Cx& cx) {
  // Set for every press, so that moves until the release extend the selection.
  is_selecting_ = true;
  if (click_count >= 3) {
    select_all(cx);
    return;
  }
  std::size_t offset = index_for_mouse_position(position);
  if (click_count == 2) {
    editing::Range word = editing::word_range_at(text_.view(), offset);
    // Makes the word's start the anchor, so a drag after the double click extends from there.
    move_to(word.start, cx);
    select_to(word.end, cx);
    return;
  }
  // With shift the old anchor stays and only the cursor end moves to the press.
  shift ? select_to(offset, cx) : move_to(offset, cx);
}

void TextInput::on_mouse_move(ui::Point position, Cx& cx) {
  if (!is_selecting_) return;
  select_to(index_for_mouse_position(position), cx);
}

void TextInput::on_mouse_up(Cx&) { is_selecting_ = false; }

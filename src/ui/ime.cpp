// The input-method bridge: Qt's input method events and queries to the focused InputHandler.
//
// Qt counts UTF-16 code units, as the handler's interface does; texts cross as UTF-8.
#include <QInputMethodEvent>
#include <QRectF>
#include <QVariant>
#include <algorithm>

#include "ui/dispatch.h"
#include "ui/qstring.h"
#include "ui/window.h"

namespace ui {

namespace {

std::size_t clamp_offset(long long v) { return v < 0 ? 0 : static_cast<std::size_t>(v); }

}  // namespace

void Window::dispatch_input_method(const QInputMethodEvent& e) {
  WindowInput& in = *input_;
  if (input_must_wait(in)) {
    std::shared_ptr<bool> alive = alive_;
    if (hold_input(*this, in, std::shared_ptr<const QInputMethodEvent>(e.clone()), alive)) return;
    if (!*alive) return;
  }
  if (!in.focused) return;
  auto found = in.handlers.find(in.focused->id());
  if (found == in.handlers.end()) return;
  std::shared_ptr<InputHandler> h = found->second;  // kept even if a handler redraws
  std::shared_ptr<bool> alive = alive_;
  if (!h->accepts_text_input(*this, app_)) return;

  const std::optional<Utf16Range> marked_range = h->marked_text_range(*this, app_);
  bool composing = marked_range && !marked_range->empty();
  const Utf16Range marked = marked_range ? marked_range->ordered() : Utf16Range{};
  const std::optional<SelectedRange> selected = h->selected_text_range(*this, app_);
  // A replacement is relative to the composition, or to the cursor when there is none, and counts
  // the text as if the composition were gone: every event discards the composition first.
  std::optional<Utf16Range> replace;
  if (e.replacementLength() > 0 || e.replacementStart() != 0) {
    long long base = 0;
    if (marked_range) base = static_cast<long long>(marked.start);
    else if (selected) base = static_cast<long long>(selected->range.ordered().start);
    const long long from = e.replacementStart(), length = std::max(0, e.replacementLength());
    replace = Utf16Range{clamp_offset(base + from), clamp_offset(base + from + length)};
    if (composing) {
      if (from <= 0 && from + length >= 0) {
        // The replaced text touches the composition: one edit takes both.
        replace->end += marked.end - marked.start;
      } else {
        h->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt, *this, app_);
        if (!*alive) return;
      }
      composing = false;
    }
  }

  std::optional<Utf16Range> cursor;
  std::optional<Utf16Range> selection;
  for (const QInputMethodEvent::Attribute& a : e.attributes()) {
    if (a.type == QInputMethodEvent::Cursor) {
      cursor = Utf16Range{clamp_offset(a.start), clamp_offset(a.start)};
    } else if (a.type == QInputMethodEvent::Selection) {
      // A negative length selects backwards: the range is put the right way round.
      selection = Utf16Range{clamp_offset(a.start), clamp_offset(static_cast<long long>(a.start) + a.length)}.ordered();
    }
  }

  const QString commit = e.commitString(), preedit = e.preeditString();
  if (!commit.isEmpty() || (replace && preedit.isEmpty())) {
    h->replace_text_in_range(replace, from_qstring(commit), *this, app_);
    if (!*alive) return;
    replace.reset();
  }
  if (!preedit.isEmpty()) {
    h->replace_and_mark_text_in_range(replace, from_qstring(preedit), cursor, *this, app_);
  } else if (composing && commit.isEmpty() && !selection) {
    // Neither committed nor still composing: the input method abandoned the composition.
    h->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt, *this, app_);
  }
  if (!*alive) return;
  if (selection && preedit.isEmpty()) {
    std::size_t length = h->text_length_utf16(*this, app_);
    h->select_text_in_range({std::min(selection->start, length), std::min(selection->end, length)}, *this, app_);
    if (!*alive) return;
  }
  input_changed();
}

QVariant Window::input_method_query(int query, std::optional<Point> at) {
  InputHandler* h = input_handler();
  const auto q = static_cast<Qt::InputMethodQuery>(query);
  if (q == Qt::ImEnabled) return h != nullptr && h->accepts_text_input(*this, app_);
  if (!h) return {};
  std::optional<SelectedRange> sel = h->selected_text_range(*this, app_);
  Utf16Range r = sel ? sel->range.ordered() : Utf16Range{};
  const bool reversed = sel && sel->reversed;
  const std::size_t caret = reversed ? r.start : r.end, anchor = reversed ? r.end : r.start;
  auto rect = [&](std::size_t offset) -> QVariant {
    auto b = h->bounds_for_range({offset, offset}, *this, app_);
    if (!b) return QRectF();
    return QRectF(b->origin.x, b->origin.y, b->size.width, b->size.height);
  };
  auto text = [&](Utf16Range range) -> QVariant {
    auto t = h->text_for_range(range, *this, app_);
    return t ? to_qstring(t->first) : QString();
  };
  switch (q) {
    case Qt::ImCursorRectangle: return rect(caret);
    case Qt::ImAnchorRectangle: return rect(anchor);
    case Qt::ImCursorPosition:
      if (at) {
        auto index = h->character_index_for_point(*at, *this, app_);
        return index ? QVariant(static_cast<int>(*index)) : QVariant(-1);
      }
      return static_cast<int>(caret);
    case Qt::ImAbsolutePosition: return static_cast<int>(caret);
    case Qt::ImAnchorPosition: return static_cast<int>(anchor);
    case Qt::ImSurroundingText: return text({0, h->text_length_utf16(*this, app_)});
    case Qt::ImCurrentSelection: return text(r);
    case Qt::ImTextBeforeCursor: return text({0, caret});
    case Qt::ImTextAfterCursor: return text({caret, h->text_length_utf16(*this, app_)});
    case Qt::ImHints: return static_cast<int>(Qt::ImhNone);
    case Qt::ImReadOnly: return false;
    default: return {};
  }
}

}  // namespace ui

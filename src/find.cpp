/*
 * Searches the turns of the shown conversation for a typed query and moves the log from match to
 * match. The query is trimmed and escaped into a case-insensitive pattern, and a Matcher tests the
 * text fields of a turn with it, by a plain byte search when both sides are ASCII. A change in the
 * find input leads to refresh_find, which rebuilds the pattern and the list of matching item
 * indices in FindState; find_step then moves `current` around that list. The bar is drawn from the
 * same state.
 */
#include "find.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "actions.h"
#include "api/texts.h"
#include "api/utf8.h"
#include "corvane.h"
#include "input.h"
#include "text.h"
#include "ui/elements.h"
#include "ui/qstring.h"
#include "zoom.h"

namespace find {

namespace {

// Tests eight bytes at once: the mask keeps the top bit of each, which is set in every byte of a
// non-ASCII UTF-8 character. With 19 bytes the first loop covers 0 to 15 and the second the last
// three. Empty text counts as ASCII.
bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // Copied out because the text may start at any address, where reading through a uint64_t
    // pointer would be undefined.
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) & 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether ASCII `text` holds `needle` (ASCII, lower case) ignoring case.
bool ascii_contains(std::string_view text, std::string_view needle) {
  // The needle must not be empty, since needle[0] is read below; Matcher keeps one only when it
  // has characters.
  const std::size_t n = needle.size();
  if (n > text.size()) return false;
  const char lo = needle[0];
  const char up = lo >= 'a' && lo <= 'z' ? static_cast<char>(lo - ('a' - 'A')) : lo;
  // The last offset at which the whole needle still fits, so at[k] stays inside the text: 5 bytes
  // and a needle of 4 give 1.
  const std::size_t last = text.size() - n;
  std::size_t from = 0;
  while (from <= last) {
    const void* a = std::memchr(text.data() + from, lo, last - from + 1);
    const void* b = up == lo ? nullptr : std::memchr(text.data() + from, up, last - from + 1);
    if (!a && !b) return false;
    // The nearer of the two cases is tried first, so that no candidate is jumped over.
    const char* at = !a ? static_cast<const char*>(b)
                     : !b ? static_cast<const char*>(a)
                          : std::min(static_cast<const char*>(a), static_cast<const char*>(b));
    std::size_t k = 1;
    while (k < n && ascii_lower(at[k]) == needle[k]) ++k;
    if (k == n) return true;
    // Goes on by one byte only, as a match may overlap a failed try: "aab" in "aaab" fails at 0
    // and is found at 1.
    from = static_cast<std::size_t>(at - text.data()) + 1;
  }
  return false;
}

// A compiled pattern with, when its query is ASCII, the query itself: on ASCII text, an ASCII
// query matches ignoring case exactly where the pattern does, so such text is searched as it is,
// without the UTF-16 copy the pattern engine reads. Other text is converted for this search only.
class Matcher {
 public:
  // The pattern is held by reference and must outlive the Matcher.
  explicit Matcher(const QRegularExpression& pattern) : pattern_(pattern) {
    // The query back from its escaped form: every escaped character follows a backslash, a NUL is
    // written "\0".
    const QString source = pattern.pattern();
    std::string literal;
    for (qsizetype i = 0; i < source.size(); ++i) {
      QChar c = source[i];
      if (c == u'\\' && i + 1 < source.size()) {
        c = source[++i];
        if (c == u'0') c = QChar(0);
      }
      // One non-ASCII character leaves needle_ unset, and each search then goes through the
      // pattern.
      if (c.unicode() >= 0x80) return;
      literal.push_back(ascii_lower(static_cast<char>(c.unicode())));
    }
    if (!literal.empty()) needle_ = std::move(literal);
  }
  bool occurs(const std::string& text) const {
    if (text.empty()) return false;
    // Both sides have to be ASCII: under Unicode case folding the pattern's "k" also matches the
    // Kelvin sign U+212A, which the byte search would miss.
    if (needle_ && is_ascii(text)) return ascii_contains(text, *needle_);
    return pattern_.match(ui::to_qstring(text)).hasMatch();
  }

 private:
  const QRegularExpression& pattern_;
  std::optional<std::string> needle_;
};

// Each field is searched on its own, so a query that would span two of them, such as the end of a
// name and the start of a goal, is not found.
bool matches(const Matcher& m, const api::Turn& item) {
  return std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, api::Turn::You>) {
          return m.occurs(v.text);
        } else if constexpr (std::is_same_v<T, api::Turn::Reply>) {
          return m.occurs(v.text) || (v.error && m.occurs(*v.error));
        } else if constexpr (std::is_same_v<T, api::Turn::Routine>) {
          return m.occurs(v.name) || m.occurs(v.goal);
        } else {
          // The remaining kinds of turn share this branch and need `title`, `outcome` and `reply`;
          // a new kind without them fails to compile here.
          return m.occurs(v.title) || m.occurs(v.outcome) || m.occurs(v.reply);
        }
      },
      item.value);
}

}  // namespace

// Returns null for a blank query and for one longer than kMaxQuery, counted in Unicode scalars
// after trimming, not in bytes. Escaping makes the query literal, so "a.b" finds a dot and not
// just any character.
Pattern build_pattern(std::string_view query) {
  const std::string t = api::trim_white_space(query);
  if (t.empty() || text::scalar_count(t) > kMaxQuery) return nullptr;
  auto pattern = std::make_shared<QRegularExpression>(
      QRegularExpression::escape(ui::to_qstring(t)),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  if (!pattern->isValid()) return nullptr;
  // Compiles the pattern now rather than at its first match, as it is about to be run over many
  // texts.
  pattern->optimize();
  return pattern;
}

bool item_matches(const QRegularExpression& pattern, const api::Turn& item) { return matches(Matcher(pattern), item); }

// One Matcher serves the whole list, so the query is unescaped once and not per item. The indices
// come out in rising order, which is the order find_step walks.
std::vector<std::size_t> matching_items(const QRegularExpression& pattern, const std::vector<api::Turn>& items) {
  const Matcher m(pattern);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (matches(m, items[i])) out.push_back(i);
  }
  return out;
}

std::optional<std::string> matching_query(std::string_view query, std::string_view text) {
  // For "red fox" and the text "A fox ran", the whole query and "red" fail and "fox" is returned,
  // spelled as in the query.
  const std::string t = api::trim_white_space(query);
  if (t.empty()) return std::nullopt;
  const std::string message(text);
  auto holds = [&](std::string_view part) {
    // `p` keeps the pattern alive while the temporary Matcher refers to it. A part that is too
    // long gives no pattern and counts as not held, yet its shorter words are still tried.
    const Pattern p = build_pattern(part);
    return p && Matcher(*p).occurs(message);
  };
  if (holds(t)) return t;
  std::size_t i = 0;
  char32_t cp;
  while (i < t.size()) {
    std::size_t end = i;
    while (end < t.size()) {
      const std::size_t len = api::decode_utf8(t, end, cp);
      if (len && api::is_white_space(cp)) break;
      // A byte that doesn't decode has length 0 and is taken as one byte of the word, so the loop
      // always moves on.
      end += len ? len : 1;
    }
    if (end > i && holds(std::string_view(t).substr(i, end - i))) return t.substr(i, end - i);
    i = end;
    while (i < t.size()) {
      const std::size_t len = api::decode_utf8(t, i, cp);
      // Stops at an undecodable byte too, which then begins the next word; `cp` is looked at only
      // after a successful decode.
      if (!len || !api::is_white_space(cp)) break;
      i += len;
    }
  }
  return std::nullopt;
}

// The order of the tests matters: blank text also has no pattern, so it must be dealt with before
// a missing pattern is read as "Too long". While loading, the count is held back even if there are
// matches.
std::string status_text(const FindState& state, std::string_view text, bool loading) {
  if (api::trim_white_space(text).empty()) return {};
  if (!state.pattern) return "Too long";
  if (loading) return "Loading\u2026";
  if (!state.matches.empty()) {
    // `current` counts from 0 and the label from 1: the first of three reads "1 of 3".
    return std::to_string(state.current + 1) + " of " + std::to_string(state.matches.size());
  }
  return "No matches";
}

// The click handler is left to the caller. The glyph is only an arrow or a cross, so the label is
// what names the button to assistive technology.
ui::Div icon_button(ui::Rgba hover, ui::ElementId id, std::string label, std::string glyph) {
  return ui::div()
      .id(std::move(id))
      .size(zoom::scale(32))
      .flex_none()
      .flex()
      .items_center()
      .justify_center()
      .rounded_full()
      .cursor_pointer()
      .hover([hover](ui::Style& s) { s.background = hover; })
      .role(ui::Role::Button)
      .accessible_name(std::move(label))
      .child(std::move(glyph));
}

ui::AnyElement render_find_bar(Corvane& root, const Theme& theme, Corvane::Cx& cx) {
  // Without an input there is nothing to draw, and `state.input` is read right below.
  if (!root.find || !root.find->input) return ui::AnyElement();
  const FindState& state = *root.find;
  const std::string status = status_text(state, cx.read(state.input).text(), root.loading);
  using Cx = Corvane::Cx;
  // Makes the click handler for one direction: -1 goes to the previous match, 1 to the next.
  auto step = [&](int delta) {
    return cx.listener(
        [delta](Corvane& self, const ui::ClickEvent&, ui::Window&, ui::App&, Cx& c) { self.find_step(delta, c); });
  };
  auto box = ui::div()
                 .id("find-box")
                 .w_full()
                 .max_w(zoom::scale(640))
                 .min_w(0.0f)
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(zoom::scale(8))
                 .pl(zoom::scale(12))
                 .pr(zoom::scale(4))
                 .py(zoom::scale(4))
                 .border_1()
                 .border_color(theme.border)
                 .rounded(zoom::scale(18))
                 .text_size(zoom::scale(14))
                 .line_height(zoom::scale(22))
                 .text_color(theme.text)
                 // A single-line field hands these on: here they step between matches instead of
                 // moving the caret or inserting a line.
                 .on_action<text_input::Up>(cx.listener(
                     [](Corvane& self, const text_input::Up&, ui::Window&, ui::App&, Cx& c) { self.find_step(-1, c); }))
                 .on_action<text_input::Down>(cx.listener(
                     [](Corvane& self, const text_input::Down&, ui::Window&, ui::App&, Cx& c) { self.find_step(1, c); }))
                 .on_action<text_input::Newline>(cx.listener([](Corvane& self, const text_input::Newline&, ui::Window&,
                                                                ui::App&, Cx& c) { self.find_step(-1, c); }))
                 .child(ui::svg("search.svg").size(zoom::scale(16)).flex_none().color(theme.text_muted))
                 .child(ui::div().id("find-field").flex_1().min_w(0.0f).child(ui::AnyView(state.input)))
                 .child(ui::div()
                            .id("find-status")
                            .flex_none()
                            .whitespace_nowrap()
                            .text_size(zoom::scale(12))
                            .text_color(theme.text_muted)
                            .child(status))
                 .child(icon_button(theme.overlay, "find-prev", "Previous matching message", "\u2191").on_click(step(-1)))
                 .child(icon_button(theme.overlay, "find-next", "Next matching message", "\u2193").on_click(step(1)))
                 .child(icon_button(theme.overlay, "find-close", "Close find", "\u00d7")
                            .on_click(cx.listener([](Corvane& self, const ui::ClickEvent&, ui::Window& w, ui::App&,
                                                     Cx& c) { self.focus_composer(w, c); })));
  return ui::AnyElement(ui::div()
                            .id("find-bar")
                            .flex_none()
                            .flex()
                            .flex_row()
                            .items_center()
                            .justify_center()
                            .px(zoom::scale(16))
                            .pb(zoom::scale(4))
                            .child(TextInput::frame(std::move(box), state.input)));
}

}  // namespace find

// ---- the operations -------------------------------------------------------------------------------

void Corvane::open_find(std::optional<std::string> query, ui::Window& window, Cx& cx) {
  // Find works on a loaded conversation only, and not underneath the palette.
  if (page != Page::Conversation || !client || palette) return;
  jobs.open = false;
  // The input and its subscriptions are made once and used again, so opening find a second time
  // keeps the earlier query. The subscriptions are stored beside the input and so last as long as
  // the find state.
  if (!find || !find->input) {
    FindState state;
    state.input = TextInput::create(cx.app(), "Find in thread");
    cx.update(state.input, [](TextInput& t, TextInput::Cx&) { t.set_single_line(true); });
    state.subscriptions.push_back(cx.subscribe(
        state.input, [](Corvane& self, const ui::Entity<TextInput>&, const InputChanged&, Cx& c) { self.refresh_find(true, c); }));
    state.subscriptions.push_back(cx.subscribe(
        state.input, [](Corvane& self, const ui::Entity<TextInput>&, const InputSubmitted&, Cx& c) { self.find_step(1, c); }));
    find = std::move(state);
  }
  // A copy of the handle, so the steps below don't depend on `find` staying as it is while the
  // events of set_text are handled.
  const ui::Entity<TextInput> input = find->input;
  if (query) {
    // The change event that follows searches again and scrolls to the first match.
    cx.update(input, [&](TextInput& t, TextInput::Cx& icx) { t.set_text(*query, icx); });
  }
  // Selected after the text is set, so that typing replaces the whole query.
  cx.update(input, [](TextInput& t, TextInput::Cx& icx) { t.select_all(icx); });
  window.focus(cx.read(input).focus_handle());
  cx.notify();
}

namespace {

// Shows item i at the top of the log: a routine is opened and measured again first.
void reveal_item(Corvane& self, std::size_t i) {
  // The set is keyed by the item's index as text, and the log's rows use the same indices.
  if (i < self.items().size() && std::holds_alternative<api::Turn::Routine>(self.items()[i].value)) {
    self.expanded_routines.insert(std::to_string(i));
  }
  self.chat_log.mark_row_changed(i);
  self.chat_log.scroll_to_row(ScrollPosition{i, 0});
}

}  // namespace

// With `requery` the pattern is rebuilt from the input and the first match is shown. Without it
// the pattern stays and only the items are searched again; the log then scrolls only if the
// current match has become another item.
void Corvane::refresh_find(bool requery, Cx& cx) {
  if (!find) return;
  // Read before `matches` is replaced, as it is the row that carries the border now.
  const std::optional<std::size_t> prev = find->current_item();
  if (requery) find->pattern = find->input ? find::build_pattern(cx.read(find->input).text()) : nullptr;
  find->matches = find->pattern ? find::matching_items(*find->pattern, items()) : std::vector<std::size_t>{};
  if (requery) {
    find->current = 0;
  } else {
    // Keeps the position within the new list: at index 2 of {2, 5, 9}, a new list {2, 5} gives
    // min(2, 1) = 1, so item 5 is revealed. Had 9 stayed at index 2, the reader's scroll position
    // would be left alone.
    find->current = find->matches.empty() ? 0 : std::min(find->current, find->matches.size() - 1);
    if (find->matches.empty() || (prev && find->matches[find->current] == *prev)) {
      cx.notify();
      return;
    }
  }
  // The bordered row changes width, so the one left behind is measured again as well.
  if (prev && *prev < chat_log.rows.size()) chat_log.mark_row_changed(*prev);
  if (auto i = find->current_item()) reveal_item(*this, *i);
  cx.notify();
}

void Corvane::find_step(int delta, Cx& cx) {
  if (!find || find->matches.empty()) return;
  const std::size_t n = find->matches.size();
  if (const auto prev = find->current_item()) chat_log.mark_row_changed(*prev);
  // Signed, because the remainder can be negative: with three matches, -1 from index 0 gives -1,
  // and adding 3 makes it 2. Going 1 on from index 2 gives 3 % 3 = 0.
  const long long next = (static_cast<long long>(find->current) + delta) % static_cast<long long>(n);
  find->current = static_cast<std::size_t>(next < 0 ? next + static_cast<long long>(n) : next);
  reveal_item(*this, find->matches[find->current]);
  cx.notify();
}

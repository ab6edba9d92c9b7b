// Find in the shown thread: the pattern of a query, the items it matches, the find bar's status
// and the bar itself.
//
// Find searches the thread's items (the model), never the drawn rows, so rows the chat log has not
// built yet are found too. No UTF-16 copy of the items is kept for it: each search converts the
// texts it looks at, which keeps a long thread's memory as it is.
#pragma once

#include <QRegularExpression>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records_thread.h"
#include "theme.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/element.h"

class TextInput;
class Corvane;

// The find bar of one pane, present while it is open.
struct FindState {
  ui::Entity<TextInput> input;  // single-line, placeholder "Find in thread"
  std::shared_ptr<const QRegularExpression> pattern;  // the query compiled; none when blank or too long
  std::vector<std::size_t> matches;  // indices of the items the pattern matches, ascending
  std::size_t current = 0;           // index into `matches`
  std::vector<ui::Subscription> subscriptions;  // to `input`; they end with the bar

  // The item index of the current match, when there is one.
  std::optional<std::size_t> current_item() const {
    if (current < matches.size()) return matches[current];
    return std::nullopt;
  }
};

namespace find {

using Pattern = std::shared_ptr<const QRegularExpression>;

// Longest query, in Unicode scalar values, that gets a pattern.
inline constexpr std::size_t kMaxQuery = 512;

// The trimmed query escaped and compiled case-insensitive with Unicode properties; none when it
// is blank, longer than kMaxQuery scalar values, or does not compile.
Pattern build_pattern(std::string_view query);
// Whether the pattern occurs in one of the item's searched texts: a message's text; a reply's text
// and then its error; a routine's name and goal; a task's title, outcome and reply.
bool item_matches(const QRegularExpression& pattern, const api::Turn& item);
std::vector<std::size_t> matching_items(const QRegularExpression& pattern, const std::vector<api::Turn>& items);
// The part of `query` that find matches in `text`: the whole trimmed query when it occurs, else its
// first word that occurs; none when nothing does.
std::optional<std::string> matching_query(std::string_view query, std::string_view text);

// The bar's status for the field's text: empty for a blank query, then "Too long", "Loading…",
// "{current} of {count}", "No matches".
std::string status_text(const FindState& state, std::string_view text, bool loading);

// One round button of the bar: 32 × 32, the glyph centred, `label` as its accessible name.
ui::Div icon_button(ui::Rgba hover, ui::ElementId id, std::string label, std::string glyph);

// The bar above the chat log while find is open: the field, its status and the three buttons. The
// box takes Up, Down and shift-enter from the field as steps between matches.
ui::AnyElement render_find_bar(Corvane& root, const Theme& theme, ui::Context<Corvane>& cx);

}  // namespace find

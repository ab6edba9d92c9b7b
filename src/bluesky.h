// The Bluesky page: its state held by the root state, its two text fields, and the pieces its view
// and post cards are built from. The root state's methods of the page live in bluesky.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records_feed.h"
#include "theme.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/list.h"

class Corvane;
class TextInput;

enum class BlueskyTab : std::uint8_t { Following = 0, Notifications = 1 };

struct BlueskyStatus {
  std::string text;
  bool error = false;
  bool operator==(const BlueskyStatus&) const = default;
};

// The post the reply box answers. A notice's post is no `Post`, so the target keeps only what a
// reply needs: where the box is drawn, what it answers and the thread's root.
struct ReplyTarget {
  std::string post;  // the uri of the card or notice the box sits under; equal to parent.uri
  api::Ref parent;
  api::Ref root;
  std::string handle;  // the answered author, for the placeholder
  bool operator==(const ReplyTarget&) const = default;
};

// Where an act was made: one of the boxes, or a card's button.
struct BlueskyActPlace {
  int box = -1;      // 0 the post box, 1 the reply box; -1 a card
  std::string post;  // the card's post uri
  bool operator==(const BlueskyActPlace&) const = default;
};

// An act that failed, drawn beside the box or card that made it.
struct BlueskyActFailure {
  std::string text;
  BlueskyActPlace place;
  bool operator==(const BlueskyActFailure&) const = default;
};

// A row of the page's list: rows of the page's own around the feed's posts or notices.
enum class BlueskyRow : std::uint8_t { Status, PostBox, Empty, Rule, Item, More, Error };

// The rows of the list as a frame draws them: `lead`, then the feed's items, then `tail`.
struct BlueskyRows {
  std::vector<BlueskyRow> lead, tail;
  std::size_t items = 0;
  std::size_t count() const { return lead.size() + items + tail.size(); }
  // Row i as its kind and, for an item, its index in the feed.
  std::pair<BlueskyRow, std::size_t> at(std::size_t i) const {
    if (i < lead.size()) return {lead[i], 0};
    i -= lead.size();
    if (i < items) return {BlueskyRow::Item, i};
    i -= items;
    return {i < tail.size() ? tail[i] : BlueskyRow::Rule, 0};
  }
};

// The Bluesky page's state.
struct BlueskyPage {
  std::optional<api::Feed> feed;
  std::optional<ReplyTarget> reply_target;
  std::optional<BlueskyStatus> status;
  // The text of the latest failed load: in place of the placeholder while there is no feed, above
  // "Load more" after one. Until the next load starts.
  std::optional<std::string> failure;
  std::optional<BlueskyActFailure> act_failure;  // until the next act or tab
  std::array<ui::Entity<TextInput>, 2> boxes;  // 0 the post box, 1 the reply box
  std::uint64_t generation = 0;
  BlueskyTab tab = BlueskyTab::Following;
  bool loading_more = false;
  // Acts in flight. A count, not a flag: a like answered first must not let a post that is still
  // out be sent a second time.
  unsigned acting = 0;
  // The rows of the feed's list: only those near the viewport are built.
  ui::KeyedListState rows{ui::ListAlignment::Top, 400};
};

namespace bluesky {

inline constexpr int kPostLimit = 300;

// Makes the post box and the reply box of `root` and subscribes the root to their events. Called
// once, when the root is made.
void new_inputs(Corvane& root, ui::Context<Corvane>& cx);

// 300 minus the grapheme clusters of the trimmed text; negative when over the limit.
int remaining_characters(std::string_view text);
// A count as its button shows it: "" for 0, "999", "1.2k", "10k", "1235k".
std::string count_label(std::uint64_t count);
// The letter of an avatar without a picture: the first cluster of the name (else the handle),
// upper-cased; "?" when both are blank.
std::string initial(const api::Author& author);

// Opens a feed address (post, notice, link card, quote) in the browser: http and https only.
void open_in_browser(ui::App& app, std::string_view url);
// Opens the service base URL followed by the reconnect value, only when the value is a path on
// that host (api::service_url); anything else does nothing.
void open_service_path(ui::App& app, std::string_view base, std::string_view path);

// One tab of the tab bar; the caller attaches the click.
ui::Div tab_button(std::string_view id, std::string_view label, bool current, const Theme& theme);
// A reply, repost or like button with its compact count; the caller attaches the click.
ui::Div count_button(const Theme& theme, ui::ElementId id, std::string_view icon, std::uint64_t count, bool active);

}  // namespace bluesky

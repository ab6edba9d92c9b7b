// The Bluesky page's state held by the root state, and the making of its two text fields.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/records_feed.h"
#include "ui/app.h"

class Corvane;
class TextInput;

enum class BlueskyTab : std::uint8_t { Following, Notifications };

struct BlueskyStatus {
  std::string text;
  bool error = false;
  bool operator==(const BlueskyStatus&) const = default;
};

// The Bluesky page's state as the request road sees it.
struct BlueskyPage {
  BlueskyTab tab = BlueskyTab::Following;
  std::uint64_t generation = 0;
  bool loading_more = false;
  bool act_in_flight = false;
  std::optional<BlueskyStatus> status;
  std::optional<api::Feed> feed;
  std::optional<api::Post> reply_target;  // the post being replied to
  ui::Entity<TextInput> post_box;
  ui::Entity<TextInput> reply_box;
  // Empties the reply box after a successful reply; set by the page when it makes its inputs.
  std::function<void(ui::App&, const ui::WeakEntity<TextInput>&)> empty_reply_box;
};

namespace bluesky {

// Makes the post box and the reply box of `root` and subscribes the root to their events. Called
// once, when the root is made.
void new_inputs(Corvane& root, ui::Context<Corvane>& cx);

}  // namespace bluesky

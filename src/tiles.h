// Web tiles: a paragraph that is nothing but the AT-protocol address of a tile record shows as a
// card that opens the tile on the tile runner site.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "theme.h"
#include "ui/element.h"

class QRegularExpression;

namespace tiles {

// Where tiles live and run. Both are outside this system, so they are settings; set them before
// the first render (the pattern is compiled once).
struct TileSettings {
  std::string collection = "app.webtile.tile";  // AT-protocol collection id of tile records
  std::string runner_host = "webtile.app";      // host of the site that runs tiles
};
const TileSettings& settings();
void set_settings(TileSettings s);

// The anchored tile pattern for the configured collection; group 1 is the owner's DID (only for
// "at://" addresses), group 2 the record key. Compiled on first use.
const QRegularExpression& tile_pattern();

// The tile link for a paragraph's plain text, or none when it is not a tile address: the text
// trimmed of white space must match the whole pattern with a DID. The record keys "." and ".."
// are not tiles: as path segments they would lead the browser elsewhere on the runner site.
std::optional<std::string> tile_link(std::string_view paragraph_text);

// The card shown in place of a tile paragraph; a click opens `link` in the browser.
ui::AnyElement render_tile(const std::string& block_id, const std::string& link, const Theme& theme);

}  // namespace tiles

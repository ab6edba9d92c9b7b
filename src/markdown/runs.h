// The styled runs of one block's text, as plain data: what the text layout draws for each byte
// range. The view maps families and colour roles onto fonts and the theme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/blocks.h"

namespace markdown {

enum class TextMode : std::uint8_t { Body = 0, Heading = 1, TableHeader = 2, Code = 3 };

enum class FontFamily : std::uint8_t { Text, Heading, Code };
const char* family_name(FontFamily f);  // "Libre Franklin", "Comfortaa", "Consolas"

// Colour roles of the theme that runs use.
enum class Ink : std::uint8_t { Text, TextMuted };
enum class Fill : std::uint8_t { None, Surface, Highlight };

struct RunStyle {
  std::size_t length = 0;
  FontFamily family = FontFamily::Text;
  std::uint16_t weight = 400;
  bool italic = false;
  Ink color = Ink::Text;
  Fill background = Fill::None;
  bool underline = false;      // 1 px, `text_muted`, straight
  bool strikethrough = false;  // 1 px, `text`

  bool operator==(const RunStyle&) const = default;
};

// The displayed copy of a block's text (ASCII capitals in table headers) and its runs, one per
// span, covering the text in order.
struct StyledRuns {
  std::string text;
  std::vector<RunStyle> runs;
};

StyledRuns styled_runs(const InlineText& text, TextMode mode);

// Gives [start, end) the background `fill`, splitting runs at the range's ends; the highlight
// replaces whatever background a run had there. An empty range changes nothing.
std::vector<RunStyle> apply_highlights(std::vector<RunStyle> runs, std::size_t start,
                                       std::size_t end, Fill fill);

// Whether a selection range may be drawn on `text`: ordered, inside it, on character boundaries.
bool range_fits(std::string_view text, std::size_t start, std::size_t end);

}  // namespace markdown

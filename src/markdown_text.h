// The runs one block of text is drawn with: styled by mode, with the first find match and the
// selected range marked.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/blocks.h"
#include "markdown/runs.h"
#include "markdown_selection.h"
#include "theme.h"
#include "ui/text.h"

class QRegularExpression;

namespace markdown {

// The byte range of the first (leftmost) match of `pattern` in `text`, or none.
std::optional<std::pair<std::size_t, std::size_t>> first_match(const QRegularExpression& pattern,
                                                               std::string_view text);

// The styled runs of `text` in `mode`; the first match of `find` (searched in the displayed copy)
// and the selection, when it belongs to `block_id` and fits the text, get the highlight fill.
StyledRuns marked_runs(const InlineText& text, TextMode mode, const QRegularExpression* find,
                       const std::optional<SelectedRange>& selection, std::string_view block_id);

// The runs in the theme's colours at the current zoom, for the text system.
std::vector<ui::TextRun> text_runs(const StyledRuns& runs, const Theme& theme);

}  // namespace markdown

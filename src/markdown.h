// The markdown view: a message's blocks drawn as one column of elements, with selectable text,
// code blocks and tables that scroll sideways, copy buttons and web-tile cards.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/blocks.h"
#include "markdown/cache.h"
#include "markdown/runs.h"
#include "markdown_selection.h"
#include "theme.h"
#include "ui/actions.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/element.h"
#include "ui/entity.h"
#include "ui/focus.h"
#include "ui/scroll.h"
#include "ui/text.h"

class QRegularExpression;

namespace markdown {

// What one code block or table remembers across renders: its horizontal scroll and, for code,
// whether long lines wrap.
struct BlockState {
  ui::ScrollHandle scroll;
  bool wrap = false;
  // The content area's place in the Tab order while its content is too wide.
  ui::FocusHandle focus = ui::FocusHandle().tab_stop(true);

  // Flips wrap and notifies the entity, so that the views showing it render again.
  static void toggle_wrap(const ui::Entity<BlockState>& state, ui::App& app);
};

struct BuiltTexts;  // the runs of a view's texts, kept between frames (markdown.cpp)

// The code-block states of one view, keyed "block:{id}". Entries are added and never removed.
// The view's top-level blocks also leave their heights here, so that a frame lays out again only
// the blocks that changed and those it shows.
class BlockStates {
 public:
  BuiltTexts& built_texts();

  ui::Entity<BlockState> get_or_create(const std::string& key, ui::App& app);
  std::optional<ui::Entity<BlockState>> find(const std::string& key) const;
  std::size_t size() const { return map_.size(); }

  // A code block's wrap choice as a block containing it was laid out with.
  using Wraps = std::vector<std::pair<ui::Entity<BlockState>, bool>>;
  // A top-level block as last laid out: the block itself (compared whole, never by a hash), what
  // else decides its height, and the height.
  struct Height {
    MarkdownBlock block;
    ui::Pixels width = 0;
    ui::Pixels zoom = 0;
    ui::TextStyle style;
    Wraps wraps;
    ui::Pixels height = 0;
  };
  // The heights kept for the blocks of one column, whose ids are "{prefix}.{i}", by index i: a
  // frame finds its column once, not every block by its id.
  using Heights = std::vector<std::optional<Height>>;
  Heights& heights(const std::string& prefix) { return heights_[prefix]; }
  // Past this many heights the next one stored empties every column.
  static constexpr std::size_t kMaxHeights = 4096;
  void set_height(Heights& column, std::size_t index, Height h);
  // While a block is laid out, the states it reads are noted with their wrap choice.
  void note_wraps(Wraps* into) { noting_ = into; }

 private:
  std::unordered_map<std::string, ui::Entity<BlockState>> map_;
  std::unordered_map<std::string, Heights> heights_;  // columns are never removed, only emptied
  std::size_t stored_ = 0;
  Wraps* noting_ = nullptr;
  bool borrowed_ = false;
  std::shared_ptr<BuiltTexts> built_;
};

// Copies a block's text: the owner puts it on the clipboard and marks the block as just copied.
using CopyFn = std::function<void(const std::string& block_id, const std::string& text, ui::App& app)>;

// The arrow keys over a focused, overflowing content area of a code block or table.
UI_ACTION(ScrollLeft, "markdown::ScrollLeft");
UI_ACTION(ScrollRight, "markdown::ScrollRight");
// "left" and "right" in the key context "WideBlock"; installed with the other bindings at launch.
std::vector<ui::KeyBinding> key_bindings();

// Per-render state the owner hands to every markdown render.
struct MarkdownContext {
  std::optional<std::string> copied;       // id of the block copied last
  std::optional<SelectedRange> selection;  // the app-wide selection, when it has a block
  ui::FocusHandle focus;                   // of the view that shows the markdown: a press on text
                                           // gives it the keyboard, so that its copy binding applies
  std::shared_ptr<const CopyFn> on_copy;
  std::shared_ptr<BlockStates> block_states;
  std::shared_ptr<const QRegularExpression> find;  // the find bar's pattern while it is open
};

// The app-wide selection (installed empty on first use if the launch step has not).
Selection& selection(ui::App& app);

// ---- rendering ------------------------------------------------------------------------------

// The column of `blocks`; block i gets the id "{prefix}.{i}". Only the blocks inside the visible
// part of the window are laid out in full and drawn; with the context's block states, the others
// keep the height they were last laid out at.
ui::AnyElement render_blocks(SharedBlocks blocks, const Theme& theme, std::string_view prefix,
                             const MarkdownContext& context);

// One block's text as styled, selectable text in a container with the block id.
ui::Div layout_text(const std::string& block_id, const InlineText& text, const Theme& theme, TextMode mode,
                    const MarkdownContext& context);

// A user's own text shown as written, in body mode. Only for texts that are not blank.
ui::Div render_plain_text(const std::string& block_id, std::string_view text, const Theme& theme,
                          const MarkdownContext& context);

// The pill button base of the code-block controls, a button to readers; the caller adds what it
// shows, its accessible name and the click, then places the finished chip through `tab_stop`,
// which makes it take the keyboard focus.
ui::Div render_label(const std::string& element_id, const Theme& theme);
ui::AnyElement tab_stop(ui::Div chip);

// The copy button of a code block: "Copy", or "Copied" while the block is the one copied last.
ui::AnyElement render_copy_button(const MarkdownContext& context, const std::string& block_id,
                                  const std::string& code, const Theme& theme);
// The same for a text that `owner` holds unchanged while it lives: the button keeps the owner
// instead of a copy of the text, which may be long and is drawn every frame.
ui::AnyElement render_copy_button(const MarkdownContext& context, const std::string& block_id,
                                  std::shared_ptr<const void> owner, std::string_view code, const Theme& theme);

// A code block or table that may be wider than the message column.
struct WideBlock {
  struct Code {
    std::optional<std::string> language;
    ui::AnyElement copy_button;
  };
  std::string id;
  std::optional<Code> code;  // none for a table
  ui::Div content;           // the code's text element, or the table grid
  Theme theme;
  std::shared_ptr<BlockStates> block_states;
};

ui::AnyElement render_code_block(WideBlock block, ui::App& app);

// A key pressed over an overflowing content area: "left" brings the start into view, "right" the
// end, 32 × zoom a press, never past either end. True when the key was one of the two (it then
// goes no further).
bool scroll_for_key(const ui::ScrollHandle& scroll, std::string_view key);

// ---- selection listeners --------------------------------------------------------------------

// What a block's mouse listeners know of it.
struct BlockTextData {
  ui::SharedString text;  // as written (table headers are displayed in capitals)
  std::string block_id;
  std::shared_ptr<const std::vector<LinkSpan>> links;  // kept with the block's runs
  ui::FocusHandle focus;
  struct Laid {
    std::optional<ui::TextLayout> layout;
    ui::Point origin;
  };
  std::shared_ptr<Laid> laid = std::make_shared<Laid>();

  // The character boundary nearest to a window position.
  std::size_t offset_at(ui::Point position) const;
};

void on_mouse_down(const BlockTextData& block, const ui::MouseDownEvent& event, ui::Window& window, ui::App& app);
void on_mouse_move(const BlockTextData& block, const ui::MouseMoveEvent& event, ui::Window& window, ui::App& app);
void on_mouse_up(const BlockTextData& block, const ui::MouseUpEvent& event, ui::Window& window, ui::App& app);
// The copy of rendered text: the selected range of the selected block goes to the
// clipboard as plain text; with no block or an empty range nothing happens. Whether it copied.
bool copy_selection(ui::App& app);
// The main window's capture-phase press listener: every press first clears the selection.
void clear_selection(const ui::MouseDownEvent& event, ui::Window& window, ui::App& app);

// For tests: told where each block's text was laid out, frame by frame.
using TextProbe = std::function<void(const std::string& block_id, const ui::TextLayout& layout, ui::Bounds bounds)>;
void set_text_probe(TextProbe probe);

// Opens links and tiles in the browser; tests replace it.
void open_url(ui::App& app, const std::string& url);

}  // namespace markdown

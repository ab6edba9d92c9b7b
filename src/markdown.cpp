#include "markdown.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <list>
#include <unordered_map>
#include <utility>

#include "markdown/parse.h"
#include "markdown_text.h"
#include "result.h"
#include "tiles.h"
#include "tooltip.h"
#include "ui/clipboard.h"
#include "ui/elements.h"
#include "ui/frame.h"
#include "ui/open_url.h"
#include "ui/window.h"
#include "zoom.h"

namespace markdown {
namespace {

ui::Pixels z(ui::Pixels v) { return zoom::scale(v); }

// The sizes of the boxes the view builds for blocks, in pixels at zoom 1 (borders are not zoomed).
// The builders (`Column`, the code-block and chip renderers) and the arithmetic that measures
// blocks without building them (`Sizer`) read them here alone, so the two cannot drift apart.
namespace sizes {
constexpr ui::Pixels kBlockGap = 12;        // between a column's blocks, and a quote's
constexpr ui::Pixels kHeading[3] = {24, 20, 18};  // text size by level
constexpr ui::Pixels kHeadingTop = 8;       // above a heading that is not its column's first
constexpr ui::Pixels kQuoteIndent = 16;     // left padding inside the quote's border
constexpr ui::Pixels kQuoteBorder = 2;
constexpr ui::Pixels kItemGap = 4;          // between list items
constexpr ui::Pixels kMarkerGap = 8;        // between a marker and its item
constexpr ui::Pixels kMarkerMinWidth = 16;
constexpr ui::Pixels kItemBlockGap = 8;     // between the blocks of one item
constexpr ui::Pixels kRule = 1;
constexpr ui::Pixels kTableColumnMin = 80;  // the grid is at least this wide a column
constexpr ui::Pixels kTableText = 14;
constexpr ui::Pixels kTableHeaderText = 12;
constexpr ui::Pixels kCellPadRight = 16;    // every cell but a row's last
constexpr ui::Pixels kCellPadY = 8;
constexpr ui::Pixels kRowBorder = 1;        // under every row but the last
constexpr ui::Pixels kAreaBorder = 1;       // around a wide block's content area
constexpr ui::Pixels kCodePadX = 16;
constexpr ui::Pixels kCodePadY = 12;
constexpr ui::Pixels kCodeText = 14;
constexpr ui::Pixels kCodeLine = 22;
constexpr ui::Pixels kHeaderPadY = 4;       // the code block's header line
constexpr ui::Pixels kHeaderPadLeft = 16;
constexpr ui::Pixels kHeaderPadRight = 8;
constexpr ui::Pixels kHeaderGap = 4;
constexpr ui::Pixels kHeaderBorder = 1;     // under the header
constexpr ui::Pixels kLanguageText = 12;
constexpr ui::Pixels kCodeRadius = 12;
constexpr ui::Pixels kChipHeight = 28;      // the header's pill buttons
constexpr ui::Pixels kChipPadX = 8;
constexpr ui::Pixels kChipGap = 4;
constexpr ui::Pixels kChipText = 14;
constexpr ui::Pixels kChipBorder = 1;
constexpr ui::Pixels kIcon = 16;            // the copy button's icon, in a square chip

constexpr ui::Pixels heading(std::uint8_t level) { return kHeading[level <= 1 ? 0 : level == 2 ? 1 : 2]; }
}  // namespace sizes

// An element whose tree is built when the frame lays it out, with the window and app at hand.
class Deferred final : public ui::Element {
 public:
  using Build = std::function<ui::AnyElement(ui::Window&, ui::App&)>;
  explicit Deferred(Build build) : build_(std::move(build)) {}
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override {
    child_ = build_(w.window(), app);
    return child_.request_layout(w, app);
  }
  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override { child_.prepaint_at(bounds, w, app); }
  void paint(ui::Bounds, ui::FrameContext& w, ui::App& app) override { child_.paint(w, app); }

 private:
  Build build_;
  ui::AnyElement child_;
};

// Runs `after` once the child has its bounds (and scroll areas their extents).
class AfterPrepaint final : public ui::Element {
 public:
  AfterPrepaint(ui::AnyElement child, std::function<void(ui::Window&)> after)
      : child_(std::move(child)), after_(std::move(after)) {}
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override { return child_.request_layout(w, app); }
  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override {
    child_.prepaint_at(bounds, w, app);
    after_(w.window());
  }
  void paint(ui::Bounds, ui::FrameContext& w, ui::App& app) override { child_.paint(w, app); }

 private:
  ui::AnyElement child_;
  std::function<void(ui::Window&)> after_;
};

// A box that is a tab stop: its focus handle is kept with the element's state, by its id, so that
// the focus stays on it while it keeps being drawn.
class Focusable final : public ui::Element {
 public:
  explicit Focusable(ui::Div div) : div_(std::move(div)) {}
  const ui::ElementId* element_id() const override { return div_.element_id(); }
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override {
    ui::FocusHandle& handle = w.element_state<ui::FocusHandle>();
    handle.tab_stop(true);
    div_ = std::move(div_).track_focus(handle);
    return div_.request_layout(w, app);
  }
  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override { div_.prepaint(bounds, w, app); }
  void paint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override { div_.paint(bounds, w, app); }

 private:
  ui::Div div_;
};

TextProbe& text_probe() {
  static TextProbe probe;
  return probe;
}

// Styled text that keeps its last layout where the block's mouse listeners find it. With `laid_box`,
// it also tells where its parent's layout put it (a table cell kept for later frames).
class BlockText final : public ui::Element {
 public:
  BlockText(ui::Text text, std::shared_ptr<const BlockTextData> data, ui::Bounds* laid_box = nullptr)
      : text_(std::move(text)), data_(std::move(data)), laid_box_(laid_box) {}
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override {
    return layout_id_ = text_.request_layout(w, app);
  }
  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override {
    text_.prepaint(bounds, w, app);
    data_->laid->layout = text_.layout();
    data_->laid->origin = bounds.origin;
    if (laid_box_) *laid_box_ = w.layout().bounds(layout_id_);
    if (text_probe() && text_.layout()) text_probe()(data_->block_id, *text_.layout(), bounds);
  }
  void paint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override { text_.paint(bounds, w, app); }

 private:
  ui::Text text_;
  std::shared_ptr<const BlockTextData> data_;
  ui::Bounds* laid_box_;
  ui::LayoutId layout_id_;
};

}  // namespace

// What a block's text is drawn with: kept while the block, the text's mode, the find pattern,
// the selected range, the theme and the zoom stay, so that a frame drawing an unchanged block
// builds no runs and copies no text, and the text system finds its shapes by their identity. A
// block's body never changes and the kept entry holds it, so the text's address in it names it.
struct BuiltText {
  ui::SharedString source;  // as written
  ui::SharedString shown;   // as displayed (table headers in capitals)
  ui::SharedRuns runs;
  std::shared_ptr<const std::vector<LinkSpan>> links;
};

struct BuiltKey {
  MarkdownBlock owner;
  const void* part = nullptr;  // the text's place in the block's body
  TextMode mode = TextMode::Body;
  std::optional<std::pair<QString, int>> find;  // the pattern and its options
  std::optional<std::pair<std::size_t, std::size_t>> selected;
  std::array<ui::Rgba, 4> colours{};
  ui::Pixels zoom = 0;
  std::string plain_id;  // a text of no block: its block id (and its bytes, compared on a hit)

  bool operator==(const BuiltKey& o) const {
    return part == o.part && mode == o.mode && owner.same_body(o.owner) && selected == o.selected &&
           colours == o.colours && zoom == o.zoom && find == o.find && plain_id == o.plain_id;
  }
};

// The runs of `runs` packed by style, each style made into a text run once: a text of many links
// has a few styles over very many runs.
static ui::SharedRuns packed_runs(const StyledRuns& runs, const Theme& theme) {
  const auto key = [](const RunStyle& r) {
    return (static_cast<std::uint64_t>(r.weight) << 32) | (static_cast<std::uint64_t>(r.family) << 16) |
           (static_cast<std::uint64_t>(r.color) << 12) | (static_cast<std::uint64_t>(r.background) << 8) |
           (static_cast<std::uint64_t>(r.italic) << 2) | (static_cast<std::uint64_t>(r.underline) << 1) |
           static_cast<std::uint64_t>(r.strikethrough);
  };
  StyledRuns styles;  // one of each style, in the order met
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> ids;
  ids.reserve(runs.runs.size());
  // A text has a few styles: they are looked at in turn, or by their keys once they are many.
  constexpr std::size_t kFew = 8;
  std::unordered_map<std::uint64_t, std::uint32_t> known;
  for (const RunStyle& r : runs.runs) {
    const std::uint64_t k = key(r);
    std::uint32_t id = static_cast<std::uint32_t>(keys.size());
    if (keys.size() <= kFew) {
      id = static_cast<std::uint32_t>(std::find(keys.begin(), keys.end(), k) - keys.begin());
    } else if (auto it = known.find(k); it != known.end()) {
      id = it->second;
    }
    if (id == keys.size()) {
      keys.push_back(k);
      styles.runs.push_back(r);
      if (keys.size() > kFew) {
        for (std::size_t i = known.size(); i < keys.size(); ++i) known.emplace(keys[i], static_cast<std::uint32_t>(i));
      }
    }
    ids.push_back(id);
  }
  auto packed = std::make_shared<ui::PackedRuns>();
  for (const ui::TextRun& style : text_runs(styles, theme)) packed->add_style(style);
  packed->reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) packed->add_run(runs.runs[i].length, ids[i]);
  return packed;
}

// `owner`, when given, holds `text` in its body unchanged while it lives: the links are then its
// own, not a copy.
static std::shared_ptr<const BuiltText> build_text(const InlineText& text, TextMode mode, const QRegularExpression* find,
                                                   const std::optional<SelectedRange>& selection,
                                                   std::string_view block_id, const Theme& theme,
                                                   const MarkdownBlock* owner = nullptr) {
  StyledRuns runs = marked_runs(text, mode, find, selection, block_id);
  auto built = std::make_shared<BuiltText>();
  built->runs = packed_runs(runs, theme);
  const bool as_written = runs.text == text.text;
  built->shown = ui::SharedString(std::move(runs.text));
  built->source = as_written ? built->shown : ui::SharedString(text.text);
  if (!text.links.empty()) {
    built->links = owner ? std::shared_ptr<const std::vector<LinkSpan>>(std::make_shared<const MarkdownBlock>(*owner), &text.links)
                         : std::make_shared<const std::vector<LinkSpan>>(text.links);
  }
  return built;
}

// The kept texts, most recently used first: long ones or those of many runs. Bounded by their
// number and their bytes; the newest always stays.
struct BuiltTexts {
  static constexpr std::size_t kMaxEntries = 256, kMaxBytes = 64u << 20;
  static constexpr std::size_t kMinBytes = 2048, kMinRuns = 64;  // what is worth keeping
  struct Entry {
    BuiltKey key;
    std::shared_ptr<const BuiltText> built;
    std::size_t bytes = 0;
  };
  std::list<Entry> entries;
  // By the text's place in its block, or a plain text's block id.
  std::unordered_multimap<std::size_t, std::list<Entry>::iterator> by_part;
  static std::size_t slot(const BuiltKey& k) {
    return k.part ? reinterpret_cast<std::uintptr_t>(k.part) : std::hash<std::string>()(k.plain_id);
  }
  std::size_t bytes = 0;

  void drop_last() {
    auto last = std::prev(entries.end());
    auto [a, b] = by_part.equal_range(slot(last->key));
    for (auto it = a; it != b; ++it) {
      if (it->second == last) {
        by_part.erase(it);
        break;
      }
    }
    bytes -= last->bytes;
    entries.pop_back();
  }
};

BuiltTexts& BlockStates::built_texts() {
  if (!built_) built_ = std::make_shared<BuiltTexts>();
  return *built_;
}

namespace {

// The block that plain texts (of no block) are kept under, by their block id and bytes.
const MarkdownBlock& plain_owner() {
  static const MarkdownBlock owner;
  return owner;
}

// The runs of `text`, a part of `owner` (kept in the view's `states`) or of no block (built anew). `make` gives the text
// when it must be built. With `plain`, a text of no block kept under its block id, found again
// when its bytes are these.
template <class Make>
std::shared_ptr<const BuiltText> text_of(BlockStates* states, const MarkdownBlock* owner, const void* part,
                                         TextMode mode, const QRegularExpression* find,
                                         const std::optional<SelectedRange>& selection, std::string_view block_id,
                                         const Theme& theme, Make&& make,
                                         std::optional<std::string_view> plain = std::nullopt) {
  if (plain) owner = &plain_owner();
  if (!owner || !states) return build_text(make(), mode, find, selection, block_id, theme);
  BuiltTexts& kept = states->built_texts();
  BuiltKey key{*owner, part, mode, std::nullopt, std::nullopt,
               {theme.text, theme.text_muted, theme.surface, theme.overlay_strong}, zoom::scale(1),
               plain ? std::string(block_id) : std::string()};
  if (find) key.find.emplace(find->pattern(), static_cast<int>(find->patternOptions()));
  if (selection && selection->block_id == block_id) key.selected.emplace(selection->start, selection->end);
  auto [lo, hi] = kept.by_part.equal_range(BuiltTexts::slot(key));
  for (auto at = lo; at != hi; ++at) {
    auto it = at->second;
    if (it->key == key && (!plain || it->built->source.view() == *plain)) {
      if (it != kept.entries.begin()) kept.entries.splice(kept.entries.begin(), kept.entries, it);
      return kept.entries.front().built;
    }
  }
  const InlineText& text = make();
  // The text at `part` lies in the owner's body, which the kept entry holds: its links need no copy.
  const bool in_owner = !plain && static_cast<const void*>(&text) == part;
  auto built = build_text(text, mode, find, selection, block_id, theme, in_owner ? owner : nullptr);
  // A short text with few runs is built again sooner than it is found among many kept.
  if (built->shown.size() < BuiltTexts::kMinBytes && built->runs->size() < BuiltTexts::kMinRuns) return built;
  std::size_t bytes = built->source.size() + built->runs->bytes();
  if (!built->shown.identical(built->source)) bytes += built->shown.size();
  if (built->links && !in_owner) {
    for (const LinkSpan& l : *built->links) bytes += sizeof(LinkSpan) + l.url.size();
  }
  kept.entries.push_front({std::move(key), built, bytes});
  kept.by_part.emplace(BuiltTexts::slot(kept.entries.front().key), kept.entries.begin());
  kept.bytes += bytes;
  while (kept.entries.size() > 1 && (kept.entries.size() > BuiltTexts::kMaxEntries || kept.bytes > BuiltTexts::kMaxBytes)) {
    kept.drop_last();
  }
  return built;
}

std::optional<ui::Pixels> shaped_height(const std::shared_ptr<const BuiltText>& built, const ui::TextStyle& st,
                                        std::optional<ui::Pixels> width) {
  const ui::ShapeOptions o{st.size, st.line_height_px(),
                           st.white_space == ui::WhiteSpace::NoWrap ? std::nullopt : width};
  auto shaped = ui::text_system().shape_text(built->shown, built->runs, o);
  if (!shaped) return std::nullopt;
  return shaped->size().height;
}

std::optional<ui::Pixels> text_height(const InlineText& t, TextMode mode, const ui::TextStyle& st,
                                      std::optional<ui::Pixels> width, const Theme& theme) {
  return shaped_height(text_of(nullptr, nullptr, &t, mode, nullptr, std::nullopt, {}, theme, [&]() -> const InlineText& { return t; }),
                       st, width);
}

// One block's text as selectable text with its links, from what `text_of` gave. `kept_data` and
// `laid_box`, where given, receive what its listeners read and where the layout puts the text.
ui::Div layout_built(const std::string& block_id, std::shared_ptr<const BuiltText> built,
                     const MarkdownContext& context, std::shared_ptr<const BlockTextData>* kept_data = nullptr,
                     ui::Bounds* laid_box = nullptr) {
  auto data = std::make_shared<BlockTextData>();
  data->text = built->source;
  data->block_id = block_id;
  data->links = built->links;
  data->focus = context.focus;
  if (kept_data) *kept_data = data;
  return ui::div()
      .id(block_id)
      .cursor_text()
      .on_mouse_down(ui::MouseButton::Left,
                     [data](const ui::MouseDownEvent& e, ui::Window& w, ui::App& a) { on_mouse_down(*data, e, w, a); })
      .on_mouse_move([data](const ui::MouseMoveEvent& e, ui::Window& w, ui::App& a) { on_mouse_move(*data, e, w, a); })
      .on_mouse_up(ui::MouseButton::Left,
                   [data](const ui::MouseUpEvent& e, ui::Window& w, ui::App& a) { on_mouse_up(*data, e, w, a); })
      .child(BlockText(ui::styled_text(built->shown, built->runs), data, laid_box));
}

// A table cell as last built and laid out: a later frame draws it again from this alone.
struct KeptCell {
  std::optional<ui::ElementId> element_id;
  std::shared_ptr<const BuiltText> built;
  std::shared_ptr<const BlockTextData> data;  // its layout, and what its listeners read
  ui::Bounds text;                            // where the layout put the text in the cell's box
};

// A table's cells in view, kept while the table, its width and its style stay (with the rows they
// are kept in) and while what marks their text and names their elements does.
struct KeptCells {
  struct Marks {
    std::optional<std::pair<QString, int>> find;  // the pattern and its options
    std::optional<SelectedRange> selection;       // when in this table
    std::array<ui::Rgba, 4> colours{};
    ui::FocusId focus{};
    ui::ElementKey key = 0;
    ui::GlobalElementId global = 0;
    bool operator==(const Marks&) const = default;
  };
  Marks marks;
  // By row and column: this frame's, and the last frame's until this frame has taken them.
  std::unordered_map<std::uint64_t, std::shared_ptr<KeptCell>> now, last;
};

// Where a table's rows fall in a grid `grid` wide, by the flex layout's own sums: cells share a
// row as the layout shares it, each its right padding plus an equal part of what is left.
struct TableRows {
  ui::Pixels grid = 0;
  std::vector<ui::Pixels> tops;  // of each row, then the grid's height
  mutable KeptCells cells{};
  mutable std::size_t memo_k = 0;
  mutable ui::Pixels memo_share = 0;

  // The width of a cell of a row of k cells, its right padding included (none for the last).
  ui::Pixels cell_width(std::size_t c, std::size_t k) const {
    return (c + 1 < k ? z(sizes::kCellPadRight) : 0) + share(k);
  }
  ui::Pixels share(std::size_t k) const {
    // Rows have the same number of cells but in tables not from the parser.
    if (k != memo_k) {
      memo_k = k;
      memo_share = free(k) * (1 / static_cast<ui::Pixels>(k));
    }
    return memo_share;
  }
  ui::Pixels free(std::size_t k) const {
    ui::Pixels used = 0;
    for (std::size_t c = 0; c + 1 < k; ++c) used += z(sizes::kCellPadRight);
    return grid - used;
  }
};

// `strict`: text the text system refuses makes the whole answer none (left to the layout);
// otherwise it counts as no text.
std::optional<TableRows> table_rows(const Table& t, ui::Pixels width, const ui::TextStyle& st, const Theme& theme,
                                    bool strict = true) {
  TableRows out;
  out.grid = std::max(width, static_cast<ui::Pixels>(t.alignments.size()) * z(sizes::kTableColumnMin));
  out.tops.reserve(t.row_count() + 1);
  ui::Pixels sum = 0;
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    out.tops.push_back(sum);
    ui::TextStyle cell_style = st;
    cell_style.size = z(r == 0 ? sizes::kTableHeaderText : sizes::kTableText);
    const std::size_t k = t.cells_in(r);
    // Cells whose padding alone fills the row shrink instead: left to the layout.
    if (!(out.free(k) > std::max(0.001f, out.grid * 1e-6f))) return std::nullopt;
    ui::Pixels row = 0;
    for (std::size_t c = 0; c < k; ++c) {
      const ui::Pixels pad = c + 1 < k ? z(sizes::kCellPadRight) : 0;
      auto h = text_height(t.cell(r, c), r == 0 ? TextMode::TableHeader : TextMode::Body, cell_style,
                           std::max(0.0f, out.cell_width(c, k) - pad), theme);
      if (!h && strict) return std::nullopt;
      row = std::max(row, h.value_or(0.0f) + (z(sizes::kCellPadY) + z(sizes::kCellPadY)));
    }
    sum += row + (r + 1 < t.row_count() ? sizes::kRowBorder : 0);
  }
  out.tops.push_back(sum);
  return out;
}

// An element built and laid out apart from the tree, on a layout engine of its own.
struct LaidApart {
  ui::LayoutEngine* engine;
  ui::AnyElement element;
};

void paint_apart(std::vector<LaidApart>& built, ui::FrameContext& w, ui::App& app) {
  for (LaidApart& row : built) {
    ui::LayoutEngine* before = w.set_layout_engine(row.engine);
    row.element.paint(w, app);
    w.set_layout_engine(before);
  }
}

// What an element keeps across frames while its block, width, zoom and text style stay.
template <class T>
struct KeptFor {
  std::optional<MarkdownBlock> block;
  ui::Pixels width = -1;
  float zoom = 0;
  ui::TextStyle style;
  T value;

  template <class Make>
  T& at(const MarkdownBlock& b, ui::Pixels w, const ui::TextStyle& st, Make&& make) {
    const bool same = block && (block->same_body(b) || *block == b);
    if (!same || width != w || zoom != zoom::scale(1) || !(style == st)) {
      value = make();
      width = w;
      zoom = zoom::scale(1);
      style = st;
    }
    // An equal block parsed anew is kept as the one shown, to be found the same at once next time.
    block = b;
    return value;
  }
};

// A block that lays out and draws only what is in view, apart from its column's layout: what it
// keeps between frames (`T`, while the block, width, zoom and style stay), and what it took from
// the frame when it was laid out.
template <class T>
class DrawnApart : public ui::Element {
 protected:
  using Kept = KeptFor<T>;
  DrawnApart(MarkdownBlock block, std::string id, const Theme& theme, const MarkdownContext& cx, bool sizing)
      : block_(std::move(block)), id_(std::move(id)), theme_(theme), cx_(cx), sizing_(sizing) {}

  // Its box, as wide as its column and at least `min_width`, measured by `measure`.
  ui::LayoutId add_box(ui::FrameContext& w, ui::Pixels min_width) {
    style_ = w.text_style();
    path_ = w.current_path();
    kept_ = &w.element_state<Kept>();
    box_.width = ui::Length::full();
    box_.min_width = ui::Length::px(min_width);
    return w.layout().add_measured(box_, [this](const ui::MeasureRequest& r) { return measure(r); });
  }
  virtual ui::Measured measure(const ui::MeasureRequest& r) = 0;

  MarkdownBlock block_;
  std::string id_;
  Theme theme_;
  MarkdownContext cx_;
  bool sizing_;
  ui::Style box_;
  ui::TextStyle style_;
  ui::FrameContext::ElementPath path_;
  Kept* kept_ = nullptr;
};

// A table's grid that builds and lays out only the cells within the visible part of the window.
// Where rows and cells fall comes from `table_rows`, kept with the element while the table, its
// width and its style stay: a frame costs the cells in view, however large the table is.
class TableGrid final : public DrawnApart<TableRows> {
 public:
  TableGrid(MarkdownBlock block, std::string id, const Theme& theme, const MarkdownContext& cx, bool sizing)
      : DrawnApart(std::move(block), std::move(id), theme, cx, sizing) {}
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override;
  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override;
  void paint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override;

 private:
  const TableRows& rows_at(ui::Pixels width);
  ui::Measured measure(const ui::MeasureRequest& r) override;
  const Table& table() const { return *block_.as<Table>(); }

  // A cell of this frame drawn from what was kept: its element's key, and its text's box.
  struct KeptInView {
    std::shared_ptr<const KeptCell> cell;
    ui::ElementKey key;
    ui::Bounds text;
  };
  // A row of this frame: built and laid out (it has an engine), or drawn from kept cells.
  struct Row {
    LaidApart built{nullptr, {}};
    ui::Bounds box;
    std::optional<ui::Rgba> border;
    std::size_t first = 0, end = 0;  // its cells in `kept_in_view_`
  };
  std::vector<Row> rows_;
  // Made anew each frame: the listeners of the frame drawn last read it until the next is drawn.
  std::shared_ptr<std::vector<KeptInView>> kept_in_view_;
};

// The items of a long list, or the blocks of a long quote, of which only those within the visible
// part of the window are built and laid out. Where each falls is summed once per width (by the
// sizer's arithmetic, else by laying each out once) and kept with the element.
class Parts final : public DrawnApart<std::vector<ui::Pixels>> {  // the top of each part, then the height
 public:
  Parts(MarkdownBlock block, std::string id, std::size_t depth, const Theme& theme, const MarkdownContext& cx,
        bool sizing)
      : DrawnApart(std::move(block), std::move(id), theme, cx, sizing), depth_(depth) {}
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override;
  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override;
  void paint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override;

 private:
  std::size_t count() const;
  ui::Pixels gap() const;
  ui::AnyElement part(std::size_t i) const;
  const std::vector<ui::Pixels>& tops_at(ui::Pixels width);
  std::vector<ui::Pixels> laid_tops(ui::Pixels width);
  ui::Measured measure(const ui::MeasureRequest& r) override;
  // Builds part i on `engine` (as child i of this element) and returns its root.
  ui::LayoutId build(std::size_t i, ui::LayoutEngine& engine, ui::AnyElement& element);

  std::size_t depth_;
  ui::FrameContext* frame_ = nullptr;
  ui::App* app_ = nullptr;
  using Row = LaidApart;
  std::vector<Row> built_;
};

// Lists and quotes with more parts than this build only those in view (`Parts`).
constexpr std::size_t kPartsInViewFrom = 64;

// Builds the column of a block list. Where the layout asks for a plain container around an
// element, the container's styles go onto the element itself: every level of nesting costs the
// flex layout a pass over what is inside it.
struct Column {
  const Theme& theme;
  const MarkdownContext& cx;
  // Built only to learn its height, never drawn: boxes without listeners or highlights.
  bool sizing = false;
  // What holds the blocks unchanged while it lives; none: a block is copied where it must be kept.
  std::shared_ptr<const void> owner = nullptr;

  std::shared_ptr<const void> holder(const MarkdownBlock& b) const {
    return owner ? std::shared_ptr<const void>(owner, &b) : std::make_shared<const MarkdownBlock>(b);
  }

  // `owner`: the block whose body holds `t`, so that its runs are kept between frames.
  ui::Div text(const std::string& id, const InlineText& t, TextMode mode, const MarkdownBlock* owner = nullptr) const {
    const auto same = [&]() -> const InlineText& { return t; };
    BlockStates* states = cx.block_states.get();
    if (sizing) return text_built(id, text_of(states, owner, &t, mode, nullptr, std::nullopt, id, theme, same));
    return text_built(id, text_of(states, owner, &t, mode, cx.find.get(), cx.selection, id, theme, same));
  }

  ui::Div text_built(const std::string& id, std::shared_ptr<const BuiltText> built) const {
    if (!sizing) return layout_built(id, std::move(built), cx);
    return ui::div().id(id).child(ui::styled_text(built->shown, built->runs));
  }

  static ui::Div column(ui::Pixels gap) { return ui::div().flex().flex_col().gap(z(gap)).min_w(0.0f); }

  ui::Div blocks(const Blocks& list, const std::string& prefix, ui::Pixels gap, std::size_t depth) const {
    auto col = column(gap);
    for (std::size_t i = 0; i < list.size(); ++i) {
      col = std::move(col).child(block(list[i], i, prefix + "." + std::to_string(i), depth));
    }
    return col;
  }

  ui::AnyElement block(const MarkdownBlock& b, std::size_t index, const std::string& id, std::size_t depth) const {
    if (auto* p = b.as<Paragraph>()) {
      if (auto link = tiles::tile_link(p->text.text)) return tiles::render_tile(id, *link, theme);
      return text(id, p->text, TextMode::Body, &b);
    }
    if (auto* h = b.as<Heading>()) {
      return text(id, h->text, TextMode::Heading, &b)
          .text_size(z(sizes::heading(h->level)))
          .when(index > 0, [](ui::Div&& d) { return std::move(d).pt(z(sizes::kHeadingTop)); });
    }
    if (auto* c = b.as<CodeBlock>()) {
      const auto code = [c] { return InlineText{c->code, {StyledSpan{0, c->code.size()}}, {}}; };
      return wide_block(WideBlock{id,
                                  WideBlock::Code{c->language, sizing ? copy_chip(id) : render_copy_button(cx, id, holder(b), c->code, theme)},
                                  text_built(id, text_of(cx.block_states.get(), &b, &c->code, TextMode::Code, sizing ? nullptr : cx.find.get(),
                                                         sizing ? std::nullopt : cx.selection, id, theme, code)),
                                  theme,
                                  cx.block_states});
    }
    if (auto* q = b.as<BlockQuote>()) {
      const bool long_quote = q->blocks.size() >= kPartsInViewFrom && depth < kMaxNesting;
      return (long_quote ? column(sizes::kBlockGap).child(Parts(b, id, depth + 1, theme, cx, sizing))
                         : nested(q->blocks, id, sizes::kBlockGap, depth))
          .pl(z(sizes::kQuoteIndent))
          .border_l(sizes::kQuoteBorder)
          .border_color(theme.border)
          .text_color(theme.text_soft);
    }
    if (auto* l = b.as<List>()) {
      auto list = ui::div().flex().flex_col().gap(z(sizes::kItemGap));
      if (l->items.size() >= kPartsInViewFrom && depth < kMaxNesting) {
        return std::move(list).child(Parts(b, id, depth, theme, cx, sizing));
      }
      for (std::size_t j = 0; j < l->items.size(); ++j) list = std::move(list).child(item(*l, j, id, depth));
      return list;
    }
    if (b.is<Rule>()) return ui::div().h(z(sizes::kRule)).bg(theme.border_soft);
    if (auto* t = b.as<Table>()) return table(b, *t, id);
    return ui::empty();
  }

  // Item j of list `l`: its marker beside its blocks.
  ui::Div item(const List& l, std::size_t j, const std::string& id, std::size_t depth) const {
    std::string marker = l.start ? std::to_string(*l.start + j) + "." : "\xE2\x80\xA2";
    return ui::div().flex().flex_row().gap(z(sizes::kMarkerGap))
        .child(ui::div().flex_none().min_w(z(sizes::kMarkerMinWidth)).text_color(theme.text_muted).child(std::move(marker)))
        .child(nested(l.items[j], id + "." + std::to_string(j), sizes::kItemBlockGap, depth).flex_1().min_w(0.0f));
  }

  // Quotes and lists nest; past the nesting limit their blocks are drawn flat, so a tree built
  // elsewhere than the parser cannot recurse without bound here either.
  ui::Div nested(const Blocks& list, const std::string& prefix, ui::Pixels gap, std::size_t depth) const {
    if (depth < kMaxNesting) return blocks(list, prefix, gap, depth + 1);
    return flat(list, prefix, gap);
  }

  ui::Div flat(const Blocks& list, const std::string& prefix, ui::Pixels gap) const {
    auto col = column(gap);
    struct Frame {
      const Blocks* list;
      std::size_t next;
      std::string prefix;
    };
    std::vector<Frame> stack{{&list, 0, prefix}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.list->size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t i = f.next++;
      const MarkdownBlock& b = (*f.list)[i];
      std::string id = f.prefix + "." + std::to_string(i);
      if (auto* q = b.as<BlockQuote>()) {
        stack.push_back({&q->blocks, 0, std::move(id)});
      } else if (auto* l = b.as<List>()) {
        for (std::size_t j = l->items.size(); j-- > 0;) stack.push_back({&l->items[j], 0, id + "." + std::to_string(j)});
      } else {
        col = std::move(col).child(block(b, i, id, kMaxNesting));
      }
    }
    return col;
  }

  // A table whose rows are all within its columns builds only the cells in view (`TableGrid`);
  // another (not the parser's) is built whole.
  ui::AnyElement table(const MarkdownBlock& b, const Table& t, const std::string& id) const {
    const std::size_t n = t.alignments.size();
    bool within = n > 0;
    for (std::size_t r = 0; r < t.row_count(); ++r) within = within && t.cells_in(r) <= n;
    auto grid = ui::div().flex().flex_col().w_full().min_w(static_cast<ui::Pixels>(n) * z(sizes::kTableColumnMin))
                    .text_size(z(sizes::kTableText));
    if (within) {
      grid = std::move(grid).child(TableGrid(b, id, theme, cx, sizing));
    } else {
      for (std::size_t r = 0; r < t.row_count(); ++r) {
        auto row = table_row(t, r);
        for (std::size_t c = 0; c < t.cells_in(r); ++c) row = std::move(row).child(cell(t, id, r, c).flex_1());
        grid = std::move(grid).child(std::move(row));
      }
    }
    return wide_block(WideBlock{id, std::nullopt, std::move(grid), theme, cx.block_states});
  }

  // Row r of a table, without its cells.
  ui::Div table_row(const Table& t, std::size_t r) const {
    auto row = ui::div().flex().flex_row();
    if (r == 0) row = std::move(row).text_size(z(sizes::kTableHeaderText));
    if (r + 1 < t.row_count()) {
      row = std::move(row).border_b(sizes::kRowBorder).border_color(r == 0 ? theme.border : theme.border_soft);
    }
    return row;
  }

  // Cell c of row r, but for how wide it is. With `keep`, what is built is kept there to draw the
  // cell again without building it.
  ui::Div cell(const Table& t, const std::string& id, std::size_t r, std::size_t c, KeptCell* keep = nullptr) const {
    const std::size_t n = t.alignments.size();
    const std::size_t k = t.cells_in(r);
    const Alignment a = c < n ? t.alignments[c] : Alignment::None;
    const std::string cell_id = id + "." + std::to_string(r) + "." + std::to_string(c);
    const TextMode mode = r == 0 ? TextMode::TableHeader : TextMode::Body;
    ui::Div box;
    if (keep && !sizing) {
      const InlineText& source = t.cell(r, c);
      keep->built = text_of(cx.block_states.get(), nullptr, &source, mode, cx.find.get(), cx.selection, cell_id, theme,
                            [&]() -> const InlineText& { return source; });
      box = layout_built(cell_id, keep->built, cx, &keep->data, &keep->text);
      keep->element_id.emplace(cell_id);
    } else {
      box = text(cell_id, t.cell(r, c), mode);
    }
    // The cell box is the text's own container; its text is as wide as its content, up to
    // the cell, and sits where the column's alignment puts it.
    auto cell = std::move(box)
                    .min_w(0.0f)
                    .flex()
                    .flex_col()
                    .py(z(sizes::kCellPadY));
    if (c + 1 < k) cell = std::move(cell).pr(z(sizes::kCellPadRight));
    return a == Alignment::Center ? std::move(cell).items_center()
           : a == Alignment::Right ? std::move(cell).items_end()
                                   : std::move(cell).items_start();
  }

  // The copy button's box, for sizing.
  ui::AnyElement copy_chip(const std::string& id) const {
    return render_label("copy:" + id, theme).w(z(sizes::kChipHeight)).px(0).justify_center()
        .child(ui::div().flex_none().size(z(sizes::kIcon)));
  }

  static ui::AnyElement wide_block(WideBlock wide) {
    auto shared = std::make_shared<WideBlock>(std::move(wide));
    return Deferred([shared](ui::Window&, ui::App& app) { return render_code_block(std::move(*shared), app); });
  }
};

ui::LayoutId TableGrid::request_layout(ui::FrameContext& w, ui::App&) {
  return add_box(w, static_cast<ui::Pixels>(table().alignments.size()) * z(sizes::kTableColumnMin));
}

const TableRows& TableGrid::rows_at(ui::Pixels width) {
  return kept_->at(block_, width, style_,
                   [&] { return table_rows(table(), width, style_, theme_, false).value_or(TableRows{width, {0}}); });
}

ui::Measured TableGrid::measure(const ui::MeasureRequest& r) {
  ui::Pixels width = 0;
  if (r.known_width) {
    width = *r.known_width;
  } else {
    // Asked for its content's width: the widest row with every cell's text on one line.
    const Table& t = table();
    for (std::size_t i = 0; i < t.row_count(); ++i) {
      ui::TextStyle st = style_;
      st.size = z(i == 0 ? sizes::kTableHeaderText : sizes::kTableText);
      st.white_space = ui::WhiteSpace::NoWrap;
      ui::Pixels row = 0;
      for (std::size_t c = 0; c < t.cells_in(i); ++c) {
        StyledRuns runs = styled_runs(t.cell(i, c), i == 0 ? TextMode::TableHeader : TextMode::Body);
        auto shaped = ui::text_system().shape_text(ui::SharedString(std::move(runs.text)), text_runs(runs, theme_),
                                                   ui::ShapeOptions{st.size, st.line_height_px(), std::nullopt});
        if (shaped) row += std::ceil(shaped->size().width * 64.0f) / 64.0f;
        if (c + 1 < t.cells_in(i)) row += z(sizes::kCellPadRight);
      }
      width = std::max(width, row);
    }
  }
  const TableRows& rows = rows_at(width);
  return {{rows.grid, r.known_height.value_or(rows.tops.back())}, std::nullopt};
}

void TableGrid::prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) {
  rows_.clear();
  kept_in_view_ = std::make_shared<std::vector<KeptInView>>();
  const TableRows& rows = rows_at(bounds.size.width);
  const Table& t = table();
  const ui::Bounds mask = w.content_mask();
  const ui::Pixels y0 = mask.top() - bounds.top(), y1 = mask.bottom() - bounds.top();
  const ui::Pixels x0 = mask.left() - bounds.left(), x1 = mask.right() - bounds.left();
  if (rows.tops.size() != t.row_count() + 1 || !(y1 > y0) || !(x1 > x0)) return;
  // Cells are kept for drawing only, and only while what marks their text and names their
  // elements stays; those of the last frame that this one does not show are let go.
  KeptCells* kept = sizing_ ? nullptr : &rows.cells;
  if (kept) {
    KeptCells::Marks marks;
    if (cx_.find) marks.find.emplace(cx_.find->pattern(), static_cast<int>(cx_.find->patternOptions()));
    if (cx_.selection && cx_.selection->block_id.size() > id_.size() && cx_.selection->block_id.starts_with(id_) &&
        cx_.selection->block_id[id_.size()] == '.')
      marks.selection = cx_.selection;
    marks.colours = {theme_.text, theme_.text_muted, theme_.surface, theme_.overlay_strong};
    marks.focus = cx_.focus.id();
    marks.key = path_.key;
    marks.global = path_.global;
    if (!(marks == kept->marks)) {
      kept->now.clear();
      kept->last.clear();
      kept->marks = std::move(marks);
    }
    std::swap(kept->now, kept->last);
    kept->now.clear();
  }
  // The rows that reach into the mask: from the last starting at or above its top to the last
  // starting above its bottom.
  auto first = std::upper_bound(rows.tops.begin(), rows.tops.end() - 1, y0);
  std::size_t r0 = first == rows.tops.begin() ? 0 : static_cast<std::size_t>(first - rows.tops.begin()) - 1;
  std::size_t r1 = static_cast<std::size_t>(std::lower_bound(rows.tops.begin(), rows.tops.end() - 1, y1) - rows.tops.begin());
  const Column column{theme_, cx_, sizing_};
  const std::uint64_t columns = t.alignments.size();
  for (std::size_t r = r0; r < r1; ++r) {
    const std::size_t k = t.cells_in(r);
    if (k == 0) continue;
    // The cells that reach into the mask, and where the first of them starts, summed as the
    // layout sums them.
    const ui::Pixels pitch = rows.cell_width(0, k);
    std::size_t c0 = 0;
    ui::Pixels x = 0;
    while (c0 + 1 < k && x + pitch <= x0) {
      x += pitch;
      ++c0;
    }
    std::size_t c1 = c0;
    ui::Pixels width = 0;
    bool all_kept = kept != nullptr;
    for (; c1 < k && x + width < x1; ++c1) {
      width += rows.cell_width(c1, k);
      if (all_kept) all_kept = kept->last.count(r * columns + c1) || kept->now.count(r * columns + c1);
    }
    const ui::Pixels height = rows.tops[r + 1] - rows.tops[r];
    const bool bordered = r + 1 < t.row_count();
    const ui::Point origin{bounds.left() + x, bounds.top() + rows.tops[r]};
    if (all_kept) {
      // Drawn again as the layout placed it: each cell at the sum of the widths before it, as
      // tall as its row inside the row's border, its text where the cell's layout put it; under
      // the keys and ids its elements had.
      Row row;
      row.box = ui::Bounds{origin, {width, height}};
      if (bordered) row.border = r == 0 ? theme_.border : theme_.border_soft;
      row.first = kept_in_view_->size();
      const ui::ElementKey row_key = ui::hash_combine(path_.key, 0x100000000ull + r);
      const ui::Pixels cell_height = std::max(0.0f, height - (bordered ? sizes::kRowBorder : 0));
      ui::Pixels at = 0;
      for (std::size_t c = c0; c < c1; ++c) {
        const std::uint64_t slot = r * columns + c;
        auto found = kept->last.find(slot);
        if (found != kept->last.end()) {
          kept->now.insert_or_assign(slot, std::move(found->second));
          kept->last.erase(found);
        }
        const std::shared_ptr<KeptCell>& cell = kept->now.at(slot);
        const ui::Pixels cw = rows.cell_width(c, k);
        const ui::Bounds box{ui::Point{at, 0} + origin, {cw, cell_height}};
        at += cw;
        const std::uint64_t id_hash = cell->element_id->hash();
        const ui::ElementKey key = ui::hash_combine(row_key, id_hash);
        w.insert_hitbox(key, box, false, ui::Cursor::IBeam);
        {
          ui::FrameContext::PathScope scope(w, {key, ui::hash_combine(path_.global, id_hash), true, path_.global});
          w.note_element_bounds(*cell->element_id, box);
        }
        const ui::Bounds text = cell->text.translated(box.origin);
        cell->data->laid->origin = text.origin;
        if (text_probe() && cell->data->laid->layout) text_probe()(cell->data->block_id, *cell->data->laid->layout, text);
        kept_in_view_->push_back({cell, key, text});
      }
      row.end = kept_in_view_->size();
      rows_.push_back(std::move(row));
      continue;
    }
    Row row;
    row.built = {w.acquire_layout_engine(), {}};
    row.built.engine->clear();
    {
      ui::FrameContext::PathScope scope(w, path_);
      w.set_next_child_index(static_cast<std::uint32_t>(r));
      w.push_text_style(style_);
      ui::LayoutEngine* before = w.set_layout_engine(row.built.engine);
      auto line = column.table_row(t, r).h(height);
      for (std::size_t c = c0; c < c1; ++c) {
        KeptCell* keep = nullptr;
        if (kept) keep = kept->now.insert_or_assign(r * columns + c, std::make_shared<KeptCell>()).first->second.get();
        line = std::move(line).child(column.cell(t, id_, r, c, keep).flex_none().w(rows.cell_width(c, k)));
      }
      row.built.element = std::move(line).w(width);
      const ui::LayoutId root = row.built.element.request_layout(w, app);
      row.built.engine->compute_at_width(root, width);
      w.set_layout_engine(before);
      w.pop_text_style();
    }
    ui::LayoutEngine* before = w.set_layout_engine(row.built.engine);
    row.built.element.prepaint(origin, w, app);
    w.set_layout_engine(before);
    rows_.push_back(std::move(row));
  }
  if (kept) kept->last.clear();
}

void TableGrid::paint(ui::Bounds, ui::FrameContext& w, ui::App& app) {
  ui::Painter& p = w.painter();
  const bool centred = style_.align == ui::TextAlign::Center;
  for (Row& row : rows_) {
    if (row.built.engine) {
      ui::LayoutEngine* before = w.set_layout_engine(row.built.engine);
      row.built.element.paint(w, app);
      w.set_layout_engine(before);
      continue;
    }
    // As the row's and its cells' boxes paint: the row's border, then its cells' listeners and
    // texts. The cells' listeners of one kind are one listener, asking the cells in the order
    // theirs would be asked (bubbling: the last painted first).
    const ui::Bounds mask = w.content_mask();
    const ui::Bounds near = ui::Bounds::from_ltrb(mask.left() - 1, mask.top() - 1, mask.right() + 1, mask.bottom() + 1);
    if (row.border && row.box.intersects(near)) {
      p.quad({row.box, {}, std::nullopt, ui::Edges{0, 0, sizes::kRowBorder, 0}, *row.border});
    }
    const auto hit = [cells = kept_in_view_, first = row.first, end = row.end](auto&& fn) {
      return [cells, first, end, fn](const auto& e, ui::DispatchPhase phase, ui::Window& win, ui::App& a) {
        if (phase != ui::DispatchPhase::Bubble) return;
        for (std::size_t i = end; i-- > first;) {
          if (win.hit((*cells)[i].key)) fn(*(*cells)[i].cell->data, e, win, a);
        }
      };
    };
    w.on_mouse_event<ui::MouseDownEvent>(
        hit([](const BlockTextData& data, const ui::MouseDownEvent& e, ui::Window& win, ui::App& a) {
          if (e.button == ui::MouseButton::Left) on_mouse_down(data, e, win, a);
        }));
    w.on_mouse_event<ui::MouseUpEvent>(
        hit([](const BlockTextData& data, const ui::MouseUpEvent& e, ui::Window& win, ui::App& a) {
          if (e.button == ui::MouseButton::Left) on_mouse_up(data, e, win, a);
        }));
    w.on_mouse_event<ui::MouseMoveEvent>(hit(on_mouse_move));
    for (std::size_t i = row.first; i < row.end; ++i) {
      const KeptInView& cell = (*kept_in_view_)[i];
      if (const auto& layout = cell.cell->data->laid->layout) {
        p.text(*layout, cell.text.origin, mask, centred ? std::optional(cell.text.size.width) : std::nullopt);
      }
    }
  }
}

// Whether quotes and lists inside `b` nest deeper than the parser ever nests them; without
// recursion, for any depth.
bool nests_past_limit(const MarkdownBlock& b) {
  std::vector<std::pair<const MarkdownBlock*, std::size_t>> stack{{&b, 0}};
  while (!stack.empty()) {
    auto [block, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxNesting) return true;
    if (auto* q = block->as<BlockQuote>()) {
      for (const auto& inner : q->blocks) stack.emplace_back(&inner, depth + 1);
    } else if (auto* l = block->as<List>()) {
      for (const auto& item : l->items) {
        for (const auto& inner : item) stack.emplace_back(&inner, depth + 1);
      }
    }
  }
  return false;
}

// The heights of blocks found by arithmetic over the boxes the view builds for them, for blocks
// that are only measured: the first frame of a long message then shapes its text and builds only
// what it shows. Each step mirrors a box of `Column` and the flex layout's own sums, so that the
// result is what laying the built block out gives. What it does not size (tiles, nesting at the
// limit, text the text system refuses) is left to laying out the built block.
class Sizer {
 public:
  Sizer(const Theme& theme, const MarkdownContext& cx, ui::App& app) : theme_(theme), cx_(cx), app_(app) {}

  std::optional<ui::Pixels> block(const MarkdownBlock& b, std::size_t index, const std::string& id, std::size_t depth,
                                  ui::Pixels width, const ui::TextStyle& st) const {
    if (auto* p = b.as<Paragraph>()) {
      if (tiles::tile_link(p->text.text)) return std::nullopt;
      return text(p->text, TextMode::Body, st, width, &b);
    }
    if (auto* h = b.as<Heading>()) {
      ui::TextStyle own = st;
      own.size = z(sizes::heading(h->level));
      auto height = text(h->text, TextMode::Heading, own, width, &b);
      if (height && index > 0) *height += z(sizes::kHeadingTop);
      return height;
    }
    if (auto* c = b.as<CodeBlock>()) return code(b, *c, id, width, st);
    if (auto* q = b.as<BlockQuote>()) {
      if (depth >= kMaxNesting) return std::nullopt;
      return column(q->blocks, id, z(sizes::kBlockGap), depth + 1, width - (z(sizes::kQuoteIndent) + sizes::kQuoteBorder), st);
    }
    if (auto* l = b.as<List>()) return list(*l, id, depth, width, st);
    if (b.is<Rule>()) return z(sizes::kRule);
    if (auto* t = b.as<Table>()) return table(*t, width, st);
    return 0.0f;
  }

  // The top of each of a list's items (or a quote's blocks), then its height.
  std::optional<std::vector<ui::Pixels>> tops(const MarkdownBlock& b, const std::string& id, std::size_t depth,
                                              ui::Pixels width, const ui::TextStyle& st) const {
    std::vector<ui::Pixels> out;
    if (auto* q = b.as<BlockQuote>()) {
      if (!column(q->blocks, id, z(sizes::kBlockGap), depth, width, st, &out)) return std::nullopt;
    } else if (auto* l = b.as<List>()) {
      if (!list(*l, id, depth, width, st, &out)) return std::nullopt;
    }
    return out;
  }

 private:
  std::optional<ui::Pixels> column(const Blocks& list, const std::string& prefix, ui::Pixels gap, std::size_t depth,
                                   ui::Pixels width, const ui::TextStyle& st,
                                   std::vector<ui::Pixels>* tops = nullptr) const {
    ui::Pixels sum = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (tops) tops->push_back(sum + (i ? gap : 0));
      auto h = block(list[i], i, prefix + "." + std::to_string(i), depth, width, st);
      if (!h) return std::nullopt;
      sum += *h + (i ? gap : 0);
    }
    if (tops) tops->push_back(sum);
    return sum;
  }

  std::optional<ui::Pixels> list(const List& l, const std::string& id, std::size_t depth, ui::Pixels width,
                                 const ui::TextStyle& st, std::vector<ui::Pixels>* tops = nullptr) const {
    if (depth >= kMaxNesting) return std::nullopt;
    ui::Pixels sum = 0;
    std::optional<ui::Size> bullet;  // the same for every item
    for (std::size_t j = 0; j < l.items.size(); ++j) {
      if (tops) tops->push_back(sum + (j ? z(sizes::kItemGap) : 0));
      std::optional<ui::Size> marker = l.start ? std::nullopt : bullet;
      if (!marker) {
        const std::string text = l.start ? std::to_string(*l.start + j) + "." : "\xE2\x80\xA2";
        auto shaped = ui::text_system().shape_text(ui::SharedString(text), ui::single_run(text, ui::font_of(st), st.color),
                                                   ui::ShapeOptions{st.size, st.line_height_px(), std::nullopt});
        if (!shaped) return std::nullopt;
        marker = shaped->size();
        if (!l.start) bullet = marker;
      }
      // The marker cell is as wide as its text (rounded as text sizes are), at least its minimum.
      const ui::Pixels marker_width = std::max(std::ceil(marker->width * 64.0f) / 64.0f, z(sizes::kMarkerMinWidth));
      const ui::Pixels body_width = width - (z(sizes::kMarkerGap) + marker_width);
      auto body = column(l.items[j], id + "." + std::to_string(j), z(sizes::kItemBlockGap), depth + 1, body_width, st);
      if (!body) return std::nullopt;
      sum += std::max(marker->height, *body) + (j ? z(sizes::kItemGap) : 0);
    }
    if (tops) tops->push_back(sum);
    return sum;
  }

  std::optional<ui::Pixels> code(const MarkdownBlock& b, const CodeBlock& c, const std::string& id, ui::Pixels width,
                                 const ui::TextStyle& st) const {
    bool wrap = false;
    if (cx_.block_states) wrap = app_.read(cx_.block_states->get_or_create("block:" + id, app_)).wrap;
    // The header: the language line beside the chips, padded above and below, and its rule.
    ui::TextStyle language = st;
    language.size = z(sizes::kLanguageText);
    const ui::Pixels header = std::max(language.line_height_px(), z(sizes::kChipHeight)) +
                              (z(sizes::kHeaderPadY) + (z(sizes::kHeaderPadY) + sizes::kHeaderBorder));
    // The content area's border around the code's padding.
    ui::TextStyle inner = st;
    inner.size = z(sizes::kCodeText);
    inner.line_height = ui::LineHeight::px(z(sizes::kCodeLine));
    if (!wrap) inner.white_space = ui::WhiteSpace::NoWrap;
    const ui::Pixels area_inner = width - 2 * sizes::kAreaBorder;
    auto text_height = code_height(b, c, inner, area_inner - (z(sizes::kCodePadX) + z(sizes::kCodePadX)));
    if (!text_height) return std::nullopt;
    return header + ((*text_height + (z(sizes::kCodePadY) + z(sizes::kCodePadY))) + 2 * sizes::kAreaBorder);
  }

  std::optional<ui::Pixels> table(const Table& t, ui::Pixels width, const ui::TextStyle& st) const {
    auto rows = table_rows(t, width - 2 * sizes::kAreaBorder, st, theme_);
    if (!rows) return std::nullopt;
    return rows->tops.back() + 2 * sizes::kAreaBorder;
  }

  std::optional<ui::Pixels> text(const InlineText& t, TextMode mode, const ui::TextStyle& st,
                                 std::optional<ui::Pixels> width, const MarkdownBlock* owner = nullptr) const {
    if (mode == TextMode::Body && width && st.white_space != ui::WhiteSpace::NoWrap && fits_one_line(t, st.size, *width)) {
      return st.line_height_px();
    }
    return shaped_height(text_of(cx_.block_states.get(), owner, &t, mode, nullptr, std::nullopt, {}, theme_,
                                 [&]() -> const InlineText& { return t; }),
                         st, width);
  }

  std::optional<ui::Pixels> code_height(const MarkdownBlock& b, const CodeBlock& c, const ui::TextStyle& st,
                                        ui::Pixels width) const {
    const auto code = [&c] { return InlineText{c.code, {StyledSpan{0, c.code.size()}}, {}}; };
    return shaped_height(text_of(cx_.block_states.get(), &b, &c.code, TextMode::Code, nullptr, std::nullopt, {}, theme_, code),
                         st, width);
  }

  // Whether plain body text of printable ASCII is one line at `width` however it is shaped: its
  // length at the widest advance of those characters, and a quarter more for kerning, fits. Such
  // a text (most items of a long list) is then sized without shaping it and keeping its shape.
  bool fits_one_line(const InlineText& t, ui::Pixels size, ui::Pixels width) const {
    if (!t.links.empty() || t.text.size() > 512) return false;
    for (const StyledSpan& s : t.spans) {
      if (s.bold || s.italic || s.code || s.strikethrough || s.underline) return false;
    }
    for (char c : t.text) {
      if (c < 0x20 || c > 0x7E) return false;
    }
    return static_cast<ui::Pixels>(t.text.size()) * widest_ascii(size) * 1.25f + 1 <= width;
  }

  // The widest advance of a printable ASCII character in plain body text of `size`, shaped once
  // a size (none shaped: wider than any width).
  ui::Pixels widest_ascii(ui::Pixels size) const {
    static std::vector<std::pair<ui::Pixels, ui::Pixels>> known;  // UI thread only, as the text system
    for (const auto& [s, w] : known) {
      if (s == size) return w;
    }
    ui::Pixels widest = 0;
    for (char c = 0x20; c <= 0x7E; ++c) {
      const InlineText one{std::string(1, c), {StyledSpan{0, 1}}, {}};
      auto shaped = ui::text_system().shape_text(
          ui::SharedString(one.text), text_runs(styled_runs(one, TextMode::Body), theme_), ui::ShapeOptions{size, size, std::nullopt});
      widest = shaped ? std::max(widest, shaped->size().width) : std::numeric_limits<ui::Pixels>::infinity();
    }
    if (known.size() >= 16) known.erase(known.begin());
    known.emplace_back(size, widest);
    return widest;
  }

  const Theme& theme_;
  const MarkdownContext& cx_;
  ui::App& app_;
};

std::size_t Parts::count() const {
  if (auto* l = block_.as<List>()) return l->items.size();
  return block_.as<BlockQuote>()->blocks.size();
}

ui::Pixels Parts::gap() const { return z(block_.is<List>() ? sizes::kItemGap : sizes::kBlockGap); }

ui::AnyElement Parts::part(std::size_t i) const {
  const Column column{theme_, cx_, sizing_};
  if (auto* l = block_.as<List>()) return column.item(*l, i, id_, depth_);
  return column.block(block_.as<BlockQuote>()->blocks[i], i, id_ + "." + std::to_string(i), depth_);
}

ui::LayoutId Parts::request_layout(ui::FrameContext& w, ui::App& app) {
  frame_ = &w;
  app_ = &app;
  return add_box(w, 0);
}

ui::LayoutId Parts::build(std::size_t i, ui::LayoutEngine& engine, ui::AnyElement& element) {
  ui::FrameContext& w = *frame_;
  ui::FrameContext::PathScope scope(w, path_);
  w.set_next_child_index(static_cast<std::uint32_t>(i));
  w.push_text_style(style_);
  ui::LayoutEngine* before = w.set_layout_engine(&engine);
  element = part(i);
  const ui::LayoutId root = element.request_layout(w, *app_);
  w.set_layout_engine(before);
  w.pop_text_style();
  return root;
}

// What the sizer cannot size, each part laid out once.
std::vector<ui::Pixels> Parts::laid_tops(ui::Pixels width) {
  std::vector<ui::Pixels> tops;
  ui::LayoutEngine& engine = *frame_->acquire_layout_engine();
  ui::Pixels sum = 0;
  for (std::size_t i = 0; i < count(); ++i) {
    tops.push_back(sum + (i ? gap() : 0));
    engine.clear();
    ui::AnyElement element;
    const ui::LayoutId root = build(i, engine, element);
    ui::LayoutEngine* before = frame_->set_layout_engine(&engine);
    sum += engine.compute_at_width(root, width).height + (i ? gap() : 0);
    frame_->set_layout_engine(before);
  }
  tops.push_back(sum);
  return tops;
}

const std::vector<ui::Pixels>& Parts::tops_at(ui::Pixels width) {
  return kept_->at(block_, width, style_, [&] {
    auto sized = Sizer{theme_, cx_, *app_}.tops(block_, id_, depth_, width, style_);
    return sized ? std::move(*sized) : laid_tops(width);
  });
}

ui::Measured Parts::measure(const ui::MeasureRequest& r) {
  if (r.known_width) return {{*r.known_width, r.known_height.value_or(tops_at(*r.known_width).back())}, std::nullopt};
  // Probed for its content's width: every part asked, as rarely as that is.
  ui::LayoutEngine& engine = *frame_->acquire_layout_engine();
  ui::Size size{0, 0};
  for (std::size_t i = 0; i < count(); ++i) {
    engine.clear();
    ui::AnyElement element;
    const ui::LayoutId root = build(i, engine, element);
    ui::LayoutEngine* before = frame_->set_layout_engine(&engine);
    const ui::Size one = engine.compute_for(root, r);
    frame_->set_layout_engine(before);
    size.width = std::max(size.width, one.width);
    size.height += one.height + (i ? gap() : 0);
  }
  return {size, std::nullopt};
}

void Parts::prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) {
  built_.clear();
  const std::vector<ui::Pixels>& tops = tops_at(bounds.size.width);
  const ui::Bounds mask = w.content_mask();
  const ui::Pixels y0 = mask.top() - bounds.top(), y1 = mask.bottom() - bounds.top();
  if (tops.size() != count() + 1 || !(y1 > y0)) return;
  auto first = std::upper_bound(tops.begin(), tops.end() - 1, y0);
  const std::size_t i0 = first == tops.begin() ? 0 : static_cast<std::size_t>(first - tops.begin()) - 1;
  const std::size_t i1 = static_cast<std::size_t>(std::lower_bound(tops.begin(), tops.end() - 1, y1) - tops.begin());
  ui::Pixels moved = 0;
  for (std::size_t i = i0; i < i1; ++i) {
    Row row{w.acquire_layout_engine(), {}};
    row.engine->clear();
    const ui::LayoutId root = build(i, *row.engine, row.element);
    ui::LayoutEngine* before = w.set_layout_engine(row.engine);
    const ui::Pixels height = row.engine->compute_at_width(root, bounds.size.width).height;
    const ui::Pixels below = i + 1 < count() ? tops[i + 1] - gap() : tops[i + 1];
    const ui::Pixels grew = height - (below - tops[i]);
    // Laid out otherwise than it was summed (a code block's wrap toggled): what follows moves.
    // Far down a long list the tops are only as exact as a float there (a quarter pixel two
    // million pixels down): a difference within that can't be moved away, and trying again
    // every frame would never settle.
    const ui::Pixels exact = std::max(0.01f, 4 * (std::nextafter(below, INFINITY) - below));
    if (std::abs(grew) > exact) {
      for (std::size_t j = i + 1; j < tops.size(); ++j) kept_->value[j] += grew;
      moved += grew;
    }
    row.element.prepaint({bounds.left(), bounds.top() + tops[i]}, w, app);
    w.set_layout_engine(before);
    built_.push_back(std::move(row));
  }
  if (moved != 0) w.window().refresh();
}

void Parts::paint(ui::Bounds, ui::FrameContext& w, ui::App& app) {
  paint_apart(built_, w, app);
}

// The top-level column of a message. Every block is laid out once for its height; after that a
// block is laid out again only when it changed, when what its height depends on changed, or when
// it comes into the visible part of the window, the only blocks that are built, drawn and given
// mouse listeners. A message that streams in thus costs a frame the parse, the block that grew and
// what is on screen, however long it has become.
class BlockColumn final : public ui::Element {
 public:
  BlockColumn(SharedBlocks blocks, const Theme& theme, std::string prefix, const MarkdownContext& cx)
      : blocks_(std::move(blocks)), theme_(theme), prefix_(std::move(prefix)), cx_(cx) {
    box_.min_width = ui::Length::px(0);
  }

  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override {
    frame_ = &w;
    app_ = &app;
    style_ = w.text_style();
    path_ = w.current_path();
    placed_width_.reset();
    scratch_ = nullptr;
    return w.layout().add_measured(box_, [this](const ui::MeasureRequest& r) { return measure(r); });
  }

  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override {
    rows_.clear();
    const ui::Pixels width = bounds.size.width;
    place(width);
    const ui::Bounds mask = w.content_mask();
    for (std::size_t i = 0; i < blocks_->size(); ++i) {
      const ui::Pixels top = bounds.top() + tops_[i];
      if (top >= mask.bottom()) break;
      if (top + heights_[i] <= mask.top()) continue;
      Row row{w.acquire_layout_engine(), {}};
      Built built = build(i, width, *row.engine, row.element, false);
      // Measured otherwise than it is laid out now (what it depends on changed unseen): keep
      // the new height and place everything by it in the next frame.
      if (std::abs(built.height - heights_[i]) > 0.01f) {
        remember(i, width, std::move(built));
        w.window().refresh();
      }
      ui::LayoutEngine* before = w.set_layout_engine(row.engine);
      row.element.prepaint({bounds.left(), top}, w, app);
      w.set_layout_engine(before);
      rows_.push_back(std::move(row));
    }
  }

  void paint(ui::Bounds, ui::FrameContext& w, ui::App& app) override {
    paint_apart(rows_, w, app);
  }

 private:
  using Row = LaidApart;
  struct Built {
    ui::Pixels height = 0;
    BlockStates::Wraps wraps;
  };

  std::string id(std::size_t i) const { return prefix_ + "." + std::to_string(i); }

  ui::Measured measure(const ui::MeasureRequest& r) {
    // Probed for its content's width: the whole column as one tree answers, as rarely as that is.
    if (!r.known_width) return {probe(r), std::nullopt};
    place(*r.known_width);
    return {{*r.known_width, r.known_height.value_or(total_)}, std::nullopt};
  }

  ui::Size probe(const ui::MeasureRequest& r) {
    ui::FrameContext& w = *frame_;
    ui::LayoutEngine& engine = scratch();
    ui::FrameContext::PathScope scope(w, path_);
    w.push_text_style(style_);
    ui::LayoutEngine* before = w.set_layout_engine(&engine);
    ui::AnyElement column = Column{theme_, cx_, true}.blocks(*blocks_, prefix_, sizes::kBlockGap, 0);
    const ui::LayoutId root = column.request_layout(w, *app_);
    const ui::Size size = engine.compute_for(root, r);
    w.set_layout_engine(before);
    w.pop_text_style();
    return size;
  }

  // The place of every block at `width`, from the heights kept where they still hold.
  void place(ui::Pixels width) {
    if (placed_width_ == width) return;
    placed_width_ = width;
    const std::size_t n = blocks_->size();
    const ui::Pixels gap = z(sizes::kBlockGap);
    tops_.assign(n, 0);
    heights_.assign(n, 0);
    ui::Pixels y = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<ui::Pixels> h = kept(i, width);
      if (!h) {
        Built built;
        if (auto sized = size(i, width, built.wraps)) {
          built.height = *sized;
        } else {
          ui::AnyElement element;
          built = build(i, width, scratch(), element, true);
        }
        h = built.height;
        remember(i, width, std::move(built));
      }
      tops_[i] = y;
      heights_[i] = *h;
      y += *h + (i + 1 < n ? gap : 0);
    }
    total_ = y;
  }

  std::optional<ui::Pixels> kept(std::size_t i, ui::Pixels width) const {
    if (!cx_.block_states) return std::nullopt;
    BlockStates::Heights& column = heights();
    if (i >= column.size() || !column[i]) return std::nullopt;
    BlockStates::Height* h = &*column[i];
    const MarkdownBlock& block = (*blocks_)[i];
    if (h->width != width || h->zoom != zoom::scale(1) || !(h->style == style_) || !(h->block == block)) {
      return std::nullopt;
    }
    for (const auto& [state, wrap] : h->wraps) {
      if (app_->read(state).wrap != wrap) return std::nullopt;
    }
    // An equal block parsed anew (a streamed reply's steps) is kept as the one now shown, so that
    // the next frame finds it the same at once instead of comparing it whole.
    if (!h->block.same_body(block)) h->block = block;
    return h->height;
  }

  void remember(std::size_t i, ui::Pixels width, Built built) {
    // A block nested past the limit (built elsewhere than by the parser) is never kept: copying
    // or comparing it would recurse as deep as it nests.
    if (!cx_.block_states || nests_past_limit((*blocks_)[i])) return;
    cx_.block_states->set_height(
        heights(), i, BlockStates::Height{(*blocks_)[i], width, zoom::scale(1), style_, std::move(built.wraps), built.height});
  }

  std::optional<ui::Pixels> size(std::size_t i, ui::Pixels width, BlockStates::Wraps& wraps) {
    if (cx_.block_states) cx_.block_states->note_wraps(&wraps);
    auto h = Sizer{theme_, cx_, *app_}.block((*blocks_)[i], i, id(i), 0, width, style_);
    if (cx_.block_states) cx_.block_states->note_wraps(nullptr);
    if (!h) wraps.clear();
    return h;
  }

  // Builds block i as the column's child and lays it out at `width` on `engine`.
  Built build(std::size_t i, ui::Pixels width, ui::LayoutEngine& engine, ui::AnyElement& element, bool sizing) {
    ui::FrameContext& w = *frame_;
    Built out;
    engine.clear();
    ui::FrameContext::PathScope scope(w, path_);
    w.set_next_child_index(static_cast<std::uint32_t>(i));
    w.push_text_style(style_);
    ui::LayoutEngine* before = w.set_layout_engine(&engine);
    if (cx_.block_states) cx_.block_states->note_wraps(&out.wraps);
    element = Column{theme_, cx_, sizing, blocks_}.block((*blocks_)[i], i, id(i), 0);
    const ui::LayoutId root = element.request_layout(w, *app_);
    if (cx_.block_states) cx_.block_states->note_wraps(nullptr);
    out.height = engine.compute_at_width(root, width).height;
    w.set_layout_engine(before);
    w.pop_text_style();
    return out;
  }

  // The kept heights of this column's blocks (with block states only).
  BlockStates::Heights& heights() const {
    if (!heights_kept_) heights_kept_ = &cx_.block_states->heights(prefix_);
    return *heights_kept_;
  }

  ui::LayoutEngine& scratch() {
    if (!scratch_) scratch_ = frame_->acquire_layout_engine();
    return *scratch_;
  }

  SharedBlocks blocks_;
  Theme theme_;
  std::string prefix_;
  MarkdownContext cx_;
  ui::Style box_;
  ui::TextStyle style_;
  ui::FrameContext::ElementPath path_;
  ui::FrameContext* frame_ = nullptr;
  ui::App* app_ = nullptr;
  ui::LayoutEngine* scratch_ = nullptr;
  std::optional<ui::Pixels> placed_width_;
  std::vector<ui::Pixels> tops_, heights_;
  mutable BlockStates::Heights* heights_kept_ = nullptr;
  ui::Pixels total_ = 0;
  std::vector<Row> rows_;
};

}  // namespace

// ---- state ------------------------------------------------------------------------------------

void BlockState::toggle_wrap(const ui::Entity<BlockState>& state, ui::App& app) {
  app.update(state, [](BlockState& s, ui::Context<BlockState>& cx) {
    s.wrap = !s.wrap;
    cx.notify();
  });
}

ui::Entity<BlockState> BlockStates::get_or_create(const std::string& key, ui::App& app) {
  if (borrowed_) corvane::fatal("markdown block states borrowed twice");
  borrowed_ = true;
  auto it = map_.find(key);
  if (it == map_.end()) it = map_.emplace(key, app.make<BlockState>()).first;
  borrowed_ = false;
  if (noting_) noting_->emplace_back(it->second, app.read(it->second).wrap);
  return it->second;
}

void BlockStates::set_height(Heights& column, std::size_t index, Height h) {
  if (index >= column.size()) column.resize(index + 1);
  if (!column[index]) {
    if (stored_ >= kMaxHeights) {
      for (auto& [prefix, heights] : heights_) heights.assign(heights.size(), std::nullopt);
      stored_ = 0;
    }
    ++stored_;
  }
  column[index] = std::move(h);
}

std::optional<ui::Entity<BlockState>> BlockStates::find(const std::string& key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

Selection& selection(ui::App& app) {
  if (!app.has_global<Selection>()) app.set_global(Selection{});
  return app.global<Selection>();
}

void set_text_probe(TextProbe probe) { text_probe() = std::move(probe); }
void open_url(ui::App& app, const std::string& url) {
  (void)ui::open_url(app, url);  // a link that fails to open leaves nothing to show
}

// ---- rendering ------------------------------------------------------------------------------

ui::AnyElement render_blocks(SharedBlocks blocks, const Theme& theme, std::string_view prefix,
                             const MarkdownContext& context) {
  if (!blocks) return ui::empty();
  return BlockColumn(std::move(blocks), theme, std::string(prefix), context);
}


ui::Div layout_text(const std::string& block_id, const InlineText& text, const Theme& theme, TextMode mode,
                    const MarkdownContext& context) {
  return layout_built(block_id,
                      text_of(nullptr, nullptr, &text, mode, context.find.get(), context.selection, block_id, theme,
                              [&]() -> const InlineText& { return text; }),
                      context);
}

ui::Div render_plain_text(const std::string& block_id, std::string_view text, const Theme& theme,
                          const MarkdownContext& context) {
  const auto whole = [text] { return InlineText{std::string(text), {StyledSpan{0, text.size()}}, {}}; };
  return layout_built(block_id,
                      text_of(context.block_states.get(), nullptr, nullptr, TextMode::Body, context.find.get(),
                              context.selection, block_id, theme, whole, text),
                      context);
}

ui::AnyElement tab_stop(ui::Div chip) { return Focusable(std::move(chip)); }

ui::Div render_label(const std::string& element_id, const Theme& theme) {
  const ui::Rgba strong = theme.text;
  const auto lit = [strong](ui::Style& s) {
    s.text.color = strong;
    s.border_color = strong;
  };
  return ui::div()
      .id(element_id)
      .flex()
      .flex_row()
      .flex_none()
      .items_center()
      .gap(z(sizes::kChipGap))
      .px(z(sizes::kChipPadX))
      .h(z(sizes::kChipHeight))
      .rounded_full()
      .border(sizes::kChipBorder)
      .border_color(ui::Rgba{})
      .font_family("Libre Franklin")
      .text_size(z(sizes::kChipText))
      .whitespace_nowrap()
      .text_color(theme.text_muted)
      .cursor_pointer()
      .role(ui::Role::Button)
      .hover(lit)
      .focus_visible(lit);
}

ui::AnyElement render_copy_button(const MarkdownContext& context, const std::string& block_id,
                                  const std::string& code, const Theme& theme) {
  auto owned = std::make_shared<const std::string>(code);
  const std::string_view text = *owned;
  return render_copy_button(context, block_id, std::move(owned), text, theme);
}

ui::AnyElement render_copy_button(const MarkdownContext& context, const std::string& block_id,
                                  std::shared_ptr<const void> owner, std::string_view code, const Theme& theme) {
  const bool copied = context.copied && *context.copied == block_id;
  const std::string word = copied ? "Copied" : "Copy";
  return tab_stop(render_label("copy:" + block_id, theme)
      .accessible_name(word)
      .w(z(sizes::kChipHeight))
      .px(0)
      .justify_center()
      .child(ui::svg(copied ? "copied.svg" : "copy.svg").size(z(sizes::kIcon)).color(theme.text_muted))
      .tooltip(ComposerTip::builder(word))
      .on_click([on_copy = context.on_copy, block_id, owner = std::move(owner), code](const ui::ClickEvent&, ui::Window& w,
                                                                                   ui::App& app) {
        if (on_copy && *on_copy) (*on_copy)(block_id, std::string(code), app);
        w.refresh();
      }));
}

ui::AnyElement render_code_block(WideBlock block, ui::App& app) {
  const std::string key = "block:" + block.id;
  ui::Entity<BlockState> state = block.block_states ? block.block_states->get_or_create(key, app)
                                                    : app.make<BlockState>();
  const BlockState& st = app.read(state);
  const bool wrap = st.wrap;
  const bool overflow = st.scroll.max_offset().width > 0;
  const Theme& theme = block.theme;
  const bool is_code = block.code.has_value();

  // The content area scrolls sideways. Code either fills the area and wraps, or keeps its lines
  // whole and so may be wider than the area; a table is as wide as the area unless its minimum
  // width makes it wider.
  ui::Div inner = std::move(block.content);
  if (is_code) {
    inner = std::move(inner)
                .px(z(sizes::kCodePadX))
                .py(z(sizes::kCodePadY))
                .text_size(z(sizes::kCodeText))
                .line_height(z(sizes::kCodeLine))
                .when(wrap, [](ui::Div&& d) { return std::move(d).flex_1().min_w(0.0f); })
                // Whole lines still fill the area, so a drag past the end of a short line is over
                // the text and selects to that line's end.
                .when(!wrap, [](ui::Div&& d) { return std::move(d).flex_none().flex_grow(1).whitespace_nowrap(); });
  }
  const ui::Rgba focus_border = theme.text;
  auto area = ui::div()
                  .id("contents")
                  .flex()
                  .flex_row()
                  .overflow_x_scroll()
                  .track_scroll(st.scroll)
                  .border(sizes::kAreaBorder)
                  .border_color(ui::Rgba{})
                  .min_w(0.0f)
                  .when(overflow,
                        [&](ui::Div&& d) {
                          // Only content wider than the area is a tab stop and takes the arrows.
                          const ui::ScrollHandle scroll = st.scroll;
                          return std::move(d)
                              .key_context("WideBlock")
                              .track_focus(st.focus)
                              .focus_visible([focus_border](ui::Style& s) { s.border_color = focus_border; })
                              .on_action<ScrollLeft>([scroll](const ScrollLeft&, ui::Window& w, ui::App&) {
                                scroll_for_key(scroll, "left");
                                w.refresh();
                              })
                              .on_action<ScrollRight>([scroll](const ScrollRight&, ui::Window& w, ui::App&) {
                                scroll_for_key(scroll, "right");
                                w.refresh();
                              });
                        })
                  .child(std::move(inner));
  ui::ScrollHandle scroll = st.scroll;
  ui::AnyElement watched(AfterPrepaint(std::move(area), [scroll, overflow](ui::Window& w) {
    // The header shows the wrap toggle only while the code overflows: when that changed in this
    // layout, draw once more so that it appears or goes at once.
    if ((scroll.max_offset().width > 0) != overflow) w.refresh();
  }));
  if (!is_code) return watched;

  auto header = ui::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(z(sizes::kHeaderGap))
                    .pt(z(sizes::kHeaderPadY))
                    .pb(z(sizes::kHeaderPadY))
                    .pl(z(sizes::kHeaderPadLeft))
                    .pr(z(sizes::kHeaderPadRight))
                    .border_b(sizes::kHeaderBorder)
                    .border_color(theme.border)
                    .child(ui::div()
                               .flex_1()
                               .min_w(0.0f)
                               .font_family("Consolas")
                               .text_size(z(sizes::kLanguageText))
                               .text_color(theme.text_muted)
                               .truncate()
                               .child(block.code->language.value_or("")));
  if (overflow || wrap) {
    const std::string word = wrap ? "Unwrap" : "Wrap";
    header = std::move(header).child(tab_stop(render_label("wrap", theme).accessible_name(word).child(word).on_click(
        [state](const ui::ClickEvent&, ui::Window& w, ui::App& a) {
          BlockState::toggle_wrap(state, a);
          w.refresh();
        })));
  }
  header = std::move(header).child(std::move(block.code->copy_button));
  return ui::div()
      .id(key)
      .flex()
      .flex_col()
      .min_w(0.0f)
      .bg(theme.surface)
      .rounded(z(sizes::kCodeRadius))
      .child(std::move(header))
      .child(std::move(watched));
}

std::vector<ui::KeyBinding> key_bindings() {
  std::vector<ui::KeyBinding> out;
  out.push_back(ui::KeyBinding::make("left", ScrollLeft{}, "WideBlock"));
  out.push_back(ui::KeyBinding::make("right", ScrollRight{}, "WideBlock"));
  return out;
}

bool scroll_for_key(const ui::ScrollHandle& scroll, std::string_view key) {
  ui::ScrollHandle h = scroll;  // copies share one position
  if (key == "left") {
    h.scroll_by({-z(32), 0});
    return true;
  }
  if (key == "right") {
    h.scroll_by({z(32), 0});
    return true;
  }
  return false;
}

// ---- selection listeners --------------------------------------------------------------------

std::size_t BlockTextData::offset_at(ui::Point position) const {
  if (!laid->layout) return 0;
  return laid->layout->closest_index_for_position(position - laid->origin);
}

void on_mouse_down(const BlockTextData& block, const ui::MouseDownEvent& event, ui::Window& window, ui::App& app) {
  selection(app).press(block.text.view(), block.block_id, block.offset_at(event.position), event.click_count);
  window.focus(block.focus);
  window.refresh();
}

void on_mouse_move(const BlockTextData& block, const ui::MouseMoveEvent& event, ui::Window& window, ui::App& app) {
  const bool left = event.pressed_button == ui::MouseButton::Left;
  if (selection(app).drag(block.block_id, block.offset_at(event.position), left)) window.refresh();
}

void on_mouse_up(const BlockTextData& block, const ui::MouseUpEvent& event, ui::Window&, ui::App& app) {
  static const std::vector<LinkSpan> none;
  if (auto url = selection(app).release(block.links ? *block.links : none, block.offset_at(event.position)))
    open_url(app, *url);
}

bool copy_selection(ui::App& app) {
  auto text = selection(app).copied_text();
  if (!text) return false;
  ui::clipboard(app).write_text(*text);
  return true;
}

void clear_selection(const ui::MouseDownEvent&, ui::Window& window, ui::App& app) {
  if (selection(app).clear()) window.refresh();
}

}  // namespace markdown

#include "markdown.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <cmath>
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

// Styled text that keeps its last layout where the block's mouse listeners find it.
class BlockText final : public ui::Element {
 public:
  BlockText(ui::Text text, std::shared_ptr<const BlockTextData> data) : text_(std::move(text)), data_(std::move(data)) {}
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override { return text_.request_layout(w, app); }
  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override {
    text_.prepaint(bounds, w, app);
    data_->laid->layout = text_.layout();
    data_->laid->origin = bounds.origin;
    if (text_probe() && text_.layout()) text_probe()(data_->block_id, *text_.layout(), bounds);
  }
  void paint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override { text_.paint(bounds, w, app); }

 private:
  ui::Text text_;
  std::shared_ptr<const BlockTextData> data_;
};

// Builds the column of a block list. Where the layout asks for a plain container around an
// element, the container's styles go onto the element itself: every level of nesting costs the
// flex layout a pass over what is inside it.
struct Column {
  const Theme& theme;
  const MarkdownContext& cx;
  // Built only to learn its height, never drawn: boxes without listeners or highlights.
  bool sizing = false;

  ui::Div text(const std::string& id, const InlineText& t, TextMode mode) const {
    if (!sizing) return layout_text(id, t, theme, mode, cx);
    StyledRuns runs = styled_runs(t, mode);
    return ui::div().id(id).child(ui::styled_text(ui::SharedString(std::move(runs.text)), text_runs(runs, theme)));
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
      return text(id, p->text, TextMode::Body);
    }
    if (auto* h = b.as<Heading>()) {
      const ui::Pixels size = h->level == 1 ? 24 : h->level == 2 ? 20 : 18;
      return text(id, h->text, TextMode::Heading)
          .text_size(z(size))
          .when(index > 0, [](ui::Div&& d) { return std::move(d).pt(z(8)); });
    }
    if (auto* c = b.as<CodeBlock>()) {
      InlineText code{c->code, {StyledSpan{0, c->code.size()}}, {}};
      return wide_block(WideBlock{id,
                                  WideBlock::Code{c->language, sizing ? copy_chip(id) : render_copy_button(cx, id, c->code, theme)},
                                  text(id, code, TextMode::Code),
                                  theme,
                                  cx.block_states});
    }
    if (auto* q = b.as<BlockQuote>()) {
      return nested(q->blocks, id, 12, depth).pl(z(16)).border_l(2).border_color(theme.border).text_color(theme.text_soft);
    }
    if (auto* l = b.as<List>()) {
      auto list = ui::div().flex().flex_col().gap(z(4));
      for (std::size_t j = 0; j < l->items.size(); ++j) {
        std::string marker = l->start ? std::to_string(*l->start + j) + "." : "\xE2\x80\xA2";
        list = std::move(list).child(
            ui::div().flex().flex_row().gap(z(8))
                .child(ui::div().flex_none().min_w(z(16)).text_color(theme.text_muted).child(std::move(marker)))
                .child(nested(l->items[j], id + "." + std::to_string(j), 8, depth).flex_1().min_w(0.0f)));
      }
      return list;
    }
    if (b.is<Rule>()) return ui::div().h(z(1)).bg(theme.border_soft);
    if (auto* t = b.as<Table>()) return table(*t, id);
    return ui::empty();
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

  ui::AnyElement table(const Table& t, const std::string& id) const {
    const std::size_t n = t.alignments.size();
    auto grid = ui::div().flex().flex_col().w_full().min_w(static_cast<ui::Pixels>(n) * z(80)).text_size(z(14));
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      const auto& cells = t.rows[r];
      auto row = ui::div().flex().flex_row();
      if (r == 0) row = std::move(row).text_size(z(12));
      if (r + 1 < t.rows.size()) {
        row = std::move(row).border_b(1).border_color(r == 0 ? theme.border : theme.border_soft);
      }
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const Alignment a = c < n ? t.alignments[c] : Alignment::None;
        const std::string cell_id = id + "." + std::to_string(r) + "." + std::to_string(c);
        // The cell box is the text's own container; its text is as wide as its content, up to
        // the cell, and sits where the column's alignment puts it.
        auto cell = text(cell_id, cells[c], r == 0 ? TextMode::TableHeader : TextMode::Body)
                        .flex_1()
                        .min_w(0.0f)
                        .flex()
                        .flex_col()
                        .py(z(8));
        if (c + 1 < cells.size()) cell = std::move(cell).pr(z(16));
        cell = a == Alignment::Center ? std::move(cell).items_center()
               : a == Alignment::Right ? std::move(cell).items_end()
                                       : std::move(cell).items_start();
        row = std::move(row).child(std::move(cell));
      }
      grid = std::move(grid).child(std::move(row));
    }
    return wide_block(WideBlock{id, std::nullopt, std::move(grid), theme, cx.block_states});
  }

  // The copy button's box, for sizing.
  ui::AnyElement copy_chip(const std::string& id) const {
    return render_label("copy:" + id, "Copy", theme).w(z(28)).px(0).justify_center()
        .child(ui::div().flex_none().size(z(16)));
  }

  static ui::AnyElement wide_block(WideBlock wide) {
    auto shared = std::make_shared<WideBlock>(std::move(wide));
    return Deferred([shared](ui::Window& w, ui::App& app) { return render_code_block(std::move(*shared), w, app); });
  }
};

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
      return text(p->text, TextMode::Body, st, width);
    }
    if (auto* h = b.as<Heading>()) {
      ui::TextStyle own = st;
      own.size = z(h->level == 1 ? 24 : h->level == 2 ? 20 : 18);
      auto height = text(h->text, TextMode::Heading, own, width);
      if (height && index > 0) *height += z(8);
      return height;
    }
    if (auto* c = b.as<CodeBlock>()) return code(*c, id, width, st);
    if (auto* q = b.as<BlockQuote>()) {
      if (depth >= kMaxNesting) return std::nullopt;
      return column(q->blocks, id, z(12), depth + 1, width - (z(16) + 2), st);
    }
    if (auto* l = b.as<List>()) return list(*l, id, depth, width, st);
    if (b.is<Rule>()) return z(1);
    if (auto* t = b.as<Table>()) return table(*t, width, st);
    return 0.0f;
  }

 private:
  std::optional<ui::Pixels> column(const Blocks& list, const std::string& prefix, ui::Pixels gap, std::size_t depth,
                                   ui::Pixels width, const ui::TextStyle& st) const {
    ui::Pixels sum = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto h = block(list[i], i, prefix + "." + std::to_string(i), depth, width, st);
      if (!h) return std::nullopt;
      sum += *h + (i ? gap : 0);
    }
    return sum;
  }

  std::optional<ui::Pixels> list(const List& l, const std::string& id, std::size_t depth, ui::Pixels width,
                                 const ui::TextStyle& st) const {
    if (depth >= kMaxNesting) return std::nullopt;
    ui::Pixels sum = 0;
    for (std::size_t j = 0; j < l.items.size(); ++j) {
      const std::string marker = l.start ? std::to_string(*l.start + j) + "." : "\xE2\x80\xA2";
      auto shaped = ui::text_system().shape_text(ui::SharedString(marker), ui::single_run(marker, ui::font_of(st), st.color),
                                                 ui::ShapeOptions{st.size, st.line_height_px(), std::nullopt});
      if (!shaped) return std::nullopt;
      // The marker cell is as wide as its text (rounded as text sizes are), at least 16.
      const ui::Pixels marker_width = std::max(std::ceil(shaped->size().width * 64.0f) / 64.0f, z(16));
      const ui::Pixels body_width = width - (z(8) + marker_width);
      auto body = column(l.items[j], id + "." + std::to_string(j), z(8), depth + 1, body_width, st);
      if (!body) return std::nullopt;
      sum += std::max(shaped->size().height, *body) + (j ? z(4) : 0);
    }
    return sum;
  }

  std::optional<ui::Pixels> code(const CodeBlock& c, const std::string& id, ui::Pixels width,
                                 const ui::TextStyle& st) const {
    bool wrap = false;
    if (cx_.block_states) wrap = app_.read(cx_.block_states->get_or_create("block:" + id, app_)).wrap;
    // The header: the language line beside the 28 high chips, 4 above and below, a 1 px rule.
    ui::TextStyle language = st;
    language.size = z(12);
    const ui::Pixels header = std::max(language.line_height_px(), z(28)) + (z(4) + (z(4) + 1));
    // The content area's 1 px border around the code's 16/12 padding.
    ui::TextStyle inner = st;
    inner.size = z(14);
    inner.line_height = ui::LineHeight::px(z(22));
    if (!wrap) inner.white_space = ui::WhiteSpace::NoWrap;
    const ui::Pixels area_inner = width - 2;
    auto text_height = text(InlineText{c.code, {StyledSpan{0, c.code.size()}}, {}}, TextMode::Code, inner,
                            area_inner - (z(16) + z(16)));
    if (!text_height) return std::nullopt;
    return header + ((*text_height + (z(12) + z(12))) + 2);
  }

  std::optional<ui::Pixels> table(const Table& t, ui::Pixels width, const ui::TextStyle& st) const {
    const ui::Pixels grid = std::max(width - 2, static_cast<ui::Pixels>(t.alignments.size()) * z(80));
    ui::Pixels sum = 0;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      const auto& cells = t.rows[r];
      ui::TextStyle cell_style = st;
      cell_style.size = z(r == 0 ? 12 : 14);
      // Cells share the row as the flex layout shares it: each its right padding plus an equal
      // part of what is left.
      const std::size_t k = cells.size();
      ui::Pixels used = 0, grow = 0;
      for (std::size_t c = 0; c < k; ++c) {
        used += c + 1 < k ? z(16) : 0;
        grow += 1;
      }
      const ui::Pixels free = grid - used;
      // Cells whose padding alone fills the row shrink instead: left to the layout.
      if (!(free > std::max(0.001f, grid * 1e-6f))) return std::nullopt;
      ui::Pixels row = 0;
      for (std::size_t c = 0; c < k; ++c) {
        const ui::Pixels pad = c + 1 < k ? z(16) : 0;
        const ui::Pixels cell = pad + free * (1 / grow);
        auto h = text(cells[c], r == 0 ? TextMode::TableHeader : TextMode::Body, cell_style,
                      std::max(0.0f, cell - pad));
        if (!h) return std::nullopt;
        row = std::max(row, *h + (z(8) + z(8)));
      }
      sum += row + (r + 1 < t.rows.size() ? 1 : 0);
    }
    return sum + 2;
  }

  std::optional<ui::Pixels> text(const InlineText& t, TextMode mode, const ui::TextStyle& st,
                                 std::optional<ui::Pixels> width) const {
    StyledRuns runs = styled_runs(t, mode);
    const std::vector<ui::TextRun> styled = text_runs(runs, theme_);
    const ui::ShapeOptions o{st.size, st.line_height_px(),
                             st.white_space == ui::WhiteSpace::NoWrap ? std::nullopt : width};
    auto shaped = ui::text_system().shape_text(ui::SharedString(std::move(runs.text)), styled, o);
    if (!shaped) return std::nullopt;
    return shaped->size().height;
  }

  const Theme& theme_;
  const MarkdownContext& cx_;
  ui::App& app_;
};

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
    for (Row& row : rows_) {
      ui::LayoutEngine* before = w.set_layout_engine(row.engine);
      row.element.paint(w, app);
      w.set_layout_engine(before);
    }
  }

 private:
  struct Row {
    ui::LayoutEngine* engine;
    ui::AnyElement element;
  };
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
    ui::AnyElement column = Column{theme_, cx_, true}.blocks(*blocks_, prefix_, 12, 0);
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
    const ui::Pixels gap = z(12);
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
    const BlockStates::Height* h = cx_.block_states->height(id(i));
    if (!h || h->width != width || h->zoom != zoom::scale(1) || !(h->style == style_) || !(h->block == (*blocks_)[i])) {
      return std::nullopt;
    }
    for (const auto& [state, wrap] : h->wraps) {
      if (app_->read(state).wrap != wrap) return std::nullopt;
    }
    return h->height;
  }

  void remember(std::size_t i, ui::Pixels width, Built built) {
    // A block nested past the limit (built elsewhere than by the parser) is never kept: copying
    // or comparing it would recurse as deep as it nests.
    if (!cx_.block_states || nests_past_limit((*blocks_)[i])) return;
    cx_.block_states->set_height(
        id(i), BlockStates::Height{(*blocks_)[i], width, zoom::scale(1), style_, std::move(built.wraps), built.height});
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
    element = Column{theme_, cx_, sizing}.block((*blocks_)[i], i, id(i), 0);
    const ui::LayoutId root = element.request_layout(w, *app_);
    if (cx_.block_states) cx_.block_states->note_wraps(nullptr);
    out.height = engine.compute_at_width(root, width).height;
    w.set_layout_engine(before);
    w.pop_text_style();
    return out;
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

const BlockStates::Height* BlockStates::height(const std::string& block_id) const {
  auto it = heights_.find(block_id);
  return it == heights_.end() ? nullptr : &it->second;
}

void BlockStates::set_height(const std::string& block_id, Height h) {
  auto it = heights_.find(block_id);
  if (it != heights_.end()) {
    it->second = std::move(h);
    return;
  }
  if (heights_.size() >= kMaxHeights) heights_.clear();
  heights_.emplace(block_id, std::move(h));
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
  StyledRuns runs = marked_runs(text, mode, context.find.get(), context.selection, block_id);
  auto data = std::make_shared<BlockTextData>();
  data->text = ui::SharedString(text.text);
  data->block_id = block_id;
  data->links = text.links;
  data->focus = context.focus;
  ui::Text styled = ui::styled_text(ui::SharedString(std::move(runs.text)), text_runs(runs, theme));
  return ui::div()
      .id(block_id)
      .cursor_text()
      .on_mouse_down(ui::MouseButton::Left,
                     [data](const ui::MouseDownEvent& e, ui::Window& w, ui::App& a) { on_mouse_down(*data, e, w, a); })
      .on_mouse_move([data](const ui::MouseMoveEvent& e, ui::Window& w, ui::App& a) { on_mouse_move(*data, e, w, a); })
      .on_mouse_up(ui::MouseButton::Left,
                   [data](const ui::MouseUpEvent& e, ui::Window& w, ui::App& a) { on_mouse_up(*data, e, w, a); })
      .child(BlockText(std::move(styled), data));
}

ui::Div render_plain_text(const std::string& block_id, std::string_view text, const Theme& theme,
                          const MarkdownContext& context) {
  const InlineText whole{std::string(text), {StyledSpan{0, text.size()}}, {}};
  return layout_text(block_id, whole, theme, TextMode::Body, context);
}

ui::AnyElement tab_stop(ui::Div chip) { return Focusable(std::move(chip)); }

// `label` is the chip's accessible name; the layer has no accessibility tree to give it to yet.
ui::Div render_label(const std::string& element_id, const std::string& /*label*/, const Theme& theme) {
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
      .gap(z(4))
      .px(z(8))
      .h(z(28))
      .rounded_full()
      .border_1()
      .border_color(ui::Rgba{})
      .font_family("Libre Franklin")
      .text_size(z(14))
      .whitespace_nowrap()
      .text_color(theme.text_muted)
      .cursor_pointer()
      .hover(lit)
      .focus_visible(lit);
}

ui::AnyElement render_copy_button(const MarkdownContext& context, const std::string& block_id,
                                  const std::string& code, const Theme& theme) {
  const bool copied = context.copied && *context.copied == block_id;
  const std::string word = copied ? "Copied" : "Copy";
  return tab_stop(render_label("copy:" + block_id, word, theme)
      .w(z(28))
      .px(0)
      .justify_center()
      .child(ui::svg(copied ? "copied.svg" : "copy.svg").size(z(16)).color(theme.text_muted))
      .tooltip(ComposerTip::builder(word))
      .on_click([on_copy = context.on_copy, block_id, code](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
        if (on_copy && *on_copy) (*on_copy)(block_id, code, app);
        w.refresh();
      }));
}

ui::AnyElement render_code_block(WideBlock block, ui::Window& /*window*/, ui::App& app) {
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
                .px(z(16))
                .py(z(12))
                .text_size(z(14))
                .line_height(z(22))
                .when(wrap, [](ui::Div&& d) { return std::move(d).flex_1().min_w(0.0f); })
                .when(!wrap, [](ui::Div&& d) { return std::move(d).flex_none().whitespace_nowrap(); });
  }
  const ui::Rgba focus_border = theme.text;
  auto area = ui::div()
                  .id("contents")
                  .flex()
                  .flex_row()
                  .overflow_x_scroll()
                  .track_scroll(st.scroll)
                  .border_1()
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
                    .gap(z(4))
                    .pt(z(4))
                    .pb(z(4))
                    .pl(z(16))
                    .pr(z(8))
                    .border_b(1)
                    .border_color(theme.border)
                    .child(ui::div()
                               .flex_1()
                               .min_w(0.0f)
                               .font_family("Consolas")
                               .text_size(z(12))
                               .text_color(theme.text_muted)
                               .truncate()
                               .child(block.code->language.value_or("")));
  if (overflow || wrap) {
    const std::string word = wrap ? "Unwrap" : "Wrap";
    header = std::move(header).child(tab_stop(render_label("wrap", word, theme).child(word).on_click(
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
      .rounded(z(12))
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
  if (auto url = selection(app).release(block.links, block.offset_at(event.position))) open_url(app, *url);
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

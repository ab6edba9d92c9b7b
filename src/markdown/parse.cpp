#include "markdown/parse.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "markdown/text.h"
#include "result.h"

namespace markdown {

std::optional<std::string> code_language(std::string_view info) {
  const std::string_view word = info.substr(0, first_word_length(info));
  if (word.empty() || word.size() > 24) return std::nullopt;
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(word[0])) return std::nullopt;
  for (char c : word.substr(1)) {
    if (!alnum(c) && c != '#' && c != '+' && c != '-' && c != '.' && c != '_') return std::nullopt;
  }
  return std::string(word);
}

namespace {
thread_local LibraryMemory t_library;
}  // namespace

LibraryMemory& library_memory() { return t_library; }

namespace {

// ---- the parser -----------------------------------------------------------------------------

struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

struct Extensions {
  cmark_syntax_extension* table = nullptr;
  cmark_syntax_extension* strikethrough = nullptr;
};

const Extensions& extensions() {
  static const Extensions ext = [] {
    cmark_gfm_core_extensions_ensure_registered();
    Extensions e;
    e.table = cmark_find_syntax_extension("table");
    e.strikethrough = cmark_find_syntax_extension("strikethrough");
    if (!e.table || !e.strikethrough) {
      corvane::report("markdown extensions missing");
    }
    return e;
  }();
  return ext;
}

// Invalid UTF-8 (and NUL) becomes U+FFFD, so every offset the walk hands out is on a boundary.
constexpr int kOptions = CMARK_OPT_VALIDATE_UTF8;

// What the library holds, counted through its allocator: a parse runs on one thread from start to
// end, so the counts are that thread's.
void count_in(void* p) {
  if (!p) return;
  t_library.live += malloc_usable_size(p);
  t_library.peak = std::max(t_library.peak, t_library.live);
}
void count_out(void* p) {
  if (p) t_library.live -= malloc_usable_size(p);
}
void* counted_calloc(std::size_t n, std::size_t size) {
  void* p = std::calloc(n, size);
  if (!p) corvane::fatal("out of memory in the markdown parser");
  count_in(p);
  return p;
}
void* counted_realloc(void* old, std::size_t size) {
  count_out(old);
  void* p = std::realloc(old, size);
  if (!p) corvane::fatal("out of memory in the markdown parser");
  count_in(p);
  return p;
}
void counted_free(void* p) {
  count_out(p);
  std::free(p);
}
cmark_mem g_counted{counted_calloc, counted_realloc, counted_free};

std::unique_ptr<cmark_node, NodeDeleter> parse_document(std::string_view text) {
  const Extensions& ext = extensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new_with_mem(kOptions, &g_counted));
  if (ext.table) cmark_parser_attach_syntax_extension(parser.get(), ext.table);
  if (ext.strikethrough) cmark_parser_attach_syntax_extension(parser.get(), ext.strikethrough);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}

// ---- the walk -------------------------------------------------------------------------------

enum class Event {
  Ignored,
  Paragraph,
  Heading,
  BlockQuote,
  List,
  Item,
  CodeBlock,
  HtmlBlock,
  Rule,
  Text,
  Code,
  Html,
  SoftBreak,
  HardBreak,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Table,
  TableRow,
  TableCell,
};

Event classify(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH: return Event::Paragraph;
    case CMARK_NODE_HEADING: return Event::Heading;
    case CMARK_NODE_BLOCK_QUOTE: return Event::BlockQuote;
    case CMARK_NODE_LIST: return Event::List;
    case CMARK_NODE_ITEM: return Event::Item;
    case CMARK_NODE_CODE_BLOCK: return Event::CodeBlock;
    case CMARK_NODE_HTML_BLOCK: return Event::HtmlBlock;
    case CMARK_NODE_THEMATIC_BREAK: return Event::Rule;
    case CMARK_NODE_TEXT: return Event::Text;
    case CMARK_NODE_CODE: return Event::Code;
    case CMARK_NODE_HTML_INLINE: return Event::Html;
    case CMARK_NODE_SOFTBREAK: return Event::SoftBreak;
    case CMARK_NODE_LINEBREAK: return Event::HardBreak;
    case CMARK_NODE_EMPH: return Event::Emphasis;
    case CMARK_NODE_STRONG: return Event::Strong;
    case CMARK_NODE_LINK: return Event::Link;
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_IMAGE:  // the alternative text still arrives as text; the address is dropped
      return Event::Ignored;
    default:
      break;
  }
  // Extension node types are numbered at registration, so they are told apart by name.
  const char* name = cmark_node_get_type_string(node);
  if (!name) return Event::Ignored;
  if (std::strcmp(name, "strikethrough") == 0) return Event::Strikethrough;
  if (std::strcmp(name, "table") == 0) return Event::Table;
  if (std::strcmp(name, "table_header") == 0 || std::strcmp(name, "table_row") == 0)
    return Event::TableRow;
  if (std::strcmp(name, "table_cell") == 0) return Event::TableCell;
  return Event::Ignored;
}

struct Style {
  bool bold = false;
  bool italic = false;
  bool code = false;
  bool strikethrough = false;
  bool underline = false;
};

enum class ContainerKind { Root, Quote, List, Item };

struct Container {
  ContainerKind kind;
  Blocks blocks;                        // root, quote, item
  std::optional<std::uint64_t> start;  // list
  std::vector<Blocks> items;            // list
};

class Walk {
 public:
  Walk() { stack_.push_back(Container{ContainerKind::Root, {}, {}, {}}); }

  void enter(cmark_node* node) {
    switch (classify(node)) {
      case Event::Paragraph:
        flush_paragraph();
        pending_.emplace();
        break;
      case Event::Heading: {
        flush_paragraph();
        const int level = cmark_node_get_heading_level(node);
        heading_ = true;
        heading_level_ = static_cast<std::uint8_t>(level <= 1 ? 1 : level == 2 ? 2 : 3);
        pending_.emplace();
        break;
      }
      case Event::BlockQuote:
        flush_paragraph();
        open(ContainerKind::Quote, std::nullopt);
        break;
      case Event::List: {
        flush_paragraph();
        std::optional<std::uint64_t> start;
        if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
          const int s = cmark_node_get_list_start(node);
          start = static_cast<std::uint64_t>(s < 0 ? 0 : s);
        }
        open(ContainerKind::List, start);
        break;
      }
      case Event::Item:
        flush_paragraph();
        open(ContainerKind::Item, std::nullopt);
        break;
      case Event::CodeBlock:
        code_block(node);
        break;
      case Event::HtmlBlock:
      case Event::Html:
        append(literal(node), style_);
        break;
      case Event::Rule:
        flush_paragraph();
        file(MarkdownBlock{Rule{}});
        break;
      case Event::Text:
        append(literal(node), style_);
        break;
      case Event::Code: {
        Style s = style_;
        s.code = true;
        append(literal(node), s);
        break;
      }
      case Event::SoftBreak:
        append(" ", style_);
        break;
      case Event::HardBreak:
        append("\n", style_);
        break;
      case Event::Emphasis:
        push_style().italic = true;
        break;
      case Event::Strong:
        push_style().bold = true;
        break;
      case Event::Strikethrough:
        push_style().strikethrough = true;
        break;
      case Event::Link: {
        const char* url = cmark_node_get_url(node);
        links_.emplace_back(pending_ ? pending_->text.size() : 0, url ? url : "");
        style_.underline = true;
        break;
      }
      case Event::Table: {
        flush_paragraph();
        Table t;
        const std::uint16_t n = cmark_gfm_extensions_get_table_columns(node);
        const std::uint8_t* a = cmark_gfm_extensions_get_table_alignments(node);
        for (std::uint16_t i = 0; i < n; ++i) {
          const std::uint8_t c = a ? a[i] : 0;
          t.alignments.push_back(c == 'l'   ? Alignment::Left
                                 : c == 'c' ? Alignment::Center
                                 : c == 'r' ? Alignment::Right
                                            : Alignment::None);
        }
        table_ = std::move(t);
        break;
      }
      case Event::TableRow:
        if (table_) table_->add_row();
        break;
      case Event::TableCell:
        pending_.emplace();
        break;
      case Event::Ignored:
        break;
    }
  }

  void exit(cmark_node* node) {
    switch (classify(node)) {
      case Event::Paragraph:
      case Event::Heading:
        flush_paragraph();
        break;
      case Event::BlockQuote:
        flush_paragraph();
        close(ContainerKind::Quote);
        break;
      case Event::List:
        flush_paragraph();
        close(ContainerKind::List);
        break;
      case Event::Item:
        flush_paragraph();
        close(ContainerKind::Item);
        break;
      case Event::Emphasis:
      case Event::Strong:
      case Event::Strikethrough:
        if (saved_.empty()) {
          style_ = Style{};
        } else {
          style_ = saved_.back();
          saved_.pop_back();
        }
        break;
      case Event::Link:
        if (!links_.empty()) {
          auto [start, url] = std::move(links_.back());
          links_.pop_back();
          if (pending_ && start < pending_->text.size())
            pending_->links.push_back(LinkSpan{start, pending_->text.size(), std::move(url)});
        }
        style_.underline = false;
        break;
      case Event::TableCell: {
        std::optional<InlineText> cell = std::exchange(pending_, std::nullopt);
        if (table_ && table_->row_count() > 0 && cell) table_->add_cell(std::move(*cell));
        break;
      }
      case Event::Table:
        if (table_) {
          Table t = std::move(*table_);
          table_.reset();
          file(MarkdownBlock{std::move(t)});
        }
        break;
      default:
        break;  // leaves (code, HTML, text, breaks, rules) have no exit of their own
    }
  }

  std::size_t top_level_blocks() const { return stack_.front().blocks.size(); }

  // Plain text in the open paragraph, as a text node of its own would give.
  void text(std::string_view s) { append(s, style_); }

  Blocks finish() {
    flush_paragraph();
    while (stack_.size() > 1) {
      Container c = std::move(stack_.back());
      stack_.pop_back();
      if (!file_closed(c)) {
        for (auto& b : c.blocks) file(std::move(b));
      }
    }
    return std::move(stack_.front().blocks);
  }

 private:
  static std::string_view literal(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s ? std::string_view(s) : std::string_view();
  }

  // Ends the pending text and files it as a paragraph or heading; blank text is dropped.
  void flush_paragraph() {
    std::optional<InlineText> text = std::exchange(pending_, std::nullopt);
    const bool heading = std::exchange(heading_, false);
    if (!text) return;
    if (trim_space(text->text).empty()) return;
    if (heading) {
      file(MarkdownBlock{Heading{std::move(*text), heading_level_}});
    } else {
      file(MarkdownBlock{Paragraph{std::move(*text)}});
    }
  }

  void append(std::string_view piece, const Style& s) {
    if (!pending_) pending_.emplace();
    const std::size_t start = pending_->text.size();
    pending_->text.append(piece);
    pending_->spans.push_back(StyledSpan{start, pending_->text.size(), s.bold, s.italic, s.code,
                                         s.strikethrough, s.underline});
  }

  Style& push_style() {
    saved_.push_back(style_);
    return style_;
  }

  void code_block(cmark_node* node) {
    flush_paragraph();
    std::optional<std::string> language;
    int fence_length = 0, fence_offset = 0;
    char fence_char = 0;
    if (cmark_node_get_fenced(node, &fence_length, &fence_offset, &fence_char)) {
      const char* info = cmark_node_get_fence_info(node);
      if (info) language = code_language(info);
    }
    std::string code(literal(node));
    if (!code.empty() && code.back() == '\n') code.pop_back();
    file(MarkdownBlock{CodeBlock{std::move(code), std::move(language)}});
  }

  void file(MarkdownBlock block) {
    Container& c = stack_.back();
    if (c.kind == ContainerKind::List) {
      if (c.items.empty()) c.items.emplace_back();
      c.items.back().push_back(std::move(block));
    } else {
      c.blocks.push_back(std::move(block));
    }
  }

  // Containers past the nesting limit are not opened; their content goes to the innermost open
  // one. Events are balanced, so the skipped ones are always the innermost and a count suffices.
  void open(ContainerKind kind, std::optional<std::uint64_t> start) {
    if (skipped_ > 0 || (kind != ContainerKind::Item && nesting_ >= kMaxNesting)) {
      ++skipped_;
      return;
    }
    if (kind != ContainerKind::Item) ++nesting_;
    stack_.push_back(Container{kind, {}, start, {}});
  }

  // Closes the innermost container; one of another kind than the end event's is discarded.
  void close(ContainerKind expected) {
    if (skipped_ > 0) {
      --skipped_;
      return;
    }
    if (stack_.size() <= 1) return;  // the root is never closed by an end event
    Container c = std::move(stack_.back());
    stack_.pop_back();
    if (c.kind != ContainerKind::Item) --nesting_;
    if (c.kind != expected) return;
    if (!file_closed(c) && c.kind == ContainerKind::Item && stack_.back().kind == ContainerKind::List) {
      stack_.back().items.push_back(std::move(c.blocks));
    }
  }

  // Files a closed quote or list in the container now innermost; false for other kinds.
  bool file_closed(Container& c) {
    if (c.kind == ContainerKind::Quote) {
      file(MarkdownBlock{BlockQuote{std::move(c.blocks)}});
      return true;
    }
    if (c.kind == ContainerKind::List) {
      file(MarkdownBlock{List{c.start, std::move(c.items)}});
      return true;
    }
    return false;
  }

  std::vector<Container> stack_;
  std::optional<InlineText> pending_;
  bool heading_ = false;
  std::uint8_t heading_level_ = 1;
  Style style_;
  std::vector<Style> saved_;
  std::vector<std::pair<std::size_t, std::string>> links_;
  std::optional<Table> table_;
  std::size_t nesting_ = 0;
  std::size_t skipped_ = 0;
};

// A top-level node of the document as the walk met it.
struct TopNode {
  int start_line = 0;
  int end_line = 0;
  bool html = false;
  std::size_t blocks_before = 0;  // top-level blocks filed before it
};

struct Walked {
  Blocks blocks;
  std::vector<TopNode> nodes;
};

void scan_links(std::string_view text, Resume& r);

// Feeds the events of `node` and everything under it to `walk`.
void walk_subtree(Walk& walk, cmark_node* node) {
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(node));
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(iter.get());
    if (ev == CMARK_EVENT_ENTER) {
      walk.enter(n);
    } else if (ev == CMARK_EVENT_EXIT) {
      walk.exit(n);
    }
  }
}

// Walks a parsed document. `shifted(line, end)` gives a line of it as a line of the text, and
// `after_exit(walk, node)` runs after each exit; its false ends the walk with none.
template <class Shift, class AfterExit, class BeforeExit = bool (*)(Walk&, cmark_node*)>
std::optional<Walked> walk_document(
    cmark_node* doc, const Shift& shifted, const AfterExit& after_exit,
    const BeforeExit& before_exit = [](Walk&, cmark_node*) { return true; }) {
  Walked out;
  Walk walk;
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(doc));
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (ev == CMARK_EVENT_ENTER) {
      if (cmark_node_parent(node) == doc) {
        out.nodes.push_back(TopNode{shifted(cmark_node_get_start_line(node), false),
                                    shifted(cmark_node_get_end_line(node), true),
                                    cmark_node_get_type(node) == CMARK_NODE_HTML_BLOCK, walk.top_level_blocks()});
      }
      walk.enter(node);
    } else if (ev == CMARK_EVENT_EXIT) {
      if (!before_exit(walk, node)) return std::nullopt;
      walk.exit(node);
      if (!after_exit(walk, node)) return std::nullopt;
    }
  }
  out.blocks = walk.finish();
  return out;
}

Walked walk_whole(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return Walked{};
  return *walk_document(
      doc.get(), [](int line, bool) { return line; }, [](Walk&, cmark_node*) { return true; });
}

// ---- tables, lists and quotes in pieces ----------------------------------------------------
//
// The rows of a table after its first are taken out of the text, which is parsed without them,
// and parsed a piece at a time under the table's header and delimiter rows, each piece's tree
// freed before the next. The result is the whole text's own: a row line continues an open table
// by itself alone, and its cells read alike in any table of the same columns, as long as no link
// reference definition is anywhere (the text is then parsed whole), the table is at the top
// level with its first row kept (checked in the tree of the rest), and every piece parses to one
// table of those columns and all its lines as rows (checked in each piece's tree).
//
// Lists and quotes of one-line parts go the same way. An item line ("- x", "1. x", x a letter)
// at the margin after an item of its list's marker ends that item and opens the next, whatever
// the item held, and reads alike at the start of a text: the items between a list's first and
// last are parsed in pieces, each one list of as many items, walked into the list as left. A
// quote's paragraph line ("> x") after a blank quote line (">") opens a paragraph that the next
// blank quote line ends: the paragraphs after a quote's first are parsed in pieces, each one
// quote of as many paragraphs, walked into the quote as left. Both first parts are checked in
// the rest's tree to be a top-level list's item or quote's paragraph.

// Past this many cells filled in for short rows a table ends early; a table that may reach it is
// parsed whole, since pieces would count them apart.
constexpr std::size_t kFilledCellsLimit = 0x80000;

// Parts taken out of the text: lines [cut, end), `rows` of them, after a first part that stays,
// on line `kept_line` (1-based) of the text left; in the whole text the lines taken out follow
// line `cut_line - 1` of the text left.
struct RowRun {
  enum class Kind : std::uint8_t { TableRows, ListItems, QuoteParagraphs };
  Kind kind = Kind::TableRows;
  std::string_view header;     // a table's
  std::string_view delimiter;  // a table's
  std::size_t cut = 0;
  std::size_t end = 0;
  std::size_t rows = 0;
  int kept_line = 0;
  int cut_line = 0;
};

bool delimiter_like(std::string_view line) {
  return line.find('-') != std::string_view::npos &&
         line.find_first_not_of(" \t|:-") == std::string_view::npos;
}

// The runs of rows worth parsing in pieces: lines opening with "|" under a line and a delimiter
// row that do too and a first row, more than two pieces of them. Lines end at "\n" here; a text
// with any "\r" has none.
std::vector<RowRun> row_runs(std::string_view text, std::size_t chunk_bytes) {
  std::vector<RowRun> out;
  if (chunk_bytes == 0 || text.find('\r') != std::string_view::npos) return out;
  std::string_view previous;
  std::size_t at = 0;
  int line = 1;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    const std::string_view current = text.substr(at, end - at);
    at = end + 1;
    ++line;
    if (!(previous.starts_with('|') && current.starts_with('|') && delimiter_like(current))) {
      previous = current;
      continue;
    }
    // `line` is now the first row's; the run starts after it.
    const std::size_t first = at;
    if (first >= text.size() || text[first] != '|') {
      previous = current;
      continue;
    }
    const std::size_t first_end = text.find('\n', first);
    if (first_end == std::string_view::npos) break;
    RowRun run{RowRun::Kind::TableRows, previous, current, first_end + 1, first_end + 1, 0, line, line + 1};
    while (run.end < text.size() && text[run.end] == '|') {
      const std::size_t e = text.find('\n', run.end);
      if (e == std::string_view::npos) break;
      run.end = e + 1;
      ++run.rows;
    }
    at = run.end;
    line += 1 + static_cast<int>(run.rows);
    previous = {};
    if (run.rows >= 2 && run.end - run.cut > 2 * chunk_bytes) out.push_back(run);
  }
  return out;
}

struct TableShape {
  std::uint16_t columns = 0;
  std::vector<std::uint8_t> alignments;
  bool operator==(const TableShape&) const = default;
};

TableShape shape_of(cmark_node* table) {
  TableShape s;
  s.columns = cmark_gfm_extensions_get_table_columns(table);
  const std::uint8_t* a = cmark_gfm_extensions_get_table_alignments(table);
  if (a) s.alignments.assign(a, a + s.columns);
  return s;
}

std::size_t children(cmark_node* node) {
  std::size_t n = 0;
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) ++n;
  return n;
}

// The marker of a line that is a list item of one letter-led line: '-', '+' or '*' for bullets,
// '.' or ')' for ordered items; 0 for any other line.
char item_marker(std::string_view line) {
  std::size_t i = 0;
  if (!line.empty() && (line[0] == '-' || line[0] == '+' || line[0] == '*')) {
    i = 1;
  } else {
    while (i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 0 || i >= line.size() || (line[i] != '.' && line[i] != ')')) return 0;
    ++i;
  }
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (i + 1 >= line.size() || line[i] != ' ' || !letter(line[i + 1])) return 0;
  return line[i - 1];
}

// A quote line of one letter-led paragraph line.
bool quote_paragraph(std::string_view line) {
  return line.size() >= 3 && line[0] == '>' && line[1] == ' ' &&
         ((line[2] >= 'a' && line[2] <= 'z') || (line[2] >= 'A' && line[2] <= 'Z'));
}

// The runs of list items and quote paragraphs worth parsing in pieces (see above), more than two
// pieces of parts after the first. Lines end at "\n" here; a text with any "\r" has none.
std::vector<RowRun> part_runs(std::string_view text, std::size_t chunk_bytes) {
  std::vector<RowRun> out;
  if (chunk_bytes == 0 || text.find('\r') != std::string_view::npos) return out;
  std::vector<std::size_t> starts{0};  // of each line ended by "\n", then past the last
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    starts.push_back(at + 1);
  }
  const std::size_t n = starts.size() - 1;
  const auto line = [&](std::size_t k) { return text.substr(starts[k], starts[k + 1] - 1 - starts[k]); };
  // `parts` taken out, lines [second, end), after the first part on line `first`.
  const auto keep = [&](RowRun::Kind kind, std::size_t first, std::size_t second, std::size_t end, std::size_t parts) {
    if (parts >= 2 && second > first && starts[end] - starts[second] > 2 * chunk_bytes) {
      out.push_back(RowRun{kind, {}, {}, starts[second], starts[end], end - second, static_cast<int>(first + 1),
                           static_cast<int>(second + 1)});
    }
  };
  for (std::size_t k = 0; k < n;) {
    if (const char marker = item_marker(line(k))) {
      // Items with the blank lines after them; the last stays with the rest.
      std::size_t j = k, parts = 0, second = k, last = k;
      while (j < n && item_marker(line(j)) == marker) {
        if (parts++ == 1) second = j;
        last = j++;
        while (j < n && line(j).empty()) ++j;
      }
      keep(RowRun::Kind::ListItems, k, second, last, parts - std::min<std::size_t>(parts, 2));
      k = j;
    } else if (quote_paragraph(line(k)) && k + 1 < n && line(k + 1) == ">") {
      // Paragraph lines each with the blank quote line after it.
      std::size_t j = k, parts = 0, second = k;
      while (j + 1 < n && quote_paragraph(line(j)) && line(j + 1) == ">") {
        if (parts++ == 1) second = j;
        j += 2;
      }
      keep(RowRun::Kind::QuoteParagraphs, k, second, j, parts - 1);
      k = j;
    } else {
      ++k;
    }
  }
  return out;
}

// Walks the parts of `run` a piece at a time; false where a piece does not read as parts of
// `top`, the top-level node the run's first part is in.
bool walk_rows(Walk& walk, std::string_view text, const RowRun& run, cmark_node* top, std::size_t chunk_bytes) {
  const bool table = run.kind == RowRun::Kind::TableRows;
  std::string piece;
  std::vector<int> firsts;  // the line each part starts on in the piece
  for (std::size_t at = run.cut; at < run.end;) {
    piece.clear();
    if (table) piece.append(run.header).append("\n").append(run.delimiter).append("\n");
    int line = table ? 3 : 1;
    firsts.clear();
    std::size_t to = at;
    while (to < run.end && (firsts.empty() || to - at < chunk_bytes)) {
      firsts.push_back(line);
      for (int k = run.kind == RowRun::Kind::QuoteParagraphs ? 2 : 1; k > 0; --k, ++line) to = text.find('\n', to) + 1;
      if (run.kind == RowRun::Kind::ListItems) {
        for (; to < run.end && text[to] == '\n'; ++line) ++to;
      }
    }
    piece.append(text.substr(at, to - at));
    auto doc = parse_document(piece);
    if (!doc) return false;
    cmark_node* node = cmark_node_first_child(doc.get());
    if (!node || cmark_node_next(node) || classify(node) != classify(top) ||
        children(node) != firsts.size() + (table ? 1 : 0)) {
      return false;
    }
    if (table && !(shape_of(node) == shape_of(top))) return false;
    if (run.kind == RowRun::Kind::ListItems && (cmark_node_get_list_type(node) != cmark_node_get_list_type(top) ||
                                                cmark_node_get_list_delim(node) != cmark_node_get_list_delim(top))) {
      return false;
    }
    cmark_node* part = cmark_node_first_child(node);
    if (table) part = cmark_node_next(part);
    for (std::size_t i = 0; !table && part; part = cmark_node_next(part), ++i) {
      if (cmark_node_get_start_line(part) != firsts[i] ||
          (run.kind == RowRun::Kind::QuoteParagraphs && classify(part) != Event::Paragraph)) {
        return false;
      }
    }
    part = cmark_node_first_child(node);
    for (part = table ? cmark_node_next(part) : part; part; part = cmark_node_next(part)) walk_subtree(walk, part);
    at = to;
  }
  return true;
}

std::optional<Walked> walk_in_pieces(std::string_view text, const std::vector<RowRun>& runs, std::size_t chunk_bytes) {
  std::string rest;
  std::size_t from = 0;
  for (const RowRun& run : runs) {
    rest.append(text.substr(from, run.cut - from));
    from = run.end;
  }
  rest.append(text.substr(from));
  auto doc = parse_document(rest);
  if (!doc) return std::nullopt;
  // Each run's first part, in a node of its kind at the top level: a table's row, a list's item,
  // a quote's paragraph.
  struct Kept {
    cmark_node* part = nullptr;
    cmark_node* top = nullptr;
  };
  std::vector<Kept> kept(runs.size());
  for (cmark_node* top = cmark_node_first_child(doc.get()); top; top = cmark_node_next(top)) {
    const Event kind = classify(top);
    const RowRun::Kind wanted = kind == Event::Table   ? RowRun::Kind::TableRows
                                : kind == Event::List  ? RowRun::Kind::ListItems
                                                       : RowRun::Kind::QuoteParagraphs;
    if (kind != Event::Table && kind != Event::List && kind != Event::BlockQuote) continue;
    cmark_node* first = cmark_node_first_child(top);
    if (kind == Event::Table && first) first = cmark_node_next(first);  // past the header
    for (cmark_node* part = first; part; part = cmark_node_next(part)) {
      if (kind == Event::BlockQuote && classify(part) != Event::Paragraph) continue;
      const int line = cmark_node_get_start_line(part);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].kind != wanted || runs[i].kept_line != line) continue;
        kept[i] = Kept{part, top};
        if (kind == Event::Table && cmark_gfm_extensions_get_table_columns(top) * (children(top) - 1 + runs[i].rows) >
                                        kFilledCellsLimit) {
          return std::nullopt;
        }
      }
    }
  }
  for (const Kept& k : kept) {
    if (!k.part) return std::nullopt;
  }
  // Lines of the text left, as lines of the whole text: a node ending just before a cut spans
  // what was taken out there.
  const auto shifted = [&](int line, bool end) {
    int out = line;
    for (const RowRun& run : runs) {
      if (line >= run.cut_line || (end && line == run.cut_line - 1)) out += static_cast<int>(run.rows);
    }
    return out;
  };
  return walk_document(doc.get(), shifted, [&](Walk& walk, cmark_node* node) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (kept[i].part == node && !walk_rows(walk, text, runs[i], kept[i].top, chunk_bytes)) return false;
    }
    return true;
  });
}

// ---- long paragraph lines in pieces -----------------------------------------------------------
//
// A paragraph of one very long line (a reply of thousands of links) makes a library tree many
// times its size. Such a line is cut at spaces between a link's ")" and the next "[", where
// nothing can be open: the line holds no character that opens emphasis, code, HTML, an entity,
// an escape or an image, and its brackets and parentheses are all closed there. The inline parse
// then starts afresh at each cut, so each piece, parsed alone as a paragraph, reads as that part
// of the line, and the cut's space as a text of its own, as it is between two links. The first
// piece stays in the text; the paragraph it makes there (checked to be the whole line) takes the
// other pieces before it closes.

struct LongLine {
  int line = 0;                      // 1-based, in the text and in the text left
  std::size_t start = 0, end = 0;    // the line in the text
  std::vector<std::size_t> cuts;     // offsets in the text of the spaces it is cut at
};

bool quiet_in_line(unsigned char c) {
  if (c >= 0x80) return true;
  if (c < 0x20 || c == 0x7f) return false;
  switch (c) {
    case '*': case '_': case '~': case '`': case '<': case '>': case '&': case '\\': case '!': case '|':
      return false;
    default:
      return true;
  }
}

std::vector<LongLine> long_lines(std::string_view text, std::size_t chunk_bytes) {
  std::vector<LongLine> out;
  if (chunk_bytes == 0 || text.find('\r') != std::string_view::npos) return out;
  int line = 1;
  for (std::size_t at = 0; at < text.size(); ++line) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (end - at > chunk_bytes) {
      LongLine l{line, at, end, {}};
      // One level of brackets and of parentheses at most: a link's text holds no brackets, its
      // address no space, quote or parenthesis, so "[text](address)" is a link wherever it is.
      bool quiet = true, in_text = false, in_address = false;
      std::size_t closed = std::string_view::npos;  // where the last link's ")" is
      std::size_t last = at;
      for (std::size_t i = at; i < end && quiet; ++i) {
        const char c = text[i];
        if (!quiet_in_line(static_cast<unsigned char>(c))) {
          quiet = false;
        } else if (in_address) {
          if (c == ')') in_address = false, closed = i;
          else if (c == ' ' || c == '(' || c == '"' || c == '\'' || c == '[' || c == ']') quiet = false;
        } else if (in_text) {
          if (c == ']') {
            in_text = false;
            if (i + 1 < end && text[i + 1] == '(') in_address = true, ++i;
          } else if (c == '[' || c == '(' || c == ')') {
            quiet = false;
          }
        } else if (c == '[') {
          in_text = true;
        } else if (c == ']' || c == '(' || c == ')') {
          quiet = false;
        } else if (c == ' ' && closed + 1 == i && i + 1 < end && text[i + 1] == '[' && i - last >= chunk_bytes) {
          l.cuts.push_back(i);
          last = i;
        }
      }
      quiet = quiet && !in_text && !in_address;
      if (quiet && !l.cuts.empty()) out.push_back(std::move(l));
    }
    at = end + 1;
  }
  return out;
}

std::optional<Walked> walk_long_lines(std::string_view text, const std::vector<LongLine>& lines) {
  std::string rest;
  std::size_t from = 0;
  for (const LongLine& l : lines) {
    rest.append(text.substr(from, l.cuts.front() - from));
    from = l.end;
  }
  rest.append(text.substr(from));
  auto doc = parse_document(rest);
  if (!doc) return std::nullopt;
  std::vector<cmark_node*> kept(lines.size(), nullptr);
  for (cmark_node* top = cmark_node_first_child(doc.get()); top; top = cmark_node_next(top)) {
    if (classify(top) != Event::Paragraph || cmark_node_get_start_line(top) != cmark_node_get_end_line(top)) continue;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (cmark_node_get_start_line(top) == lines[i].line) kept[i] = top;
    }
  }
  for (cmark_node* k : kept) {
    if (!k) return std::nullopt;
  }
  const auto pieces = [&](Walk& walk, cmark_node* node) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (kept[i] != node) continue;
      const LongLine& l = lines[i];
      for (std::size_t c = 0; c < l.cuts.size(); ++c) {
        const std::size_t at = l.cuts[c] + 1, to = c + 1 < l.cuts.size() ? l.cuts[c + 1] : l.end;
        auto piece = parse_document(text.substr(at, to - at));
        if (!piece) return false;
        cmark_node* p = cmark_node_first_child(piece.get());
        if (!p || cmark_node_next(p) || classify(p) != Event::Paragraph) return false;
        walk.text(" ");
        for (cmark_node* n = cmark_node_first_child(p); n; n = cmark_node_next(n)) walk_subtree(walk, n);
      }
    }
    return true;
  };
  return walk_document(
      doc.get(), [](int line, bool) { return line; }, [](Walk&, cmark_node*) { return true; }, pieces);
}

Walked walk_text(std::string_view text, std::size_t chunk_bytes = kTableChunkBytes) {
  std::vector<RowRun> runs = row_runs(text, chunk_bytes);
  std::vector<RowRun> parts = part_runs(text, chunk_bytes);
  runs.insert(runs.end(), parts.begin(), parts.end());
  if (!runs.empty()) {
    std::sort(runs.begin(), runs.end(), [](const RowRun& a, const RowRun& b) { return a.cut < b.cut; });
    // Their lines as lines of the text left.
    int removed = 0;
    for (RowRun& run : runs) {
      run.kept_line -= removed;
      run.cut_line -= removed;
      removed += static_cast<int>(run.rows);
    }
    Resume links;
    scan_links(text, links);
    if (!links.may_define_links) {
      if (auto walked = walk_in_pieces(text, runs, chunk_bytes)) return std::move(*walked);
    }
  } else if (std::vector<LongLine> lines = long_lines(text, chunk_bytes); !lines.empty()) {
    Resume links;
    scan_links(text, links);
    if (!links.may_define_links) {
      if (auto walked = walk_long_lines(text, lines)) return std::move(*walked);
    }
  }
  return walk_whole(text);
}

// The byte offset where 1-based line `line` starts; "\n", "\r" and "\r\n" end lines, as for the
// parser. npos past the last line.
std::size_t line_start(std::string_view text, int line) {
  std::size_t at = 0;
  for (int l = 1; l < line; ++l) {
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) return std::string_view::npos;
    at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return at;
}

// The last cut in `text` before which every top-level block is final. Nodes before the last one
// were closed by the line that opened the next, and a line ended by a newline is read alike
// however the text goes on; an unended last line may yet open (or undo) a node, so without a
// final newline the last two nodes stay open. The walk carries an HTML block's text over into
// what follows, and a table grown out of a paragraph misplaces both nodes' lines: no cut there.
Resume cut_point(std::string_view text, const std::vector<TopNode>& nodes) {
  const std::ptrdiff_t open = !text.empty() && text.back() == '\n' ? 1 : 2;
  for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(nodes.size()) - open; k >= 1; --k) {
    const TopNode& before = nodes[static_cast<std::size_t>(k - 1)];
    const TopNode& node = nodes[static_cast<std::size_t>(k)];
    if (before.html || before.start_line < 1 || before.end_line < before.start_line ||
        node.start_line <= before.end_line) {
      continue;
    }
    const std::size_t offset = line_start(text, node.start_line);
    // A byte-order mark is skipped at the start of a text, never inside one.
    if (offset == std::string_view::npos || text.substr(offset).starts_with("\xEF\xBB\xBF")) continue;
    Resume r;
    r.offset = offset;
    r.blocks = node.blocks_before;
    return r;
  }
  return Resume{};
}

// Looks for link reference definitions from `r.scanned` on: a line that opens with "[" once past
// quote and list markers, and a "]:" somewhere after it. Rough on purpose: it may see one where
// there is none (the text is then parsed whole), never the other way round.
void scan_links(std::string_view text, Resume& r) {
  std::size_t at = r.scanned;
  bool bracket = r.bracket_before;
  while (at < text.size() && !r.may_define_links) {
    std::size_t end = text.find_first_of("\r\n", at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    r.scanned = at;
    r.bracket_before = bracket;
    std::size_t i = at;
    for (;;) {
      while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '>')) ++i;
      std::size_t j = i;
      while (j < end && text[j] >= '0' && text[j] <= '9') ++j;
      if (j > i && j < end && (text[j] == '.' || text[j] == ')')) {
        i = j + 1;
        continue;
      }
      if (i + 1 < end && (text[i] == '-' || text[i] == '+' || text[i] == '*') &&
          (text[i + 1] == ' ' || text[i + 1] == '\t')) {
        i += 2;
        continue;
      }
      break;
    }
    if (i < end && text[i] == '[') bracket = true;
    if (bracket && text.substr(at, end - at).find("]:") != std::string_view::npos) r.may_define_links = true;
    if (last) return;
    at = end + 1;
  }
  if (!r.may_define_links) {
    r.scanned = at;
    r.bracket_before = bracket;
  }
}

}  // namespace

Blocks parse(std::string_view text) { return walk_text(text).blocks; }

Blocks parse_in_chunks(std::string_view text, std::size_t chunk_bytes) { return walk_text(text, chunk_bytes).blocks; }

Parsed parse_resumable(std::string_view text, std::size_t chunk_bytes) {
  Walked w = walk_text(text, chunk_bytes);
  Parsed out{std::move(w.blocks), cut_point(text, w.nodes)};
  scan_links(text, out.resume);
  return out;
}

Parsed parse_resumed(const Blocks& previous, const Resume& resume, std::string_view text) {
  Resume r = resume;
  scan_links(text, r);
  if (r.may_define_links || r.offset > text.size() || r.blocks > previous.size()) return parse_resumable(text);
  const std::string_view rest = text.substr(r.offset);
  Walked w = walk_text(rest);
  Parsed out;
  out.blocks.reserve(r.blocks + w.blocks.size());
  out.blocks.insert(out.blocks.end(), previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(r.blocks));
  std::move(w.blocks.begin(), w.blocks.end(), std::back_inserter(out.blocks));
  const Resume cut = cut_point(rest, w.nodes);
  out.resume = r;
  if (cut.offset > 0) {
    out.resume.offset = r.offset + cut.offset;
    out.resume.blocks = r.blocks + cut.blocks;
  }
  return out;
}

}  // namespace markdown

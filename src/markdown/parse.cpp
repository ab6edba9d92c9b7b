#include "markdown/parse.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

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

std::unique_ptr<cmark_node, NodeDeleter> parse_document(std::string_view text) {
  const Extensions& ext = extensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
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

struct TableBuild {
  std::vector<Alignment> alignments;
  std::vector<std::vector<InlineText>> rows;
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
        TableBuild t;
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
        if (table_) table_->rows.emplace_back();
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
        if (table_ && !table_->rows.empty() && cell) table_->rows.back().push_back(std::move(*cell));
        break;
      }
      case Event::Table:
        if (table_) {
          TableBuild t = std::move(*table_);
          table_.reset();
          file(MarkdownBlock{Table{std::move(t.alignments), std::move(t.rows)}});
        }
        break;
      default:
        break;  // leaves (code, HTML, text, breaks, rules) have no exit of their own
    }
  }

  std::size_t top_level_blocks() const { return stack_.front().blocks.size(); }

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
  std::optional<TableBuild> table_;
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

Walked walk_text(std::string_view text) {
  Walked out;
  auto doc = parse_document(text);
  if (!doc) return out;
  Walk walk;
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(doc.get()));
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (ev == CMARK_EVENT_ENTER) {
      if (cmark_node_parent(node) == doc.get()) {
        out.nodes.push_back(TopNode{cmark_node_get_start_line(node), cmark_node_get_end_line(node),
                                    cmark_node_get_type(node) == CMARK_NODE_HTML_BLOCK, walk.top_level_blocks()});
      }
      walk.enter(node);
    } else if (ev == CMARK_EVENT_EXIT) {
      walk.exit(node);
    }
  }
  out.blocks = walk.finish();
  return out;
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

Parsed parse_resumable(std::string_view text) {
  Walked w = walk_text(text);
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

// The block model of a message: what the parse walk produces and the renderer draws.
//
// Blocks own their strings and lists; nothing points into the source text. Offsets are UTF-8 byte
// offsets into the block's own text and always lie on character boundaries. A block never changes
// once made, so its copies share one body: a streamed reply keeps its earlier blocks step after
// step without copying them, and a kept block compares equal to itself at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace markdown {

// One appended piece of text and the style it was appended with.
struct StyledSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool bold = false;
  bool italic = false;
  bool code = false;
  bool strikethrough = false;
  bool underline = false;  // inside a link

  bool operator==(const StyledSpan&) const = default;
};

// A link's text range and its destination, as the parser gave it (not validated here).
struct LinkSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string url;

  bool operator==(const LinkSpan&) const = default;
};

// The body of a paragraph, a heading or a table cell. Soft breaks are spaces, hard breaks '\n'.
// `spans` cover `text` in order without overlap; `links` are in the order the links ended.
struct InlineText {
  std::string text;
  std::vector<StyledSpan> spans;
  std::vector<LinkSpan> links;

  bool operator==(const InlineText&) const = default;
};

enum class Alignment : std::uint8_t { None, Left, Center, Right };

class MarkdownBlock;
using Blocks = std::vector<MarkdownBlock>;

struct Paragraph {
  InlineText text;

  bool operator==(const Paragraph&) const = default;
};

struct Heading {
  InlineText text;
  std::uint8_t level = 1;  // 1 to 3; deeper headings are filed as 3

  bool operator==(const Heading&) const = default;
};

struct CodeBlock {
  std::string code;
  std::optional<std::string> language;

  bool operator==(const CodeBlock&) const = default;
};

struct BlockQuote {
  Blocks blocks;

  bool operator==(const BlockQuote&) const = default;
};

struct List {
  std::optional<std::uint64_t> start;  // present for ordered lists
  std::vector<Blocks> items;

  bool operator==(const List&) const = default;
};

struct Rule {
  bool operator==(const Rule&) const = default;
};

// A table's cells cost about their text: the texts of all cells in one string, and spans and
// links kept only for a cell whose text is not one plain span. Row 0 is the header row.
class Table {
 public:
  std::vector<Alignment> alignments;  // one per column

  std::size_t row_count() const { return row_ends_.size(); }
  std::size_t cells_in(std::size_t row) const { return row_ends_[row] - (row == 0 ? 0 : row_ends_[row - 1]); }
  InlineText cell(std::size_t row, std::size_t column) const;

  void add_row() { row_ends_.push_back(row_ends_.empty() ? 0 : row_ends_.back()); }
  void add_cell(InlineText cell);  // to the last row

  bool operator==(const Table&) const = default;

 private:
  struct Formatted {
    std::uint32_t cell = 0;
    std::vector<StyledSpan> spans;
    std::vector<LinkSpan> links;
    bool operator==(const Formatted&) const = default;
  };
  // Offsets fit in 32 bits: a message is far shorter than 4 GiB.
  std::string text_;
  std::vector<std::uint32_t> cell_ends_;  // where each cell's text ends in `text_`
  std::vector<std::uint32_t> row_ends_;   // how many cells there are up to the end of each row
  std::vector<Formatted> formatted_;      // by cell, in order
};

class MarkdownBlock {
 public:
  using Kind = std::variant<Paragraph, Heading, CodeBlock, BlockQuote, List, Rule, Table>;

  MarkdownBlock() : MarkdownBlock(Kind{}) {}
  MarkdownBlock(Kind kind) : body_(std::make_shared<const Kind>(std::move(kind))) {}  // NOLINT: implicit

  const Kind& kind() const { return *body_; }

  bool operator==(const MarkdownBlock& other) const { return same_body(other) || *body_ == *other.body_; }
  // Whether the two are copies of one block (and so equal without comparing them).
  bool same_body(const MarkdownBlock& other) const { return body_ == other.body_; }

  template <class T>
  const T* as() const {
    return std::get_if<T>(body_.get());
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(*body_);
  }

 private:
  std::shared_ptr<const Kind> body_;
};

}  // namespace markdown

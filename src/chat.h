// The chat log: the list view state of the shown conversation.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records_thread.h"
#include "markdown.h"
#include "outgoing.h"
#include "ui/clock.h"
#include "ui/div.h"
#include "ui/entity.h"
#include "ui/list.h"
#include "ui/window.h"

class Corvane;

// One row of the chat log. Rows are equal when their kind and payload are; the splice compares
// rows this way, so a row keeps its measured height while its payload stays.
struct ChatRow {
  enum class Kind : std::uint8_t {
    Loading,
    LoadFailure,  // the shown thread's items could not be loaded
    Empty,
    PendingThreads,
    Item,  // index into the root's items
    LiveRun,
    Reconnecting,
    WaitingNote,
    ApprovalCard,  // the request's uri
    ErrorLine,
    Outgoing,  // the message's client message id
  };
  Kind kind = Kind::Loading;
  std::size_t index = 0;
  std::string text;
  // Where a request stood in the root's approvals when the row was made: where drawing looks
  // first. Not part of the row's identity, so a request keeps its row when others leave before it.
  std::size_t at = 0;

  static ChatRow of(Kind kind) { return {kind, 0, {}}; }
  static ChatRow item(std::size_t i) { return {Kind::Item, i, {}}; }
  static ChatRow approval(std::string uri, std::size_t at = 0) { return {Kind::ApprovalCard, 0, std::move(uri), at}; }
  static ChatRow outgoing(std::string id) { return {Kind::Outgoing, 0, std::move(id)}; }
  bool operator==(const ChatRow& o) const { return kind == o.kind && index == o.index && text == o.text; }
};

// What the chat log's rows are made from. Rows made from equal inputs are equal, so a frame whose
// inputs are those of the last one keeps its rows without making or comparing them (a thread may
// hold tens of thousands of requests).
struct ChatRowInputs {
  bool loading = false;
  std::size_t items = 0;
  bool continued = false;  // the last item is the live run's start, drawn by its row
  bool run = false;
  bool not_found = false;
  bool offline = false;
  bool error_line = false;
  bool load_failure = false;
  bool waiting = false;
  bool new_thread_zero = false;
  std::optional<std::string> agent;
  std::optional<std::string> thread;
  std::uint64_t approvals_version = 0;
  std::size_t approvals = 0;
  std::vector<std::string> sending;  // client message ids
  bool operator==(const ChatRowInputs&) const = default;
};

class ChatLogState {
 public:
  // An empty log that follows its end.
  ChatLogState();

  // The position to remember when the conversation is left: a scroll not made yet, else none
  // while the log follows its end, else its top row and offset.
  std::optional<ScrollPosition> scroll_position() const;
  // Stops following the end; the log scrolls to `position` at the next splice that has items.
  void scroll_to_row(ScrollPosition position);
  // Drops a pending scroll and follows the end.
  void follow_end();
  // Rows of the items that differ between the two lists are measured again at the next splice.
  void mark_items_changed(const std::vector<api::Turn>& before, const std::vector<api::Turn>& after);
  void mark_row_changed(std::size_t row);
  // Takes the new rows: only the range that differs from the old rows is replaced in the list, so
  // the rows around it keep their heights. Rows marked changed are measured again, all of them
  // when the zoom factor moved; with `apply_pending` a pending scroll is made.
  void splice_rows(std::vector<ChatRow> rows, bool apply_pending, float zoom);
  // The same as splicing the rows the log has: marked rows, the zoom and a pending scroll only.
  void keep_rows(bool apply_pending, float zoom);
  // Whether the end is in view: following it, or the last row ends at most 24 × zoom below the
  // viewport at the last layout.
  bool is_at_bottom(float zoom) const;
  // `row` as it arrives: while it is new (its first sight less than `duration` + 50 ms ago) it
  // slides up and fades in; unanimated rows are returned as they are.
  ui::AnyElement arrive(const std::string& id, bool animate, ui::Duration duration, ui::Div row,
                        ui::Instant now) const;
  // Enters the time a row was first seen, unless it has one.
  void note_arrival(const std::string& id, ui::Instant now) const;

  std::vector<ChatRow> rows;
  // What `rows` were made from, where their items end, the range of their request cards, and the
  // answers in flight the cards were last measured with; `rows_made` counts the frames that made them.
  std::optional<ChatRowInputs> made_from;
  std::size_t items_end = 0, cards_start = 0, cards_end = 0;
  std::map<std::string, std::optional<std::string>> answering_seen;
  std::uint64_t rows_made = 0;
  ui::ListState list;
  std::optional<ScrollPosition> pending_scroll;
  // Rows to measure again at the next splice; empty when start >= end.
  std::size_t changed_start = 0;
  std::size_t changed_end = 0;
  // The code-block and table states of the shown messages, shared with every markdown render of
  // this log for as long as the log lives.
  std::shared_ptr<markdown::BlockStates> block_states = std::make_shared<markdown::BlockStates>();
  // When each new row was first seen; rows are drawn from a shared view of the state.
  mutable std::map<std::string, ui::Instant> arrivals;
  float measured_zoom;
  // The live reply parsed once per change, kept with the live row rather than in the parse cache,
  // which would keep every partial. A step that extends the text takes up the last parse.
  struct LiveParse {
    std::string text;
    markdown::SharedBlocks blocks;
    markdown::Resume resume;
  };
  std::optional<LiveParse> live_parse;
  // The blocks of the live reply `text`.
  markdown::SharedBlocks live_blocks(const std::string& text);

 private:
  void widen_changed(std::size_t start, std::size_t end);
  void settle(std::size_t same_prefix, bool apply_pending, float zoom);
};

// The id of item row `i`: a "you" item sent from here keeps the id its outgoing row had.
std::string chat_row_id(const std::string& prefix, const std::vector<api::Turn>& items, std::size_t i);

// The chat log view: the list over the shown conversation's rows, drawn again whenever its root
// state notifies.
class ChatLog {
 public:
  ChatLog(ui::WeakEntity<Corvane> root, ui::Context<ChatLog>& cx);
  ui::AnyElement render(ui::Window& window, ui::Context<ChatLog>& cx);
  ui::AnyElement render_list_item(std::size_t row, ui::Window& window, ui::App& app) const;

 private:
  ui::WeakEntity<Corvane> root_;
  ui::Subscription observing_;
};

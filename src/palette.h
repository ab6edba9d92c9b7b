// The command palette: a query field over the window that finds threads by name and, through the
// service's message search, by what was said in them, and switches agents and pages.
//
// The root state holds an `OpenPalette` only while the palette is open; dropping it closes the
// palette, its field and a search still waiting or running. The entry list is made from the root's
// lists and kept with a copy of what it was made from; every use compares those with the root's
// and makes the list again when one changed, so it never goes stale. The lower-cased names are
// kept the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/client.h"
#include "api/records_session.h"
#include "ui/app.h"
#include "ui/list.h"
#include "ui/scroll.h"
#include "ui/task.h"

class Corvane;
class TextInput;
enum class Page : std::uint8_t;

namespace palette {

inline constexpr std::chrono::milliseconds kSearchDelay{250};
inline constexpr std::size_t kLongestQuery = 512;  // Unicode scalar values, after trimming
inline constexpr std::size_t kThreadEntries = 60;
inline constexpr std::size_t kEmptyQueryThreadEntries = 6;
inline constexpr const char* kPlaceholder = "Search threads and messages";
inline constexpr const char* kTooLong = "Search up to 512 characters.";
inline constexpr const char* kSearchFailed = "Couldn\u2019t search messages. Showing thread names only.";

}  // namespace palette

// What the server search is doing or has produced.
struct PaletteState {
  struct Idle {};
  // A search waits out the typing pause or runs; dropping the task cancels both.
  struct Searching {
    ui::Task<void> task;
  };
  struct Message {
    std::string text;  // palette::kTooLong or palette::kSearchFailed
  };
  // The service's matches with an excerpt, in its order (possibly none).
  struct Results {
    std::vector<api::ThreadInfo> threads;
  };
  std::variant<Idle, Searching, Message, Results> value;

  const std::string* message() const {
    auto* m = std::get_if<Message>(&value);
    return m ? &m->text : nullptr;
  }
  const std::vector<api::ThreadInfo>* results() const {
    auto* r = std::get_if<Results>(&value);
    return r ? &r->threads : nullptr;
  }
  bool searching() const { return std::holds_alternative<Searching>(value); }
};

// One row of the palette, copied when it is carried out.
struct PaletteEntry {
  struct NewThread {
    bool operator==(const NewThread&) const = default;
  };
  struct ShowPage {
    Page page;
    bool operator==(const ShowPage&) const = default;
  };
  struct Agent {
    std::string name;
    bool operator==(const Agent&) const = default;
  };
  struct Thread {
    std::string id;  // the rkey
    std::string name;
    bool operator==(const Thread&) const = default;
  };
  std::variant<NewThread, ShowPage, Agent, Thread> value;
  bool operator==(const PaletteEntry&) const = default;
};

// Texts lower-cased once for as long as their source stays the same.
class LoweredTexts {
 public:
  // The lower-cased form of each text of `texts`, made again only when they differ from last time.
  const std::vector<std::string>& of(const std::vector<std::string_view>& texts);

 private:
  std::vector<std::string> source_;
  std::vector<std::string> lowered_;
};

// The entry list as last made, with what it was made from. It is made again only when one of those
// changed, so drawing the palette and moving its selection cost the same over 10,000 agents as over 10.
struct PaletteEntries {
  std::string query;  // lower-cased and trimmed
  bool second_pane = false;
  std::optional<std::string> current_agent;
  std::vector<std::string> agent_names;
  std::vector<std::pair<std::string, std::string>> agent_labels;  // in the root's order; flat, for a fast compare
  // The rkey and name of each thread of the thread list, then of each search result.
  std::vector<std::pair<std::string, std::string>> threads;
  std::size_t listed = 0;  // how many of `threads` are the thread list's
  std::shared_ptr<const std::vector<PaletteEntry>> list;
  std::size_t made = 0;  // how many times the list was made since the palette opened
};

// The palette while it is open.
struct OpenPalette {
  PaletteState state;
  ui::Entity<TextInput> input;  // single-line; made at each opening
  // The entry list's rows: only those near the view are built, however many agents match.
  ui::ListState list{0, ui::ListAlignment::Top, 0};
  std::size_t selected = 0;
  std::vector<ui::Subscription> subscriptions;  // to `input`; they end with the palette
  // The thread list's names and the agents' labels and names, lower-cased.
  LoweredTexts thread_names;
  LoweredTexts agent_texts;
  PaletteEntries entries;
};

namespace palette {

// The background body of a search: the service's threads whose messages match `query`.
api::Call<std::vector<api::ThreadInfo>> search(const api::Client& client, const std::string& agent,
                                               const std::string& query);

// Waits out the typing pause, searches on the background pool and applies the result to the root
// while it exists.
ui::Task<void> await_search(ui::AsyncApp app, ui::WeakEntity<Corvane> root, api::Client client, std::string agent,
                            std::string query);


// What a row shows: its icon, first line, hint at the right, and the matching message's line.
struct RowText {
  const char* icon;
  std::string title;
  std::string hint;
  std::optional<std::string> excerpt;
};
RowText row_text(const Corvane& self, const PaletteEntry& entry);

// The entry list made afresh from the root's lists, for a query already lower-cased and trimmed.
std::vector<PaletteEntry> entries(const Corvane& self, std::string_view q, LoweredTexts& thread_names,
                                  LoweredTexts& agent_texts);

// The line of a list without entries, unless a message shows instead.
const char* status_line(const PaletteState& state);

// Scrolls `list` (rows `pad` inside its viewport) as little as needed for row `item` to be in view.
void reveal(ui::ListState& list, std::size_t item, float pad);

// An excerpt as one row shows it: line breaks as spaces, cut to what a row can hold.
std::string excerpt_line(std::string_view excerpt);

}  // namespace palette

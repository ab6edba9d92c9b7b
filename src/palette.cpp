/*
 * Draws and runs the palette: a text field above one list of commands, pages, other agents and
 * threads. A change of the field puts the selection back on the first row and calls
 * `search_palette`, whose delayed task comes back through `apply_palette_search`. Drawing, the
 * arrow keys and Enter all read the list through `kept_entries`, which makes it again only when
 * its inputs differ from the copies it kept, so an index means the same row to all three. The
 * stored selection may lie past the end of a list that shrank, so those readers clamp it to the
 * last row. The palette's state owns the search task, and replacing that state cancels the search.
 */
#include "palette.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "api/methods.h"
#include "api/texts.h"
#include "api/utf8.h"
#include "actions.h"
#include "corvane.h"
#include "find.h"
#include "input.h"
#include "messenger.h"
#include "shared.h"
#include "text.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/task_coro.h"
#include "voice.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;

struct PageLabel {
  Page page;
  const char* label;
  // Compared with the query as it stands, so it has to be the lower-case form of `label`.
  const char* lowered;
  const char* icon;
};
// The pages the palette offers, in the order it lists them.
const PageLabel kPages[] = {
    {Page::Home, "Home", "home", "home.svg"},
    {Page::Inbox, "Inbox", "inbox", "inbox.svg"},
    {Page::Memory, "Memory", "memory", "memory.svg"},
    {Page::Routines, "Routines", "routines", "routines.svg"},
    {Page::Bluesky, "Bluesky", "bluesky", "bluesky.svg"},
};
constexpr const char* kNewThread = "New thread";
// Has to stay the lower-case form of `kNewThread`: the query is matched against this text, not the
// shown one.
constexpr std::string_view kNewThreadLowered = "new thread";
// What an excerpt row can show of a message, however long the message is.
constexpr std::size_t kExcerptChars = 300;

// A plain substring test that folds no case, so both sides must be lower-cased already: "mem"
// finds "memory", "Mem" would not. An empty query matches everything.
bool matches(std::string_view lowered, std::string_view q) { return q.empty() || lowered.find(q) != std::string_view::npos; }

const PageLabel& page_label(Page page) {
  for (const auto& p : kPages)
    if (p.page == page) return p;
  // A page that isn't in the table gets Home's label. `entries` makes page entries from the table
  // alone, so its own rows don't end up here.
  return kPages[0];
}

// The palette's query as the entry list reads it: lower-cased, then trimmed.
std::string entry_query(const Corvane& self, Cx& cx) {
  // Without an open palette the query is empty, which lists what a blank field would list.
  if (!self.palette || !self.palette->input) return {};
  return api::trim_white_space(api::lower_case(cx.read(self.palette->input).text()));
}

// The first result with thread id `id`, when the state holds results.
const api::ThreadInfo* result_of(const PaletteState& state, const std::string& id) {
  // The pointer leads into the state's own results and is good only until that state is replaced.
  if (const auto* results = state.results()) {
    for (const auto& r : *results)
      if (r.rkey == id) return &r;
  }
  return nullptr;
}

}  // namespace

// ---- the lower-cased names ----------------------------------------------------------------------

const std::vector<std::string>& LoweredTexts::of(const std::vector<std::string_view>& texts) {
  // One list of texts is remembered at a time: a difference in count, order or content lowers them
  // all again. The i-th lowered text belongs to the i-th text given, and the returned reference
  // shows the new texts after a call with another list.
  const bool same = texts.size() == source_.size() && std::equal(texts.begin(), texts.end(), source_.begin());
  if (!same) {
    source_.assign(texts.begin(), texts.end());
    lowered_.clear();
    lowered_.reserve(texts.size());
    for (std::string_view t : texts) lowered_.push_back(api::lower_case(t));
  }
  return lowered_;
}

// ---- helpers ------------------------------------------------------------------------------------

std::string palette::excerpt_line(std::string_view excerpt) {
  std::string out;
  // A UTF-8 character takes at most four bytes, so this is room enough for the longest line, and a
  // short excerpt reserves no more than its own size.
  out.reserve(std::min(excerpt.size(), kExcerptChars * 4));
  std::size_t chars = 0;
  for (std::size_t i = 0; i < excerpt.size() && chars < kExcerptChars; ++chars) {
    char32_t cp;
    std::size_t len = api::decode_utf8(excerpt, i, cp);
    // Nothing could be decoded at `i`: the byte is copied as it is and counts as one character, so
    // the loop still moves on.
    if (!len) {
      out += excerpt[i++];
      continue;
    }
    // For "a\r\nb" the length grows from 1 to 2 at the "\r", one space is written and `i` goes
    // from 1 to 3, which gives "a b".
    if (cp == '\r' && i + 1 < excerpt.size() && excerpt[i + 1] == '\n') ++len;  // one break, one space
    if (cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029) {
      out += ' ';
    } else {
      out.append(excerpt, i, len);
    }
    i += len;
  }
  return out;
}

// ---- the search ---------------------------------------------------------------------------------

api::Call<std::vector<api::ThreadInfo>> palette::search(const api::Client& client, const std::string& agent,
                                                        const std::string& query) {
  return api::search_threads(client, agent, query);
}

// The coroutine takes its arguments by value because it runs on after the caller has returned. The
// root is held weakly, so a waiting search doesn't keep it alive.
ui::Task<void> palette::await_search(ui::AsyncApp app, ui::WeakEntity<Corvane> root, api::Client client,
                                     std::string agent, std::string query) {
  // Each change of the field replaces the state and with it this task, so a request goes out only
  // once the typing has rested for `kSearchDelay`.
  co_await app.timer(kSearchDelay);
  // A named call, not a temporary of the awaited expression (GCC 12 freed such captures early).
  auto call = [client, agent, query] { return palette::search(client, agent, query); };
  auto pending = app.spawn(std::move(call));
  auto result = co_await std::move(pending);
  // Applying replaces the state that owns this task: nothing of the frame is used after it.
  app.update(root, [agent, result = std::move(result)](Corvane& self, Cx& cx) mutable {
    // The agent that was searched goes along with the result, so that the root can tell whether it
    // is still the current one.
    self.apply_palette_search(agent, std::move(result), cx);
  });
}

// Starts over for the text now in the field. The old state goes first, so the early returns for a
// missing client, a missing agent or a blank text leave no results or message of an earlier query
// behind.
void Corvane::search_palette(Cx& cx) {
  if (!palette) return;
  palette->state = PaletteState{};  // cancels a waiting or running search
  if (!client || !current_agent) return;
  // Trimmed but not lower-cased: the service gets the text as it was typed, unlike the query
  // `entry_query` makes for matching names.
  std::string query = api::trim_white_space(cx.read(palette->input).text());
  if (query.empty()) return;
  // Counted in Unicode scalars, not bytes, so accented text isn't cut off early. A text of exactly
  // `kLongestQuery` is still searched.
  if (text::scalar_count(query) > palette::kLongestQuery) {
    palette->state.value = PaletteState::Message{palette::kTooLong};
    return;
  }
  palette->state.value = PaletteState::Searching{
      palette::await_search(cx.app().to_async(), cx.weak_entity(), *client, *current_agent, std::move(query))};
}

void Corvane::apply_palette_search(std::string agent, api::Call<std::vector<api::ThreadInfo>> result, Cx& cx) {
  // The answer may come after a switch to another agent, whose list must not show these threads.
  // With no current agent the comparison fails too.
  if (!palette || current_agent != agent) return;
  // Never the root's error handling: a failed search sets no error line, no offline flag, no sign-out.
  if (!result) {
    // The message takes the place of the results only: loaded threads whose names match are still
    // listed above it.
    palette->state.value = PaletteState::Message{palette::kSearchFailed};
  } else {
    std::vector<api::ThreadInfo> found;
    // Only threads with an excerpt are kept. One that is present but empty passes here, and its
    // row is then drawn without a second line.
    for (auto& t : *result)
      if (t.excerpt) found.push_back(std::move(t));
    palette->state.value = PaletteState::Results{std::move(found)};
  }
  cx.notify();
}

// ---- opening, the entries and the keys ------------------------------------------------------------

void Corvane::open_palette(ui::Window& window, Cx& cx) {
  // Opening needs a client, and a second call while the palette is open closes it, so one command
  // can serve as a toggle.
  if (!client) return;
  if (palette) return leave_palette(cx);
  open_menu = OpenMenu::None;
  jobs.open = false;
  if (dictation.busy()) voice::end_dictation(*this, cx);
  OpenPalette open;
  open.input = TextInput::create(cx.app(), palette::kPlaceholder);
  cx.update(open.input, [](TextInput& t, TextInput::Cx&) { t.set_single_line(true); });
  open.subscriptions.push_back(
      cx.subscribe(open.input, [](Corvane& self, const ui::Entity<TextInput>&, const InputChanged&, Cx& cx) {
        if (self.palette) {
          // The selected index belongs to the old query's rows, so it goes back to the first. The
          // negative offset scrolls to the list's padding of 6 above that row, not just to the
          // row's edge.
          self.palette->selected = 0;
          self.palette->list.scroll_to({0, -zoom::scale(6)});
        }
        self.search_palette(cx);
        cx.notify();
      }));
  // Enter reaches the root as an event without its window: the window is found again by handle.
  const auto where = cx.app().extension<ui::Windows>().handle_of(window);
  open.subscriptions.push_back(
      cx.subscribe(open.input, [where](Corvane& self, const ui::Entity<TextInput>&, const InputSubmitted&, Cx& cx) {
        if (!where) return;
        if (ui::Window* w = where->get(cx.app())) self.confirm_palette(*w, cx);
      }));
  // Has to come before the move below, after which `open` no longer holds the field.
  window.focus(cx.read(open.input).focus_handle());
  palette = std::move(open);
  cx.notify();
}

namespace palette {

// Collects two groups, the fixed entries and the threads, and joins them at the end. `q` must be
// trimmed and lower-cased already. The two `LoweredTexts` keep the lower-cased names between
// calls, so typing doesn't lower every name again; each must be used for its own kind of text, or
// the two would keep displacing each other.
std::vector<PaletteEntry> entries(const Corvane& self, std::string_view q, LoweredTexts& thread_names,
                                  LoweredTexts& agent_texts) {
  std::vector<PaletteEntry> fixed;
  if (matches(kNewThreadLowered, q)) fixed.push_back({PaletteEntry::NewThread{}});
  // A root with `host` set is offered no pages. `kept_entries` remembers this as `second_pane`, so
  // a change of it makes the list again.
  if (!self.host) {
    for (const auto& p : kPages)
      if (matches(p.lowered, q)) fixed.push_back({PaletteEntry::ShowPage{p.page}});
  }
  // Each agent's display name (as `agent_label` gives it) and name, viewed where they are held.
  std::vector<std::string_view> agent_keys;
  // Two keys for each agent: agent i has its display name at 2 * i and its name at 2 * i + 1.
  // Without a label both are the name.
  agent_keys.reserve(self.agent_names.size() * 2);
  for (const auto& name : self.agent_names) {
    const auto label = self.agent_labels.find(name);
    agent_keys.push_back(label != self.agent_labels.end() ? std::string_view(label->second) : std::string_view(name));
    agent_keys.push_back(name);
  }
  const auto& lowered_agents = agent_texts.of(agent_keys);
  for (std::size_t i = 0; i < self.agent_names.size(); ++i) {
    const std::string& name = self.agent_names[i];
    // The current agent is skipped only here and still has its keys above, because leaving them
    // out would shift 2 * i for the agents after it.
    if (self.current_agent == name) continue;
    if (matches(lowered_agents[2 * i], q) || matches(lowered_agents[2 * i + 1], q))
      fixed.emplace_back().value.emplace<PaletteEntry::Agent>(name);
  }

  std::vector<PaletteEntry> threads;
  // The limit holds for threads alone; fixed entries are never cut.
  const std::size_t limit = q.empty() ? kEmptyQueryThreadEntries : kThreadEntries;
  // The views point at ids held by the root's thread list and results, which don't change during
  // this call.
  std::unordered_set<std::string_view> seen;
  auto add = [&](const api::ThreadInfo& t) {
    // A thread that is both loaded and found is listed once, with the loaded name, since the
    // loaded ones are added first. Its excerpt isn't lost: `row_text` looks it up by id.
    if (seen.insert(t.rkey).second) threads.emplace_back().value.emplace<PaletteEntry::Thread>(t.rkey, t.name);
  };
  std::vector<std::string_view> names;
  names.reserve(self.thread_list.size());
  for (const auto& t : self.thread_list) names.push_back(t.name);
  const auto& lowered = thread_names.of(names);
  for (std::size_t i = 0; i < self.thread_list.size() && threads.size() < limit; ++i) {
    if (matches(lowered[i], q)) add(self.thread_list[i]);
  }
  if (self.palette) {
    // Results are added whatever their name, because the service found them by their messages: a
    // test of the name against `q` would drop the very threads the search is for.
    if (const auto* results = self.palette->state.results()) {
      for (const auto& t : *results) {
        if (threads.size() >= limit) break;
        add(t);
      }
    }
  }

  std::vector<PaletteEntry> out;
  out.reserve(fixed.size() + threads.size());
  // With an empty query the threads lead, so Enter opens the first of them; once something is
  // typed, matching commands, pages and agents come before the threads.
  auto& first = q.empty() ? threads : fixed;
  auto& second = q.empty() ? fixed : threads;
  for (auto& e : first) out.push_back(std::move(e));
  for (auto& e : second) out.push_back(std::move(e));
  return out;
}

}  // namespace palette

namespace {

// The id and the name are all an entry takes from a thread, so a change of its other fields
// doesn't make the list again.
bool same_thread(const std::pair<std::string, std::string>& kept, const api::ThreadInfo& t) {
  return kept.first == t.rkey && kept.second == t.name;
}

// The copy was filled from the map and so has its key order, which lets both be walked side by
// side. The equal sizes keep `k` from running past the end.
bool same_labels(const std::vector<std::pair<std::string, std::string>>& kept,
                 const std::map<std::string, std::string>& labels) {
  if (kept.size() != labels.size()) return false;
  auto k = kept.begin();
  for (const auto& [name, label] : labels) {
    if (k->first != name || k->second != label) return false;
    ++k;
  }
  return true;
}

// `kept.threads` holds the loaded threads and then the results in one run, with `listed` marking
// the border. The border is compared as well as the total: 3 loaded and 2 found are as many as 4
// and 1, but not the same list.
bool same_threads(const PaletteEntries& kept, const std::vector<api::ThreadInfo>& listed,
                  const std::vector<api::ThreadInfo>* results) {
  const std::size_t found = results ? results->size() : 0;
  if (kept.listed != listed.size() || kept.threads.size() != listed.size() + found) return false;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (!same_thread(kept.threads[i], listed[i])) return false;
  for (std::size_t i = 0; i < found; ++i)
    if (!same_thread(kept.threads[listed.size() + i], (*results)[i])) return false;
  return true;
}

// The open palette's entry list, made again only when what it is made from changed. Only what
// changed is copied again: typing leaves the agents' copies as they are.
std::shared_ptr<const std::vector<PaletteEntry>> kept_entries(Corvane& self, Cx& cx) {
  // The palette must be open: it is used below without a check, and the callers make sure of it.
  std::string q = entry_query(self, cx);
  PaletteEntries& kept = self.palette->entries;
  const std::vector<api::ThreadInfo>* results = self.palette->state.results();
  const bool same_names = kept.agent_names == self.agent_names;
  const bool same_list = same_threads(kept, self.thread_list, results);
  const bool rest_same = kept.list && same_names && same_list && kept.query == q &&
                         kept.second_pane == self.host.has_value() && kept.current_agent == self.current_agent;
  // The empty query lists every other agent whatever its label: the labels count only for a query.
  if (rest_same && q.empty()) return kept.list;
  // The labels are compared last and only for a typed query, as this walks all of them.
  const bool labels_same = same_labels(kept.agent_labels, self.agent_labels);
  if (rest_same && labels_same) return kept.list;
  if (!same_names) kept.agent_names = self.agent_names;
  if (!labels_same) kept.agent_labels.assign(self.agent_labels.begin(), self.agent_labels.end());
  if (!same_list) {
    kept.threads.clear();
    kept.threads.reserve(self.thread_list.size() + (results ? results->size() : 0));
    for (const auto& t : self.thread_list) kept.threads.emplace_back(t.rkey, t.name);
    if (results)
      for (const auto& t : *results) kept.threads.emplace_back(t.rkey, t.name);
    kept.listed = self.thread_list.size();
  }
  kept.second_pane = self.host.has_value();
  kept.current_agent = self.current_agent;
  // Shared and constant: a row builder or caller that still holds the former list keeps it whole
  // while this one takes its place.
  kept.list = std::make_shared<const std::vector<PaletteEntry>>(
      palette::entries(self, q, self.palette->thread_names, self.palette->agent_texts));
  // Moved only now, because `entries` above still reads `q`.
  kept.query = std::move(q);
  ++kept.made;
  return kept.list;
}

}  // namespace

// Gives the caller a copy of its own. Without a palette there is nothing to keep the list in, so
// it is built for the empty query with throwaway caches.
std::vector<PaletteEntry> Corvane::palette_entries(Cx& cx) {
  if (!palette) {
    LoweredTexts names, agents;
    return palette::entries(*this, entry_query(*this, cx), names, agents);
  }
  return *kept_entries(*this, cx);
}

void Corvane::move_palette_selection(int step, Cx& cx) {
  const auto n = palette ? static_cast<long>(kept_entries(*this, cx)->size()) : 0L;
  if (n > 0 && palette) {
    // From the row the view highlights, which the stored index may lie past after the list shrank.
    const long shown = std::min(static_cast<long>(palette->selected), n - 1);
    // Wraps at both ends. With 5 rows, a step of -1 from row 0 gives (-1 % 5 + 5) % 5 = 4, and a
    // step of 1 from row 4 gives 0. The sum is signed, since an unsigned one would wrap to a huge
    // number below zero.
    palette->selected = static_cast<std::size_t>(((shown + step) % n + n) % n);
    palette::reveal(palette->list, palette->selected, zoom::scale(6));
  }
  cx.notify();
}

void Corvane::confirm_palette(ui::Window& window, Cx& cx) {
  if (!palette) return;
  const auto entries = kept_entries(*this, cx);
  if (entries->empty()) return;
  // The highlighted row: past the end of a list that shrank, that is the last one.
  const std::size_t shown = std::min(palette->selected, entries->size() - 1);
  activate_palette_entry((*entries)[shown], window, cx);
}

// The entry is taken by value, since leaving the palette drops the list it came from.
void Corvane::activate_palette_entry(PaletteEntry entry, ui::Window& window, Cx& cx) {
  // Worked out first: leaving drops the field and the results.
  std::optional<std::string> find_query;
  // Only a thread that the search found has an excerpt to match the typed text against. One listed
  // for its name alone opens without a find.
  if (const auto* thread = std::get_if<PaletteEntry::Thread>(&entry.value); thread && palette) {
    const std::string typed = cx.read(palette->input).text();
    if (const auto* found = result_of(palette->state, thread->id); found && found->excerpt)
      find_query = find::matching_query(typed, *found->excerpt);
  }
  leave_palette(cx);
  if (const auto* p = std::get_if<PaletteEntry::ShowPage>(&entry.value)) {
    show_page(p->page, cx);
  } else if (std::holds_alternative<PaletteEntry::NewThread>(entry.value)) {
    page = Page::Conversation;
    new_thread(window, cx);
  } else if (const auto* a = std::get_if<PaletteEntry::Agent>(&entry.value)) {
    select_agent(a->name, cx);
    // Memory and Routines stay in view and change to the new agent; from any other page the switch
    // leads to the conversation.
    if (page != Page::Memory && page != Page::Routines) page = Page::Conversation;
  } else if (const auto* t = std::get_if<PaletteEntry::Thread>(&entry.value)) {
    page = Page::Conversation;
    open_thread(t->id, find_query.has_value(), cx);
    if (find_query) open_find(find_query, window, cx);
  }
  cx.notify();
}

// ---- the view -----------------------------------------------------------------------------------

const char* palette::status_line(const PaletteState& state) {
  // Shown only when the list is empty and there is no message, so whatever isn't searching reads
  // as no match.
  return state.searching() ? "Searching\u2026" : "Nothing matches.";
}

palette::RowText palette::row_text(const Corvane& self, const PaletteEntry& entry) {
  if (std::holds_alternative<PaletteEntry::NewThread>(entry.value)) return {"threads.svg", kNewThread, "Ctrl+N", {}};
  if (const auto* p = std::get_if<PaletteEntry::ShowPage>(&entry.value)) {
    const PageLabel& l = page_label(p->page);
    return {l.icon, l.label, "Page", {}};
  }
  if (const auto* a = std::get_if<PaletteEntry::Agent>(&entry.value)) {
    std::string hint;
    // Only the first nine agents have a key: the search stops there, however long the list.
    const auto first_nine = self.agent_names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(9, self.agent_names.size()));
    const auto at = std::find(self.agent_names.begin(), first_nine, a->name);
    // The position counts from 0 and the keys from 1: the third agent, at 2, gets "Ctrl+3". An
    // agent past the ninth keeps an empty hint.
    if (at != first_nine) hint = "Ctrl+" + std::to_string(at - self.agent_names.begin() + 1);
    return {"shell.svg", "Switch to " + self.agent_label(a->name), hint, {}};
  }
  // The other kinds have returned above; anything but a thread would throw here.
  const auto& t = std::get<PaletteEntry::Thread>(entry.value);
  RowText look{"threads.svg", t.name.empty() ? std::string("Untitled") : t.name, "Thread", {}};
  if (self.palette) {
    if (const auto* found = result_of(self.palette->state, t.id); found && found->excerpt && !found->excerpt->empty())
      look.excerpt = palette::excerpt_line(*found->excerpt);
  }
  return look;
}

// Scrolls no further than it takes to show the whole row, and not at all when it is in view
// already. `pad` is the list's own padding, kept free at the first row's top and below a row at
// the bottom.
void palette::reveal(ui::ListState& list, std::size_t item, float pad) {
  const ui::ListOffset top = list.logical_scroll_top();
  // The row starts above the view, or is the top one and partly cut off: it is aligned with the
  // top edge.
  if (item < top.item || (item == top.item && top.offset > 0)) {
    list.scroll_to({item, item == 0 ? -pad : 0});
    return;
  }
  const ui::Bounds view = list.viewport_bounds();
  if (const auto row = list.bounds_for_item(item)) {
    // With the view ending at 400, a `pad` of 6 and a row ending at 430, this is 430 - 394 = 36 to
    // scroll. Zero or less means the row fits.
    const float below = row->bottom() - (view.bottom() - pad);
    if (below > 0) list.scroll_by(below);
    return;
  }
  // Not laid out: below the view. The rows above it end where the view does.
  list.scroll_to({item + 1, 0});
  // The line above put the row's end at the top of the view. Going back by the height less `pad`,
  // 454 for a view of 460 and a `pad` of 6, leaves that end just above the bottom.
  list.scroll_by(-(view.size.height - pad));
}

namespace {

// One row of the list: entry `i`, highlighted when it is the shown selection.
ui::AnyElement palette_row(const Corvane& self, const ui::WeakEntity<Corvane>& root, const PaletteEntry& entry,
                           std::size_t i, bool selected, const Theme& theme) {
  palette::RowText look = palette::row_text(self, entry);
  // Copied before the title is moved into the text below, because the accessible name needs it as
  // well.
  const std::string name = look.title;
  // The zero minimum width lets this column become narrower than its text, so a long title is
  // truncated instead of pushing the hint out of the row.
  auto text = ui::div()
                  .flex_1()
                  .min_w(0)
                  .flex()
                  .flex_col()
                  .child(ui::div().truncate().text_size(zoom::scale(14)).text_color(theme.text).child(std::move(look.title)));
  if (look.excerpt) {
    text = std::move(text).child(
        ui::div().truncate().text_size(zoom::scale(12)).text_color(theme.text_muted).child(std::move(*look.excerpt)));
  }
  const ui::Rgba hover = theme.overlay;
  // The click handler has its own copy of the entry, so a click opens what this row shows even if
  // the list has been made again since.
  auto row = ui::div()
                 .id("pal-" + std::to_string(i))
                 .flex_shrink_0()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(zoom::scale(12))
                 .px(zoom::scale(12))
                 .py(zoom::scale(8))
                 .rounded(zoom::scale(10))
                 .cursor_pointer()
                 .hover([hover](ui::Style& s) { s.background = hover; })
                 .role(ui::Role::Button)
                 .accessible_name(name)
                 .on_click(corvane_desktop::main::on_root(root, [entry](Corvane& self, ui::Window& w, Cx& cx) {
                   self.activate_palette_entry(entry, w, cx);
                 }))
                 .child(ui::svg(look.icon).size(zoom::scale(16)).flex_none().color(selected ? theme.text : theme.text_muted))
                 .child(std::move(text))
                 .child(ui::div()
                            .flex_none()
                            .whitespace_nowrap()
                            .text_size(zoom::scale(12))
                            .text_color(theme.text_muted)
                            .child(std::move(look.hint)));
  if (selected) row = std::move(row).bg(theme.overlay);
  // The gap between rows goes above every row but the first.
  return ui::AnyElement(ui::div().flex().flex_col().when(i != 0, [](ui::Div d) { return std::move(d).pt(zoom::scale(2)); }).child(std::move(row)));
}

// The height of the list's rows: as measured at the last layout, else as a row with `excerpt`
// lines is drawn (lines of 1.3 times the text size). Counted only up to `limit`.
float rows_height(const ui::ListState& list, const std::vector<bool>& excerpt, float limit) {
  float sum = 0;
  // Stops once the sum is past `limit`, since the panel can't grow further. The result may
  // therefore exceed the limit by part of a row.
  for (std::size_t i = 0; i < excerpt.size() && sum <= limit; ++i) {
    // Has to follow the paddings and text sizes of `palette_row`. Unscaled, a first row without an
    // excerpt is 16 + 18.2 = 34.2 high, and a later one with an excerpt 34.2 + 15.6 + 2 = 51.8.
    const float drawn = zoom::scale(16) + zoom::scale(14) * 1.3f + (excerpt[i] ? zoom::scale(12) * 1.3f : 0) +
                        (i ? zoom::scale(2) : 0);
    sum += list.item_height(i).value_or(drawn);
  }
  return sum;
}

}  // namespace

ui::AnyElement Corvane::render_palette(const Theme& theme, Cx& cx) {
  if (!palette) return ui::AnyElement();
  const std::shared_ptr<const std::vector<PaletteEntry>> entries = kept_entries(*this, cx);
  // Clamped for drawing only; the stored index stays as it is, and the keys clamp it in the same
  // way.
  const std::size_t shown = entries->empty() ? 0 : std::min(palette->selected, entries->size() - 1);

  auto header = ui::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(zoom::scale(12))
                    .px(zoom::scale(16))
                    .py(zoom::scale(12))
                    .border_b(1)
                    .border_color(theme.border_soft)
                    .text_size(zoom::scale(16))
                    .line_height(zoom::scale(22))
                    .child(ui::svg("search.svg").size(zoom::scale(18)).flex_none().color(theme.text_muted))
                    .child(ui::div().flex_1().min_w(0).child(ui::AnyView(palette->input)));
  header = TextInput::frame(std::move(header), palette->input);

  auto list = ui::div().id("palette-list").min_h(0).flex_shrink(1).flex().flex_col();
  const std::string* message = palette->state.message();
  ui::ListState& rows = palette->list;
  if (entries->empty()) {
    list = std::move(list).p(zoom::scale(6));
    // A message explains the empty list already, so "Nothing matches." isn't shown beside it.
    if (!message) {
      list = std::move(list).child(ui::div()
                                       .id("palette-status")
                                       .px(zoom::scale(12))
                                       .py(zoom::scale(8))
                                       .text_size(zoom::scale(14))
                                       .text_color(theme.text_muted)
                                       .child(palette::status_line(palette->state)));
    }
  } else {
    // A new count keeps the scroll position; rows change look with the results, so all are measured again.
    if (rows.item_count() != entries->size()) {
      // Read before `reset`, so that the position can be put back after it.
      const ui::ListOffset top = rows.logical_scroll_top();
      rows.reset(entries->size());
      rows.scroll_to(top);
    }
    // One flag for each entry, set under the same condition as `row_text` gives an excerpt;
    // otherwise the estimated height wouldn't fit the drawn rows.
    std::vector<bool> excerpt(entries->size(), false);
    if (palette->state.results()) {
      for (std::size_t i = 0; i < entries->size(); ++i) {
        if (const auto* t = std::get_if<PaletteEntry::Thread>(&(*entries)[i].value)) {
          const api::ThreadInfo* found = result_of(palette->state, t->id);
          excerpt[i] = found && found->excerpt && !found->excerpt->empty();
        }
      }
    }
    // As tall as its rows, up to what the panel can hold: it shrinks in the panel and scrolls.
    const float height = 2 * zoom::scale(6) + rows_height(rows, excerpt, zoom::scale(460));
    // Comes after `rows_height`, which still wants the heights of the last layout.
    rows.remeasure();
    const ui::WeakEntity<Corvane> root = cx.weak_entity();
    list = std::move(list).h(height).child(
        ui::list(rows, [root, entries, shown, theme](std::size_t i, ui::Window&, ui::App& app) -> ui::AnyElement {
          // Rows are built later than this call, when the root may be gone or the index may no
          // longer fit the captured list: an empty element stands in then.
          auto r = root.upgrade();
          if (!r || i >= entries->size()) return ui::AnyElement(ui::div());
          return palette_row(app.read(*r), root, (*entries)[i], i, i == shown, theme);
        })
            .flex_1()
            .w_full()
            .p(zoom::scale(6)));
  }

  // The arrow actions move the selection, and a press outside the panel leaves the palette just as
  // `ClosePalette` does. The height limit of 460 is the one given to `rows_height`, so the two
  // have to change together.
  auto panel = ui::div()
                   .id("palette")
                   .key_context("Palette")
                   .block_mouse()
                   .on_action<text_input::Up>(cx.listener(
                       [](Corvane& self, const text_input::Up&, ui::Window&, ui::App&, Cx& cx) {
                         self.move_palette_selection(-1, cx);
                       }))
                   .on_action<text_input::Down>(cx.listener(
                       [](Corvane& self, const text_input::Down&, ui::Window&, ui::App&, Cx& cx) {
                         self.move_palette_selection(1, cx);
                       }))
                   .on_action<corvane::ClosePalette>(cx.listener(
                       [](Corvane& self, const corvane::ClosePalette&, ui::Window&, ui::App&, Cx& cx) {
                         self.leave_palette(cx);
                       }))
                   .on_mouse_down_out(cx.listener([](Corvane& self, const ui::MouseDownEvent&, ui::Window&, ui::App&,
                                                     Cx& cx) { self.leave_palette(cx); }))
                   .w(zoom::scale(560))
                   .max_w(ui::Length::full())
                   .max_h(zoom::scale(460))
                   .min_h(0)
                   .flex()
                   .flex_col()
                   .bg(theme.background)
                   .border_1()
                   .border_color(theme.border)
                   .rounded(zoom::scale(18))
                   .overflow_hidden()
                   .font_family("Libre Franklin")
                   .text_color(theme.text)
                   .child(std::move(header))
                   .child(std::move(list));
  // Stands below the list whether or not it has rows, so a failed search is reported while the
  // name matches stay usable.
  if (message) {
    panel = std::move(panel).child(ui::div()
                                       .id("palette-message")
                                       .flex_none()
                                       .px(zoom::scale(16))
                                       .pb(zoom::scale(12))
                                       .text_size(zoom::scale(14))
                                       .text_color(theme.text_muted)
                                       .child(*message));
  }
  return ui::div()
      .absolute()
      .top(ui::Pixels(0))
      .left(ui::Pixels(0))
      .size_full()
      .flex()
      .flex_row()
      .justify_center()
      .items_start()
      .pt(zoom::scale(96))
      .pb(zoom::scale(24))
      // A short window gets a shorter panel: the list scrolls inside it rather than past the bottom.
      .child(ui::div().flex().flex_col().max_w(ui::Length::full()).max_h(ui::Length::full()).child(std::move(panel)));
}

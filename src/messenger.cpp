/*
 * Runs the agents panel: it polls the service for rows, keeps them with their read marks and
 * pictures, and draws the searchable column of cards. poll() repeats refresh() while the program
 * is active; the reply returns through apply_reply(), which updates the settings, marks, avatar
 * queue and first preload before the redraw. `generation` lets in only the reply to the latest
 * request. Marks and the on state are stored per account. The root is held weakly and upgraded at
 * each use, and actions that open a thread or the thread list are deferred until the current
 * update has ended.
 */
#include "messenger.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "actions.h"
#include "api/http.h"
#include "api/methods_pages.h"
#include "api/settings.h"
#include "api/texts.h"
#include "api/utf8.h"
#include "controls.h"
#include "corvane.h"
#include "input.h"
#include "tooltip.h"
#include "ui/elements.h"
#include "ui/open_url.h"
#include "ui/task_coro.h"
#include "zoom.h"

namespace messenger {

using zoom::scale;

namespace {

using Json = api::Json;
using Cx = Messenger::Cx;

// want_avatar() ignores a path that does not begin with this, and the row then shows its initial.
constexpr const char* kAvatarPrefix = "/avatar/";

// Gives each part of each agent's row its own id: element_id("more", "ada") is "m-more-ada".
std::string element_id(std::string_view word, const std::string& name) {
  return "m-" + std::string(word) + "-" + name;
}

// None and empty differ here. None, returned when nothing usable is stored, lets apply_reply()
// seed the marks from the rows it gets; an empty object gives an empty map, under which rows count
// as unread. A single value that is not a string discards the account's whole entry.
std::optional<Messenger::Marks> marks_from_json(const std::optional<nlohmann::ordered_json>& section,
                                                const std::string& did) {
  if (!section || !section->is_object()) return std::nullopt;
  auto entry = section->find(did);
  if (entry == section->end() || !entry->is_object()) return std::nullopt;
  Messenger::Marks marks;
  for (auto it = entry->begin(); it != entry->end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    marks[it.key()] = it.value().get<std::string>();
  }
  return marks;
}

// Anything but a stored `true` for this account counts as off, including a missing section or a
// value of another type.
bool on_from_json(const std::optional<nlohmann::ordered_json>& section, const std::string& did) {
  if (!section || !section->is_object()) return false;
  auto entry = section->find(did);
  return entry != section->end() && entry->is_boolean() && entry->get<bool>();
}

Json marks_json(const Messenger::Marks& marks) {
  // Starting from an object keeps an empty map an object, the only kind of entry marks_from_json()
  // accepts.
  Json out = Json::object();
  for (const auto& [name, mark] : marks) out[name] = mark;
  return out;
}

// A line of an unfolded card: a recent thread or "All threads".
ui::Div card_line(std::string id, ui::Pixels text_size, const Theme& theme) {
  // `text_size` comes in unscaled and is scaled here. The transparent border holds its pixel, so
  // colouring it for the current thread does not shift the line.
  return ui::div()
      .id(std::move(id))
      .h(zoom::scale(30))
      .px(zoom::scale(8))
      .rounded(zoom::scale(9))
      .border_1()
      .border_color(ui::transparent_black())
      .flex_row()
      .items_center()
      .gap(zoom::scale(8))
      .text_size(zoom::scale(text_size))
      .text_color(theme.text_muted)
      .cursor_pointer()
      .hover([c = theme.text, b = theme.overlay](ui::Style& s) {
        s.text.color = c;
        s.background = b;
      })
      .role(ui::Role::Button);
}

// Matches on the agent alone, so a row is selected whichever of its threads is shown.
bool shows(const ShownPairs& shown, const std::string& agent) {
  return std::any_of(shown.begin(), shown.end(), [&](const ShownPair& p) { return p.agent == agent; });
}

// A pair without a thread equals no thread name, so no line is marked while the root shows another
// page.
bool shows_thread(const ShownPairs& shown, const std::string& agent, const std::string& thread) {
  return std::any_of(shown.begin(), shown.end(),
                     [&](const ShownPair& p) { return p.agent == agent && p.thread == thread; });
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

std::optional<std::string> read_mark(const api::MessengerRow& row) {
  // Thread "t1" with incoming "9" gives "t1/9", so the mark changes when either part does. A row
  // lacking one of them has nothing to be read.
  if (!row.thread || !row.incoming) return std::nullopt;
  return *row.thread + "/" + *row.incoming;
}

// The first letter or digit of the label in upper case, or "A" when it has none. For " #bob" the
// space and the "#" are passed over, one byte each, and "b" gives "B".
std::string initial(std::string_view label) {
  std::size_t i = 0;
  while (i < label.size()) {
    char32_t cp;
    const std::size_t len = api::decode_utf8(label, i, cp);
    // Zero means an ill-formed byte. Stepping over that one byte keeps the loop moving and lets
    // decoding resume at the next.
    if (len == 0) {
      ++i;
      continue;
    }
    if (QChar::isLetterOrNumber(cp)) return api::upper_case(label.substr(i, len));
    i += len;
  }
  return "A";
}

// Builds "/agents/<name>/settings" with the name as a single path segment. Bytes outside the
// unreserved set are percent-encoded: "a/b" becomes "a%2Fb" and "é" becomes "%C3%A9".
std::optional<std::string> agent_settings_path(std::string_view name) {
  // Dots are not encoded below, and a URL parser folds "/agents/../settings" to "/settings", so
  // names that are a dot segment are refused whole. An empty name would leave an empty segment.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path = "/agents/";
  // The byte must be unsigned: for 0xC3 the shift gives 12, whereas a negative char would index
  // before the start of kHex.
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      path += static_cast<char>(c);
    } else {
      path += '%';
      path += kHex[c >> 4];
      path += kHex[c & 0x0F];
    }
  }
  return path + "/settings";
}

// Gates both the polling and the marking as read: with no active window, nobody is taken to be
// looking at the panel.
bool program_active(ui::App& app) { return app.extension<ui::Windows>().any_active(); }

// ---- creation and the poll ------------------------------------------------------------------

ui::Entity<Messenger> Messenger::create(ui::WeakEntity<Corvane> root, api::Client client, ui::App& app) {
  // Builds the panel with its search field, subscriptions and poll. `on` and the read marks come
  // from the stored settings, so the panel has the last known state before the first reply
  // arrives.
  auto search = TextInput::create(app, "Search");
  app.update(search, [](TextInput& in, TextInput::Cx&) { in.set_single_line(true); });
  return app.make<Messenger>([&](Cx& cx) {
    Messenger m(std::move(client));
    // Settings are nested under the login's did, so two accounts on one machine keep separate
    // marks.
    m.account_key = m.client.login().did;
    m.root = root;
    m.search = search;
    // The filter is computed from the field's text at render time, so an edit needs only a redraw.
    m.subscriptions.push_back(
        cx.subscribe(search, [](Messenger&, const ui::Entity<TextInput>&, const InputChanged&, Cx& cx) { cx.notify(); }));
    m.subscriptions.push_back(cx.subscribe(
        search, [](Messenger& self, const ui::Entity<TextInput>&, const InputSubmitted&, Cx& cx) { self.open_first_match(cx); }));
    if (auto r = root.upgrade()) {
      // A change of the root may bring an unread thread into view or select another agent, so the
      // marks are brought up to date before the redraw.
      m.subscriptions.push_back(cx.observe(*r, [](Messenger& self, const ui::Entity<Corvane>&, Cx& cx) {
        self.mark_shown_read(cx);
        cx.notify();
      }));
    }
    m.poll_task = poll(cx.to_async(), cx.weak_entity());
    m.on = on_from_json(api::load_setting(kOnKey), m.account_key);
    m.read_marks = marks_from_json(api::load_setting(kReadKey), m.account_key);
    return m;
  });
}

// Runs as long as the panel lives: app.update() returns false once the weak handle is dead, and
// that ends the coroutine. The first refresh is made without asking should_refresh(); later ones
// wait a period and ask first.
ui::Task<void> poll(ui::AsyncApp app, ui::WeakEntity<Messenger> weak) {
  bool refresh = true;
  for (;;) {
    if (refresh && !app.update(weak, [](Messenger& m, Cx& cx) { m.refresh(cx); })) co_return;
    co_await app.timer(kPollPeriod);
    // Asked after the wait, so the answer reflects the present state. When it is false the top of
    // the loop skips the refresh and simply waits another period.
    if (!app.update(weak, [&](Messenger& m, Cx& cx) { refresh = m.should_refresh(cx); })) co_return;
  }
}

// No requests are made while no window is active, after the root is gone, or while the root is
// reconnecting.
bool Messenger::should_refresh(Cx& cx) const {
  if (!program_active(cx.app())) return false;
  auto r = root.upgrade();
  return r && !cx.read(*r).reconnecting;
}

void Messenger::refresh(Cx& cx) {
  // The number is captured with the request and compared in apply_reply(). If requests 4 and 5 are
  // both under way, reply 4 finds `generation` at 5 and is dropped, even when it arrives last.
  const std::uint64_t g = ++generation;
  cx.spawn([c = client] { return api::messenger(c); },
           [g](Messenger& self, api::Call<api::Messenger> result, Cx& cx) { self.apply_reply(std::move(result), g, cx); })
      .detach();
}

// For callers that only want an up-to-date panel; while it is off they cause no request. poll()
// calls refresh() directly, which is how a change of `on` at the service is still noticed.
void Messenger::refresh_if_on(Cx& cx) {
  if (on) refresh(cx);
}

void Messenger::apply_reply(api::Call<api::Messenger> result, std::uint64_t g, Cx& cx) {
  // A failed or outdated reply changes nothing: the old rows stay, and `loaded` stays false until
  // a reply succeeds.
  if (!result || g != generation) return;
  const bool first = !loaded;
  loaded = true;
  // `on` follows the service. A change is stored and mirrored on the root, where the threads
  // column gets the opposite value, so the two columns trade places. This comes before the seeding
  // of marks below, which depends on the new value.
  if (result->on != on) {
    on = result->on;
    save_setting(kOnKey, Json(on), cx);
    if (auto r = root.upgrade()) {
      cx.update(*r, [&](Corvane& c, Corvane::Cx& rcx) {
        c.threads_column = !on;
        c.messenger_on = on;
        rcx.notify();
      });
    }
  }
  // Equal rows need no new marks, avatars or redraw, so a quiet poll ends here.
  if (result->rows == rows) {
    // The column shows `loaded`: the first reply draws even when it lists nothing.
    if (first) cx.notify();
    return;
  }
  rows = std::move(result->rows);
  // With no stored marks, what is listed now is taken as read, so the panel does not begin with
  // all its rows unread. This must come before mark_shown_read(), which does nothing while there
  // are no marks.
  if (!read_marks && on) {
    Marks seeded;
    for (const auto& row : rows)
      if (auto mark = read_mark(row)) seeded[row.name] = *mark;
    read_marks = seeded;
    save_setting(kReadKey, marks_json(seeded), cx);
  }
  mark_shown_read(cx);
  fetch_avatars(cx);
  if (first) {
    // Only the first reply preloads. The limit counts rows, not threads: rows without a thread
    // among the first kPreloadRows are skipped and not replaced by later ones.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < rows.size() && i < kPreloadRows; ++i)
      if (rows[i].thread) pairs.emplace_back(rows[i].name, *rows[i].thread);
    if (auto r = root.upgrade()) {
      preload_task = cx.update(*r, [&](Corvane& c, Corvane::Cx& rcx) { return c.preload_threads(std::move(pairs), rcx); });
    }
  }
  cx.notify();
}

// Marks are compared for equality, not order: with "t1/5" stored, a row now at "t1/6" is unread,
// and so is one whose thread has changed. A row with no stored mark is unread as well, but while
// no marks exist at all, nothing is.
bool Messenger::is_unread(const api::MessengerRow& row) const {
  if (!read_marks) return false;
  auto mark = read_mark(row);
  if (!mark) return false;
  auto it = read_marks->find(row.name);
  return it == read_marks->end() || it->second != *mark;
}

// Stores the current mark of the rows whose own thread is on screen. It runs on new rows and on
// changes of the root, and does nothing unless a window is active and the conversation page is
// shown.
void Messenger::mark_shown_read(Cx& cx) {
  if (!read_marks || rows.empty() || !program_active(cx.app())) return;
  auto r = root.upgrade();
  if (!r) return;
  std::vector<std::pair<std::string, std::string>> shown;
  const Corvane& c = cx.read(*r);
  if (c.page != Page::Conversation) return;
  if (c.current_agent && c.current_thread) shown.emplace_back(*c.current_agent, *c.current_thread);
  // The second pane is a Corvane of its own with its own agent and thread; it counts only while
  // the split is open.
  if (c.split_open && c.second_pane) {
    const Corvane& peer = cx.read(*c.second_pane);
    if (peer.current_agent && peer.current_thread) shown.emplace_back(*peer.current_agent, *peer.current_thread);
  }
  bool changed = false;
  for (const auto& row : rows) {
    auto mark = read_mark(row);
    if (!mark) continue;
    // The row's own thread must be the one shown; looking at another thread of the same agent
    // leaves the row unread. read_mark() returned a value, so `row.thread` is set here.
    if (std::find(shown.begin(), shown.end(), std::pair(row.name, *row.thread)) == shown.end()) continue;
    // try_emplace() leaves an existing entry alone. An entry that was just added, or one with a
    // different mark, counts as a change.
    auto [it, added] = read_marks->try_emplace(row.name, *mark);
    if (!added && it->second == *mark) continue;
    it->second = *mark;
    changed = true;
  }
  // This function runs often, so the setting is written only when a mark has changed.
  if (changed) save_setting(kReadKey, marks_json(*read_marks), cx);
}

// Stores `value` under `key` for this account. The queue hands back a job, which is spawned and
// detached so that no one has to hold its task.
void Messenger::save_setting(const char* key, Json value, Cx& cx) {
  api::queue_nested_setting(key, account_key, std::move(value),
                            [&](std::function<void()> job) { cx.spawn(std::move(job)).detach(); });
}

void Messenger::fetch_avatars(Cx& cx) {
  // Paths no row names any more are forgotten.
  std::erase_if(avatars, [&](const auto& entry) {
    // An entry goes when no row has that path, whether it holds a picture or is still waiting for
    // one.
    return std::none_of(rows.begin(), rows.end(), [&](const api::MessengerRow& row) { return row.avatar == entry.first; });
  });
  // The queue and the last-seen table are pruned against `avatars`, so it has to be pruned first.
  std::erase_if(avatar_queue, [&](const std::string& path) { return !avatars.count(path); });
  std::erase_if(avatar_seen, [&](const auto& entry) { return !avatars.count(entry.first); });
  // Before a frame has said which rows are in view: those the panel shows first.
  for (std::size_t i = 0; i < rows.size() && i < kFirstAvatars; ++i) want_avatar(rows[i], cx);
}

// Called for each row that is built. It notes that the picture was needed in this frame and queues
// its path if it is not yet known; the loading itself is left to pump_avatars().
void Messenger::want_avatar(const api::MessengerRow& row, Cx& cx) {
  if (!row.avatar || row.avatar->rfind(kAvatarPrefix, 0) != 0) return;
  // Stamped before the check for a known path, so a picture already loaded stays recent for
  // trim_avatars() while its row is shown.
  avatar_seen[*row.avatar] = frames;
  if (avatars.count(*row.avatar)) return;
  avatars[*row.avatar] = nullptr;  // loading; stays null after a failure, so it is not fetched again
  avatar_queue.push_back(*row.avatar);
  // A long scroll builds the rows it passes to measure them: the oldest wishes give way, and are
  // wished again if their rows are built again.
  if (avatar_queue.size() > kQueuedAvatars) {
    // The entry has to go along with the wish. Left behind as null it would look like a load under
    // way, and the path would not be queued again. One push adds one wish, so dropping one
    // restores the limit.
    avatars.erase(avatar_queue.front());
    avatar_queue.pop_front();
  }
  // The loads start once the frame that built the rows is drawn, from the newest wish.
  if (!pump_due) {
    // The flag folds the wishes of a whole frame into one pump, however many rows were built.
    pump_due = true;
    cx.spawn([] {},
             [](Messenger& self, Cx& cx) {
               // Cleared before pumping, so a wish made from here on can schedule the next pump.
               self.pump_due = false;
               self.pump_avatars(cx);
             })
        .detach();
  }
}

// Starts loads until kMaxAvatarLoads are under way or the queue is empty. Each finished load calls
// it again, so the queue drains without a timer.
void Messenger::pump_avatars(Cx& cx) {
  auto r = root.upgrade();
  if (!r) return;
  const std::string base = cx.read(*r).base_url;
  while (avatar_loads < kMaxAvatarLoads && !avatar_queue.empty()) {
    // Taken from the back, where the newest wishes are, while want_avatar() drops from the front.
    // The rows scrolled to last thus get their pictures first.
    std::string path = std::move(avatar_queue.back());
    avatar_queue.pop_back();
    ++avatar_loads;
    cx.spawn(
          [base, path] {
            // The path comes from the service: service_url refuses what would leave its host.
            auto url = api::service_url(base, path);
            // A refused path gives an empty picture, so its entry stays null and the row keeps its
            // initial.
            return url ? pictures::download_image(*url) : pictures::Picture();
          },
          [path](Messenger& self, pictures::Picture picture, Cx& cx) {
            // Counted down first, so that the pump_avatars() call below finds the free slot.
            --self.avatar_loads;
            // The entry may have been pruned during the load; the picture is then dropped instead
            // of bringing the path back.
            if (auto it = self.avatars.find(path); it != self.avatars.end()) it->second = std::move(picture);
            self.trim_avatars();
            self.pump_avatars(cx);
            cx.notify();
          })
        .detach();
  }
}

void Messenger::trim_avatars() {
  if (avatars.size() <= kKeptAvatars) return;
  // The pictures of the rows shown longest ago go first; those loading or queued stay.
  std::vector<std::pair<std::uint64_t, std::string>> loaded;
  // Null entries are left out, so when many are null the map can remain above the limit after the
  // loop.
  for (const auto& [path, picture] : avatars)
    if (picture) loaded.emplace_back(avatar_seen[path], path);
  // The frame number is the first member of each pair, so the lowest one, seen longest ago, sorts
  // to the front. Equal frames fall back to the order of the paths.
  std::sort(loaded.begin(), loaded.end());
  for (std::size_t i = 0; i < loaded.size() && avatars.size() > kKeptAvatars; ++i) {
    avatars.erase(loaded[i].second);
    avatar_seen.erase(loaded[i].second);
  }
}

// ---- actions --------------------------------------------------------------------------------

void Messenger::open_thread(const std::string& name, std::optional<std::string> thread, Cx& cx) {
  // Runs after the current update has ended, so the closure owns copies of the name and thread and
  // upgrades the root only then.
  cx.app().defer([weak = root, name, thread = std::move(thread)](ui::App& app) {
    if (auto r = weak.upgrade()) app.update(*r, [&](Corvane& c, Corvane::Cx& rcx) { c.open_agent_thread(name, thread, rcx); });
  });
}

// Submitting the search opens the row at the top of the list, because both use filtered_indices().
// With no match nothing happens.
void Messenger::open_first_match(Cx& cx) {
  auto matches = filtered_rows(cx);
  if (!matches.empty()) open_thread(matches.front().name, matches.front().thread, cx);
}

void Messenger::toggle_expanded(const std::string& name, Cx& cx) {
  // erase() returns how many names it removed: zero means the card was folded and has to be
  // unfolded.
  if (!expanded.erase(name)) expanded.insert(name);
  cx.notify();
}

void Messenger::open_agent_settings(const std::string& name, Cx& cx) {
  auto r = root.upgrade();
  if (!r) return;
  // A name that cannot form a single path segment has no settings page to open.
  auto path = agent_settings_path(name);
  if (!path) return;
  (void)ui::open_url(cx.app(), cx.read(*r).base_url + *path);
}

void Messenger::open_new_agent_page(Cx& cx) {
  auto r = root.upgrade();
  if (!r) return;
  (void)ui::open_url(cx.app(), cx.read(*r).base_url + "/agents/new");
}

void Messenger::show_all_threads(const std::string& name, ui::Window& window, Cx& cx) {
  // The window by its handle, so that a window closed meanwhile is noticed; one the app's window
  // list does not hold (a test's own) is not checked.
  std::optional<ui::WindowHandle> handle;
  auto& windows = cx.app().extension<ui::Windows>();
  for (ui::WindowHandle h : windows.all())
    if (windows.get(h) == &window) handle = h;
  cx.app().defer([weak = root, name, handle](ui::App& app) {
    ui::Window* window = handle ? handle->get(app) : nullptr;
    // The window was listed at the click but has closed since, so there is nowhere to show the
    // list.
    if (handle && !window) return;
    if (auto r = weak.upgrade()) {
      app.update(*r, [&](Corvane& c, Corvane::Cx& rcx) {
        // The agent is selected first, so that the list opened next is that agent's.
        c.select_agent(name, rcx);
        if (window) return c.show_thread_list(false, *window, rcx);
        // A window the app doesn't list (a test's): the column without the width rule.
        c.page = Page::Conversation;
        c.threads_column = true;
        rcx.notify();
      });
    }
  });
}

// Needs the field but not the panel, so the click handler can call it without upgrading or
// updating the panel.
void Messenger::focus_search(const ui::Entity<TextInput>& search, ui::Window& window, ui::App& app) {
  window.focus(app.read(search).focus_handle());
}

// Empties the filter and moves the focus to the root's composer, so typing goes on there. If the
// root is gone the focus stays where it is.
void Messenger::clear_search(ui::Window& window, Cx& cx) {
  cx.update(search, [](TextInput& in, TextInput::Cx& icx) { in.set_text("", icx); });
  if (auto r = root.upgrade()) window.focus(cx.read(cx.read(*r).composer).focus_handle());
  cx.notify();
}

// Positions in `rows` of the matches, in row order. The query is trimmed and both sides are
// lowered: " Bo " becomes "bo" and finds "Bob" by label or handle. A blank query keeps all rows.
// The positions hold only until `rows` is replaced.
std::vector<std::size_t> Messenger::filtered_indices(Cx& cx) const {
  const std::string query = api::lower_case(api::trim_white_space(cx.read(search).text()));
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (query.empty() || api::lower_case(rows[i].label).find(query) != std::string::npos ||
        api::lower_case(rows[i].handle).find(query) != std::string::npos)
      out.push_back(i);
  }
  return out;
}

std::vector<api::MessengerRow> Messenger::filtered_rows(Cx& cx) const {
  std::vector<api::MessengerRow> out;
  for (std::size_t i : filtered_indices(cx)) out.push_back(rows[i]);
  return out;
}

// At most one pair, the root's own agent. Outside the conversation page the thread is left empty,
// so the agent's row stays selected while none of its threads is marked.
ShownPairs Messenger::shown_pairs(Cx& cx) const {
  auto r = root.upgrade();
  if (!r) return {};
  const Corvane& c = cx.read(*r);
  if (!c.current_agent) return {};
  return {ShownPair{*c.current_agent, c.page == Page::Conversation ? c.current_thread : std::nullopt}};
}

// ---- views ----------------------------------------------------------------------------------

ui::Div icon_button(ui::ElementId id, ui::Rgba hover) {
  // Absolute, so it takes no room in the row. The caller must set the top, which is how two such
  // buttons can stand one below the other at the right edge.
  return ui::div()
      .id(std::move(id))
      .absolute()
      .right(scale(6))
      .size(scale(24))
      .rounded_full()
      .flex()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .hover([hover](ui::Style& s) { s.background = hover; });
}

ui::AnyElement Messenger::render(ui::Window&, Cx& cx) {
  const Theme& theme = cx.app().global<Theme>();
  const ShownPairs shown = shown_pairs(cx);
  auto weak = cx.weak_entity();
  // Wraps a handler so that it receives the panel first and the panel's context last. The weak
  // handle keeps the elements from holding the panel alive, and a late event on a panel that is
  // gone is ignored.
  auto with_panel = [weak](auto f) {
    return [weak, f](auto&&... args) {
      if (auto p = weak.upgrade()) p->app().update(*p, [&](Messenger& m, Cx& pcx) { f(m, args..., pcx); });
    };
  };

  ui::Div new_agent =
      ui::div()
          .id("new-agent")
          .size(scale(32))
          .flex_none()
          .rounded_full()
          .flex()
          .items_center()
          .justify_center()
          .border_1()
          .border_color(theme.border)
          .cursor_pointer()
          .hover([c = theme.overlay_faint](ui::Style& s) { s.background = c; })
          .block_mouse()
          .role(ui::Role::Button)
          .accessible_name("New agent")
          .tooltip(ComposerTip::builder("New agent"))
          .on_click(with_panel([](Messenger& m, const ui::ClickEvent&, ui::Window&, ui::App&, Cx& pcx) {
            m.open_new_agent_page(pcx);
          }))
          .child(ui::svg("plus.svg").size(scale(18)).flex_none().color(theme.text));

  ui::Div header = controls::window_drag_area(ui::div()
                                                  .id("agents-top")
                                                  .flex_none()
                                                  .flex_row()
                                                  .items_center()
                                                  .pt(scale(18))
                                                  .pb(scale(8))
                                                  .pl(scale(18))
                                                  .pr(scale(16))
                                                  .child(ui::div().flex_1().child(controls::heading("Agents", 20)))
                                                  .child(std::move(new_agent)));

  ui::Div search_field =
      ui::div()
          .id("agents-search")
          .flex_none()
          .h(scale(32))
          .ml(scale(16))
          .mr(scale(16))
          .mt(scale(2))
          .mb(scale(8))
          .px(scale(12))
          .flex_row()
          .items_center()
          .gap(scale(8))
          .rounded_full()
          .border_1()
          .border_color(theme.border)
          .text_size(scale(14))
          .on_click([search = search](const ui::ClickEvent&, ui::Window& window, ui::App& app) {
            Messenger::focus_search(search, window, app);
          })
          .on_action<corvane::Escape>(with_panel([](Messenger& m, const corvane::Escape&, ui::Window& window, ui::App&,
                                                    Cx& pcx) {
            // Escape is used up here, so it does not also reach handlers further out.
            window.stop_propagation();
            m.clear_search(window, pcx);
          }))
          .child(ui::svg("search.svg").size(scale(15)).flex_none().color(theme.text_muted))
          .child(ui::div().flex_1().min_w(0.0f).child(ui::AnyView(search)));

  // Only the rows near the view are built (and want their avatars): a frame costs what it shows,
  // however many agents the service lists.
  ++frames;
  // Shared with the list's row builder, which runs after this function has returned.
  auto matches = std::make_shared<std::vector<std::size_t>>(filtered_indices(cx));
  if (agent_rows.item_count() != matches->size()) {
    agent_rows.reset(matches->size());
  } else {
    // The same number of rows may still mean other rows or a card folded differently, so the
    // heights are measured anew.
    agent_rows.remeasure();
  }
  ui::Div list = ui::div().id("agents").flex_1().min_h(0.0f).flex_col();
  // Waiting for `loaded` keeps "No agents yet" from showing before the service has answered.
  if (matches->empty() && loaded) {
    list = std::move(list).pt(scale(4)).px(scale(8)).child(ui::div()
                                     .px(scale(10))
                                     .py(scale(8))
                                     .text_size(scale(14))
                                     .text_color(theme.text_muted)
                                     .child(rows.empty() ? "No agents yet" : "No agents match"));
  } else {
    list = std::move(list).child(
        ui::list(agent_rows,
                 [weak, matches, shown, theme](std::size_t i, ui::Window&, ui::App& app) -> ui::AnyElement {
                   auto panel = weak.upgrade();
                   if (!panel || i >= matches->size()) return ui::div();
                   return app.update(*panel, [&](Messenger& m, Cx& mcx) -> ui::AnyElement {
                     const std::size_t at = (*matches)[i];
                     // The positions were taken when the frame was rendered; if `rows` has shrunk
                     // since, one may lie past its end.
                     if (at >= m.rows.size()) return ui::div();
                     m.want_avatar(m.rows[at], mcx);
                     auto row = m.render_row(m.rows[at], shown, theme, mcx);
                     // The list's padding, as the rows' own: the first and last rows carry its ends.
                     auto box = ui::div().flex_col().px(scale(8)).child(std::move(row));
                     if (i == 0) box = std::move(box).pt(scale(4));
                     if (i + 1 == matches->size()) box = std::move(box).pb(scale(8));
                     return box;
                   });
                 })
            .flex_1()
            .style([](ui::Style& s) { s.min_height = ui::Length::px(0); }));
  }

  return ui::div()
      .size_full()
      .flex_col()
      .bg(theme.background)
      .border_r(1)
      .border_color(theme.border_soft)
      .text_color(theme.text)
      .font_family("Libre Franklin")
      .child(std::move(header))
      .child(std::move(search_field))
      .child(std::move(list));
}

// Builds one agent's card: avatar, two lines of text, the settings button and, when the agent has
// recent threads, a caret that unfolds them below. The whole row opens the agent's thread, so the
// buttons inside it must stop their own clicks.
ui::AnyElement Messenger::render_row(const api::MessengerRow& row, const ShownPairs& shown, const Theme& theme, Cx& cx) {
  const bool selected = shows(shown, row.name);
  const bool has_threads = !row.threads.empty();
  // `expanded` may still hold an agent that no longer lists threads. Its card is then drawn
  // folded, and unfolds again when threads return.
  const bool open = expanded.count(row.name) && has_threads;
  const bool unread = is_unread(row);
  // Names the hover group of this row alone: pointing anywhere on the row hides the status and
  // reveals the buttons that take its place.
  const std::string group = element_id("hover", row.name);
  auto weak = cx.weak_entity();
  auto on_panel = [weak](auto f) {
    return [weak, f](const ui::ClickEvent& e, ui::Window& window, ui::App&) {
      if (auto p = weak.upgrade()) p->app().update(*p, [&](Messenger& m, Cx& pcx) { f(m, e, window, pcx); });
    };
  };

  // Avatar: the picture, else the initial; a ring while running.
  pictures::Picture picture;
  if (row.avatar)
    if (auto it = avatars.find(*row.avatar); it != avatars.end()) picture = it->second;
  ui::Div circle = ui::div().size(scale(36)).rounded_full().overflow_hidden();
  // Still null while loading and after a failure, and in both cases the initial is drawn.
  if (picture) {
    circle = std::move(circle).child(ui::img(picture).size(scale(36)).rounded_full().cover());
  } else {
    circle = std::move(circle).border_1().border_color(theme.border).flex().items_center().justify_center().child(
        ui::div().font_family("Comfortaa").text_size(scale(16)).child(initial(row.label)));
  }
  ui::Div avatar = ui::div().relative().flex_none().size(scale(36)).child(std::move(circle));
  if (row.state == api::Activity::Running) {
    // The ring is 44 wide and starts 4 outside the 36 circle: 4 + 36 + 4 = 44, so it is centred.
    // Being absolute, it does not move the text when a run starts or ends.
    avatar = std::move(avatar).child(ui::div()
                                         .absolute()
                                         .top(scale(-4))
                                         .left(scale(-4))
                                         .size(scale(44))
                                         .rounded_full()
                                         .border(2)
                                         .border_color(theme.text_muted));
  }

  // Line 1: unread dot, name, status.
  ui::Div status = ui::div()
                       .flex_none()
                       .min_w(scale(24))
                       .flex_row()
                       .items_center()
                       .justify_end()
                       .gap(scale(4))
                       .text_size(scale(12))
                       .text_color(theme.text_muted)
                       .group_hover(group, [](ui::Style& s) { s.visible = false; });
  if (row.state == api::Activity::Waiting)
    status = std::move(status).child(ui::svg("inbox.svg").size(scale(14)).flex_none().color(theme.text));
  if (row.when) status = std::move(status).child(*row.when);
  ui::Div line1 = ui::div().flex_row().items_center().gap(scale(6)).h(scale(20));
  if (unread) line1 = std::move(line1).child(ui::div().size(scale(6)).rounded_full().flex_none().bg(theme.text));
  line1 = std::move(line1)
              .child(ui::div()
                         .flex_1()
                         .min_w(0.0f)
                         .truncate()
                         .text_size(scale(15))
                         .font_weight(unread ? 700 : 500)
                         .child(row.label))
              .child(std::move(status));
  // The right padding of 22 keeps the text clear of the caret: the button reaches 6 + 24 = 30 in
  // from the edge, and the row's own padding covers 8 of that. It is kept while the caret is
  // hidden, so hovering does not reflow the line.
  ui::Div line2 = ui::div()
                      .h(scale(18))
                      .min_w(0.0f)
                      .truncate()
                      .text_size(scale(13))
                      .text_color(unread || row.state == api::Activity::Waiting ? theme.text : theme.text_muted)
                      .when(unread, [](ui::Div d) { return std::move(d).font_weight(700); })
                      .when(has_threads, [](ui::Div d) { return std::move(d).pr(scale(22)); })
                      .child(row.line);
  ui::Div text = ui::div()
                     .flex_1()
                     .min_w(0.0f)
                     .flex_col()
                     .gap(scale(1))
                     .child(std::move(line1))
                     .child(std::move(line2));

  // Buttons.
  ui::Div settings = icon_button(element_id("settings", row.name), theme.overlay)
                         .top(scale(3))
                         .invisible()
                         .group_hover(group, [](ui::Style& s) { s.visible = true; })
                         .role(ui::Role::Button)
                         .accessible_name("Settings")
                         .tooltip(ComposerTip::builder("Settings"))
                         .on_click(on_panel([name = row.name](Messenger& m, const ui::ClickEvent&, ui::Window& window,
                                                                 Cx& pcx) {
                           // The button lies inside the clickable row; without this the click
                           // would open the agent's thread as well.
                           window.stop_propagation();
                           m.open_agent_settings(name, pcx);
                         }))
                         .child(ui::svg("settings.svg").size(scale(16)).flex_none().color(theme.text));

  ui::Div row_div = ui::div()
                        .id(element_id("row", row.name))
                        .group(group)
                        .relative()
                        .flex_row()
                        .items_center()
                        .gap(scale(10))
                        .px(scale(8))
                        .py(scale(5))
                        .rounded(scale(14))
                        .border_1()
                        .border_color(ui::transparent_black())
                        .cursor_pointer()
                        .role(ui::Role::Button)
                        .accessible_name(row.label)
                        .on_click(on_panel([name = row.name, thread = row.thread](Messenger& m, const ui::ClickEvent&,
                                                                                  ui::Window&, Cx& pcx) {
                          m.open_thread(name, thread, pcx);
                        }))
                        .child(std::move(avatar))
                        .child(std::move(text))
                        .child(std::move(settings));
  // An unfolded card has its own border and fill around the row, so the row itself stays plain
  // then, selected or not.
  if (selected && !open) {
    row_div = std::move(row_div).border_color(theme.border).bg(theme.overlay);
  } else if (!selected && !open) {
    row_div = std::move(row_div).hover([c = theme.overlay_faint](ui::Style& s) { s.background = c; });
  }
  if (has_threads) {
    ui::Div caret = icon_button(element_id("more", row.name), theme.overlay)
                        .top(scale(25))
                        .role(ui::Role::Button)
                        .accessible_name("Recent threads")
                        .tooltip(ComposerTip::builder("Recent threads"))
                        .on_click(on_panel([name = row.name](Messenger& m, const ui::ClickEvent&, ui::Window& window,
                                                                Cx& pcx) {
                          // Keeps the click from reaching the row, which would open the thread
                          // instead of just unfolding the card.
                          window.stop_propagation();
                          m.toggle_expanded(name, pcx);
                        }))
                        .child(ui::svg("caret.svg")
                                   .size(scale(16))
                                   .flex_none()
                                   .color(theme.text_muted)
                                   .rotate(open ? std::numbers::pi_v<float> : 0.0f));
    // On a folded, unselected row the caret appears only on hover; otherwise it stays in view, so
    // an open card can be folded without searching for the button.
    if (!open && !selected)
      caret = std::move(caret).invisible().group_hover(group, [](ui::Style& s) { s.visible = true; });
    row_div = std::move(row_div).child(std::move(caret));
  }

  ui::Div entry = ui::div().flex_none().flex_col().child(std::move(row_div));
  if (open) {
    // The indent lines thread names up with the agent's name: the name starts at 8 padding + 36
    // avatar + 10 gap = 54, and a thread line at 46 + its own 8 padding = 54.
    ui::Div threads = ui::div().pl(scale(46)).pr(scale(6)).pt(scale(2)).flex_col().gap(scale(1));
    for (const auto& t : row.threads) threads = std::move(threads).child(render_thread_row(row, t, shown, theme, cx));
    threads = std::move(threads).child(
        card_line(element_id("all", row.name), 12, theme)
            .mt(scale(2))
            .accessible_name("All threads")
            .on_click(on_panel([name = row.name](Messenger& m, const ui::ClickEvent&, ui::Window& window, Cx& pcx) {
              m.show_all_threads(name, window, pcx);
            }))
            .child("All threads"));
    entry = std::move(entry)
                .my(scale(2))
                .pb(scale(6))
                .rounded(scale(16))
                .border_1()
                .border_color(theme.border_soft)
                .bg(theme.overlay_faint)
                .child(std::move(threads));
  }
  return entry;
}

// One recent thread of an unfolded card. Its id holds both agent and thread key, so equal keys
// under two agents stay apart. A thread without a name is called "Untitled" on screen and in its
// accessible name alike.
ui::AnyElement Messenger::render_thread_row(const api::MessengerRow& row, const api::MessengerThread& thread,
                                            const ShownPairs& shown, const Theme& theme, Cx& cx) {
  const bool current = shows_thread(shown, row.name, thread.rkey);
  auto weak = cx.weak_entity();
  ui::Div line = card_line("m-th-" + row.name + "-" + thread.rkey, 13, theme)
                     .accessible_name(thread.name.empty() ? "Untitled" : thread.name)
                     .on_click([weak, name = row.name, rkey = thread.rkey](const ui::ClickEvent&, ui::Window&, ui::App&) {
                       if (auto p = weak.upgrade())
                         p->app().update(*p, [&](Messenger& m, Cx& pcx) { m.open_thread(name, rkey, pcx); });
                     });
  if (current) line = std::move(line).bg(theme.background).border_color(theme.border).text_color(theme.text).font_weight(500);
  return std::move(line)
      .child(ui::div().flex_1().min_w(0.0f).truncate().child(thread.name.empty() ? std::string("Untitled") : thread.name))
      .child(ui::div().flex_none().text_size(scale(12)).text_color(theme.text_muted).child(thread.when));
}

}  // namespace messenger

// ---- the root's side of the panel -----------------------------------------------------------

void Corvane::refresh_agents_panel(Cx& cx) {
  // Deferred, so it can be called in the middle of an update of this object. By the time it runs
  // the object may be gone, hence the upgrade.
  cx.app().defer([self = cx.weak_entity()](ui::App& app) {
    auto me = self.upgrade();
    if (!me) return;
    std::optional<ui::Entity<Corvane>> owner = *me;
    // A Corvane with a host uses the host's panel, not its own. If that host is gone, `owner`
    // becomes empty and nothing is refreshed.
    if (const auto& h = app.read(*me).host) owner = h->upgrade();
    if (!owner) return;
    if (auto panel = app.read(*owner).messenger)
      app.update(*panel, [](messenger::Messenger& m, messenger::Messenger::Cx& mcx) { m.refresh_if_on(mcx); });
  });
}

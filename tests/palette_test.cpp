// The command palette against the stand-in over loopback HTTP, on the test clock: its entries, the
// message search with its pause and failures, carrying entries out, keys and mouse, and its view.
//
// Set CORVANE_VIEW_SHOTS to a folder to keep the renders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <QColor>
#include <QImage>

#include "actions.h"
#include "api/utf8.h"
#include "corvane.h"
#include "icons.h"
#include "input.h"
#include "launch.h"
#include "markdown_selection.h"
#include "palette.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;
using service::Fault;
using service::Json;
using service::Reply;
using namespace std::chrono_literals;

// Plain listings and message searches go to this same path; a search is told apart by its
// non-empty q parameter, which is what searches() filters on.
const std::string kList = "/xrpc/ai.corvane.thread.list";
const char* const kTooLong = "Search up to 512 characters.";
const char* const kFailed = "Couldn\u2019t search messages. Showing thread names only.";

// A thread without an excerpt stands for one matched by its name alone. The search leaves such
// threads out of its results, so the default and a given excerpt lead to different lists.
api::ThreadInfo thread(std::string id, std::string name, std::optional<std::string> excerpt = std::nullopt) {
  api::ThreadInfo t;
  t.rkey = std::move(id);
  t.name = std::move(name);
  t.excerpt = std::move(excerpt);
  return t;
}

PaletteEntry new_thread() { return {PaletteEntry::NewThread{}}; }
PaletteEntry page(Page p) { return {PaletteEntry::ShowPage{p}}; }
PaletteEntry agent(std::string name) { return {PaletteEntry::Agent{std::move(name)}}; }
PaletteEntry th(std::string id, std::string name) { return {PaletteEntry::Thread{std::move(id), std::move(name)}}; }
// The order counts, since the expected lists are compared position by position. Page::Conversation
// is not among them: the palette offers no entry for it.
std::vector<PaletteEntry> pages() {
  return {page(Page::Home), page(Page::Inbox), page(Page::Memory), page(Page::Routines), page(Page::Bluesky)};
}

// Turns an entry into a short text, so that a failed comparison prints something readable. A
// thread is described by its id alone, so a wrong thread name goes unnoticed here;
// RowsShowTitlesAndHints looks at titles.
std::string describe(const PaletteEntry& e) {
  if (std::holds_alternative<PaletteEntry::NewThread>(e.value)) return "new";
  if (auto* p = std::get_if<PaletteEntry::ShowPage>(&e.value)) return "page" + std::to_string(static_cast<int>(p->page));
  if (auto* a = std::get_if<PaletteEntry::Agent>(&e.value)) return "agent:" + a->name;
  return "thread:" + std::get<PaletteEntry::Thread>(e.value).id;
}
// Joins the entries in order with a space after each, so that comparing two strings checks order,
// count and duplicates at once. An empty list gives an empty string.
std::string describe(const std::vector<PaletteEntry>& list) {
  std::string out;
  for (const auto& e : list) out += describe(e) + " ";
  return out;
}

// Each test gets a new fixture with its own service, app and root. Tests reach the palette through
// the root's state, move time with t.advance_clock and read what was sent from the service's log.
// Members are destroyed in reverse order, so a member must be declared before whatever still uses
// it while going away: the settings and the service come before the app.
struct PaletteTest : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  test_support::OwnSettings settings;
  service::Service svc;  // outlives the app's workers
  ui::TestApp t;
  ui::Entity<Corvane> root;
  // Empty until open() has run; window() gives null until then, and the callbacks and helpers that
  // may run earlier check for it.
  ui::WindowHandle handle;
  // Counts left presses that reach the element behind the panel. It stays at zero as long as the
  // panel keeps its presses to itself.
  int presses_behind = 0;
  ui::Subscription redraws;  // the window draws the root without it being a view of its own

  // Sets the globals and key bindings before the root is made, then fills the root by hand as if a
  // session had been opened. The service's world and the root's thread list must agree on t1 and
  // t2: the palette matches names from the list, while messages are matched by the service.
  PaletteTest() {
    t->set_global(Theme::dark());
    t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    t->set_global(markdown::Selection{});
    input::bind_text_input_keys(t);
    ui::bind_keys(t, corvane_desktop::main::global_key_bindings());
    // Only t1 has a message with "ferns" and only t2 has "Garden" in its name. A search for the
    // one thus yields an excerpt, and a search for the other a match by name only.
    svc.with_world([](service::World& w) {
      w.thread("scout", "t1")->items.push_back(Json{{"kind", "you"}, {"text", "Water the ferns on Friday"}});
      service::Thread other;
      other.agent = "scout";
      other.rkey = "t2";
      other.name = "Garden plans";
      other.items.push_back(Json{{"kind", "you"}, {"text", "Which plants need shade?"}});
      w.threads.push_back(other);
    });
    root = Corvane::create(ui::WindowHandle{}, t);
    // Needs root to be assigned already, because the callback compares ids with it. A notification
    // before a window exists is dropped, since window() is null then.
    redraws = t->on_notify([this](ui::EntityId id, ui::App&) {
      if (id == root.id())
        if (auto* w = window()) w->refresh();
    });
    // The label "Quill Pen" differs from the name "quill" on purpose of the cases below: "pen" can
    // match only through the label.
    with_root([&](Corvane& r, Cx&) {
      r.client.emplace(service::login_for(svc));
      r.session_ready = true;
      r.agent_names = {"scout", "quill", "wren"};
      r.agent_labels = {{"scout", "Scout"}, {"quill", "Quill Pen"}, {"wren", "Wren"}};
      r.current_agent = "scout";
      r.thread_list = {thread("t1", "Getting started"), thread("t2", "Garden plans")};
    });
  }
  // Lets go of the root and then runs the remaining work while the service and the app still
  // exist. The zoom factor is not part of the fixture, so it has to be put back here or the next
  // test would start with a scaled view.
  ~PaletteTest() override {
    root = ui::Entity<Corvane>();
    t.run_until_parked();
    zoom::set_factor(1.0f);
  }

  // Hands f both the object and its context, so a test can set fields directly or call methods
  // that need the context, such as leave_palette.
  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }
  ui::Window* window() { return handle ? handle.get(t) : nullptr; }

  // The account's window as far as the palette needs it: the root's key context and palette
  // action, something to press behind the panel, the composer, and the palette last.
  ui::Window& open(ui::Size size = {1100, 760}) {
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    handle = t->extension<ui::Windows>().open_element(o, [this](ui::Window& w, ui::App& app) -> ui::AnyElement {
      // Read anew for each frame, like the theme below, so a zoom factor or theme set while the
      // window is open shows in the next draw.
      w.set_rem_size(zoom::text_size());
      const Theme theme = Theme::global(app);
      // The action handler holds the root weakly. A strong handle kept by the window's elements
      // could keep the root alive after the fixture has let go of it.
      const auto weak = root.downgrade();
      auto d = ui::div()
                   .id("corvane")
                   .key_context("Corvane")
                   .track_focus(app.read(root).focus_handle)
                   .size_full()
                   .relative()
                   .flex()
                   .flex_col()
                   .bg(theme.background)
                   .text_color(theme.text)
                   .font_family("Libre Franklin")
                   .on_action<corvane::Palette>([weak](const corvane::Palette&, ui::Window& w, ui::App& app) {
                     if (auto r = weak.upgrade()) app.update(*r, [&](Corvane& c, Cx& cx) { c.open_palette(w, cx); });
                   })
                   .child(ui::div()
                              .id("behind")
                              .w_full()
                              .h(ui::Pixels(500))
                              .on_mouse_down(ui::MouseButton::Left,
                                             [this](const ui::MouseDownEvent&, ui::Window&, ui::App&) { ++presses_behind; }))
                   .child(ui::div().id("composer").w_full().child(ui::AnyView(app.read(root).composer)));
      // The palette is rendered inside an update because render_palette needs the root's context.
      // The finished element is carried out of the update and added as the last child, which puts
      // it over the composer and the element behind.
      std::optional<ui::AnyElement> overlay;
      app.update(root, [&](Corvane& c, Cx& cx) {
        if (c.palette) overlay = c.render_palette(theme, cx);
      });
      if (overlay) d = std::move(d).child(std::move(*overlay));
      return d;
    });
    // The composer has the keyboard to begin with. It lies inside the "Corvane" key context, so
    // ctrl-k pressed there reaches the palette action on the outer element.
    window()->focus(t->read(state().composer).focus_handle());
    draw();
    return *window();
  }
  void draw() { t.draw(*window()); }
  void keys(const std::string& k) { t.simulate_keystrokes(*window(), k); }
  // Opens a window of the default size if there is none yet; a test that needs another size calls
  // open() first. Ctrl-k toggles, so the palette must be closed when this is called: tests that
  // loop over cases leave the palette at the end of each one.
  void open_palette() {
    if (!window()) open();
    keys("ctrl-k");
    ASSERT_TRUE(state().palette);
  }
  // Replaces the whole query rather than adding to it. Work that is ready runs, but the test clock
  // stands still, so the pause before a search has not passed when this returns.
  void type(const std::string& text) {
    t->update(state().palette->input, [&](TextInput& in, TextInput::Cx& cx) { in.set_text(text, cx); });
    t.run_until_parked();
  }
  std::vector<PaletteEntry> entries() {
    std::vector<PaletteEntry> out;
    with_root([&](Corvane& r, Cx& cx) { out = r.palette_entries(cx); });
    return out;
  }
  // Gives the searches logged so far, oldest cases included, unless the log was cleared in
  // between. Listings without a query are skipped.
  std::vector<service::Request> searches() {
    std::vector<service::Request> out;
    for (auto& r : svc.log())
      if (r.path == kList && !r.param("q").empty()) out.push_back(r);
    return out;
  }
  bool drawn(const char* id) { return window()->bounds_of(id).has_value(); }
  // The colour of the last frame at `p`.
  QColor pixel(ui::Point p) {
    // Bounds are in logical pixels and the image is in device pixels, so the point is scaled
    // first: at a ratio of 2, the point (10, 20) is read at (20, 40).
    const QImage image = window()->render_image();
    return image.pixelColor(static_cast<int>(p.x * image.devicePixelRatio()), static_cast<int>(p.y * image.devicePixelRatio()));
  }
  // Gives the texts of row i in the current list. An index past the end is reported first, and
  // then at() throws, which ends the test.
  palette::RowText row(std::size_t i) {
    const auto list = entries();
    EXPECT_LT(i, list.size());
    return palette::row_text(state(), list.at(i));
  }
  bool focused(const ui::Entity<TextInput>& input) { return t->read(input).focus_handle().is_focused(*window()); }
  void shot(const std::string& name) { test_support::keep_render(*window(), name); }
};

// ---- entries ------------------------------------------------------------------------------------

TEST_F(PaletteTest, TheEntriesFollowTheQuery) {
  // Eighty matches are more than either limit checked below, six for an empty query and sixty for
  // a typed one.
  std::vector<api::ThreadInfo> many;
  for (int i = 0; i < 80; ++i) many.push_back(thread("m" + std::to_string(i), "Match " + std::to_string(i)));
  struct Case {
    const char* name;
    std::function<void(Corvane&)> setup;
    std::string query;
    std::function<std::vector<PaletteEntry>()> want;
  };
  const std::vector<Case> cases = {
      {"empty: six threads, then new thread, pages, other agents",
       [&](Corvane& r) { r.thread_list = many; }, "",
       [&] {
         // Threads lead the list only while the query is empty. Of the three agents, "scout" is
         // missing because it is the current one and there is nothing to switch to.
         std::vector<PaletteEntry> w;
         for (int i = 0; i < 6; ++i) w.push_back(th("m" + std::to_string(i), "Match " + std::to_string(i)));
         w.push_back(new_thread());
         for (auto& p : pages()) w.push_back(p);
         w.push_back(agent("quill"));
         w.push_back(agent("wren"));
         return w;
       }},
      {"spaces only: as empty", [](Corvane&) {}, "   ",
       [] {
         std::vector<PaletteEntry> w = {th("t1", "Getting started"), th("t2", "Garden plans"), new_thread()};
         for (auto& p : pages()) w.push_back(p);
         w.push_back(agent("quill"));
         w.push_back(agent("wren"));
         return w;
       }},
      {"a page in capitals with spaces", [](Corvane&) {}, " INBOX ", [] { return std::vector{page(Page::Inbox)}; }},
      {"an agent by its label or its name, never the current one", [](Corvane&) {}, "pen",
       [] { return std::vector{agent("quill")}; }},
      {"the current agent's name matches nothing", [](Corvane&) {}, "scout", [] { return std::vector<PaletteEntry>{}; }},
      {"a name match that is also a result: once, at its name",
       [](Corvane& r) {
         // t2 matches "garden" by its name and is also a result, so it appears once, in the place
         // of the name match. t3 has no "garden" in its name and follows only because the search
         // found it.
         r.palette->state.value = PaletteState::Results{{thread("t3", "Old", "the garden gate"), thread("t2", "Garden plans", "garden")}};
       },
       "garden", [] { return std::vector{th("t2", "Garden plans"), th("t3", "Old")}; }},
      {"no pages in a second pane", [](Corvane& r) { r.host = ui::WeakEntity<Corvane>(); },
       "", [] {
         // It is enough that host is set, even to an empty weak reference, for the pages to be
         // left out; the cleanup after each case resets it.
         return std::vector{th("t1", "Getting started"), th("t2", "Garden plans"), new_thread(), agent("quill"), agent("wren")};
       }},
      {"a typed query stops at sixty threads", [&](Corvane& r) { r.thread_list = many; }, "match",
       [&] {
         std::vector<PaletteEntry> w;
         for (int i = 0; i < 60; ++i) w.push_back(th("m" + std::to_string(i), "Match " + std::to_string(i)));
         return w;
       }},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_palette();
    type(c.query);
    // The setup comes after the typing, because a changed query sets the search state anew and
    // would replace the results that a case puts there.
    with_root([&](Corvane& r, Cx&) { c.setup(r); });
    EXPECT_EQ(describe(entries()), describe(c.want()));
    with_root([](Corvane& r, Cx& cx) {
      r.host.reset();
      r.thread_list = {thread("t1", "Getting started"), thread("t2", "Garden plans")};
      r.leave_palette(cx);
    });
  }
  // The clock did not move during the cases, so each palette was closed before its pause had
  // passed. A timer that outlived its palette would send its search within this second.
  t.advance_clock(1s);
  EXPECT_TRUE(searches().empty()) << "a search of a closed palette went out";
}

// ---- the search ---------------------------------------------------------------------------------

TEST_F(PaletteTest, TheSearchWaitsForAPauseAndKeepsTheCaseOfTheTrimmedQuery) {
  open_palette();
  // The queries are typed 100 ms apart. After the last step 400 ms have gone by since the first
  // one but only 100 ms since the last, so a pause counted from the first key would already have
  // sent a request.
  for (const char* typed : {" F", " FE", " FER", " FERNS "}) {
    type(typed);
    t.advance_clock(100ms);
  }
  EXPECT_TRUE(searches().empty()) << "a request before the typing paused";
  EXPECT_TRUE(state().palette->state.searching());
  // Now 250 ms have passed since the last change, and exactly one request is out, with the final
  // query and none of those typed on the way.
  t.advance_clock(150ms);
  const auto sent = searches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("q"), "FERNS");
  EXPECT_EQ(sent[0].param("agent"), "scout");
  EXPECT_EQ(sent[0].query.find("zone"), std::string::npos);
  // The stand-in matches messages whatever their case; a thread matched by name alone has no excerpt.
  const auto* results = state().palette->state.results();
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].excerpt, std::optional<std::string>("Water the ferns on Friday"));
  // The service does answer with t2, matched by its name, but without an excerpt, so the results
  // are present and empty. The row for t2 comes from the local name match instead.
  type("garden");
  t.advance_clock(250ms);
  ASSERT_TRUE(state().palette->state.results());
  EXPECT_TRUE(state().palette->state.results()->empty()) << "a match without excerpt is listed";
  EXPECT_EQ(describe(entries()), describe(std::vector{th("t2", "Garden plans")}));
}

TEST_F(PaletteTest, AQueryOverTheLimitIsNotSearched) {
  struct Case {
    std::string query;
    bool searched;
  };
  std::string e512, e513;
  for (int i = 0; i < 512; ++i) e512 += "\u00e9";
  e513 = e512 + "\u00e9";
  // The second case is 515 characters as typed and 512 once trimmed, so the spaces around a query
  // do not count against the limit.
  for (const Case& c : {Case{std::string(512, 'a'), true}, Case{"  " + std::string(512, 'a') + " ", true},
                        Case{std::string(513, 'a'), false}, Case{e512, true}, Case{e513, false}}) {
    SCOPED_TRACE(c.query.size());
    open_palette();
    // Keeps the count below to this case's own request.
    svc.clear_log();
    type(c.query);
    if (c.searched) {
      EXPECT_TRUE(state().palette->state.searching());
    } else {
      // The message is there at once, without the clock moving: a query that is too long does not
      // wait for the pause.
      ASSERT_TRUE(state().palette->state.message());
      EXPECT_EQ(*state().palette->state.message(), kTooLong);
    }
    t.advance_clock(1s);
    EXPECT_EQ(searches().size(), c.searched ? 1u : 0u);
    with_root([](Corvane& r, Cx& cx) { r.leave_palette(cx); });
  }
}

TEST_F(PaletteTest, WithoutClientOrAgentNothingIsSearched) {
  // The first round takes away the client, the second the agent. The palette has to be open before
  // that, since ctrl-k opens nothing without a client.
  for (int missing = 0; missing < 2; ++missing) {
    open_palette();
    with_root([&](Corvane& r, Cx&) {
      if (missing == 0) r.client.reset();
      else r.current_agent.reset();
    });
    type("ferns");
    t.advance_clock(1s);
    EXPECT_TRUE(searches().empty());
    // The state stays idle rather than searching, so the view does not claim a search that will
    // never be sent.
    EXPECT_TRUE(std::holds_alternative<PaletteState::Idle>(state().palette->state.value));
    with_root([&](Corvane& r, Cx& cx) {
      r.leave_palette(cx);
      r.client.emplace(service::login_for(svc));
      r.current_agent = "scout";
    });
  }
}

TEST_F(PaletteTest, AFailedSearchShowsItsLineAndTouchesNothingElse) {
  struct Case {
    const char* name;
    Fault fault;
  };
  // Covers refusals by status, a body that is not JSON, valid JSON without the list of threads,
  // and a connection that breaks. All of them must end in the same line.
  const std::vector<Case> cases = {
      {"busy", Fault::status(503, "Busy", "later")},
      {"signed out", Fault::status(401, "AuthRequired", "no")},
      {"unreadable", Fault::with_reply(Reply::raw(200, "{not json", "application/json"))},
      {"no threads", Fault::with_reply(Reply::json(Json::object()))},
      {"unreachable", Fault::dropped()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_palette();
    svc.inject(kList, c.fault, 3);  // also a retry of a dropped connection
    type("garden");
    t.advance_clock(250ms);
    ASSERT_TRUE(state().palette->state.message());
    EXPECT_EQ(*state().palette->state.message(), kFailed);
    EXPECT_EQ(describe(entries()), describe(std::vector{th("t2", "Garden plans")})) << "the local match stays";
    // A failed search stays inside the palette: it sets neither the window's error line nor the
    // offline mark, and even a 401 leaves the client in place.
    EXPECT_FALSE(state().error_line);
    EXPECT_FALSE(state().offline);
    EXPECT_TRUE(state().client) << "signed out by the search";
    with_root([](Corvane& r, Cx& cx) { r.leave_palette(cx); });
  }
}

TEST_F(PaletteTest, ALateResultChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(PaletteTest&)> while_on_its_way;
  };
  const std::vector<Case> cases = {
      {"escape", [](PaletteTest& f) { f.with_root([](Corvane& r, Cx& cx) { r.leave_palette(cx); }); }},
      {"another query",
       [](PaletteTest& f) {
         f.t->update(f.state().palette->input, [](TextInput& in, TextInput::Cx& cx) { in.set_text("ferns!", cx); });
       }},
      {"an agent switch", [](PaletteTest& f) { f.with_root([](Corvane& r, Cx&) { r.current_agent = "quill"; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared between the test and the injected fault. The reply is held back until release(),
    // which gives the case time to change something while the request is under way.
    auto gate = std::make_shared<service::Hold>();
    open_palette();
    svc.inject(kList, Fault::held(gate));
    type("ferns");
    // The pause ends and the request goes out; parking now would wait for its reply.
    t.clock().advance(palette::kSearchDelay);
    // Fires the timer of the pause, then runs only foreground work that is ready, until none is
    // left. This sends the request without waiting for its answer, which cannot come before the
    // gate opens.
    t->foreground().fire_due_timers();
    while (t->foreground().run_ready() > 0) {
    }
    // The service works in real time, not on the test clock, so this waits for the request to
    // arrive, for at most 500 times 10 ms, or five seconds.
    for (int i = 0; i < 500 && gate->waiting() < 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(gate->waiting(), 1);
    c.while_on_its_way(*this);
    gate->release();
    t.run_until_parked();
    // After "escape" there is no palette left to look at, and reaching this point without trouble
    // is the check. In the other two cases the palette is still open and must not show the results
    // of the old query.
    if (state().palette) {
      EXPECT_FALSE(state().palette->state.results()) << "the late result was applied";
    }
    with_root([](Corvane& r, Cx& cx) {
      r.current_agent = "scout";
      if (r.palette) r.leave_palette(cx);
    });
    // Lets time started by this case run out, such as the pause after "ferns!", before the next
    // one begins.
    t.advance_clock(1s);
  }
}

// ---- carrying out -------------------------------------------------------------------------------

TEST_F(PaletteTest, EntriesAreCarriedOut) {
  open();
  struct Case {
    const char* name;
    Page before;
    PaletteEntry entry;
    Page after;
    std::optional<std::string> agent;
  };
  // Entries are carried out directly, without going through the list, so any entry works from any
  // page. Switching agents keeps Memory open but leaves Inbox for the conversation.
  const std::vector<Case> cases = {
      {"a page", Page::Conversation, page(Page::Routines), Page::Routines, "scout"},
      {"new thread from Inbox", Page::Inbox, new_thread(), Page::Conversation, "scout"},
      {"an agent from Memory keeps Memory", Page::Memory, agent("quill"), Page::Memory, "quill"},
      {"an agent from Inbox shows the conversation", Page::Inbox, agent("wren"), Page::Conversation, "wren"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_root([&](Corvane& r, Cx&) { r.page = c.before; });
    open_palette();
    with_root([&](Corvane& r, Cx& cx) { r.activate_palette_entry(c.entry, *window(), cx); });
    EXPECT_FALSE(state().palette);
    EXPECT_EQ(state().page, c.after);
    EXPECT_EQ(state().current_agent, c.agent);
    // The agent cases switch away from "scout", and the first cases expect it unchanged, so each
    // case starts from it again.
    with_root([](Corvane& r, Cx&) { r.current_agent = "scout"; });
    t.run_until_parked();
  }
}

TEST_F(PaletteTest, AThreadFoundThroughAMessageOpensWithFind) {
  open_palette();
  type("ferns grow");
  t.advance_clock(250ms);
  ASSERT_TRUE(state().palette->state.results()) << "\"ferns grow\" is in no message: the stand-in answers no match";
  // The service matched a word of the query in a message of t1.
  with_root([](Corvane& r, Cx&) {
    r.palette->state.value = PaletteState::Results{{thread("t1", "Getting started", "Water the ferns on Friday")}};
  });
  // The whole query "ferns grow" does not occur in the excerpt, but its word "ferns" does. Find
  // therefore opens with that word, as the full query would find nothing in the thread.
  with_root([&](Corvane& r, Cx& cx) { r.activate_palette_entry(th("t1", "Getting started"), *window(), cx); });
  EXPECT_EQ(state().current_thread, std::optional<std::string>("t1"));
  ASSERT_TRUE(state().find && state().find->pattern);
  EXPECT_EQ(state().find->pattern->pattern().toStdString(), "ferns") << "find holds what the message contains";

  // Matched by name only: no find.
  open_palette();
  // The clock is not moved here, so no results are in and the thread counts as matched by name.
  // Opening it also has to clear the find that t1 left open.
  type("garden");
  with_root([&](Corvane& r, Cx& cx) { r.activate_palette_entry(th("t2", "Garden plans"), *window(), cx); });
  EXPECT_EQ(state().current_thread, std::optional<std::string>("t2"));
  EXPECT_FALSE(state().find);
}

TEST_F(PaletteTest, TheEntryListIsMadeAgainOnlyWhenWhatItIsMadeFromChanged) {
  open_palette();
  type("e");
  draw();
  // Counts how often the list was built. Moving the selection and drawing again must leave it
  // alone, since neither changes what the list is made from.
  const std::size_t made = state().palette->entries.made;
  keys("down");
  draw();
  draw();
  EXPECT_EQ(state().palette->entries.made, made) << "frames and a key with the same inputs made the list again";

  // Each change alters the entries for "e"; the last one is a new query.
  struct Case {
    const char* name;
    std::function<void(Corvane&)> change;
    const char* query;
  };
  // The cases build on each other; nothing is put back in between. With "Quill" as its label, for
  // example, quill no longer contains an "e" and drops out, and "Soil" takes t1 out in the same
  // way.
  const std::vector<Case> cases = {
      {"an agent added", [](Corvane& r) { r.agent_names.push_back("egret"); }, nullptr},
      {"an agent's label", [](Corvane& r) { r.agent_labels["quill"] = "Quill"; }, nullptr},
      {"the current agent", [](Corvane& r) { r.current_agent = "wren"; }, nullptr},
      {"a thread renamed", [](Corvane& r) { r.thread_list[0].name = "Soil"; }, nullptr},
      {"a thread added", [](Corvane& r) { r.thread_list.push_back(thread("t3", "Greenhouse")); }, nullptr},
      {"search results", [](Corvane& r) { r.palette->state.value = PaletteState::Results{{thread("t9", "Ferns")}}; },
       nullptr},
      {"other results", [](Corvane& r) { r.palette->state.value = PaletteState::Results{{thread("t8", "Reeds")}}; },
       nullptr},
      {"the query", [](Corvane&) {}, "ee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling entries() first brings the kept list up to date, so the count read on the next line
    // does not include work left over from the case before.
    const std::string was = describe(entries());
    const auto before = state().palette->entries.made;
    with_root([&](Corvane& r, Cx&) { c.change(r); });
    if (c.query) type(c.query);
    draw();
    std::vector<PaletteEntry> fresh;
    with_root([&](Corvane& r, Cx& cx) {
      // Builds the list directly with empty stores of lowered texts, so nothing kept by the
      // palette can leak into the expected value.
      LoweredTexts names, agents;
      fresh = palette::entries(r, api::lower_case(cx.read(r.palette->input).text()), names, agents);
    });
    // Guards the case itself: a change that left the entries as they were would not show whether
    // the kept list had gone stale.
    EXPECT_NE(describe(fresh), was);
    EXPECT_EQ(describe(entries()), describe(fresh));
    // One more build and no more, although both the draw and the entries() call asked for the
    // list.
    EXPECT_EQ(state().palette->entries.made, before + 1);
  }
}

// ---- keys and mouse -----------------------------------------------------------------------------

TEST_F(PaletteTest, ArrowsWrapAndEnterCarriesOutTheHighlightedRow) {
  open_palette();
  type("e");  // new thread, four pages, both other agents, then both threads
  const auto list = entries();
  ASSERT_GE(list.size(), 3u);
  // The list has nine rows for "e", so up from row 0 wraps to row 8.
  keys("up");
  EXPECT_EQ(state().palette->selected, list.size() - 1) << "up from the first goes to the last";
  keys("down");
  EXPECT_EQ(state().palette->selected, 0u) << "down from the last goes to the first";
  keys("down");
  EXPECT_EQ(state().palette->selected, 1u);

  // Past the end of a list that shrank: the last row is highlighted, and Enter carries it out.
  with_root([](Corvane& r, Cx&) { r.palette->selected = 99; });
  draw();
  const auto first = window()->bounds_of("pal-0");
  const auto last = window()->bounds_of("pal-" + std::to_string(list.size() - 1));
  ASSERT_TRUE(first && last);
  // Compares the colours four pixels inside the left edge, halfway down each row. The two differ
  // only if the highlight is on the last row, though the stored selection is 99.
  EXPECT_NE(pixel({last->left() + 4, last->center().y}), pixel({first->left() + 4, first->center().y}))
      << "the last row is not highlighted";
  keys("enter");
  EXPECT_FALSE(state().palette) << "enter did nothing";
  EXPECT_EQ(describe(list.back()), "thread:t2");
  EXPECT_EQ(state().current_thread, std::optional<std::string>("t2"));
}

TEST_F(PaletteTest, CtrlKTogglesEscapeClosesAndTheComposerGetsTheKeyboard) {
  open_palette();
  const auto input = state().palette->input;
  draw();
  EXPECT_TRUE(focused(input));
  keys("ctrl-k");
  EXPECT_FALSE(state().palette);
  draw();
  EXPECT_TRUE(focused(state().composer));
  open_palette();
  keys("escape");
  EXPECT_FALSE(state().palette);
  draw();
  EXPECT_TRUE(focused(state().composer));

  with_root([](Corvane& r, Cx&) { r.client.reset(); });
  keys("ctrl-k");
  EXPECT_FALSE(state().palette) << "no session, no palette";
}

TEST_F(PaletteTest, PressesInsideKeepItOpenOutsideCloseIt) {
  open_palette();
  // The failed search adds the message line at the bottom, so that all three parts of the panel
  // are there to be pressed.
  svc.inject(kList, Fault::status(503, "Busy", "later"));
  type("garden");
  t.advance_clock(250ms);
  draw();
  auto* w = window();
  const auto panel = w->bounds_of("palette");
  const auto list = w->bounds_of("palette-list");
  ASSERT_TRUE(panel && list);
  struct Where {
    const char* name;
    ui::Point at;
  };
  for (const Where& p : {Where{"header", {panel->left() + 40, panel->top() + 20}},
                         Where{"list padding", {list->left() + 2, list->top() + 2}},
                         Where{"message line", {panel->center().x, panel->bottom() - 6}}}) {
    SCOPED_TRACE(p.name);
    t.mouse_down(*w, p.at);
    t.mouse_up(*w, p.at);
    EXPECT_TRUE(state().palette);
  }
  EXPECT_EQ(presses_behind, 0) << "a press went through the panel";
  // Hovering a row does not move the selection.
  t.mouse_move(*w, w->bounds_of("pal-0")->center());
  EXPECT_EQ(state().palette->selected, 0u);
  // At zoom 1 the panel reaches down to 96 + 460 = 556 at most, so a press at a height of 700 is
  // outside it.
  t.mouse_down(*w, {10, 700});
  t.mouse_up(*w, {10, 700});
  EXPECT_FALSE(state().palette);
}

TEST_F(PaletteTest, ARowClickCarriesItOut) {
  open_palette();
  type("routines");
  draw();
  ASSERT_TRUE(t.click(*window(), "pal-0"));
  EXPECT_FALSE(state().palette);
  EXPECT_EQ(state().page, Page::Routines);
}

// ---- the view -----------------------------------------------------------------------------------

TEST_F(PaletteTest, TheListSaysWhatIsGoingOn) {
  open_palette();
  type("zzz");
  draw();
  ASSERT_TRUE(drawn("palette-status"));
  EXPECT_STREQ(palette::status_line(state().palette->state), "Searching\u2026");
  t.advance_clock(250ms);
  draw();
  ASSERT_TRUE(drawn("palette-status"));
  EXPECT_STREQ(palette::status_line(state().palette->state), "Nothing matches.");
  EXPECT_FALSE(drawn("palette-message"));
  // One character over the limit gives a message straight away. An empty list under a message must
  // not also say that nothing matches.
  type(std::string(513, 'z'));
  draw();
  EXPECT_FALSE(drawn("palette-status")) << "only the message, under an empty list";
  EXPECT_TRUE(drawn("palette-message"));
  EXPECT_GT(window()->bounds_of("palette-message")->top(), window()->bounds_of("palette-list")->top());
  type("g");
  draw();
  EXPECT_TRUE(drawn("pal-0"));
  EXPECT_TRUE(state().palette->state.searching());
  EXPECT_FALSE(drawn("palette-status")) << "local matches show while searching";
}

TEST_F(PaletteTest, RowsShowTitlesAndHints) {
  // Ten agents with a1 as the current one, so the positions used for the key hints and the rows of
  // the list are not the same.
  with_root([](Corvane& r, Cx&) {
    r.agent_names.clear();
    r.agent_labels.clear();
    for (int i = 1; i <= 10; ++i) r.agent_names.push_back("a" + std::to_string(i));
    r.current_agent = "a1";
    r.thread_list = {thread("t1", ""),
                     thread("t2", "A very long thread name that goes on and on and on well past what a row can hold "
                                  "in the palette panel, and further still")};
  });
  open_palette();
  draw();
  // Two threads, new thread and five pages fill rows 0 to 7, so a2 is row 8, a9 row 15 and a10 row
  // 16. The hint counts a1 as well, which makes a9 the ninth; a10 is past the last digit and has
  // no hint.
  struct Want {
    std::size_t row;
    std::string title, hint;
  };
  // Empty query: the two threads, new thread, five pages, then a2 .. a10.
  for (const Want& w : {Want{0, "Untitled", "Thread"}, Want{2, "New thread", "Ctrl+N"}, Want{3, "Home", "Page"},
                        Want{15, "Switch to a9", "Ctrl+9"}, Want{16, "Switch to a10", ""}}) {
    SCOPED_TRACE(w.row);
    const auto r = row(w.row);
    EXPECT_EQ(r.title, w.title);
    EXPECT_EQ(r.hint, w.hint) << "the current agent counts for the positions";
  }
  const auto long_row = window()->bounds_of("pal-1");
  const auto short_row = window()->bounds_of("pal-0");
  ASSERT_TRUE(long_row && short_row);
  EXPECT_FLOAT_EQ(long_row->size.height, short_row->size.height) << "a long name stays on one line";
  shot("palette-hints");

  // An excerpt: on one line, cut to what a row holds.
  type("x");
  with_root([](Corvane& r, Cx&) {
    r.palette->state.value = PaletteState::Results{{thread("t7", "Big", "first\r\nsecond\nthird" + std::string(100'000, 'x'))}};
  });
  const auto big = row(1);  // after the Inbox page
  ASSERT_TRUE(big.excerpt) << describe(entries());
  // The pair "\r\n" becomes one space, not two. "first second third" is 18 characters long, and
  // the 19th is the first x of the tail.
  EXPECT_EQ(big.excerpt->substr(0, 19), "first second thirdx");
  EXPECT_EQ(big.excerpt->size(), 300u);
}

TEST_F(PaletteTest, ThePanelScalesWithTheZoom) {
  // Set before the window opens. The numbers below are the sizes at zoom 1 times 1.5: 560 gives
  // 840, 460 gives 690, and the top at 96 gives 144. The window is 900 high, so 144 + 690 = 834
  // still fits.
  zoom::set_factor(1.5f);
  with_root([](Corvane& r, Cx&) {
    // With "New thread", fifty matching names make 51 rows for the query "thread", so row 30
    // exists and lies well below the first screenful.
    for (int i = 0; i < 50; ++i) r.thread_list.push_back(thread("x" + std::to_string(i), "Thread " + std::to_string(i)));
  });
  open({1400, 900});
  open_palette();
  type("thread");
  draw();
  const auto panel = window()->bounds_of("palette");
  ASSERT_TRUE(panel);
  EXPECT_FLOAT_EQ(panel->size.width, 840);
  EXPECT_FLOAT_EQ(panel->size.height, 690);
  EXPECT_FLOAT_EQ(panel->top(), 144);
  // Down to a row below the fold scrolls it into view.
  for (int i = 0; i < 30; ++i) keys("down");
  draw();
  EXPECT_EQ(state().palette->selected, 30u);
  EXPECT_GT(state().palette->list.logical_scroll_top().item, 0u) << "the list did not scroll";
  const auto row = window()->bounds_of("pal-30");
  const auto list = window()->bounds_of("palette-list");
  ASSERT_TRUE(row && list);
  EXPECT_GE(row->top(), list->top());
  EXPECT_LE(row->bottom(), list->bottom());
}

TEST_F(PaletteTest, AShortWindowKeepsThePanelInsideAndItsSelectionInView) {
  struct Case {
    const char* name;
    ui::Size window;
    float zoom;
  };
  // In both cases a panel of full height would not fit: 96 + 460 = 556 is more than 480, and at
  // zoom 2, 192 + 920 = 1112 is more than 760. The panel has to shrink, and its list has to scroll
  // instead.
  for (const Case& c : {Case{"smallest window", {580, 480}, 1.0f}, Case{"default window at zoom 2", {1100, 760}, 2.0f}}) {
    SCOPED_TRACE(c.name);
    zoom::set_factor(c.zoom);
    // The click that ends the first case switches to wren, so the agent is put back; otherwise
    // wren would no longer be the last row. The threads are added a second time, but an empty
    // query shows only six.
    with_root([](Corvane& r, Cx&) {
      r.current_agent = "scout";
      for (int i = 0; i < 8; ++i) r.thread_list.push_back(thread("x" + std::to_string(i), "Thread " + std::to_string(i)));
    });
    open(c.window);
    open_palette();
    draw();
    const std::size_t n = entries().size();
    const auto panel = window()->bounds_of("palette");
    ASSERT_TRUE(panel);
    EXPECT_LE(panel->bottom(), c.window.height) << "the panel runs off the window";
    EXPECT_FLOAT_EQ(panel->top(), zoom::scale(96));
    // Up from the first row selects the last, which scrolls into sight and takes a click.
    keys("up");
    ASSERT_EQ(state().palette->selected, n - 1);
    draw();
    const auto last = window()->bounds_of("pal-" + std::to_string(n - 1));
    const auto list = window()->bounds_of("palette-list");
    ASSERT_TRUE(last && list);
    EXPECT_GE(last->top(), list->top());
    EXPECT_LE(last->bottom(), list->bottom());
    EXPECT_LE(last->bottom(), c.window.height);
    shot(std::string("palette-short-") + (c.zoom > 1 ? "zoom2" : "zoom1"));
    ASSERT_TRUE(t.click(*window(), "pal-" + std::to_string(n - 1)));
    EXPECT_FALSE(state().palette) << "the last row took no click";
    EXPECT_EQ(state().current_agent, std::optional<std::string>("wren"));
  }
}

TEST_F(PaletteTest, TenThousandAgentsBuildOnlyTheRowsNearTheView) {
  with_root([](Corvane& r, Cx&) {
    for (int i = 0; i < 10'000; ++i) r.agent_names.push_back("many-" + std::to_string(i));
  });
  open_palette();
  draw();
  const std::size_t n = entries().size();
  ASSERT_GT(n, 10'000u);
  // The number of rows built must follow the height of the view and not the length of the list,
  // which has more than ten thousand entries here.
  EXPECT_LT(state().palette->list.rows_built(), 40u);
  EXPECT_TRUE(drawn("pal-0"));
  EXPECT_FALSE(drawn("pal-500"));
  const auto panel = window()->bounds_of("palette");
  ASSERT_TRUE(panel);
  EXPECT_FLOAT_EQ(panel->size.height, 460) << "the panel is as tall as it may be";
  // Up from the first row goes to the last, drawn in view, and takes a click.
  keys("up");
  draw();
  EXPECT_LT(state().palette->list.rows_built(), 40u);
  const auto last = window()->bounds_of("pal-" + std::to_string(n - 1));
  const auto list = window()->bounds_of("palette-list");
  ASSERT_TRUE(last && list);
  EXPECT_GE(last->top(), list->top());
  EXPECT_LE(last->bottom(), list->bottom());
  // Up again: the row above it, still in view.
  keys("up");
  draw();
  const auto above = window()->bounds_of("pal-" + std::to_string(n - 2));
  ASSERT_TRUE(above);
  EXPECT_GE(above->top(), list->top());
  // The highlight is on the row above by now. The click has to carry out the row under the mouse,
  // not the selected one.
  ASSERT_TRUE(t.click(*window(), "pal-" + std::to_string(n - 1)));
  EXPECT_FALSE(state().palette);
  EXPECT_EQ(state().current_agent, std::optional<std::string>("many-9999"));
}

TEST_F(PaletteTest, Renders) {
  struct Look {
    const char* name;
    std::function<void(PaletteTest&)> make;
    std::vector<const char*> drawn, not_drawn;  // by element: the rows, the status line, the message
  };
  // "nothing" and "searching" type the same query and differ only in the clock: without the 250 ms
  // the search is still pending. "results" sets its state after typing for the same reason as
  // elsewhere, as typing would replace it.
  const std::vector<Look> looks = {
      {"empty", [](PaletteTest&) {}, {"pal-0", "pal-1"}, {"palette-status", "palette-message"}},
      {"typing", [](PaletteTest& f) { f.type("Gar"); }, {"pal-0"}, {"palette-status", "palette-message"}},
      {"results",
       [](PaletteTest& f) {
         f.type("ferns");
         f.with_root([](Corvane& r, Cx&) {
           r.palette->state.value = PaletteState::Results{
               {thread("t1", "Getting started", "Water the ferns on Friday,\nand the moss on Saturday"),
                thread("t9", "", std::string(4000, 'x'))}};
         });
       },
       {"pal-0", "pal-1"}, {"palette-status", "palette-message"}},
      {"nothing",
       [](PaletteTest& f) {
         f.type("zzz");
         f.t.advance_clock(250ms);
       },
       {"palette-status"}, {"pal-0", "palette-message"}},
      {"searching", [](PaletteTest& f) { f.type("zzz"); }, {"palette-status"}, {"pal-0", "palette-message"}},
      {"failed",
       [](PaletteTest& f) {
         f.svc.inject(kList, Fault::status(503, "Busy", "later"));
         f.type("garden");
         f.t.advance_clock(250ms);
       },
       {"palette-message"}, {"palette-status"}},
  };
  // Every look is drawn at two zooms and in both themes, all in the one window that the first
  // open_palette() call makes.
  for (float z : {1.0f, 2.0f}) {
    for (bool light : {false, true}) {
      zoom::set_factor(z);
      const Theme theme = light ? Theme::light() : Theme::dark();
      t->set_global(theme);
      for (const auto& look : looks) {
        SCOPED_TRACE(std::string(look.name) + (light ? " light" : " dark") + " at " + std::to_string(z));
        open_palette();
        look.make(*this);
        draw();
        shot(std::string("palette-") + look.name + (light ? "-light" : "-dark") + (z > 1 ? "@2" : ""));
        const QImage image = window()->render_image();
        const auto panel = window()->bounds_of("palette");
        ASSERT_TRUE(panel);
        // At zoom 2 the panel would be 1120 wide in a window of 1100, so the window's width is the
        // limit there.
        EXPECT_FLOAT_EQ(panel->size.width, std::min(560 * z, window()->viewport_size().width));
        EXPECT_LE(panel->size.height, 460 * z);
        // The panel's border down its left side, and its own background inside it.
        const ui::Bounds edge{{panel->left(), panel->top() + 18 * z}, {1, panel->size.height - 36 * z}};
        // The strip is one pixel wide and leaves out 18 pixels at either end, where the rounded
        // corners bend the border away. More than half its height in the border colour is enough,
        // which leaves room for blended pixels.
        EXPECT_GT(test_support::pixels_in(image, edge, theme.border), edge.size.height / 2) << "no border";
        EXPECT_TRUE(test_support::color_is(image, {panel->right() - 4 * z, panel->top() + 24 * z}, theme.background));
        for (const char* id : look.drawn) {
          const auto b = window()->bounds_of(id);
          ASSERT_TRUE(b) << id;
          EXPECT_GE(b->top(), panel->top()) << id;
          // Allows half a pixel for rounding at the lower edge.
          EXPECT_LE(b->bottom(), panel->bottom() + 0.5f) << id;
          // Inside it, clear of the panel's rounded border.
          const ui::Bounds inside{{b->left() + 10 * z, b->top()}, {b->size.width - 20 * z, b->size.height}};
          // Counts pixels that stand out from the background, so an element that has its place in
          // the layout but paints nothing fails here.
          EXPECT_GT(test_support::ink_in(image, inside, theme.background), 30) << id << " is blank";
        }
        for (const char* id : look.not_drawn) EXPECT_FALSE(drawn(id)) << id;
        // The row's button is named by the title alone, without the excerpt shown along with it.
        if (std::string(look.name) == "results") {
          EXPECT_EQ(test_support::button_name(*window(), "pal-0"), "Getting started");
        }
        with_root([](Corvane& r, Cx& cx) { r.leave_palette(cx); });
      }
    }
  }
}

}  // namespace

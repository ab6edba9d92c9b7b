// The agents panel of a signed-in root against the stand-in over loopback HTTP, on the test clock,
// with the settings file in a folder of the test's own.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "api/settings.h"
#include "api/utf8.h"
#include "corvane.h"
#include "icons.h"
#include "input.h"
#include "messenger.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/open_url.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using namespace std::chrono_literals;
using messenger::Messenger;
using service::Json;
using Cx = Corvane::Cx;

const std::string kGet = "/xrpc/ai.corvane.messenger.get";

// Fixture that runs the real panel inside a root whose session fields are set by hand. A test
// edits the service's world or the root first, then calls start(), because the panel loads its
// settings file when it is made and takes its rows from replies. From then on each poll() carries
// world changes over HTTP into state(), and file_entry() shows what was saved.
struct MessengerTest : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  test_support::OwnSettings settings;
  // Members are destroyed in reverse order, so the app `t`, declared after the service, goes first
  // and no worker is left talking to a stopped server.
  service::Service svc;  // outlives the app's workers
  ui::TestApp t;
  ui::Entity<Corvane> root;
  ui::Subscription notes;
  // Counts notifications of the panel's own entity since start(), which is how a test sees that a
  // reply caused no redraw.
  int panel_notes = 0;

  // Replies begin with the messenger off, so a test that needs it on must say so before start().
  // The windows are marked active because the panel does not poll while they are inactive.
  void SetUp() override {
    t->set_global(Theme::light());
    t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    t->extension<ui::Windows>().set_active_for_tests(true);
    svc.with_world([](service::World& w) { w.messenger_on = false; });
    root = Corvane::create(ui::WindowHandle{}, t);
    t->update(root, [&](Corvane& r, Cx&) {
      r.client.emplace(service::login_for(svc));
      r.base_url = svc.url();
      r.session_ready = true;
      r.agent_names = {"scout", "quill"};
      r.current_agent = "scout";
      r.page = Page::Conversation;
    });
  }
  void TearDown() override { root = ui::Entity<Corvane>(); }

  // A new session of the same account: a new panel reads the settings file again.
  void restart(const nlohmann::ordered_json& file, bool reply_on) {
    // The file has to be in place before ensure_messenger() makes the next panel, since that is
    // when it is read.
    write_file(file);
    world([&](service::World& w) { w.messenger_on = reply_on; });
    with_root([&](Corvane& r, Cx& cx) {
      r.reset_session(cx);
      r.client.emplace(service::login_for(svc));
      // Each case begins with the column visible, so a hidden one afterwards was hidden by that
      // case.
      r.threads_column = true;
    });
  }

  // The panel made as the session's start makes it; its first poll runs at once.
  void start() {
    t->update(root, [](Corvane& r, Cx& cx) { r.ensure_messenger(cx); });
    // Subscribed after the panel exists, because the callback reads panel(), and before the parked
    // run, so that the notifications of the first reply are counted too. The comparison adds 0 or
    // 1.
    notes = t->on_notify([this](ui::EntityId id, ui::App&) { panel_notes += id == panel().id(); });
    t.run_until_parked();
  }
  // Dereferences the root's optional panel, so it may be called only after ensure_messenger().
  ui::Entity<Messenger> panel() { return *t->read(root).messenger; }
  // Refers to the live state, which later replies change. Copy whatever has to be compared across
  // a poll.
  const Messenger& state() { return t->read(panel()); }
  template <class F>
  void with_panel(F&& f) {
    t->update(panel(), [&](Messenger& m, Messenger::Cx& cx) { f(m, cx); });
  }
  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  template <class F>
  void world(F&& f) {
    svc.with_world([&](service::World& w) { f(w); });
  }
  // Moves the test clock by one whole period, then waits until the request, its reply and any
  // follow-up work are done.
  void poll() {
    t.advance_clock(messenger::kPollPeriod);
    t.run_until_parked();
  }
  // The count runs from the creation of the service, not from the previous check, so expectations
  // within a test add up. The path must match exactly.
  std::size_t calls(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == path;
    return n;
  }
  // Gives nothing when the file cannot be read, the key is absent or the key holds no entry for
  // this account. A stored value of the wrong type is still returned as it is, so callers check
  // the type. The contains() checks come first because operator[] on a mutable object would insert
  // a missing key.
  std::optional<nlohmann::ordered_json> file_entry(const char* key) {
    auto all = api::read_settings(*api::settings_path());
    if (!all || !all->contains(key) || !(*all)[key].contains(service::kDid)) return std::nullopt;
    return (*all)[key][service::kDid];
  }
  void write_file(const nlohmann::ordered_json& value) {
    std::filesystem::create_directories(settings.dir / "Corvane");
    // Replaces the whole file. The stream is a temporary, so it is flushed and closed by the end
    // of this statement and a panel made next reads the complete text.
    std::ofstream(settings.dir / "Corvane" / "desktop.json") << value.dump();
  }
  // A missing row fails the test even where false was expected; the return value only lets the
  // test go on.
  bool unread(const std::string& agent) {
    for (const auto& row : state().rows)
      if (row.name == agent) return state().is_unread(row);
    ADD_FAILURE() << "no row " << agent;
    return false;
  }
  // Gives "scout"'s thread t1 a newer incoming message.
  void new_incoming() {
    // Changes the service only; the panel learns of it with its next poll.
    world([](service::World& w) { w.threads[0].items.push_back(Json{{"type", "agent"}, {"id", "new"}, {"text", "hi"}}); });
  }
};

// ---- on and the thread-list column -----------------------------------------------------------

TEST_F(MessengerTest, OnFollowsRepliesAndTouchesTheColumnOnlyOnAChange) {
  struct Case {
    const char* name;
    nlohmann::ordered_json file;
    bool reply_on;
    bool user_hid_column;
    bool on_after;
    bool column_after;
    // None stands both for no entry and for an entry that is not a boolean, such as the "yes" of
    // the wrong-type case.
    std::optional<bool> saved;
  };
  // The value in the file is compared with the reply. Going from off to on hides the column and
  // saves true; going from on to off shows it and saves false; no change leaves the column to the
  // user. In the first case the file knows only another account, so this one starts off, the reply
  // says on, and the column ends hidden with true saved.
  const std::vector<Case> cases = {
      {"another DID only, reply on", {{"messenger", {{"did:plc:other", true}}}}, true, false, true, false, true},
      {"another DID only, reply off", {{"messenger", {{"did:plc:other", true}}}}, false, false, false, true, std::nullopt},
      {"file on, reply on: the column stays", {{"messenger", {{service::kDid, true}}}}, true, false, true, true, true},
      {"same on, column hidden by the user", {{"messenger", {{service::kDid, true}}}}, true, true, true, false, true},
      {"wrong type reads as off", {{"messenger", {{service::kDid, "yes"}}}}, false, false, false, true, std::nullopt},
      {"file on, reply off", {{"messenger", {{service::kDid, true}}}}, false, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart(c.file, c.reply_on);
    // start() is not used here because it would also process the reply. The column has to be
    // hidden between the making of the panel and the arrival of its first reply, as a user might
    // do it.
    t->update(root, [](Corvane& r, Cx& cx) { r.ensure_messenger(cx); });
    if (c.user_hid_column) with_root([](Corvane& r, Cx&) { r.threads_column = false; });
    t.run_until_parked();
    EXPECT_EQ(state().on, c.on_after);
    EXPECT_EQ(t->read(root).threads_column, c.column_after);
    auto saved = file_entry("messenger");
    EXPECT_EQ(saved && saved->is_boolean() ? std::optional<bool>(saved->get<bool>()) : std::nullopt, c.saved);
  }
}

// ---- read marks --------------------------------------------------------------------------------

TEST_F(MessengerTest, ReadMarksSeedThenFollowWhatIsShownWhileActive) {
  // With no entry in the file, marks are seeded only when the reply says on. No thread is open, so
  // the later message is not marked read as soon as it arrives.
  world([](service::World& w) { w.messenger_on = true; });
  with_root([](Corvane& r, Cx&) { r.current_thread = std::nullopt; });
  start();
  ASSERT_TRUE(state().read_marks);
  EXPECT_FALSE(unread("scout"));
  // A copy, since the rows are replaced when the new message comes in.
  const std::string seeded = *messenger::read_mark(state().rows[0]);
  // Only scout has an entry: quill has no thread of its own and so no mark to store.
  EXPECT_EQ(file_entry("messengerRead"), (nlohmann::ordered_json{{"scout", seeded}}));

  // A newer message while the thread is not shown: unread.
  new_incoming();
  poll();
  EXPECT_TRUE(unread("scout"));

  // In the background showing it marks nothing; once active the next change of the root does.
  t->extension<ui::Windows>().set_active_for_tests(false);
  with_root([](Corvane& r, Cx& cx) {
    r.current_thread = "t1";
    cx.notify();
  });
  t.run_until_parked();
  EXPECT_TRUE(unread("scout"));
  t->extension<ui::Windows>().set_active_for_tests(true);
  with_root([](Corvane&, Cx& cx) { cx.notify(); });
  t.run_until_parked();
  EXPECT_FALSE(unread("scout"));
  EXPECT_EQ(file_entry("messengerRead"), (nlohmann::ordered_json{{"scout", *messenger::read_mark(state().rows[0])}}));
  // Shows that the mark really moved. Without this the check above would also pass if both the row
  // and the file had kept the seeded value.
  EXPECT_NE(*messenger::read_mark(state().rows[0]), seeded);

  // On another page the same thread is not shown.
  with_root([](Corvane& r, Cx& cx) {
    r.page = Page::Home;
    cx.notify();
  });
  new_incoming();
  poll();
  EXPECT_TRUE(unread("scout"));
}

TEST_F(MessengerTest, ReadMarksFromTheFile) {
  using J = nlohmann::ordered_json;
  struct Case {
    const char* name;
    J file;
    bool reply_on;
    bool scout_unread;
    std::optional<J> entry_after;  // none: absent; null: the mark of the row as seeded
  };
  // An absent entry and an empty one differ. Absent means no marks are known, so nothing is
  // unread, and a reply with on seeds the present marks. An empty object means marks are known but
  // none matches, so scout is unread. An existing entry is not reseeded: "t1/old" stays in the
  // file although the reply says on.
  const std::vector<Case> cases = {
      {"absent and off: nothing unread, nothing saved", J::object(), false, false, std::nullopt},
      {"absent and on: seeded read", J::object(), true, false, J()},
      {"an empty entry: every row with both fields unread", {{"messengerRead", {{service::kDid, J::object()}}}}, false, true, J::object()},
      {"a non-text mark reads as absent", {{"messengerRead", {{service::kDid, {{"scout", 3}}}}}}, false, false, J{{"scout", 3}}},
      {"another mark: unread", {{"messengerRead", {{service::kDid, {{"scout", "t1/old"}}}}}}, true, true, J{{"scout", "t1/old"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart(c.file, c.reply_on);
    // Keeps scout's thread from being the one shown, which would mark it read and hide the effect
    // of the file.
    with_root([](Corvane& r, Cx&) { r.current_agent = "quill"; });
    t->update(root, [](Corvane& r, Cx& cx) { r.ensure_messenger(cx); });
    t.run_until_parked();
    EXPECT_EQ(unread("scout"), c.scout_unread);
    EXPECT_FALSE(unread("quill"));  // no thread of its own
    std::optional<J> want = c.entry_after;
    // The seeded mark is known only once the row has arrived, so the null placeholder is replaced
    // here, after the parked run.
    if (want && want->is_null()) want = J{{"scout", *messenger::read_mark(state().rows[0])}};
    EXPECT_EQ(file_entry("messengerRead"), want);
  }
}

TEST(SettingsQueue, ABurstOfSavesEndsWithTheLastValue) {
  test_support::OwnSettings own;
  ui::TestApp t;
  // Fifty values are queued without waiting for the jobs in between. If a job could write an older
  // value after a newer one, the file might end with something below 49. Each task is detached so
  // that dropping its handle does not cancel it.
  for (int i = 0; i < 50; ++i) {
    api::queue_nested_setting("messengerRead", "did:x", nlohmann::ordered_json{{"a", std::to_string(i)}},
                              [&](std::function<void()> job) { t->background().spawn(std::move(job)).detach(); });
  }
  t.run_until_parked();
  auto saved = api::load_setting("messengerRead");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["did:x"]["a"], "49");
}

// ---- the poll ------------------------------------------------------------------------------------

TEST_F(MessengerTest, PollsAtOnceThenEveryFiveSecondsWhileActiveAndNotReconnecting) {
  start();
  EXPECT_EQ(calls(kGet), 1u);
  EXPECT_TRUE(state().loaded);
  poll();
  EXPECT_EQ(calls(kGet), 2u);
  // Less than a period, so no request. It also shifts the phase: each later poll() starts 4 s
  // after one tick and ends 4 s after the next, passing one tick each time.
  t.advance_clock(4s);
  t.run_until_parked();
  EXPECT_EQ(calls(kGet), 2u);

  t->extension<ui::Windows>().set_active_for_tests(false);
  poll();
  EXPECT_EQ(calls(kGet), 2u);
  t->extension<ui::Windows>().set_active_for_tests(true);
  with_root([](Corvane& r, Cx&) { r.reconnecting = true; });
  poll();
  EXPECT_EQ(calls(kGet), 2u);
  with_root([](Corvane& r, Cx&) { r.reconnecting = false; });
  poll();
  EXPECT_EQ(calls(kGet), 3u);

  // Asked by the rest of the program: only while on.
  with_root([](Corvane& r, Cx& cx) { r.refresh_agents_panel(cx); });
  t.run_until_parked();
  EXPECT_EQ(calls(kGet), 3u);
  // Set by hand because the service still answers off. With the field false, the same call just
  // above sent nothing.
  with_panel([](Messenger& m, Messenger::Cx&) { m.on = true; });
  with_root([](Corvane& r, Cx& cx) { r.refresh_agents_panel(cx); });
  t.run_until_parked();
  EXPECT_EQ(calls(kGet), 4u);

  // A failure changes nothing and shows nothing.
  const auto rows = state().rows;
  // The rows were copied beforehand, so the comparison is with the state before the failed request
  // and not with itself.
  svc.inject(kGet, service::Fault::status(503, "Busy", "later"));
  poll();
  EXPECT_EQ(state().rows, rows);
  EXPECT_FALSE(t->read(root).error_line);
}

TEST_F(MessengerTest, TheOlderOfTwoRepliesIsDroppedEvenWhenItComesLast) {
  start();
  // Applies to the first of the two refreshes. The second one overtakes it and brings the line
  // changed in between.
  svc.inject(kGet, service::Fault::wait(300ms));
  with_panel([](Messenger& m, Messenger::Cx& cx) { m.refresh(cx); });  // held back, older
  world([](service::World& w) { w.agents[0].line = "Newer"; });
  with_panel([](Messenger& m, Messenger::Cx& cx) { m.refresh(cx); });
  t.run_until_parked();
  EXPECT_EQ(state().rows[0].line, "Newer");
  // The number goes up with each request, not with each reply accepted: one for the first poll and
  // one for each refresh makes 3, although one reply was dropped.
  EXPECT_EQ(state().generation, 3u);
}

TEST_F(MessengerTest, AnEqualReplyRendersSavesAndDownloadsNothing) {
  world([](service::World& w) {
    w.messenger_on = true;
    w.agents[0].avatar = "/avatar/scout";
    w.pictures["/avatar/scout"] = service::picture(40, 40);
  });
  start();
  // Taken after the first reply, whose redraw, save and download are expected.
  const int notes_before = panel_notes;
  const auto file_before = api::read_settings(*api::settings_path());
  ASSERT_EQ(calls("/avatar/scout"), 1u);
  poll();
  // Proves that a second reply was fetched; otherwise the unchanged values below would say
  // nothing.
  EXPECT_EQ(calls(kGet), 2u);
  EXPECT_EQ(panel_notes, notes_before);
  EXPECT_EQ(api::read_settings(*api::settings_path()), file_before);
  EXPECT_EQ(calls("/avatar/scout"), 1u);
}

TEST_F(MessengerTest, TheFirstReplyPreloadsThreadsAfter400ms) {
  world([](service::World& w) { w.messenger_on = true; });
  // Another agent is open, so scout's thread can enter the cache only through the preload.
  with_root([](Corvane& r, Cx&) { r.current_agent = "quill"; });
  start();
  ASSERT_TRUE(state().preload_task);
  EXPECT_FALSE(t->read(root).items_cache.count(ConversationKey::of_thread("scout", "t1")));
  // Far shorter than the poll period, so no further poll can be what fills the cache.
  t.advance_clock(400ms);
  t.run_until_parked();
  EXPECT_TRUE(t->read(root).items_cache.count(ConversationKey::of_thread("scout", "t1")));
}

TEST_F(MessengerTest, AFirstReplyWithoutRowsNeverPreloads) {
  // Empties the list and keeps the old agents, to be put back for the second reply.
  const auto agents = svc.with_world([](service::World& w) { return std::exchange(w.agents, {}); });
  start();
  EXPECT_TRUE(state().loaded);
  EXPECT_FALSE(state().preload_task);
  world([&](service::World& w) { w.agents = agents; });
  poll();
  EXPECT_EQ(state().rows.size(), 2u);
  // The decision is made once, on the first reply. The second brings two rows and still schedules
  // nothing.
  EXPECT_FALSE(state().preload_task);
}

// ---- avatars -------------------------------------------------------------------------------------

TEST_F(MessengerTest, OnlyAvatarPathsAreDownloadedOnceAndAFailureIsNotFetchedAgain) {
  world([](service::World& w) {
    w.agents[0].avatar = "/avatar/wide";
    w.pictures["/avatar/wide"] = service::picture(512, 256);
    w.agents[1].avatar = "/avatar/missing";  // 404
  });
  start();
  // The third agent is a copy whose path begins with /avatars/ instead of /avatar/. The comma
  // operator keeps the order, so back() is already the new element.
  world([](service::World& w) { w.agents.push_back(w.agents[1]), w.agents.back().name = "third", w.agents.back().avatar = "/avatars/third.png"; });
  poll();
  poll();
  EXPECT_EQ(calls("/avatar/wide"), 1u);
  EXPECT_EQ(calls("/avatar/missing"), 1u);
  EXPECT_EQ(calls("/avatars/third.png"), 0u);
  // The map tells three cases apart: a key with a picture was downloaded, a key with an empty
  // value was tried and failed, and a path without a key was not requested. The empty value is
  // what stops the two later polls from asking for the missing picture again.
  ASSERT_TRUE(state().avatars.at("/avatar/wide"));
  EXPECT_FALSE(state().avatars.at("/avatar/missing"));
  EXPECT_FALSE(state().avatars.count("/avatars/third.png"));
}

// ---- the helpers of the views ------------------------------------------------------------------

TEST(MessengerText, InitialsAndSettingsPaths) {
  test_support::qt_app_with_fonts();
  const std::vector<std::pair<std::string, std::string>> initials = {
      {"(b", "B"}, {"\u2026", "A"}, {"", "A"}, {"\u00dfx", "SS"}, {" 7up", "7"}, {"\xff" "a", "A"}};
  for (const auto& [label, want] : initials) EXPECT_EQ(messenger::initial(label), want) << label;
  // A slash, question mark or hash in a name is escaped, so the name stays one path segment and
  // cannot begin a query or fragment.
  EXPECT_EQ(messenger::agent_settings_path("a/b?c#d"), "/agents/a%2Fb%3Fc%23d/settings");
  EXPECT_EQ(messenger::agent_settings_path("a b%"), "/agents/a%20b%25/settings");
  // Escaping cannot help these: an empty name leaves an empty segment, and "." and ".." are
  // resolved away as path steps. They give no path at all.
  for (const char* name : {"", ".", ".."}) EXPECT_FALSE(messenger::agent_settings_path(name)) << name;
  EXPECT_EQ(api::lower_case("SC \u0130\u00c9"), "sc i\u0307\u00e9");
}

// ---- the column, drawn ------------------------------------------------------------------------

struct MessengerViewTest : MessengerTest {
  std::unique_ptr<ui::Window> window;
  // Taken before the opener is moved into the app, which owns it from then on. Null until
  // open_window() has run.
  ui::FakeUrlOpener* opened = nullptr;

  // Call it after start(), since the window's content is the panel itself and is looked up through
  // the root on every render. The first draw gives the elements the bounds that at() reads.
  void open_window() {
    auto opener = std::make_unique<ui::FakeUrlOpener>();
    opened = opener.get();
    ui::set_url_opener(t, std::move(opener));
    ui::WindowOptions o;
    o.size = {272, 760};
    o.show = false;
    window = std::make_unique<ui::Window>(t.app(), o, [this](ui::Window&, ui::App&) -> ui::AnyElement {
      return ui::AnyView(panel());
    });
    draw();
  }
  // The picture is thrown away; the call is made for the layout, so that bounds and clicks match
  // the current state.
  void draw() { (void)window->render_image(); }
  // The window goes first because its render callback reads the panel through the root, which the
  // base class then releases.
  void TearDown() override {
    window.reset();
    MessengerTest::TearDown();
  }
  // An unknown id fails the test and yields empty bounds, so the caller carries on instead of
  // dereferencing nothing.
  ui::Bounds at(const std::string& id) {
    auto b = window->bounds_of(id);
    EXPECT_TRUE(b) << id;
    return b.value_or(ui::Bounds{});
  }
  // Hovers first, as a pointer does: the row's buttons show only then.
  void click(const std::string& id) {
    ui::Bounds b = at(id);
    const ui::Point p{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
    ui::MouseMoveEvent move{};
    move.position = p;
    window->dispatch_mouse_move(move);
    draw();
    window->simulate_click(p);
    t.run_until_parked();
    draw();
  }
  void type_search(const std::string& text) {
    t->update(state().search, [&](TextInput& in, TextInput::Cx& cx) { in.set_text(text, cx); });
    t.run_until_parked();
    draw();
  }
  // Gives the names in display order, whatever the labels are, because the names identify the
  // agents in the expectations.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    with_panel([&](Messenger& m, Messenger::Cx& cx) {
      for (const auto& r : m.filtered_rows(cx)) out.push_back(r.name);
    });
    return out;
  }
};

TEST_F(MessengerViewTest, SearchMatchesLabelOrHandleNotName) {
  world([](service::World& w) {
    w.agents[0].label = "Oscar";          // label holds "sc"
    w.agents[1].handle = "quill.esc.test";  // handle holds "sc"
    service::Agent named = w.agents[1];
    named.name = "scribe", named.label = "Zed", named.handle = "zed.test";  // only the name matches
    w.agents.push_back(named);
  });
  start();
  open_window();
  // The query is trimmed and matched without regard to case. Blanks alone list everyone; " SC "
  // finds Oscar by label and quill by handle, but not scribe, where "sc" occurs only in the name.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"   ", {"scout", "quill", "scribe"}}, {" SC ", {"scout", "quill"}}, {"nothing", {}}};
  for (const auto& [query, want] : cases) {
    type_search(query);
    EXPECT_EQ(listed(), want) << "[" << query << "]";
  }
}

TEST_F(MessengerViewTest, ClicksOpenThreadsButNotFromTheButtons) {
  world([](service::World& w) { w.messenger_on = true; });
  // With quill open, any click that reaches scout's row shows up as a changed agent. The two
  // button clicks below must leave it at quill.
  with_root([](Corvane& r, Cx&) { r.current_agent = "quill"; });
  start();
  open_window();
  click("m-settings-scout");
  EXPECT_EQ(opened->opened, std::vector<std::string>{svc.url() + "/agents/scout/settings"});
  EXPECT_EQ(t->read(root).current_agent, "quill");
  click("m-more-scout");
  EXPECT_TRUE(state().expanded.count("scout"));
  EXPECT_EQ(t->read(root).current_agent, "quill");
  ASSERT_TRUE(window->bounds_of("m-all-scout"));
  click("m-th-scout-t1");
  EXPECT_EQ(t->read(root).current_agent, "scout");
  EXPECT_EQ(t->read(root).current_thread, "t1");

  // A row without a thread opens its agent only.
  click("m-row-quill");
  EXPECT_EQ(t->read(root).current_agent, "quill");
  EXPECT_FALSE(t->read(root).current_thread);

  const std::size_t moves = window->window_moves_started();
  ui::Bounds plus = at("new-agent");
  const ui::Point mid{plus.origin.x + plus.size.width / 2, plus.origin.y + plus.size.height / 2};
  // Sent as a separate press and release because the press alone is what starts a window move on
  // the bar around the button. The count must stay the same here and go up by one for the press on
  // the bare bar below.
  window->dispatch_mouse_down(ui::MouseDownEvent{ui::MouseButton::Left, mid, {}, 1});
  window->dispatch_mouse_up(ui::MouseUpEvent{ui::MouseButton::Left, mid, {}, 1});
  t.run_until_parked();
  EXPECT_EQ(window->window_moves_started(), moves);
  EXPECT_EQ(opened->opened.back(), svc.url() + "/agents/new");
  ui::Bounds top = at("agents-top");
  window->dispatch_mouse_down(ui::MouseDownEvent{ui::MouseButton::Left, {top.origin.x + 30, top.origin.y + 10}, {}, 1});
  EXPECT_EQ(window->window_moves_started(), moves + 1);
}

TEST_F(MessengerViewTest, EmptyTextsAndEscapeAndEnter) {
  const auto agents = svc.with_world([](service::World& w) { return std::exchange(w.agents, {}); });
  start();
  open_window();
  // The column is still drawn when there are no agents.
  EXPECT_TRUE(window->bounds_of("agents"));
  world([&](service::World& w) { w.agents = agents; });
  poll();
  type_search("zz");
  with_panel([](Messenger& m, Messenger::Cx& cx) { m.open_first_match(cx); });
  t.run_until_parked();
  // The fixture begins with scout open, so this shows that a search without matches leaves the
  // selection alone.
  EXPECT_EQ(t->read(root).current_agent, "scout");  // nothing opened
  type_search("qui");
  with_panel([](Messenger& m, Messenger::Cx& cx) { m.open_first_match(cx); });
  t.run_until_parked();
  EXPECT_EQ(t->read(root).current_agent, "quill");
  with_panel([&](Messenger& m, Messenger::Cx& cx) { m.clear_search(*window, cx); });
  t.run_until_parked();
  EXPECT_EQ(t->read(state().search).text(), "");
  EXPECT_EQ(listed().size(), 2u);
  // Clearing the search also hands the keyboard back to the root's message composer.
  EXPECT_TRUE(window->is_focused(t->read(t->read(root).composer).focus_handle()));
}

TEST_F(MessengerViewTest, AWidePictureFillsTheCircleUndistorted) {
  // Red outer quarters, blue middle half: filled without stretching, the circle shows blue only.
  QImage wide(512, 256, QImage::Format_RGB32);
  wide.fill(QColor(255, 0, 0));
  // Columns 128 to 383 are blue, exactly the centred 256 by 256 square that remains when the
  // picture is cropped to fit the circle.
  for (int y = 0; y < 256; ++y)
    for (int x = 128; x < 384; ++x) wide.setPixelColor(x, y, QColor(0, 0, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  wide.save(&buffer, "PNG");
  world([&](service::World& w) {
    w.agents[0].avatar = "/avatar/wide";
    // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
    // string would end.
    w.pictures["/avatar/wide"] = std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  });
  start();
  open_window();
  const QImage shot = window->render_image();
  const ui::Bounds row = at("m-row-scout");
  // The circle's left and right edges at its middle height (8 px padding, 36 px circle, 1 px border).
  const int y = static_cast<int>(row.origin.y + row.size.height / 2);
  // Samples 3 and 33 pixels into the 36-pixel circle. Had the picture been squeezed instead of
  // cropped, each red quarter would cover 9 pixels (128 / 512 * 36), and both samples would be
  // red.
  const QColor left = shot.pixelColor(static_cast<int>(row.origin.x) + 1 + 8 + 3, y);
  const QColor right = shot.pixelColor(static_cast<int>(row.origin.x) + 1 + 8 + 33, y);
  EXPECT_GT(left.blue(), 200) << left.name().toStdString();
  EXPECT_LT(left.red(), 60) << left.name().toStdString();
  EXPECT_GT(right.blue(), 200) << right.name().toStdString();
}

// Renders the column for looking at: CORVANE_RENDER_DIR=/tmp/x ./messenger_test --gtest_filter=*Render*
TEST_F(MessengerViewTest, RenderForLooking) {
  const char* dir = std::getenv("CORVANE_RENDER_DIR");
  // Nothing is compared here, only that the pictures could be written, so an ordinary run skips
  // it.
  if (!dir) GTEST_SKIP() << "set CORVANE_RENDER_DIR to render the column";
  world([](service::World& w) {
    w.messenger_on = true;
    w.agents[0].avatar = "/avatar/scout";
    w.pictures["/avatar/scout"] = service::picture(512, 256, "PNG", 0xcc6633);
    w.agents[0].state = "running";
    w.agents[0].when = "2m";
    w.agents[1].state = "waiting";
    w.agents[1].when = "1h";
    w.agents[1].line = "Needs your approval to send the weekly report";
    w.threads[0].name = "Getting started with a rather long title";
    w.threads[0].when = "5m";
    service::Thread extra = w.threads[0];
    extra.rkey = "t9", extra.name = "", extra.when = "3d";
    w.threads.push_back(extra);
    service::Agent third = w.agents[1];
    third.name = "ledger", third.label = "\u00dfeta ledger", third.state = "failed", third.avatar = "/avatar/none";
    third.when = std::nullopt, third.line = "Could not finish";
    w.agents.push_back(third);
  });
  // Written before start() so that the panel finds an empty entry and draws rows with marks as
  // unread. Without it the reply, which says on, would seed them all as read.
  write_file({{"messengerRead", {{service::kDid, nlohmann::ordered_json::object()}}}});
  start();
  with_panel([](Messenger& m, Messenger::Cx& cx) {
    m.expanded.insert("scout");
    cx.notify();
  });
  with_root([](Corvane& r, Cx&) { r.current_thread = "t9"; });
  // While inactive, the selected thread is not marked read, so its unread look survives into the
  // pictures.
  t->extension<ui::Windows>().set_active_for_tests(false);
  open_window();
  for (bool dark : {false, true}) {
    for (float z : {1.0f, 2.0f}) {
      t->set_global(dark ? Theme::dark() : Theme::light());
      zoom::set_factor(z);
      // The window grows with the zoom, to 544 by 1520 at factor 2, so both sizes show the same
      // content.
      window->resize({272 * z, 760 * z});
      t.run_until_parked();
      draw();
      const std::string name = std::string(dir) + "/agents-" + (dark ? "dark" : "light") + "-" + std::to_string(int(z)) + ".png";
      ASSERT_TRUE(window->render_png(name)) << name;
    }
  }
  // The factor is not tied to this app, so it is put back for whatever runs next. The theme stays
  // dark, the last one set, for the remaining pictures.
  zoom::set_factor(1);
  window->resize({272, 760});
  // Collapsed and selected, with the pointer on Quill's row.
  with_panel([](Messenger& m, Messenger::Cx& cx) {
    m.expanded.clear();
    cx.notify();
  });
  t.run_until_parked();
  // Lays out the collapsed list at its normal size before the position of quill's row is read.
  draw();
  ui::MouseMoveEvent move{};
  move.position = at("m-row-quill").origin + ui::Point{100, 10};
  window->dispatch_mouse_move(move);
  draw();
  ASSERT_TRUE(window->render_png(std::string(dir) + "/agents-collapsed-hover.png"));
  type_search("nothing");
  ASSERT_TRUE(window->render_png(std::string(dir) + "/agents-nomatch.png"));
  world([](service::World& w) { w.agents.clear(); });
  // Polling was stopped by the inactive state and is needed once more to fetch the emptied list.
  t->extension<ui::Windows>().set_active_for_tests(true);
  poll();
  // With the query removed, the last picture shows the text for having no agents rather than the
  // one for no match.
  type_search("");
  ASSERT_TRUE(window->render_png(std::string(dir) + "/agents-none.png"));
}

}  // namespace

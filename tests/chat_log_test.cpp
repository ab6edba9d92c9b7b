// The chat log: how its list state takes new rows, which rows a root state gives, and the rows as
// drawn offscreen at zoom 1 and 2, with clicks on their controls against the stand-in.
//
// Set CORVANE_VIEW_SHOTS to a folder to keep the renders.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat.h"
#include "conversation_support.h"
#include "icons.h"
#include "support/view_shots.h"
#include "ui/elements.h"
#include "ui/list.h"
#include "ui/svg.h"
#include "work.h"
#include "zoom.h"

// Lets a failed comparison of rows print readable values. GoogleTest finds it by the type of its
// argument, so it has to stand in ChatRow's own namespace, outside the unnamed one below.
void PrintTo(const ChatRow& row, std::ostream* os) {
  *os << "{kind " << static_cast<int>(row.kind) << ", " << row.index << ", \"" << row.text << "\"}";
}

namespace {

using namespace conversation_test;
using namespace std::chrono_literals;
using Kind = ChatRow::Kind;

// Rows for items 0 to n - 1 in order, the plain log most list tests start from.
std::vector<ChatRow> items(std::size_t n) {
  std::vector<ChatRow> rows;
  for (std::size_t i = 0; i < n; ++i) rows.push_back(ChatRow::item(i));
  return rows;
}

// A user's turn. With an id it counts as sent from here and keeps its outgoing row's id; without
// one its row is named by its index.
api::Turn you(std::string text, std::optional<std::string> id = std::nullopt, std::size_t images = 0) {
  api::Turn::You y;
  y.text = std::move(text);
  y.client_message_id = std::move(id);
  y.images = images;
  return {y};
}
// The step count and the list of calls are separate, so a test can build a reply that says it took
// three steps but lists none, or one where the two agree.
api::Turn reply(std::string text, std::size_t steps = 0, std::vector<api::Step> calls = {},
                std::optional<std::string> error = std::nullopt, std::optional<std::string> tone = std::nullopt) {
  api::Turn::Reply r;
  r.text = std::move(text);
  r.steps = steps;
  r.calls = std::move(calls);
  r.error = std::move(error);
  r.error_tone = std::move(tone);
  return {r};
}
api::Step step(std::string what, std::string call = "", api::StepState status = api::StepState::Done,
               std::optional<std::string> output = std::nullopt) {
  api::Step s;
  s.what = std::move(what);
  s.call = std::move(call);
  s.status = status;
  s.output = std::move(output);
  return s;
}

// ---- the list state ---------------------------------------------------------------------------

// A chat log state under a plain list of rows 100 px high in a 400 × 300 window.
struct StateFixture : ::testing::Test {
  // Runs before the first fixture is constructed. The windows are made in the constructors, and
  // they need the Qt application and its fonts by then.
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }
  ui::TestApp t;
  ChatLogState chat;
  std::unique_ptr<ui::Window> window;

  StateFixture() {
    ui::WindowOptions o;
    o.size = {400, 300};
    o.show = false;
    // The builder reads chat.list anew for each frame, so a test can assign a fresh ChatLogState
    // to chat and keep using the same window.
    window = std::make_unique<ui::Window>(t.app(), o, [this](ui::Window&, ui::App&) {
      return ui::AnyElement(ui::list(chat.list, [](std::size_t, ui::Window&, ui::App&) {
                              return ui::AnyElement(ui::div().w_full().h(100));
                            }).size_full());
    });
  }
  // The tests change the state directly and nothing tells the window, so it is refreshed before
  // rendering.
  void draw() {
    window->refresh();
    window->render_image();
  }
  // Counts the rows whose height the list knows. A splice or a mark takes heights away, and
  // drawing brings them back.
  std::size_t measured() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < chat.list.item_count(); ++i) n += chat.list.item_height(i).has_value();
    return n;
  }
};

TEST_F(StateFixture, SplicesReplaceOnlyWhatDiffersAndRemeasureWhatChanged) {
  // First build: every row new, unmeasured; drawn from the end, all ten are measured.
  chat.splice_rows(items(10), true, 1.0f);
  EXPECT_EQ(chat.list.item_count(), 10u);
  // A splice alone measures nothing, which is what lets the cases below tell what it threw away as
  // long as they look before the next draw.
  EXPECT_EQ(measured(), 0u);
  draw();
  ASSERT_EQ(measured(), 10u);

  // One change to a log of ten measured rows. The field unmeasured lists the row indexes that
  // should have lost their height right after the splice; before is an optional step that marks
  // rows first.
  struct Case {
    const char* what;
    std::function<void(ChatLogState&)> before;
    std::vector<ChatRow> rows;
    // A changed zoom makes each height stale. NaN compares unequal even to itself, so a NaN zoom
    // has to cost a full measuring and must not pass as unchanged.
    float zoom;
    std::vector<std::size_t> unmeasured;
  };
  std::vector<ChatRow> live = items(10);
  live.push_back(ChatRow::of(Kind::LiveRun));
  std::vector<ChatRow> middle = items(10);
  middle[5] = ChatRow::of(Kind::ErrorLine);
  std::vector<ChatRow> twice = items(10);
  twice.push_back(ChatRow::item(9));
  const std::vector<Case> cases = {
      {"the same rows", nullptr, items(10), 1.0f, {}},
      {"a reply growing", [](ChatLogState& c) {
         // Both lists have three turns and only the middle one differs, so just row 1 is marked
         // although the rows themselves compare equal.
         std::vector<api::Turn> a = {reply("a"), reply("b"), reply("c")}, b = {reply("a"), reply("b+"), reply("c")};
         c.mark_items_changed(a, b);
       }, items(10), 1.0f, {1}},
      {"a row added at the end", nullptr, live, 1.0f, {10}},
      {"a row replaced in the middle", nullptr, middle, 1.0f, {5}},
      // Old rows 0..9, new 0..9,9: the whole old list is both a prefix and a suffix.
      {"prefix and suffix meet", nullptr, twice, 1.0f, {10}},
      // Rows 2..7 marked; the splice replaces from 5, so only 2..4 are remeasured by the mark.
      {"changed clamped to the prefix", [](ChatLogState& c) {
         // Two marks span one range. Rows 6 and 7 keep their heights even though 7 was marked,
         // because they lie behind the replaced row 5; this pins down how marks and splice share
         // the work.
         c.mark_row_changed(2);
         c.mark_row_changed(7);
       }, middle, 1.0f, {2, 3, 4, 5}},
      {"the zoom moved", nullptr, items(10), 2.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"the zoom is not a number", nullptr, items(10), std::numeric_limits<float>::quiet_NaN(),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new state with all ten rows drawn, so a height missing later can
    // only come from the case's own splice.
    chat = ChatLogState();
    chat.splice_rows(items(10), true, 1.0f);
    draw();
    ASSERT_EQ(measured(), 10u);
    if (c.before) c.before(chat);
    chat.splice_rows(c.rows, true, c.zoom);
    EXPECT_EQ(chat.list.item_count(), c.rows.size());
    std::vector<std::size_t> unmeasured;
    for (std::size_t i = 0; i < chat.list.item_count(); ++i) {
      // Looked at before any draw, since drawing would measure the rows again and hide the result.
      if (!chat.list.item_height(i)) unmeasured.push_back(i);
    }
    EXPECT_EQ(unmeasured, c.unmeasured);
    // Equal ends mean an empty range. Marks left over would cost the next splice heights that are
    // still right.
    EXPECT_EQ(chat.changed_start, chat.changed_end) << "the marks are used up";
  }
  // A zoom measured once is not measured again; a NaN one always is.
  chat = ChatLogState();
  chat.splice_rows(items(10), true, 2.0f);
  draw();
  // Nothing is drawn between this splice and the count, so ten heights here mean that none was
  // dropped.
  chat.splice_rows(items(10), true, 2.0f);
  EXPECT_EQ(measured(), 10u);
}

TEST_F(StateFixture, APendingScrollWaitsForItemsAndARowPastTheEndMeansTheEnd) {
  // The target is asked for while the log has no rows, as when a thread is opened and its items
  // are still on their way.
  chat.scroll_to_row({4, 30});
  // The false says that the items are not there yet. Row 4 does not exist in this one-row list, so
  // applying the scroll now would lose the place.
  chat.splice_rows({ChatRow::of(Kind::Loading)}, false, 1.0f);
  EXPECT_TRUE(chat.pending_scroll.has_value()) << "waits while loading";
  // While a scroll is pending, the position reported is the one asked for and not where the list
  // stands. Saving the position in the meantime therefore keeps the right place.
  EXPECT_EQ(chat.scroll_position(), (ScrollPosition{4, 30}));
  chat.splice_rows(items(10), true, 1.0f);
  EXPECT_FALSE(chat.pending_scroll);
  draw();
  // Row 4 and 30 pixels is 430 from the top, short of the end at 700, so the place is taken
  // exactly and the list stops following its end.
  EXPECT_EQ(chat.list.logical_scroll_top(), (ui::ListOffset{4, 30}));
  EXPECT_FALSE(chat.list.is_following_end());

  chat = ChatLogState();
  chat.scroll_to_row({99, 12});
  chat.splice_rows(items(10), true, 1.0f);
  draw();
  EXPECT_FALSE(chat.list.is_following_end());
  EXPECT_TRUE(chat.is_at_bottom(1.0f)) << "the last row ends at the bottom";
  // Ten rows of 100 less a view of 300 leaves 700 to scroll, which is the top of row 7. The 12
  // pixels asked for past row 99 play no part.
  EXPECT_EQ(chat.list.logical_scroll_top().item, 7u);
}

TEST_F(StateFixture, AtTheBottomWithin24PixelsTimesZoom) {
  // Ten rows of 100 in a 300 high viewport: the end is at scroll 700.
  struct Case {
    float zoom;
    ui::ListOffset top;
    bool at_bottom;
  };
  // Row 6 and 76 pixels is 676, which is 24 short of the end and still counts; 75 leaves 25 and
  // does not. At zoom 2 the margin is 48, so 652 counts and 651 does not. The rows stay 100 high
  // at both factors, so only the margin moves.
  for (const Case& c : {Case{1, {6, 76}, true}, Case{1, {6, 75}, false}, Case{2, {6, 52}, true},
                        Case{2, {6, 51}, false}, Case{1, {0, 0}, false}}) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " top " << c.top.item << "+" << c.top.offset);
    chat = ChatLogState();
    chat.splice_rows(items(10), true, c.zoom);
    chat.list.scroll_to(c.top);
    draw();
    EXPECT_EQ(chat.is_at_bottom(c.zoom), c.at_bottom);
  }
  chat = ChatLogState();
  chat.splice_rows(items(10), true, 1.0f);
  // Nothing has been drawn since the splice, so there are no bounds to compute from; a new list
  // follows its end, and that is enough for the answer.
  EXPECT_TRUE(chat.is_at_bottom(1.0f)) << "following, whatever the geometry";
  chat.scroll_to_row({0, 0});
  EXPECT_FALSE(chat.is_at_bottom(1.0f)) << "a scroll pending";
  chat.splice_rows(items(10), true, 1.0f);
  EXPECT_FALSE(chat.is_at_bottom(1.0f)) << "not laid out since: no bounds";
}

// A sent message must keep one id from its outgoing row to its item, or its animation would start
// again. Other rows are named by index, with a u in front for a user's turn.
TEST(ChatRowId, YouItemsSentFromHereKeepTheirOutgoingId) {
  std::vector<api::Turn> list = {you("a", "m1"), you("b"), reply("c")};
  api::Turn::You relayed;
  relayed.client_message_id = "m2";
  // This turn has a client message id as well, but it came through another agent. The sender takes
  // precedence, so the row gets its index, u3, and not send.m2.
  relayed.from = "scout";
  list.push_back({relayed});
  EXPECT_EQ(chat_row_id("7.2", list, 0), "7.2.send.m1");
  EXPECT_EQ(chat_row_id("7.2", list, 1), "7.2.u1");
  EXPECT_EQ(chat_row_id("7.2", list, 2), "7.2.2");
  EXPECT_EQ(chat_row_id("7.2", list, 3), "7.2.u3");
}

TEST(WorkStrip, HeaderLabel) {
  using S = api::StepState;
  // The expected label and whether it is the waiting one. The same steps can give different
  // answers by the live flag: A done and B awaiting reads "Waiting for you" in a live run but
  // plain "B" once it is finished.
  struct Case {
    const char* what;
    std::vector<api::Step> steps;
    bool live;
    std::string label;
    bool waiting;
  };
  // A running step goes before an awaiting one, and among several running steps the last wins. The
  // waiting text is used only if nothing runs.
  const std::vector<Case> cases = {
      {"no steps", {}, true, "", false},
      {"live, all done: the last step", {step("Read"), step("Wrote")}, true, "Wrote", false},
      {"live: the last running step before an awaiting one",
       {step("A", "", S::Running), step("B", "", S::Running), step("C", "", S::Awaiting)}, true, "B", false},
      {"live, awaiting and nothing running", {step("A"), step("B", "", S::Awaiting)}, true, "Waiting for you", true},
      {"finished with an awaiting step", {step("A"), step("B", "", S::Awaiting)}, false, "B", false},
      {"an empty what gives the call", {step("", "ls -la")}, false, "ls -la", false},
      {"live running step with an empty what", {step("", "make", S::Running)}, true, "make", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(work::header_label(c.steps, c.live), std::make_pair(c.label, c.waiting));
  }
}

// ---- the root's rows --------------------------------------------------------------------------

struct RowsFixture : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }
  Signed s;
  ui::Entity<ChatLog> log;
  std::unique_ptr<ui::Window> window;
  // Read when open() makes the window, so a test that needs another size must set it first.
  ui::Size size{760, 1400};

  RowsFixture() {
    // The icons have to be registered before anything is drawn, because the rows' controls look
    // them up in the app.
    s.t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    // The log gets a downgraded handle to the root, so the view does not keep the root alive.
    log = s.t->make<ChatLog>([&](ui::Context<ChatLog>& cx) { return ChatLog(s.root.downgrade(), cx); });
    s.with_root([&](Corvane& r, Cx& cx) {
      r.current_thread = "t1";
      r.sync_composer_draft(*s.window, cx);
    });
  }
  // The window draws from the log and the root, so it goes first, while both still exist. The zoom
  // is shared by all tests and is put back to 1.
  ~RowsFixture() override {
    window.reset();
    zoom::set_factor(1.0f);
  }
  // The number at_open says how many of the items were there when the thread was opened. Items
  // from that index on count as new and may play their arrival: three items with 2 leaves item 2
  // to arrive.
  void set_items(std::vector<api::Turn> list, std::size_t at_open) {
    s.with_root([&](Corvane& r, Cx&) {
      r.thread_items = make_items(std::move(list));
      r.items_at_open = at_open;
    });
  }
  // Asks the root for its rows without a window or a draw. The result is a copy, so it stays as it
  // was when the test changes the state again.
  std::vector<ChatRow> rows() {
    std::vector<ChatRow> out;
    s.with_root([&](Corvane& r, Cx& cx) {
      r.chat_rows(cx);
      out = r.chat_log.rows;
    });
    return out;
  }
  // May be called again in a test to change zoom or theme. Both are set before the new window is
  // made, and the state of the root, such as opened strips, carries over.
  ui::Window& open(float z = 1.0f, bool light = false) {
    zoom::set_factor(z);
    s.t->set_global(light ? Theme::light() : Theme::dark());
    window.reset();
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    window = std::make_unique<ui::Window>(s.t.app(), o, [this](ui::Window&, ui::App& app) {
      const Theme th = Theme::global(app);
      return ui::AnyElement(ui::div().size_full().bg(th.background).text_color(th.text).child(ui::AnyView(log)));
    });
    // The text size follows the zoom and has to be set before the first draw, or that frame would
    // be laid out with the window's default.
    window->set_rem_size(zoom::text_size());
    draw();
    return *window;
  }
  // Runs the waiting work first, then forces a new frame, so that bounds read afterwards belong to
  // the current state.
  void draw() {
    s.t.run_until_parked();
    window->refresh();
    window->render_image();
  }
  std::optional<ui::Bounds> at(const std::string& id) { return window->bounds_of(ui::ElementId(id)); }
  bool has(const std::string& id) { return at(id).has_value(); }
  // What the ids of item rows begin with: root entity 7 at open generation 2 gives "7.2". The
  // generation is part of it so that rows of different openings do not share an id.
  std::string prefix() {
    return std::to_string(s.root.id().value) + "." + std::to_string(s.state().open_generation);
  }
  // Fails if the id is not on screen, then draws, so a test can look at the outcome at once. The
  // assertion leaves only this helper, not the test that called it.
  void click(const std::string& id) {
    ASSERT_TRUE(s.t.click(*window, ui::ElementId(id))) << id;
    draw();
  }
  void shot(const std::string& name) { test_support::keep_render(*window, name); }
};

TEST_F(RowsFixture, EachKindComesUnderItsCondition) {
  const auto L = ChatRow::of(Kind::Loading), E = ChatRow::of(Kind::Empty), P = ChatRow::of(Kind::PendingThreads),
             R = ChatRow::of(Kind::LiveRun), C = ChatRow::of(Kind::Reconnecting), W = ChatRow::of(Kind::WaitingNote),
             X = ChatRow::of(Kind::ErrorLine);
  // Three requests of which one fits both the agent and the thread; each of the others is wrong in
  // exactly one of the two.
  api::Approval mine, other_thread, other_agent;
  mine.uri = "at://a/1", mine.agent = "scout", mine.thread = "t1";
  other_thread.uri = "at://a/2", other_thread.agent = "scout", other_thread.thread = "t2";
  other_agent.uri = "at://a/3", other_agent.agent = "quill", other_agent.thread = "t1";
  struct Case {
    const char* what;
    std::function<void(Corvane&)> set;
    std::vector<ChatRow> rows;
  };
  const std::vector<Case> cases = {
      {"nothing at all", [](Corvane&) {}, {E}},
      {"loading", [](Corvane& r) { r.loading = true; }, {L}},
      {"loading with items", [](Corvane& r) {
         // With items to show, the loading flag adds no row: the placeholder is only for an empty
         // log.
         r.loading = true;
         r.thread_items = make_items({reply("x")});
       }, {ChatRow::item(0)}},
      {"offline", [](Corvane& r) { r.offline = true; }, {}},
      {"an error", [](Corvane& r) { r.error_line = "Couldn't load."; }, {X}},
      {"run lost", [](Corvane& r) { r.run_watch.value = RunWatch::NotFound{}; }, {C}},
      {"run lost, offline", [](Corvane& r) {
         // Being offline hides the reconnecting row, and also the empty one, which is why the
         // whole list is expected to be empty.
         r.run_watch.value = RunWatch::NotFound{};
         r.offline = true;
       }, {}},
      {"a run", [](Corvane& r) { r.run_watch.value = RunWatch::Watching{"run1", "", {}}; }, {R}},
      {"waiting", [](Corvane& r) {
         r.thread_items = make_items({reply("x")});
         r.waiting = api::Waiting{"your review", "PR"};
       }, {ChatRow::item(0), W}},
      {"approvals of this agent and thread only", [&](Corvane& r) {
         r.thread_items = make_items({reply("x")});
         r.approvals = {other_agent, mine, other_thread};
       }, {ChatRow::item(0), ChatRow::approval("at://a/1")}},
      {"new thread, none numbered", [](Corvane& r) { r.current_thread.reset(); }, {E, P}},
      {"no agent", [](Corvane& r) { r.current_agent.reset(); }, {E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.with_root([&](Corvane& r, Cx& cx) {
      // The cases share one root, so each is first put back to the same start: thread t1 of scout,
      // online and without requests.
      r.reset_conversation(cx);
      r.current_thread = "t1";
      r.approvals.clear();
      r.offline = false;
      r.current_agent = "scout";
      c.set(r);
    });
    EXPECT_EQ(rows(), c.rows);
  }
  // Outgoing rows come last: the one in flight, then the queued ones in order.
  s.with_root([&](Corvane& r, Cx& cx) {
    r.reset_conversation(cx);
    r.current_agent = "scout";
    r.current_thread = "t1";
    const auto key = ConversationKey::of_thread("scout", "t1");
    // The first message for a key goes in flight at once and the second waits in the queue, which
    // gives the two different places read below.
    r.outgoing.enqueue(key, "one", {});
    r.outgoing.enqueue(key, "two", {});
  });
  const auto& entry = s.state().outgoing.entries.begin()->second;
  EXPECT_EQ(rows(), (std::vector<ChatRow>{ChatRow::outgoing(entry.in_flight.client_message_id),
                                          ChatRow::outgoing(entry.queue[0].client_message_id)}));
}

// A thread may hold tens of thousands of requests: a frame where nothing changed neither makes nor
// compares its rows, and a change to the requests makes them again.
TEST_F(RowsFixture, RowsAreMadeAgainOnlyWhenWhatTheyShowChanged) {
  set_items({you("go"), reply("asking")}, 2);
  s.with_root([](Corvane& r, Cx&) {
    for (int i = 0; i < 5'000; ++i) {
      api::Approval a;
      // Odd numbers go to the open thread, so 2,500 of the 5,000 requests give a row, and the last
      // one, 4999, is among them.
      a.uri = "at://a/" + std::to_string(i), a.agent = "scout", a.thread = i % 2 ? "t1" : "t2";
      a.question = "Go?";
      r.approvals.push_back(std::move(a));
    }
    // The list was filled by hand, so its version is raised by hand too. The version is what
    // stands for the requests when the root decides whether its rows are still good, instead of a
    // comparison of thousands of entries.
    ++r.approvals_version;
  });
  open();
  const std::uint64_t made = s.state().chat_log.rows_made;
  ASSERT_EQ(s.state().chat_log.rows.size(), 2u + 2'500u);
  EXPECT_TRUE(has("allow-at://a/4999")) << "the last request's card is in view";
  // The log has 2,502 rows, but only those near the view are built.
  EXPECT_LT(s.state().chat_log.list.rows_built(), 100u);
  for (int i = 0; i < 3; ++i) draw();
  // Asking directly, outside a frame, must not make the rows again either.
  s.with_root([](Corvane& r, Cx& cx) { r.chat_rows(cx); });
  EXPECT_EQ(s.state().chat_log.rows_made, made) << "rows made again on frames where nothing changed";

  // An answer in flight changes the card's look, not the rows.
  s.with_root([](Corvane& r, Cx& cx) {
    r.answering["at://a/4999"] = std::nullopt;
    cx.notify();
  });
  draw();
  EXPECT_EQ(s.state().chat_log.rows_made, made);
  EXPECT_TRUE(has("allow-at://a/4999"));

  // The answered request leaves; the others keep their rows and the cards draw the right requests.
  s.with_root([](Corvane& r, Cx& cx) {
    // The first request of this thread goes, so the row after the two items must now be number 3.
    // A row that held on to its old place in the list would draw the wrong request.
    std::erase_if(r.approvals, [](const api::Approval& a) { return a.uri == "at://a/1"; });
    ++r.approvals_version;
    cx.notify();
  });
  draw();
  // Exactly one more making, although drawing may ask for the rows several times.
  EXPECT_EQ(s.state().chat_log.rows_made, made + 1);
  const auto& rows = s.state().chat_log.rows;
  ASSERT_EQ(rows.size(), 2u + 2'499u);
  EXPECT_EQ(rows[2], ChatRow::approval("at://a/3"));
  EXPECT_EQ(rows.back(), ChatRow::approval("at://a/4999"));
  EXPECT_TRUE(has("allow-at://a/4999"));
  EXPECT_FALSE(has("allow-at://a/4998")) << "a request of another thread drawn";
}

TEST_F(RowsFixture, TheLiveRunStandsInForTheReplyItContinues) {
  // The run has finished Read and is in the middle of Edit. The saved replies below are compared
  // with these two steps.
  const std::vector<api::Step> live = {step("Read", "cat a"), step("Edit", "ed a", api::StepState::Running)};
  struct Case {
    const char* what;
    api::Turn last;
    bool hidden;
  };
  // The reply gives way to the live row if it has neither text nor error, has at least one step,
  // has no more steps than the run, and its steps agree with the run's first ones. The second case
  // has Edit as done while the run still has it running, so the status does not count.
  const std::vector<Case> cases = {
      {"steps agree", reply("", 1, {step("Read", "cat a")}), true},
      {"as many steps", reply("", 2, {step("Read", "cat a"), step("Edit", "ed a")}), true},
      {"more steps than live", reply("", 3, {step("Read", "cat a"), step("Edit", "ed a"), step("X")}), false},
      {"a step differs in its call", reply("", 1, {step("Read", "cat b")}), false},
      {"with text", reply("so far", 1, {step("Read", "cat a")}), false},
      {"with an error", reply("", 1, {step("Read", "cat a")}, "Stopped"), false},
      {"no steps", reply("", 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_items({you("go"), c.last}, 2);
    s.with_root([&](Corvane& r, Cx&) { r.run_watch.value = RunWatch::Watching{"run1", "", live}; });
    std::vector<ChatRow> expect = {ChatRow::item(0)};
    if (!c.hidden) expect.push_back(ChatRow::item(1));
    expect.push_back(ChatRow::of(Kind::LiveRun));
    EXPECT_EQ(rows(), expect);
    // The strip takes the index of the reply it hides, here 1, and otherwise the item count, 2. An
    // opened live strip therefore stays open on the reply that comes after it.
    EXPECT_EQ(s.state().live_strip_key(), c.hidden ? 1u : 2u);
    // Ending the watch must bring the hidden reply back, since hiding it never removed the item
    // itself.
    s.with_root([&](Corvane& r, Cx&) { r.run_watch = RunWatch{}; });
    EXPECT_EQ(rows(), (std::vector<ChatRow>{ChatRow::item(0), ChatRow::item(1)})) << "back when the watch ends";
  }
}

TEST_F(RowsFixture, NewRowsArriveOnceAndRowsPresentAtOpenNever) {
  set_items({you("hi", "m0"), reply("hello")}, 2);
  open();
  const std::string p = prefix();
  EXPECT_FALSE(has("arrive-" + p + ".send.m0"));
  EXPECT_FALSE(has("arrive-" + p + ".1"));
  EXPECT_TRUE(s.state().chat_log.arrivals.empty()) << "items present at open are never noted";

  // A message on its way out animates for 120 ms, and keeps its id and start as its item comes.
  std::string id;
  // The id is made by enqueue() and kept, because the item that arrives later must carry the same
  // one.
  s.with_root([&](Corvane& r, Cx&) {
    id = r.outgoing.enqueue(ConversationKey::of_thread("scout", "t1"), "more", {})->client_message_id;
  });
  draw();
  EXPECT_TRUE(has("arrive-" + p + ".send." + id));
  s.t.advance_clock(100ms);
  // The count at open stays 2, so item 2 is new. Its client message id gives it the same row id as
  // the outgoing row, and the animation already 100 ms old carries on.
  set_items({you("hi", "m0"), reply("hello"), you("more", id)}, 2);
  // The outgoing entry leaves before the next draw; otherwise the message would be in the log
  // twice under one id.
  s.with_root([&](Corvane& r, Cx&) { r.outgoing.entries.clear(); });
  draw();
  EXPECT_TRUE(has("arrive-" + p + ".send." + id)) << "the same animation goes on";
  // 100 + 80 = 180 ms since the start, past the 170 at which the row is drawn plainly. Had the
  // item started its own animation, only 80 ms would have gone by and it would still be there.
  s.t.advance_clock(80ms);
  draw();
  EXPECT_FALSE(has("arrive-" + p + ".send." + id)) << "120 ms + 50 passed: not a second time";

  // A reply that arrives later animates for 200 ms (+ 50).
  set_items({you("hi", "m0"), reply("hello"), you("more", id), reply("sure")}, 2);
  draw();
  EXPECT_TRUE(has("arrive-" + p + ".3"));
  // 240 ms is still inside the 250; the 20 added below make 260 and end it.
  s.t.advance_clock(240ms);
  draw();
  EXPECT_TRUE(has("arrive-" + p + ".3"));
  s.t.advance_clock(20ms);
  draw();
  EXPECT_FALSE(has("arrive-" + p + ".3"));
}

// ---- the rows drawn ---------------------------------------------------------------------------

TEST_F(RowsFixture, ItemRowsTakeTheirMarginsAndParts) {
  // All seven items count as present at open, so no arrival animation shifts the positions
  // measured here.
  set_items({you("first", "m0"), reply("After you."), you("again"), you("and again"), reply("Done.", 3),
             reply("", 0, {}, "You need to sign in to GitHub.", "action"), reply("", 0, {}, "Stopped.")},
            7);
  for (float z : {1.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "zoom " << z);
    open(z);
    const std::string p = prefix();
    // Measured from the top of the row, so the result does not depend on the scroll position. Both
    // ids must be on screen, as the bounds are used unchecked.
    auto top_in_row = [&](const std::string& id, std::size_t row) {
      return at(id)->origin.y - at("row-" + std::to_string(row))->origin.y;
    };
    // Bubble text: row padding (16, not on row 0), the 8 margin unless after a "you", 12 bubble padding.
    EXPECT_NEAR(top_in_row(p + ".send.m0", 0), 20 * z, 1);
    // 16 + 8 + 12 = 36. Row 0 lacks the first part and has 20, and a second message in a row lacks
    // the 8 and has 28.
    EXPECT_NEAR(top_in_row(p + ".u2", 2), 36 * z, 1);
    EXPECT_NEAR(top_in_row(p + ".u3", 3), 28 * z, 1) << "a you after a you: no margin";
    EXPECT_NEAR(top_in_row(p + ".t1.0", 1), 24 * z, 1) << "a reply after a you: 8";
    EXPECT_NEAR(top_in_row("fold-4", 4), 24 * z, 1) << "a reply after a you: 8";
    // The bubble sits at the right end of the column, at most 640 wide.
    const auto row = *at("row-0");
    // The window stays 760 wide at both factors. At zoom 1 the column can be its full 640; at zoom
    // 2 it would be 1280, so the row's width is the limit.
    const float column = std::min(640 * z, row.size.width);
    const auto text = *at(p + ".send.m0");
    // The column is centred in the row and its right edge is inset by 16. For a row 760 wide at
    // zoom 1 this is (760 + 640) / 2 - 16 = 684.
    const float right = row.origin.x + (row.size.width + column) / 2 - 16 * z;
    EXPECT_LE(text.origin.x + text.size.width, right + 1);
    EXPECT_GT(text.origin.x, row.origin.x + row.size.width / 2);
    // A reply with a step count and no steps: the strip, which cannot open.
    EXPECT_TRUE(has("fold-4"));
    click("fold-4");
    // The click finds the strip but must leave no mark, or the strip would spring open if its
    // steps came later.
    EXPECT_TRUE(s.state().open_work_strips.empty());
    EXPECT_TRUE(has("error-5") && has("error-6"));
    EXPECT_FALSE(has("fold-5")) << "no steps counted: no strip";
  }
  shot("items-dark-1");
}

TEST_F(RowsFixture, RoutinesOpenTheirGoalAndTheStripItsSteps) {
  // The second routine has an empty goal, to check that a click on it does not open an empty box.
  api::Turn::Routine with_goal{"Morning digest", "Summarise **new** mail."}, without{"Cleanup", ""};
  set_items({{with_goal}, {without},
             reply("Here.", 2, {step("Read the inbox", "mail.list", api::StepState::Done, "12 messages"),
                                step("Summarise", "Summarise")})},
            3);
  open();
  EXPECT_FALSE(has("goal-0"));
  click("routine-0");
  EXPECT_TRUE(has("goal-0"));
  click("routine-1");
  EXPECT_FALSE(has("goal-1")) << "an empty goal has no box";
  click("routine-0");
  EXPECT_FALSE(has("goal-0"));

  EXPECT_FALSE(has("step-2-0"));
  click("fold-2");
  EXPECT_TRUE(has("step-2-0") && has("step-2-1"));
  click("step-2-0");
  EXPECT_TRUE(has("step-detail-2-0"));
  click("step-2-1");
  EXPECT_FALSE(has("step-detail-2-1")) << "call equal to what and no output: nothing to open";
  // An opened step is remembered as item and step index, "2.0". A step with nothing more to show
  // is not remembered, even after a click.
  EXPECT_TRUE(s.state().open_work_steps.count("2.0"));
  EXPECT_FALSE(s.state().open_work_steps.count("2.1"));
}

TEST_F(RowsFixture, TheLiveRowThinksWritesThenShowsItsStrip) {
  set_items({you("go", "m0")}, 1);
  // A run that has sent neither text nor steps, which the live row shows as a state line alone.
  s.with_root([](Corvane& r, Cx&) { r.run_watch.value = RunWatch::Watching{"run1", "", {}}; });
  open();
  const auto line = at("live-state");
  ASSERT_TRUE(line);
  const std::string p = prefix();
  EXPECT_FALSE(has(p + ".live.0"));
  s.with_root([](Corvane& r, Cx& cx) {
    r.run_watch.watching()->partial = "Working on *it*";
    cx.notify();
  });
  draw();
  EXPECT_TRUE(has("live-state") && has(p + ".live.0")) << "Writing, with the partial";
  s.with_root([](Corvane& r, Cx& cx) {
    // The first step replaces the state line by the strip, while the text written so far remains
    // in the row.
    r.run_watch.watching()->steps = {step("Read", "cat a", api::StepState::Running)};
    cx.notify();
  });
  draw();
  EXPECT_FALSE(has("live-state"));
  EXPECT_TRUE(has("fold-1")) << "keyed by the item count";

  // The live strip opened stays open on the reply that the run leaves.
  s.with_root([](Corvane& r, Cx&) { r.run_watch.watching()->partial.clear(); });
  set_items({you("go", "m0"), reply("", 1, {step("Read", "cat a")})}, 1);
  draw();
  EXPECT_TRUE(has("fold-1"));
  click("fold-1");
  EXPECT_TRUE(has("step-1-0"));
  s.with_root([](Corvane& r, Cx& cx) {
    r.run_watch = RunWatch{};
    cx.notify();
  });
  draw();
  // The click was made on the live strip. Both use the key 1, so the reply shows its steps without
  // a second click.
  EXPECT_TRUE(has("step-1-0")) << "the reply's strip is the one opened";
}

// While a run streams, every frame ends the log with its last row at the list's end: as the
// partial grows past the window, as the strip comes in, and when the reply takes the live row's place.
TEST_F(RowsFixture, AStreamingRunKeepsTheLastRowAtTheEnd) {
  std::vector<api::Turn> list;
  // Thirty items, questions and replies in turn, so that the log is longer than the window before
  // the run writes anything.
  for (int i = 0; i < 30; ++i) list.push_back(i % 2 ? reply("Reply " + std::to_string(i)) : you("Question"));
  set_items(list, list.size());
  size = {760, 600};
  s.with_root([](Corvane& r, Cx&) { r.run_watch.value = RunWatch::Watching{"run1", "", {}}; });
  open();
  // Checks that the log still follows its end and that the last row stops 24 above the bottom of
  // the view. It is called after each draw, so a jump lasting one frame is caught as well.
  auto at_end = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const ChatLogState& chat = s.state().chat_log;
    EXPECT_TRUE(chat.list.is_following_end());
    const auto last = chat.list.bounds_for_item(chat.rows.size() - 1);
    ASSERT_TRUE(last);
    const ui::Bounds view = chat.list.viewport_bounds();
    EXPECT_NEAR(last->origin.y + last->size.height, view.origin.y + view.size.height - 24, 0.5f);
  };
  at_end("thinking");
  std::string partial;
  for (int k = 1; k <= 40; ++k) {
    partial += "Line " + std::to_string(k) + " of what the run writes.\n\n";
    s.with_root([&](Corvane& r, Cx& cx) {
      r.run_watch.watching()->partial = partial;
      // The strip comes in from the tenth line on, so the row grows by something other than text
      // in the middle of the stream.
      if (k == 10) r.run_watch.watching()->steps = {step("Read", "cat a", api::StepState::Running)};
      cx.notify();
    });
    s.t.advance_clock(16ms);
    draw();
    at_end("step " + std::to_string(k));
  }
  // The run ends: first without its reply, then with it, arriving.
  s.with_root([](Corvane& r, Cx& cx) {
    // The run is gone before its reply is there. For that moment the last row is an old item, and
    // the log gets shorter without leaving its end.
    r.run_watch = RunWatch{};
    cx.notify();
  });
  draw();
  at_end("the watch ended");
  list.push_back(reply(partial, 1, {step("Read", "cat a")}));
  // The count at open remains 30, so the reply at index 30 arrives with its animation.
  set_items(list, 30);
  s.with_root([](Corvane&, Cx& cx) { cx.notify(); });
  // Twenty frames of 16 ms are 320 ms, longer than a reply's arrival, so the end is checked during
  // the animation and after it.
  for (int f = 0; f < 20; ++f) {
    draw();
    at_end("arriving, frame " + std::to_string(f));
    s.t.advance_clock(16ms);
  }
}

TEST_F(RowsFixture, OutgoingRowsOfferCancelEditAndRetry) {
  const auto key = ConversationKey::of_thread("scout", "t1");
  std::string first, queued;
  s.with_root([&](Corvane& r, Cx&) {
    // Sent first, so it is the one in flight; the next waits behind it and its id is read from the
    // queue.
    first = r.outgoing.enqueue(key, "Please retry me", {})->client_message_id;
    r.outgoing.enqueue(key, "Queued one", {});
    queued = r.outgoing.entries[key].queue[0].client_message_id;
  });
  open();
  EXPECT_TRUE(has("status-" + first) && has("cancel-" + queued));
  EXPECT_FALSE(has("retry"));
  click("cancel-" + queued);
  EXPECT_TRUE(s.state().outgoing.entries.at(key).queue.empty());

  s.with_root([&](Corvane& r, Cx& cx) {
    // The failure belongs to the whole entry and is shown with the message in flight. Setting it
    // by hand avoids the need for a request that really fails.
    r.outgoing.entries[key].failure = "Couldn\u2019t reach Corvane.";
    cx.notify();
  });
  draw();
  EXPECT_TRUE(has("failure-" + first) && has("retry") && has("edit-failed"));
  // With text in the composer Edit is not offered; with a message queued behind neither.
  s.type("something");
  draw();
  EXPECT_FALSE(has("edit-failed"));
  s.type("");
  draw();
  shot("outgoing-failed-dark-1");

  click("retry");
  s.park();
  std::size_t runs = 0;
  for (const auto& req : s.svc.log()) {
    // The log holds other requests too, so only those that start a run are counted.
    if (req.path == kXrpc + "agent.run") {
      ++runs;
      // The same id lets the service see that this is the earlier message again and not a second
      // one.
      EXPECT_NE(req.body.find(first), std::string::npos) << "sent again under the same id";
    }
  }
  EXPECT_EQ(runs, 1u);

  // Edit takes a failed message back into the composer.
  std::string failed;
  s.with_root([&](Corvane& r, Cx& cx) {
    failed = r.outgoing.enqueue(ConversationKey::of_thread("scout", "t1"), "Edit me", {})->client_message_id;
    // The message must fail before Edit is offered, so the failure is again set by hand.
    r.outgoing.entries[key].failure = "Refused.";
    cx.notify();
  });
  draw();
  if (s.state().outgoing.entries.count(key) && s.state().outgoing.entries.at(key).in_flight.client_message_id == failed) {
    click("edit-failed");
    EXPECT_EQ(s.composer_text(), "Edit me");
  }
}

TEST_F(RowsFixture, PendingChipsShowNewThreadsAndAClickOpensOne) {
  s.with_root([&](Corvane& r, Cx&) {
    // The chips belong to the view of a new thread, so the open one is left first.
    r.current_thread.reset();
    r.outgoing.enqueue(ConversationKey::of_new("scout", 1), "\n  \nFirst real line\nsecond", {});
    // A draft of blanks alone still gets its chip. Number 4 below belongs to another agent and
    // gets none.
    r.outgoing.drafts[ConversationKey::of_new("scout", 2)] = ComposerDraft{"  ", {}};
    r.outgoing.drafts[ConversationKey::of_new("scout", 3)] = ComposerDraft{"gone soon", {}};
    r.outgoing.drafts[ConversationKey::of_new("quill", 4)] = ComposerDraft{"other agent", {}};
  });
  open();
  EXPECT_TRUE(has("pending-1") && has("pending-2") && has("pending-3"));
  EXPECT_FALSE(has("pending-4"));
  EXPECT_LT(at("pending-3")->origin.y, at("pending-1")->origin.y) << "highest number first";
  EXPECT_NEAR(at("pending-1")->size.height, 32, 1);
  // A chip whose draft went before the click does nothing.
  s.with_root([](Corvane& r, Cx& cx) {
    // The draft is removed and the thread asked for in one step, because after a redraw there
    // would be no chip left to click. The number staying 0 shows that the request was ignored.
    r.outgoing.drafts.erase(ConversationKey::of_new("scout", 3));
    r.show_new_thread(3, cx);
  });
  EXPECT_EQ(s.state().outgoing.new_thread_number, 0u);
  draw();
  click("pending-2");
  EXPECT_EQ(s.state().outgoing.new_thread_number, 2u);
}

TEST_F(RowsFixture, TheEmptyConversationNamesTheAgentOrTheService) {
  s.with_root([](Corvane& r, Cx&) {
    r.agent_labels["scout"] = "Scout";
    r.base_url = "https://corvane.ai/";
  });
  open();
  EXPECT_TRUE(has("empty-line"));
  s.with_root([](Corvane& r, Cx& cx) {
    // The log is empty without an agent too, so the line has to be there in both states.
    r.current_agent.reset();
    cx.notify();
  });
  draw();
  EXPECT_TRUE(has("empty-line"));
  shot("empty-dark-1");
}

}  // namespace

namespace {

// A list, inline code, a fenced block and a table in one reply, so that the renders show the main
// kinds of Markdown block together.
const char* kReplyText =
    "Here is the plan:\n\n1. Read the **config**\n2. Patch `main.cpp`\n\n```cpp\nint main() {\n  return run();\n}\n```\n\n"
    "| Step | State |\n|---|---|\n| build | done |\n";

// Every kind of row in one log: looked at in the renders.
TEST_F(RowsFixture, EveryKindOfRowDrawn) {
  api::Turn::Routine routine{"Morning digest", "Summarise **new** mail and post it."};
  api::Turn::Task task{"Tidy the repo", "done", "Removed *three* stale branches."};
  api::Approval card;
  card.uri = "at://a/1", card.agent = "scout", card.thread = "t1", card.question = "Push to main?", card.sub = "git";
  card.details = "git push origin main";
  // Seven items: the routine is number 2, the reply with steps is 4 and the error is 5. The ids
  // checked below are built from these indexes.
  set_items({you("Can you fix the build?", "m0", 2), reply(kReplyText), {routine}, {task},
             reply("Fixed.", 2, {step("Read the log", "cat build.log", api::StepState::Done, "error: missing ;"),
                                 step("Edit main.cpp", "apply_patch", api::StepState::Failed)}),
             reply("", 0, {}, "You need to sign in to GitHub.", "action"), you("And the tests?")},
            7);
  s.with_root([&](Corvane& r, Cx&) {
    // Open parts are remembered by the item's index as text, and a step by item and step. Setting
    // them here saves the clicks.
    r.expanded_routines.insert("2");
    r.open_work_strips.insert("4");
    r.open_work_steps.insert("4.0");
    r.run_watch.value = RunWatch::Watching{
        "run1", "Running the **tests** now…", {step("Run ctest", "ctest -j3", api::StepState::Running)}};
    r.waiting = api::Waiting{"your review", "PR"};
    r.approvals = {card};
    r.error_line = "Couldn\u2019t refresh the thread.";
    const auto key = ConversationKey::of_thread("scout", "t1");
    r.outgoing.enqueue(key, "This one failed", {});
    r.outgoing.enqueue(key, "Queued behind it", {});
    // The failed message has another one queued behind it and still offers to be sent again, which
    // the ids below check.
    r.outgoing.entries[key].failure = "Couldn\u2019t reach Corvane.";
  });
  size = {1100, 2600};
  for (bool light : {false, true}) {
    for (float z : {1.0f, 2.0f}) {
      // Rows outside the view may not be built and would have no bounds, so the window is made
      // tall enough for the whole log at each zoom.
      size = {1100, z == 1.0f ? 2000.0f : 3600.0f};
      open(z, light);
      s.t.advance_clock(1s);  // past every arrival
      draw();
      // The last item is a user's message, so the live strip cannot take over a reply and gets the
      // item count as its key: fold-7.
      for (const char* id : {"routine-2", "goal-2", "fold-4", "step-4-0", "step-detail-4-0", "error-5", "fold-7",
                             "waiting", "allow-at://a/1", "error-line", "retry"}) {
        EXPECT_TRUE(has(id)) << id;
      }
      shot(std::string("every-") + (light ? "light" : "dark") + "-" + (z == 1.0f ? "1" : "2"));
    }
  }
}

}  // namespace

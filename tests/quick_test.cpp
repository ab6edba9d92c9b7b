// Quick Ask against the stand-in service over loopback HTTP: the panel, its window and its send.
//
// Set CORVANE_QUICK_SHOTS to a folder to keep the offscreen renders.
#include "quick.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane.h"
#include "icons.h"
#include "input.h"
#include "markdown_selection.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "theme.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "zoom.h"

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;
using service::Fault;

// Drives Quick Ask from opening its panel to the service's reply, over real HTTP but with a test
// app that runs only when told to. The fixture builds one root with two agents; open() asks for
// the current agent's panel, set_text() and enter() act on it, and run_until_parked() lets
// requests and window changes finish before the checks. Results are read from the global map of
// panels, the open windows and the service's request log. A panel and its window live apart: the
// window can go while the panel stays in the map with its text and failure.
const std::string kRun = "/xrpc/ai.corvane.agent.run";
const std::string kThreads = "/xrpc/ai.corvane.thread.list";
const char* const kUnreachable = "Can\u2019t reach Corvane. Check your connection.";
const char* const kSignIn = "Sign in to Corvane again.";
const char* const kUnconfirmed = "Corvane couldn\u2019t confirm your message. Try again.";

struct QuickAskTest : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  test_support::OwnSettings settings;
  service::Service svc;  // outlives the app's workers
  ui::TestApp t;
  ui::Entity<Corvane> root;
  // The retries' clock: it moves only when the loop sleeps, so 45 s of retries take no time.
  std::shared_ptr<std::atomic<long>> retry_seconds = std::make_shared<std::atomic<long>>(0);

  QuickAskTest() {
    t->set_global(Theme::dark());
    t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    t->set_global(markdown::Selection{});
    input::bind_text_input_keys(t);
    // Sleeping only adds to the counter that the clock reads, so a wait between retries passes at
    // once yet still uses up the retry time. Both lambdas hold the counter by shared pointer, so
    // it lives as long as the clock does.
    t->set_global(QuickSendClock{api::RetryClock{
        [s = retry_seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(s->load())); },
        [s = retry_seconds](std::chrono::seconds d) { *s += d.count(); }}});
    root = Corvane::create(ui::WindowHandle{}, t);
    with_root([&](Corvane& r, Cx&) {
      r.client.emplace(service::login_for(svc));
      r.session_ready = true;
      r.agent_names = {"scout", "quill"};
      r.current_agent = "scout";
      r.agent_labels = {{"scout", "Scout"}, {"quill", "Quill"}};
    });
  }
  ~QuickAskTest() override {
    if (t->has_global<Panels>()) {
      // The handles are copied out first, since closing a panel changes the map that the loop
      // would be walking.
      std::vector<ui::Entity<QuickAsk>> all;
      for (auto& [k, p] : t->global<Panels>().map) all.push_back(p);
      for (auto& p : all) t->update(p, [](QuickAsk& q, QuickAsk::Cx& cx) { quick::close_panel(q, cx); });
    }
    root = ui::Entity<Corvane>();
    t.run_until_parked();
    // The zoom factor is not part of the app under test, so a test that changed it would pass it
    // on to the next one.
    zoom::set_factor(1.0f);
  }

  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& r, Cx& cx) { f(r, cx); });
  }
  void open() {
    QuickAsk::create(root, t);
    t.run_until_parked();
  }
  std::size_t panel_count() { return t->has_global<Panels>() ? t->global<Panels>().map.size() : 0; }
  // The panel of the root's current agent and session.
  std::optional<ui::Entity<QuickAsk>> panel() {
    if (!t->has_global<Panels>()) return std::nullopt;
    const Corvane& r = t->read(root);
    if (!r.current_agent) return std::nullopt;
    auto& map = t->global<Panels>().map;
    // The key joins the agent, a weak handle to the root and the session's generation. A panel
    // left from another agent, an earlier root or an earlier session is therefore not found here,
    // even if it is still in the map; panel_count() would still count it.
    auto it = map.find(PanelKey{*r.current_agent, root.downgrade(), r.session_generation});
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  const QuickAsk& read() { return t->read(*panel()); }
  // Null both when there is no panel and when the panel has no window. Tests that need to tell
  // these apart check panel() as well.
  ui::Window* window() {
    auto p = panel();
    if (!p || !t->read(*p).window) return nullptr;
    return t->read(*p).window->get(t);
  }
  std::size_t open_windows() { return t->extension<ui::Windows>().all().size(); }
  std::string text() { return t->read(read().input).text(); }
  void set_text(const std::string& s) {
    t->update(read().input, [&](TextInput& input, TextInput::Cx& cx) { input.set_text(s, cx); });
    t.run_until_parked();
  }
  void enter() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(window(), nullptr);
    t.simulate_keystrokes(*window(), "enter");
    t.run_until_parked();
  }
  // The bodies of the agent.run requests in the order they arrived. Each retry is a request of its
  // own and appears again.
  std::vector<service::Json> runs() {
    std::vector<service::Json> out;
    for (const auto& r : svc.log()) {
      if (r.path == kRun) out.push_back(r.json());
    }
    return out;
  }
  std::size_t calls_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == path;
    return n;
  }
  // The name depends on the state and the text together: after a failure it is "Retry" only while
  // the field holds the text that failed.
  std::optional<std::string> label() { return quick::button_label(read().send_state, text()); }
  bool drawn(const char* id) {
    ui::Window* w = window();
    if (!w) return false;
    // Bounds come from a painted frame, so the window is drawn before the element is looked up.
    t.draw(*w);
    return t.bounds_of(*w, ui::ElementId(id)).has_value();
  }
  // Draws until the window's height has followed its content (a field learns its line count when
  // it is painted, so that may take a frame or two).
  void settle(ui::Window& w) {
    // Stops as soon as a frame leaves the size alone. The limit of five keeps a layout that never
    // comes to rest from hanging the test.
    for (int i = 0; i < 5; ++i) {
      const auto before = w.viewport_size();
      t.draw(w);
      t.run_until_parked();
      QCoreApplication::processEvents();  // the window's widgets take the new size
      if (w.viewport_size() == before) break;
    }
    t.draw(w);
  }
  // The message kept in the send state, or an empty string when the last send did not fail. It
  // says nothing about whether the line is drawn: an edited text hides the line while the state
  // keeps the failure.
  std::string failure() {
    const auto* f = read().send_state.failed();
    return f ? f->message : std::string();
  }
};

TEST_F(QuickAskTest, SendOutcomesByKind) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Fault> fault;  // on every agent.run
    std::size_t bodies;          // agent.run requests seen (retries included: at least this many)
    bool panel_kept;
    const char* message;  // the failure line, or none
  };
  const Case cases[] = {
      {"a sent message closes the panel", " hi \nthere ", std::nullopt, 1, false, nullptr},
      {"blank text does nothing", "  \n\t ", std::nullopt, 0, true, nullptr},
      {"dropped connections, retried for 45 s", "hi", Fault::dropped(), 2, true, kUnreachable},
      {"a 401 signs nothing out", "hi", Fault::status(401, "AuthRequired", "token expired"), 1, true, kSignIn},
      {"a 400 with its own message", "hi", Fault::status(400, "InvalidRequest", "prompt too long"), 1, true,
       kUnconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.clear_log();
    svc.clear_faults();
    // The count is far above the retries that one send makes, so the fault holds for the whole
    // send and a late retry cannot slip through.
    if (c.fault) svc.inject(kRun, *c.fault, 1000);
    open();
    ASSERT_TRUE(panel());
    set_text(c.text);
    enter();

    const auto bodies = runs();
    if (c.bodies == 0) {
      EXPECT_TRUE(bodies.empty());
    } else {
      // Only a lower bound: the dropped connection must be tried at least twice, while how often
      // it is tried in 45 s depends on the pauses between tries.
      EXPECT_GE(bodies.size(), c.bodies);
    }
    for (const auto& b : bodies) {
      EXPECT_EQ(b["agent"], "scout");
      // The first case sends " hi \nthere " with both outer spaces and the line break. Blankness
      // is judged on the text, but the text itself is not trimmed.
      EXPECT_EQ(b["prompt"], c.text);  // untrimmed
      EXPECT_EQ(b["via"], "desktop");
      EXPECT_FALSE(b.contains("thread"));
      EXPECT_FALSE(b.contains("images"));
      EXPECT_EQ(b["clientMessageId"].get<std::string>().size(), 36u);
      EXPECT_EQ(b["clientMessageId"], bodies.front()["clientMessageId"]);  // retries keep the id
    }
    EXPECT_EQ(panel().has_value(), c.panel_kept);
    // No failure may sign the user out or put an error on the root, and that includes the 401: it
    // stays a matter of the panel.
    EXPECT_TRUE(t->read(root).client.has_value());
    EXPECT_FALSE(t->read(root).error_line.has_value());
    if (!c.panel_kept) {
      EXPECT_EQ(open_windows(), 0u);
      EXPECT_EQ(calls_to(kThreads), 1u);  // the root reloads its thread list
      continue;
    }
    EXPECT_NE(window(), nullptr);
    EXPECT_EQ(failure(), c.message ? c.message : "");
    EXPECT_EQ(drawn("quick-failure"), c.message != nullptr);
    // The blank case has text, "  \n\t ", but sends nothing, so its button must not be drawn;
    // bodies being 0 is what tells it from the others.
    EXPECT_EQ(drawn("quick-send"), !c.text.empty() && c.bodies > 0);
    if (c.message) {
      EXPECT_EQ(label(), "Retry");
    }
    // A kept panel would carry its failure and text into the next case, so it is closed here.
    // After a successful send it has already gone.
    t->update(*panel(), [](QuickAsk& q, QuickAsk::Cx& cx) { quick::close_panel(q, cx); });
    t.run_until_parked();
  }
}

TEST_F(QuickAskTest, RetrySendsTheFailedTextUnderItsIdAndAnEditGetsANewOne) {
  // Two faults: one for the first send and one for its retry. The third send, with the new text,
  // gets through.
  svc.inject(kRun, Fault::status(400, "InvalidRequest", "no"), 2);
  open();
  set_text("first");
  enter();
  ASSERT_EQ(failure(), kUnconfirmed);
  const std::string id = runs().back()["clientMessageId"];

  set_text("first!");
  EXPECT_EQ(label(), "Send");
  EXPECT_FALSE(drawn("quick-failure"));
  // Typing the failed text back in restores the retry, so the failure and its message id were only
  // set aside by the edit, not dropped.
  set_text("first");
  EXPECT_EQ(label(), "Retry");
  EXPECT_TRUE(drawn("quick-failure"));
  // Retry, from the button this time.
  t.click(*window(), ui::ElementId("quick-send"));
  t.run_until_parked();
  // Two requests for two presses: a 400 is not retried on its own, unlike a dropped connection.
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs().back()["clientMessageId"], id);

  set_text("second");
  enter();
  ASSERT_EQ(runs().size(), 3u);
  EXPECT_NE(runs().back()["clientMessageId"], id);
  EXPECT_FALSE(panel());  // sent: the panel is gone
}

TEST_F(QuickAskTest, WhatHappensWhileASendIsOnItsWay) {
  struct Case {
    const char* name;
    std::function<void(QuickAskTest&)> meanwhile;
    bool panel_kept;
    std::size_t thread_lists;
    // Each case leaves this at 1, so whatever happens meanwhile must not put a second request on
    // the wire.
    std::size_t bodies = 1;
  };
  const Case cases[] = {
      {"a second send is refused",
       [](QuickAskTest& s) { s.t->update(*s.panel(), [](QuickAsk& q, QuickAsk::Cx& cx) { quick::send(q, cx); }); },
       false, 1},
      {"typing on keeps the panel, Idle, with the new text",
       [](QuickAskTest& s) { s.set_text("hello and more"); }, true, 1},
      {"another agent selected: no list reload, the panel still closes",
       [](QuickAskTest& s) {
         s.with_root([](Corvane& r, Cx& cx) {
           r.current_agent = "quill";
           cx.notify();
         });
       },
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.clear_log();
    // The last case leaves "quill" selected; each round has to start from "scout" whatever the
    // order of the cases.
    with_root([](Corvane& r, Cx& cx) {
      r.current_agent = "scout";
      cx.notify();
    });
    // The reply waits, so that the send is still on its way while the test acts.
    svc.inject(kRun, Fault::wait(300ms), 1);
    open();
    set_text("hello");
    // The handle is kept because panel() looks under the current agent, which one case changes
    // while the send is under way.
    auto p = *panel();
    // Sent directly and not through enter(), which would run the app until the reply had come and
    // leave no time in between.
    t->update(p, [](QuickAsk& q, QuickAsk::Cx& cx) { quick::send(q, cx); });
    EXPECT_TRUE(t->read(p).send_state.sending());
    c.meanwhile(*this);
    t.run_until_parked();
    EXPECT_EQ(runs().size(), c.bodies);
    EXPECT_EQ(calls_to(kThreads), c.thread_lists);
    // Looked up by the panel's own key, so the answer still concerns this panel after the agent
    // has changed.
    const bool kept = t->has_global<Panels>() && t->global<Panels>().map.count(t->read(p).key()) != 0;
    EXPECT_EQ(kept, c.panel_kept);
    if (kept) {
      // The sent text was "hello" and the field now holds more, so the success ends the send but
      // may not throw away what was typed since.
      EXPECT_TRUE(std::holds_alternative<QuickSendState::Idle>(t->read(p).send_state.value));
      EXPECT_EQ(t->read(t->read(p).input).text(), "hello and more");
      t->update(p, [](QuickAsk& q, QuickAsk::Cx& cx) { quick::close_panel(q, cx); });
      t.run_until_parked();
    }
  }
}

TEST_F(QuickAskTest, ASignOutForgetsThePanelAndItsLateOutcome) {
  svc.inject(kRun, Fault::wait(300ms), 1);
  open();
  set_text("hello");
  t->update(*panel(), [](QuickAsk& q, QuickAsk::Cx& cx) { quick::send(q, cx); });
  // The session is reset before the app has run, while the reply is still to come. Running it to
  // rest then delivers the late outcome, which must bring back neither panel nor window.
  with_root([](Corvane& r, Cx& cx) { r.reset_session(cx); });
  t.run_until_parked();
  EXPECT_EQ(panel_count(), 0u);
  EXPECT_EQ(open_windows(), 0u);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(QuickAskTest, ClosingTheWindowKeepsThePanel) {
  struct Case {
    const char* name;
    std::function<void(QuickAskTest&, ui::Window&)> close;
  };
  const Case cases[] = {
      {"escape", [](QuickAskTest& s, ui::Window& w) { s.t.simulate_keystrokes(w, "escape"); }},
      {"ctrl-w", [](QuickAskTest& s, ui::Window& w) { s.t.simulate_keystrokes(w, "ctrl-w"); }},
      {"the close button", [](QuickAskTest& s, ui::Window& w) { ASSERT_TRUE(s.t.click(w, ui::ElementId("quick-close"))); }},
  };
  // One fault serves all three cases: only the first finds no failure and sends. The later ones
  // find the failure kept by the panel and close the window on it again.
  svc.inject(kRun, Fault::status(400, "InvalidRequest", "no"), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    ASSERT_NE(window(), nullptr);
    if (read().send_state.failed() == nullptr) {
      set_text("keep me");
      enter();
    }
    c.close(*this, *window());
    t.run_until_parked();
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(open_windows(), 0u);
    ASSERT_TRUE(panel());
    open();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(text(), "keep me");
    EXPECT_EQ(failure(), kUnconfirmed);
    EXPECT_EQ(label(), "Retry");
  }
  // Six openings and three closings later it is still the one panel.
  EXPECT_EQ(panel_count(), 1u);
}

TEST_F(QuickAskTest, PanelsFollowTheirRoot) {
  // Two presses while the window is being opened give one window.
  QuickAsk::create(root, t);
  QuickAsk::create(root, t);
  t.run_until_parked();
  EXPECT_EQ(open_windows(), 1u);
  set_text("for scout");
  // Kept to compare identity later: the same text alone would not show that it is the same panel.
  const auto scout = *panel();

  // Another agent closes the window at once; the hot key then opens a panel of that agent.
  with_root([](Corvane& r, Cx& cx) {
    r.current_agent = "quill";
    cx.notify();
  });
  t.run_until_parked();
  EXPECT_EQ(open_windows(), 0u);
  open();
  EXPECT_NE(*panel(), scout);
  EXPECT_EQ(read().label, "Quill");
  EXPECT_EQ(text(), "");

  // Back to the first agent, with a new label: the first panel, its text, the label of now.
  with_root([](Corvane& r, Cx& cx) {
    r.current_agent = "scout";
    r.agent_labels["scout"] = "Scout II";
    cx.notify();
  });
  t.run_until_parked();
  open();
  EXPECT_EQ(*panel(), scout);
  EXPECT_EQ(text(), "for scout");
  EXPECT_EQ(read().label, "Scout II");

  // Parked: the window closes and no press opens it; resumed, the same panel comes back.
  with_root([](Corvane& r, Cx& cx) { r.suspend(cx); });
  t.run_until_parked();
  EXPECT_EQ(open_windows(), 0u);
  // The press is made while the root is suspended, and the check after it expects no window; the
  // panel itself is kept for later.
  open();
  EXPECT_EQ(open_windows(), 0u);
  with_root([](Corvane& r, Cx& cx) {
    r.suspended = false;
    cx.notify();
  });
  open();
  EXPECT_EQ(*panel(), scout);
  EXPECT_EQ(text(), "for scout");

  // A reset forgets every panel of the root: the next press starts empty.
  with_root([&](Corvane& r, Cx& cx) {
    // The client and the agent are set again after the reset so that the next press has a session
    // to open a panel for. The count is checked before that press, to show that the reset itself
    // emptied the map.
    r.reset_session(cx);
    r.client.emplace(service::login_for(svc));
    r.current_agent = "scout";
  });
  t.run_until_parked();
  EXPECT_EQ(panel_count(), 0u);
  open();
  EXPECT_EQ(panel_count(), 1u);
  EXPECT_EQ(text(), "");
}

TEST_F(QuickAskTest, ARootReplacedWithoutAChangeLeavesNoPanelBehind) {
  open();
  EXPECT_EQ(panel_count(), 1u);
  // Only the window goes; the panel stays in the map under the old root.
  t->update(*panel(), [](QuickAsk& q, QuickAsk::Cx& cx) { quick::remove_window(q, cx); });
  // The old root is let go without a notify, so nothing observing its changes is told. The new
  // root makes a different key, and a count of 1 after the next press means that the old panel was
  // cleared and not merely passed over.
  root = Corvane::create(ui::WindowHandle{}, t);
  t.run_until_parked();
  with_root([&](Corvane& r, Cx&) {
    r.client.emplace(service::login_for(svc));
    r.current_agent = "scout";
  });
  open();
  EXPECT_EQ(panel_count(), 1u);
}

TEST_F(QuickAskTest, TheWindowIs560WideAndAsHighAsItsContent) {
  for (float z : {1.0f, 2.0f}) {
    SCOPED_TRACE(z);
    zoom::set_factor(z);
    open();
    ui::Window* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->options().resizable);
    EXPECT_FALSE(w->options().minimizable);
    EXPECT_FALSE(w->options().titlebar);
    EXPECT_EQ(w->options().title, "Corvane · Quick Ask");
    settle(*w);
    const float one_line = w->viewport_size().height;
    // The width holds at both zoom factors; only the height follows the content.
    EXPECT_EQ(w->viewport_size().width, 560);
    set_text("one\ntwo\nthree");
    settle(*w);
    EXPECT_GT(w->viewport_size().height, one_line);
    EXPECT_EQ(w->viewport_size().width, 560);
    set_text("one");
    settle(*w);
    // Back to one line, the window must shrink to exactly its first height, so growth leaves
    // nothing behind.
    EXPECT_EQ(w->viewport_size().height, one_line);
    // The header is the window's drag region.
    const auto moves = w->window_moves_started();
    auto drag = t.bounds_of(*w, ui::ElementId("quick-drag"));
    ASSERT_TRUE(drag);
    t.mouse_down(*w, {drag->origin.x + 4, drag->origin.y + drag->size.height / 2});
    t.mouse_up(*w, {drag->origin.x + 4, drag->origin.y + drag->size.height / 2});
    // The press alone starts the move, and does so once; the mouse does not travel between down
    // and up.
    EXPECT_EQ(w->window_moves_started(), moves + 1);
    t->update(*panel(), [](QuickAsk& q, QuickAsk::Cx& cx) { quick::close_panel(q, cx); });
    t.run_until_parked();
  }
}

TEST_F(QuickAskTest, APressInTheFieldsFrameBelowItsTextFocusesIt) {
  open();
  ui::Window* w = window();
  ASSERT_NE(w, nullptr);
  set_text("alpha beta");
  settle(*w);
  // Without the blur the field could still have focus from opening, and the check would pass
  // whatever the press did.
  w->blur();
  const auto text = t->read(read().input).last_bounds();
  ASSERT_TRUE(text);
  // 4 pixels in from the right edge and 4 below the text, so the press misses the text itself and
  // lands in the frame around it.
  const ui::Point below{text->right() - 4, text->bottom() + 4};
  t.click_at(*w, below);
  t.run_until_parked();
  EXPECT_TRUE(t->read(read().input).focus_handle().is_focused(*w));
  // "alpha beta" is 5 + 1 + 4 = 10 bytes long, so the cursor has gone to the end of the text.
  EXPECT_EQ(t->read(read().input).cursor_offset(), 10u);
}

TEST_F(QuickAskTest, Renders) {
  svc.inject(kRun, Fault::status(400, "InvalidRequest", "no"), 1);
  struct Shot {
    const char* name;
    std::function<void(QuickAskTest&)> state;
    const char* button;  // the send button's name
    bool failure;        // the failure's line under the field
  };
  const Shot shots[] = {
      {"two-lines", [](QuickAskTest& s) { s.set_text("What did we decide about the launch?\nKeep it short."); }, "Send",
       false},
      {"sending",
       [](QuickAskTest& s) {
         s.set_text("Summarise today");
         // The state is set by hand and no request goes out, so no reply can change the picture
         // while it is drawn.
         s.t->update(*s.panel(), [](QuickAsk& q, QuickAsk::Cx&) { q.send_state.value = QuickSendState::Sending{}; });
       },
       "Sending\u2026", false},
      {"retry",
       [](QuickAskTest& s) {
         s.set_text("Summarise today");
         s.enter();
       },
       "Retry", true},
  };
  // The send button's height by state and theme at zoom 1: at zoom 2 it is twice as tall (the
  // panel keeps its width, so its text may wrap).
  std::map<std::string, ui::Pixels> button_at_one;
  for (const char* theme_name : {"dark", "light"}) {
    const Theme theme = std::string(theme_name) == "dark" ? Theme::dark() : Theme::light();
    t->set_global(theme);
    // Zoom 1 has to come first: it fills button_at_one, and a missing key would read as 0 in the
    // comparison at zoom 2.
    for (float z : {1.0f, 2.0f}) {
      zoom::set_factor(z);
      std::map<std::string, ui::Pixels> height;
      for (const auto& shot : shots) {
        SCOPED_TRACE(std::string(theme_name) + " " + shot.name + " at " + std::to_string(z));
        open();
        shot.state(*this);
        ui::Window* w = window();
        ASSERT_NE(w, nullptr);
        settle(*w);
        test_support::keep_render(*w, std::string("quick-") + shot.name + "-" + theme_name + "-" + std::to_string(static_cast<int>(z)));
        const QImage image = w->render_image();
        EXPECT_EQ(image.width(), 560);
        const ui::Size size = w->viewport_size();
        height[shot.name] = size.height;
        // A pixel near the lower left corner shows the theme's background, so the panel is painted
        // down to its last rows.
        EXPECT_TRUE(test_support::color_is(image, {4, size.height - 4}, theme.background));
        EXPECT_EQ(test_support::button_name(*w, "quick-send"), shot.button);
        const auto send = w->bounds_of(ui::ElementId("quick-send"));
        ASSERT_TRUE(send);
        EXPECT_GT(test_support::ink_in(image, *send, theme.background), 50) << "the send button is blank";
        const auto failure = w->bounds_of(ui::ElementId("quick-failure"));
        EXPECT_EQ(failure.has_value(), shot.failure);
        if (failure) {
          EXPECT_GT(test_support::pixels_in(image, *failure, theme.accent), 10) << "no mark in the accent colour";
        }
        const std::string key = std::string(theme_name) + shot.name;
        if (z == 1) {
          button_at_one[key] = send->size.height;
        } else {
          // One pixel of play for rounding: a button 30 high at zoom 1 may be 59 to 61 high at
          // zoom 2.
          EXPECT_NEAR(send->size.height, 2 * button_at_one[key], 1);
        }
        t->update(*panel(), [](QuickAsk& q, QuickAsk::Cx& cx) {
          // No reply will ever end the state that the sending shot set by hand, so it is put back
          // to Idle before the panel closes.
          q.send_state.value = QuickSendState::Idle{};
          quick::close_panel(q, cx);
        });
        t.run_until_parked();
        // The retry shot comes round again for each zoom and theme and needs a fault waiting for
        // its send.
        svc.inject(kRun, Fault::status(400, "InvalidRequest", "no"), 1);
      }
      EXPECT_GT(height["two-lines"], height["sending"]) << "a second line makes the panel taller";
      EXPECT_GT(height["retry"], height["sending"]) << "the failure's line makes the panel taller";
    }
  }
}

}  // namespace

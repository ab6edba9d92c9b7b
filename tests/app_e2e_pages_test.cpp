// The Home, Inbox, Memory and Routines pages of the real program, end to end: on an X server of the
// test's own against the stand-in, opened by clicks on the rail, watched through the service's log
// and screenshots.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/app_harness.h"
#include "theme.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

class PagesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
    // quill's pages hold every case the stand-in has.
    h_->start({.env = {{"CORVANE_THEME", "dark"}, {"CORVANE_AGENT", "quill"}}});
    auto window = h_->wait_window("Corvane", 20s);
    ASSERT_TRUE(window) << h_->process().stderr_text();
    window_ = window->id;
    ASSERT_TRUE(h_->focus(window_));
    ASSERT_TRUE(asked("thread.list", "quill"));
    // The session asks every agent's approval mode once: a describe after that is the Memory page's.
    ASSERT_TRUE(asked("agent.describe", "scout"));
    ASSERT_TRUE(asked("agent.describe", "quill"));
    ASSERT_TRUE(settles([&] { return !shot().isNull(); }));
    top_ = view_top();
  }

  bool asked(const std::string& method, const std::optional<std::string>& agent = std::nullopt) {
    return Harness::wait_until([&] {
      for (const auto& r : h_->calls(method)) {
        if (!agent || r.param("agent") == *agent) return true;
      }
      return false;
    });
  }
  QImage shot() { return h_->screenshot(window_); }
  int view_top() { return app_test::view_top(shot()); }
  // The rail's rows are 40 high from 62 with gaps of 6: Home, Inbox, Threads, Memory, Routines.
  bool open_row(int row) { return h_->click(window_, 32, top_ + 62 + row * 46 + 20); }
  // Right of the rail and the agents panel: where the page is drawn.
  QImage page() { return shot().copy(340, top_, 760, 600); }
  bool settles(const std::function<bool()>& done) { return Harness::wait_until(done, 10s); }
  // The page area once two looks a moment apart agree.
  QImage settled_page() {
    QImage last;
    settles([&] {
      QImage a = page();
      std::this_thread::sleep_for(150ms);
      last = page();
      return a == last;
    });
    return last;
  }
  void keep(const QImage& image, const std::string& name) {
    if (const char* dir = std::getenv("CORVANE_VIEW_SHOTS")) {
      std::filesystem::create_directories(dir);
      image.save(QString::fromStdString((std::filesystem::path(dir) / (name + ".png")).string()));
    }
  }

  std::optional<std::pair<int, int>> switch_on();

  std::unique_ptr<Harness> h_;
  std::uint32_t window_ = 0;
  int top_ = 0;
};

TEST_F(PagesEndToEnd, TheRailOpensEachPageWhichLoadsForTheCurrentAgent) {
  h_->service().clear_log();
  struct Case {
    int row;
    const char* name;
    const char* method;
    bool per_agent;
  } cases[] = {{0, "home", "home.get", true},
               {1, "inbox", "approval.list", false},
               {3, "memory", "agent.describe", true},
               {4, "routines", "routines.list", true}};
  QImage before = settled_page();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open_row(c.row));
    EXPECT_TRUE(c.per_agent ? asked(c.method, "quill") : asked(c.method));
    // A loaded machine may draw the page later than two looks agree, so the change is waited for.
    EXPECT_TRUE(settles([&] { return page() != before; })) << "the page area changed";
    const QImage shown = settled_page();
    keep(shot(), std::string("e2e-") + c.name);
    before = shown;
  }
  // Both agents' approval lists, the way the Inbox lists every agent's requests.
  EXPECT_TRUE(asked("approval.list", "scout"));
  EXPECT_TRUE(asked("approval.list", "quill"));
}

// The first switch that is on, once the Routines list is drawn: its bright knob track at the right
// end of the content column.
std::optional<std::pair<int, int>> PagesEndToEnd::switch_on() {
  std::optional<std::pair<int, int>> at;
  settles([&] {
    const QImage image = shot();
    for (int y = top_ + 40; y < top_ + 300 && !at; ++y) {
      for (int x = 1060; x > 960 && !at; --x) {
        const QColor c(image.pixel(x, y));
        if (c.red() > 200 && c.green() > 200 && c.blue() > 190) at = {x - 6, y + 6};
      }
    }
    return at.has_value();
  });
  return at;
}

TEST_F(PagesEndToEnd, ARoutinesSwitchTellsTheServiceTheNewValue) {
  ASSERT_TRUE(open_row(4));
  ASSERT_TRUE(asked("routines.list", "quill"));
  const auto at = switch_on();
  ASSERT_TRUE(at) << "no switch that is on";
  h_->service().clear_log();
  ASSERT_TRUE(h_->click(window_, at->first, at->second));
  ASSERT_TRUE(asked("routines.update"));
  const auto sent = h_->calls("routines.update");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"agent":"quill","rkey":"q-none","enabled":false})");
  EXPECT_TRUE(h_->calls("routines.list").empty()) << "a success reloads nothing";
}

TEST_F(PagesEndToEnd, ARefusedRoutinesSwitchSaysSoOnRoutinesAndNotInTheChatLog) {
  const std::uint32_t accent = Theme::dark().accent.to_u32() >> 8;
  const int chat_accent = app_test::count_near(settled_page(), accent);
  ASSERT_TRUE(open_row(4));
  ASSERT_TRUE(asked("routines.list", "quill"));
  const auto at = switch_on();
  ASSERT_TRUE(at) << "no switch that is on";
  const int routines_accent = app_test::count_near(settled_page(), accent);
  h_->service().inject("/xrpc/ai.corvane.routines.update", service::Fault::status(500, "Boom", "Routines are resting"));
  h_->service().clear_log();
  ASSERT_TRUE(h_->click(window_, at->first, at->second));
  ASSERT_TRUE(asked("routines.update"));
  ASSERT_TRUE(asked("routines.list", "quill")) << "the refusal reloads the list";
  // The error line, in the accent colour, over the reloaded list.
  EXPECT_TRUE(settles([&] { return app_test::count_near(settled_page(), accent) > routines_accent + 20; }))
      << "the refusal is not drawn on Routines";
  keep(shot(), "e2e-routines-refused");
  EXPECT_TRUE(switch_on()) << "the switch is not back on";
  // The conversation shows nothing of it.
  ASSERT_TRUE(open_row(2));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app_test::count_near(settled_page(), accent), chat_accent) << "the refusal turned up in the chat log";
}

}  // namespace

// The signed-in window of the real program, end to end: on an X server of the test's own against
// the stand-in, driven by X keys, clicks and the wheel, watched through the service's log, the
// settings file and screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

class FrameEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
    h_->start({.env = {{"CORVANE_THEME", "dark"}}});
    auto window = h_->wait_window("Corvane", 20s);
    ASSERT_TRUE(window) << h_->process().stderr_text();
    window_ = window->id;
    ASSERT_TRUE(h_->focus(window_));
    // Signed in once the thread list was asked for, and drawn once the rail shows.
    ASSERT_TRUE(asked("/xrpc/ai.corvane.thread.list", "scout"));
    ASSERT_TRUE(Harness::wait_until([&] { return !rail().isNull() && rail() != QImage(); }));
  }

  bool asked(const std::string& path, const std::string& agent) {
    return Harness::wait_until([&] {
      for (const auto& r : h_->service().log()) {
        if (r.path == path && r.param("agent") == agent) return true;
      }
      return false;
    });
  }
  QImage shot() { return h_->screenshot(window_); }
  int view_top() { return app_test::view_top(shot()); }
  QImage rail() { return shot().copy(0, 0, 64, 700); }
  // The part of the window where the account menu opens, beside the rail's foot.
  QImage menu_area() { return shot().copy(70, 500, 260, 230); }
  bool settles(const std::function<bool()>& done) { return Harness::wait_until(done, 10s); }

  std::unique_ptr<Harness> h_;
  std::uint32_t window_ = 0;
};

TEST_F(FrameEndToEnd, KeysPickAnAgentAndTheLabelsChoiceReachesTheFile) {
  h_->service().clear_log();
  ASSERT_TRUE(h_->key("ctrl+2"));
  EXPECT_TRUE(asked("/xrpc/ai.corvane.thread.list", "quill"));

  const QImage narrow = shot();
  ASSERT_TRUE(h_->key("ctrl+b"));
  EXPECT_TRUE(settles([&] {
    auto s = h_->settings();
    return s && s->contains("railLabels") && (*s)["railLabels"] == true;
  }));
  // The wider rail pushes everything right.
  EXPECT_TRUE(settles([&] { return shot().copy(64, 0, 128, 300) != narrow.copy(64, 0, 128, 300); }));
  ASSERT_TRUE(h_->key("ctrl+b"));
  EXPECT_TRUE(settles([&] {
    auto s = h_->settings();
    return s && (*s)["railLabels"] == false;
  }));
}

TEST_F(FrameEndToEnd, TheRailOpensPagesAndTheAccountMenuClosesOnItsButton) {
  // The session asks every agent's approval mode once; a describe after that is the Memory page's.
  ASSERT_TRUE(asked("/xrpc/ai.corvane.agent.describe", "quill"));
  ASSERT_TRUE(asked("/xrpc/ai.corvane.agent.describe", "scout"));
  h_->service().clear_log();
  const int top = view_top();
  const int foot = shot().height();
  // Rows of 40 from 62 with gaps of 6: Home, Inbox, Threads, Memory.
  ASSERT_TRUE(h_->click(window_, 32, top + 62 + 3 * 46 + 20));
  EXPECT_TRUE(asked("/xrpc/ai.corvane.agent.describe", "scout"));

  // The pointer rests over the empty page, so that no row's tooltip opens in the menu's place.
  ASSERT_TRUE(h_->point(window_, 700, top + 200));
  const QImage closed = menu_area();
  // The account button sits 16 above the window's foot.
  ASSERT_TRUE(h_->click(window_, 32, foot - 16 - 20));
  EXPECT_TRUE(settles([&] { return menu_area() != closed; }));
  ASSERT_TRUE(h_->click(window_, 32, foot - 16 - 20));
  ASSERT_TRUE(h_->point(window_, 700, top + 200));
  EXPECT_TRUE(settles([&] { return menu_area() == closed; }));
}

TEST_F(FrameEndToEnd, TheWheelOverARowScrollsTheRows) {
  // At zoom 2 the rows no longer fit the window's height.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(h_->key("ctrl+equal"));
  ASSERT_TRUE(settles([&] {
    auto s = h_->settings();
    return s && s->contains("zoom") && (*s)["zoom"] == 2.0;
  }));
  // The rows below the pointer and left of it, where no tooltip opens.
  const int home = view_top() + 104 + 40;
  auto rows = [&] { return shot().copy(0, home + 60, 56, 400); };
  QImage before;
  ASSERT_TRUE(settles([&] {
    QImage a = rows();
    std::this_thread::sleep_for(200ms);
    before = rows();
    return a == before;
  }));
  // The wheel up at the start moves nothing; down over the Home row it scrolls the rows.
  ASSERT_TRUE(h_->click(window_, 64, home, 4, 3));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rows(), before);
  ASSERT_TRUE(h_->click(window_, 64, home, 5, 3));
  EXPECT_TRUE(settles([&] { return rows() != before; }));
}

}  // namespace

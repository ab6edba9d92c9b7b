// The program against the stand-in: ctrl+f finds a word across a thread, ctrl+g and ctrl+shift+g
// and the find field's own Up, Down, Return and shift+Return step between the matches; ctrl+d
// opens a second pane with a thread of its own, ctrl+tab moves between the panes (a key Qt would
// otherwise keep for its focus chain), and ctrl+d closes the split again.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

const std::string kXrpc = "/xrpc/ai.corvane.";

class FindSplitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
    // The first thread holds "fern" in three messages far apart, so each match scrolls the log.
    h_->service().with_world([](service::World& w) {
      auto& items = w.thread("scout", "t1")->items;
      items.clear();
      for (int i = 0; i < 90; ++i) {
        const bool match = i == 5 || i == 40 || i == 75;
        items.push_back(service::Json{
            {"kind", "you"}, {"text", match ? "Water the fern number " + std::to_string(i) : "Line " + std::to_string(i)}});
      }
      service::Thread second;
      second.agent = "scout";
      second.rkey = "t2";
      second.name = "Second";
      second.items = {service::Json{{"kind", "you"}, {"text", "The second thread"}}};
      w.threads.push_back(second);
    });
  }
  std::vector<service::Request> calls(const std::string& method) {
    std::vector<service::Request> out;
    for (auto& r : h_->service().log()) {
      if (r.path == kXrpc + method) out.push_back(std::move(r));
    }
    return out;
  }
  bool loaded(const std::string& thread) {
    for (const auto& r : calls("thread.getItems"))
      if (r.param("thread") == thread) return true;
    return false;
  }
  QImage settled(std::uint32_t window) { return h_->settled(window); }
  // The picture after a key that changes it: once it differs from `before`, as it settles.
  QImage changed(std::uint32_t window, const QImage& before) {
    Harness::wait_until([&] { return h_->screenshot(window) != before; }, 5s);
    return settled(window);
  }
  // Whether the window comes to show `expected` exactly.
  bool becomes(std::uint32_t window, const QImage& expected) {
    return Harness::wait_until([&] { return h_->screenshot(window) == expected; }, 10s);
  }
  std::unique_ptr<Harness> h_;
};

TEST_F(FindSplitEndToEnd, FindStepsThroughTheMatchesAndTheSplitHasTwoPanes) {
  auto& program = h_->start();
  ASSERT_TRUE(program.started());
  auto window = h_->wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return loaded("t1"); }, 20s)) << program.stderr_text();
  h_->focus(window->id);
  ASSERT_TRUE(h_->point(window->id, 2, 2));  // nothing hovered in any picture
  const QImage start = settled(window->id);

  ASSERT_TRUE(h_->key("ctrl+f"));
  const QImage open = changed(window->id, start);
  EXPECT_NE(open, start) << "no find bar";
  ASSERT_TRUE(h_->type("fern"));
  const QImage first = changed(window->id, open);
  EXPECT_NE(first, open);
  ASSERT_TRUE(h_->key("ctrl+g"));
  const QImage second = changed(window->id, first);
  EXPECT_NE(second, first);
  ASSERT_TRUE(h_->key("ctrl+shift+g"));
  EXPECT_TRUE(becomes(window->id, first));
  // The field's own keys step too, and leave its text alone.
  ASSERT_TRUE(h_->key("Down"));
  EXPECT_TRUE(becomes(window->id, second));
  ASSERT_TRUE(h_->key("Up"));
  EXPECT_TRUE(becomes(window->id, first));
  ASSERT_TRUE(h_->key("shift+Return"));  // back from the first: the third
  const QImage third = changed(window->id, first);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  ASSERT_TRUE(h_->key("Return"));  // on from the third: the first again
  EXPECT_TRUE(becomes(window->id, first));
  ASSERT_TRUE(h_->key("Escape"));  // the bar closes, the composer has the keyboard
  const QImage found = changed(window->id, first);

  // ctrl+d: the second pane shows the other thread and takes the keyboard, as ctrl+f there shows:
  // its find bar comes up in the right half only. ctrl+tab takes the keyboard to the left one.
  ASSERT_TRUE(h_->key("ctrl+d"));
  ASSERT_TRUE(Harness::wait_until([&] { return loaded("t2"); }, 10s)) << program.stderr_text();
  const QImage split = changed(window->id, found);
  const int mid = split.width() / 2 + 32;  // the panes share what the rail leaves
  const QRect left(80, 0, mid - 120, 120), right(mid + 40, 0, split.width() - mid - 60, 120);
  ASSERT_TRUE(h_->key("ctrl+f"));
  QImage shot = changed(window->id, split);
  EXPECT_EQ(shot.copy(left), split.copy(left));
  EXPECT_NE(shot.copy(right), split.copy(right)) << "no find bar in the second pane";
  ASSERT_TRUE(h_->key("Escape"));
  ASSERT_TRUE(becomes(window->id, split));
  // The caret goes with the keyboard to the first pane's composer.
  ASSERT_TRUE(h_->key("ctrl+Tab"));
  const QImage first_pane = changed(window->id, split);
  const QRect left_pane(0, 0, mid, split.height());
  EXPECT_NE(first_pane.copy(left_pane), split.copy(left_pane));
  ASSERT_TRUE(h_->key("ctrl+f"));
  shot = changed(window->id, first_pane);
  EXPECT_NE(shot.copy(left), first_pane.copy(left)) << "no find bar in the first pane";
  EXPECT_EQ(shot.copy(right), first_pane.copy(right));
  ASSERT_TRUE(h_->key("Escape"));
  ASSERT_TRUE(becomes(window->id, first_pane));
  // From the second pane, ctrl+d closes the split and gives the keyboard back to the first.
  ASSERT_TRUE(h_->key("ctrl+Tab"));
  ASSERT_TRUE(becomes(window->id, split));
  ASSERT_TRUE(h_->key("ctrl+d"));
  const QImage closed = changed(window->id, split);
  EXPECT_NE(closed, split) << "the second pane is still drawn";
  ASSERT_TRUE(h_->key("ctrl+f"));
  EXPECT_NE(changed(window->id, closed), closed) << "the first pane has not got the keyboard";

  h_->key("ctrl+q");
  const auto status = program.wait_exit(10s);
  ASSERT_TRUE(status) << program.stderr_text();
  EXPECT_EQ(*status, 0) << program.stderr_text();
}

}  // namespace

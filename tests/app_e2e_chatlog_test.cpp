// The program against the stand-in with a thread of 2,000 items: it opens at its end, the wheel
// scrolls it away from the end and back, where it follows again, and a run streaming its reply
// keeps the end in view.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

// The main window does not place the chat log yet; until it does, what these cases look at is not
// on screen. Set when the frame shows the log.
constexpr bool kChatLogOnScreen = true;

const std::string kXrpc = "/xrpc/ai.corvane.";

class ChatLogEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kChatLogOnScreen) GTEST_SKIP() << "the main window does not show the chat log yet";
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
    // The long thread is listed first, so the program opens it at start.
    h_->service().with_world([](service::World& w) {
      service::add_long_thread(w, "long", 2000);
      std::rotate(w.threads.begin(), w.threads.end() - 1, w.threads.end());
    });
  }
  bool opened_long() {
    for (const auto& r : h_->service().log()) {
      if (r.path == kXrpc + "thread.getItems" && r.param("thread") == "long") return true;
    }
    return false;
  }
  // The window's picture once it has stayed the same for `quiet`: longer than a row's arrival
  // (200 ms) and several frames, so that a picture taken between two frames of an animation
  // does not pass for a settled one.
  QImage settled(std::uint32_t window, std::chrono::milliseconds quiet = 400ms) {
    QImage last = h_->screenshot(window);
    auto since = std::chrono::steady_clock::now();
    Harness::wait_until([&] {
      QImage next = h_->screenshot(window);
      const auto now = std::chrono::steady_clock::now();
      if (next != last) {
        last = std::move(next);
        since = now;
      }
      return now - since >= quiet;
    }, 10s);
    return last;
  }
  std::unique_ptr<Harness> h_;
};

TEST_F(ChatLogEndToEnd, TheWheelLeavesTheEndAndComesBackToFollowIt) {
  auto& program = h_->start();
  ASSERT_TRUE(program.started());
  auto window = h_->wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return opened_long(); }, 20s)) << program.stderr_text();
  // The pointer stays where the wheel turns, so that hovering looks the same in every picture.
  const QImage first = settled(window->id);
  const int x = first.width() / 2, y = first.height() / 2;
  ASSERT_TRUE(h_->point(window->id, x, y));
  const QImage at_end = settled(window->id);

  // Up: rows never seen come in, the log stops following.
  ASSERT_TRUE(h_->click(window->id, x, y, 4, 15));
  const QImage away = settled(window->id);
  EXPECT_NE(away, at_end);
  // Down past the end: back where it was, following again.
  ASSERT_TRUE(h_->click(window->id, x, y, 5, 60));
  EXPECT_EQ(settled(window->id), at_end);
}

// The lowest row of `image` across which a code block's fill runs (a long stretch of exactly
// that colour; text never makes one), or -1 when none does.
int lowest_block_row(const QImage& image, QRgb fill) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = rgb.height() - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    int run = 0;
    for (int x = 0; x < rgb.width(); ++x) {
      run = (line[x] & 0xffffff) == (fill & 0xffffff) ? run + 1 : 0;
      if (run >= 200) return y;
    }
  }
  return -1;
}

TEST_F(ChatLogEndToEnd, AStreamingRunKeepsTheEndInView) {
  // The run writes a code block a line at a time, until it is taller than the window; the end of
  // the block, and so of the log, is in view in every picture taken while it streams.
  constexpr int kLines = 40;
  h_->service().with_world([](service::World& w) {
    service::Run run = w.scripted_run("scout", "long", "look around");
    std::string text = "Here is the build output:\n\n```text\n";
    std::vector<service::RunStage> stages(run.stages.begin(), run.stages.begin() + 2);  // a step and its result
    for (int i = 1; i <= kLines; ++i) {
      text += "line " + std::to_string(i) + " of the build output\n";
      service::RunStage part;
      part.partial = text;
      stages.push_back(std::move(part));
    }
    stages.push_back(run.stages.back());  // done
    run.stages = std::move(stages);
    run.reply = text + "```";
    w.thread("scout", "long")->run = run.id;
    w.runs[run.id] = std::move(run);
  });
  auto& program = h_->start({.env = {{"CORVANE_THEME", "light"}}});
  ASSERT_TRUE(program.started());
  auto window = h_->wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return opened_long(); }, 20s)) << program.stderr_text();
  const QRgb fill = qRgb(0xf1, 0xee, 0xe8);  // the light theme's surface, under code

  auto run_over = [&] {
    return h_->service().with_world([](service::World& w) { return w.thread("scout", "long")->run.empty(); });
  };
  int pictures = 0, changes = 0;
  QImage last;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!run_over()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run does not end";
    QImage shot = h_->screenshot(window->id);
    ASSERT_FALSE(shot.isNull());
    ++pictures;
    const int y = lowest_block_row(shot, fill);
    if (shot == last || y < 0) continue;
    ++changes;
    last = std::move(shot);
    // The list pads its end by 24 px: under a block that ends in view there is room.
    ASSERT_LT(y, last.height() - 12) << "picture " << pictures << ": the block runs out of view";
  }
  EXPECT_GE(changes, kLines / 2) << "the stream was seen in " << changes << " of " << pictures << " pictures";

  // When it has ended the log is still at its end, the reply's block with it: a wheel down changes nothing.
  const QImage first = settled(window->id);
  const int y = lowest_block_row(first, fill);
  EXPECT_TRUE(y >= 0 && y < first.height() - 12) << y;
  ASSERT_TRUE(h_->point(window->id, first.width() / 2, first.height() / 2));
  const QImage end = settled(window->id);
  ASSERT_TRUE(h_->click(window->id, end.width() / 2, end.height() / 2, 5, 10));
  EXPECT_EQ(settled(window->id), end);
}

}  // namespace

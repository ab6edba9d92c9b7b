// The program against the stand-in with a thread of 2,000 items: it opens at its end, the wheel
// scrolls it away from the end and back, where it follows again, and a run streaming its reply
// keeps the end in view. In a short thread, text of a reply is selected by a drag, a double and a
// triple click, each within one block, and copied to the X clipboard.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/app_harness.h"
#include "theme.h"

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
  bool opened(const std::string& thread) {
    for (const auto& r : h_->service().log()) {
      if (r.path == kXrpc + "thread.getItems" && r.param("thread") == thread) return true;
    }
    return false;
  }
  bool opened_long() { return opened("long"); }
  // The window's picture once it has stayed the same for `quiet`: longer than a row's arrival
  // (200 ms) and several frames, so that a picture taken between two frames of an animation
  // does not pass for a settled one.
  QImage settled(std::uint32_t window, std::chrono::milliseconds quiet = 400ms) { return h_->settled(window, quiet); }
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
  // A loaded machine may pause the program longer than the quiet spell, so the picture is looked
  // at until it comes back, not once.
  ASSERT_TRUE(h_->click(window->id, x, y, 5, 60));
  EXPECT_TRUE(Harness::wait_until([&] { return settled(window->id) == at_end; }, 10s));
}

// ---- pictures ---------------------------------------------------------------------------------

// The light theme's surface, under code.
const QRgb kCodeFill = [] {
  const ui::Rgba c = Theme::light().surface;
  return qRgb(qRound(c.r * 255), qRound(c.g * 255), qRound(c.b * 255));
}();

bool is_fill(QRgb pixel, QRgb fill) { return (pixel & 0xffffff) == (fill & 0xffffff); }
bool is_ink(QRgb pixel) { return qGray(pixel) < 110; }

// The lowest row of `image` across which a code block's fill runs (a long stretch of exactly
// that colour; text never makes one), or -1 when none does.
int lowest_block_row(const QImage& image, QRgb fill) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = rgb.height() - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    int run = 0;
    for (int x = 0; x < rgb.width(); ++x) {
      run = is_fill(line[x], fill) ? run + 1 : 0;
      if (run >= 200) return y;
    }
  }
  return -1;
}

// The bottom of the log: the composer's box sits 12 px below it, the lowest stretch that is not
// the page's background in a column through the box, its top found from below.
int log_bottom(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const QRgb background = rgb.pixel(rgb.width() - 4, rgb.height() - 4) & 0xffffff;
  const int x = rgb.width() * 3 / 5;
  int y = rgb.height() - 1;
  while (y > 0 && (rgb.pixel(x, y) & 0xffffff) == background) --y;
  while (y > 0 && (rgb.pixel(x, y) & 0xffffff) != background) --y;
  return y + 1 - 12;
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
  const QRgb fill = kCodeFill;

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
    // Until the page is drawn there is no log to be in view of (the menu bar alone has the fill).
    if (shot == last || y < 0 || log_bottom(shot) <= shot.height() / 2) continue;
    ++changes;
    last = std::move(shot);
    // The list pads its end by 24 px: under a block that ends in view there is room.
    ASSERT_LT(y, log_bottom(last) - 12) << "picture " << pictures << ": the block runs out of view";
  }
  EXPECT_GE(changes, kLines / 2) << "the stream was seen in " << changes << " of " << pictures << " pictures";

  // When it has ended the log is still at its end, the reply's block with it: a wheel down changes nothing.
  // The end of the run reloads the thread: until that answer is in, the log shows the turns before
  // the run, so the picture is looked at until the reply's block is drawn at the log's end.
  QImage first;
  EXPECT_TRUE(Harness::wait_until([&] {
    first = settled(window->id);
    return lowest_block_row(first, fill) > log_bottom(first) - 120;
  }, 20s)) << "the reply is not drawn at the end";
  const int y = lowest_block_row(first, fill);
  EXPECT_TRUE(y >= 0 && y < log_bottom(first) - 12) << y;
  // The composer, at least its 12 + 48 + 24 px, is under the log.
  EXPECT_TRUE(log_bottom(first) > first.height() / 2 && log_bottom(first) <= first.height() - 84) << log_bottom(first);
  ASSERT_TRUE(h_->point(window->id, first.width() / 2, first.height() / 2));
  const QImage end = settled(window->id);
  ASSERT_TRUE(h_->click(window->id, end.width() / 2, end.height() / 2, 5, 10));
  EXPECT_EQ(settled(window->id), end);
}

// ---- selection and copy ------------------------------------------------------------------------

// Where things are in a picture of a reply with one paragraph, a code block of two lines and one
// more paragraph: found by the block's fill and the ink of the text around it.
struct ReplyLayout {
  int block_left = 0, block_right = 0, block_top = 0, block_bottom = 0;
  int para_y = 0, para_left = 0;    // the first paragraph's line
  int code1_y = 0, code1_left = 0, code1_right = 0;  // the code's lines and their ink
  int code2_y = 0, code2_left = 0, code2_right = 0;
};

std::optional<ReplyLayout> find_reply(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  auto px = [&](int x, int y) { return reinterpret_cast<const QRgb*>(rgb.constScanLine(y))[x]; };
  ReplyLayout r;
  r.block_bottom = lowest_block_row(rgb, kCodeFill);
  if (r.block_bottom < 0) return std::nullopt;
  // The block's extent along a row of its fill; near its bottom the rounded corners narrow it.
  auto extent = [&](int row) {
    int run = 0;
    for (int x = 0; x < rgb.width(); ++x) {
      run = is_fill(px(x, row), kCodeFill) ? run + 1 : 0;
      if (run == 200) r.block_left = x - 199;
      if (run >= 200) r.block_right = x;
    }
  };
  extent(r.block_bottom - 2);
  // Up to its top edge, across the line under its header.
  r.block_top = r.block_bottom;
  for (int gap = 0; r.block_top > 0 && gap < 4; --r.block_top) {
    gap = is_fill(px(r.block_left + 10, r.block_top - 1), kCodeFill) ? 0 : gap + 1;
  }
  r.block_top += 4;
  extent((r.block_top + r.block_bottom) / 2);
  // The band of rows with ink between the block's sides, scanning up from `from`.
  struct Band {
    int y, left, right;
  };
  auto band_above = [&](int from, int stop) -> std::optional<Band> {
    auto ink = [&](int row, int& left, int& right) {
      bool any = false;
      for (int x = r.block_left - 2; x < r.block_right - 2; ++x) {
        if (!is_ink(px(x, row))) continue;
        left = std::min(left, x), right = std::max(right, x);
        any = true;
      }
      return any;
    };
    int y = from, left = rgb.width(), right = 0;
    while (y > stop && !ink(y, left, right)) --y;
    if (y <= stop) return std::nullopt;
    const int bottom = y;
    while (y > stop && ink(y, left, right)) --y;
    return Band{(y + 1 + bottom) / 2, left, right};
  };
  const auto code2 = band_above(r.block_bottom - 1, r.block_top);
  if (!code2) return std::nullopt;
  const auto code1 = band_above(code2->y - 8, r.block_top);
  const auto para = band_above(r.block_top - 1, 0);
  if (!code1 || !para) return std::nullopt;
  r.code2_y = code2->y, r.code2_left = code2->left, r.code2_right = code2->right;
  r.code1_y = code1->y, r.code1_left = code1->left, r.code1_right = code1->right;
  r.para_y = para->y, r.para_left = para->left;
  return r;
}

TEST_F(ChatLogEndToEnd, TextIsSelectedByDragAndClicksWithinOneBlockAndCopied) {
  const std::string paragraph = "Alpha bravo charlie delta echo foxtrot golf.";
  h_->service().with_world([&](service::World& w) {
    service::Thread t;
    t.agent = "scout";
    t.rkey = "short";
    t.name = t.excerpt = "A short thread";
    t.items.push_back(service::Json{{"kind", "you"}, {"text", "Show me the output"}});
    t.items.push_back(service::Json{
        {"kind", "reply"},
        {"text", paragraph + "\n\n```text\nfirst code line\nsecond code line\n```\n\nHotel india juliett."},
        {"steps", 0},
        {"calls", service::Json::array()}});
    w.threads.insert(w.threads.begin(), std::move(t));
  });
  auto& program = h_->start({.env = {{"CORVANE_THEME", "light"}}});
  ASSERT_TRUE(program.started());
  auto window = h_->wait_window("Corvane", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return opened("short"); }, 20s)) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(window->id); }));
  // The thread's turns come in after it is asked for: looked at until the reply is drawn.
  QImage picture;
  std::optional<ReplyLayout> at;
  Harness::wait_until([&] {
    picture = settled(window->id);
    at = find_reply(picture);
    return at.has_value();
  }, 20s);
  ASSERT_TRUE(at) << "no reply with a code block in the picture";
  const std::uint32_t id = window->id;
  // Beyond the end of the paragraph's line, which is as wide as the reply: the offset of its end.
  const int line_end = at->block_right - 8;

  // Each gesture changes the selection, and so the picture: waiting for that keeps the copy behind
  // it. A drag waits at each step that moves the selection, so that the program has seen it
  // before the pointer goes on (a busy program merges the pointer's moves).
  struct Step {
    int x, y;
    bool moves = true;  // the selection, in its block
  };
  auto changed_after = [&](const std::function<void()>& act) {
    const QImage before = h_->screenshot(id);
    act();
    return Harness::wait_until([&] { return h_->screenshot(id) != before; }, 5s);
  };
  auto drag = [&](std::vector<Step> path) {
    auto& d = h_->display();
    ASSERT_TRUE(h_->point(id, path[0].x, path[0].y));
    ASSERT_EQ(d.xdotool({"mousedown", "1"}), 0);
    for (std::size_t k = 1; k < path.size(); ++k) {
      if (path[k].moves) {
        EXPECT_TRUE(changed_after([&] { h_->point(id, path[k].x, path[k].y); })) << "step " << k;
      } else {
        ASSERT_TRUE(h_->point(id, path[k].x, path[k].y));
      }
    }
    ASSERT_EQ(d.xdotool({"mouseup", "1"}), 0);
  };
  auto clicks = [&](int x, int y, int count) {
    EXPECT_TRUE(changed_after([&] { h_->click(id, x, y, 1, count); })) << count << " clicks";
  };
  std::string last_copied;
  auto copied = [&](const std::string& expected) {
    EXPECT_TRUE(h_->key("ctrl+c"));
    Harness::wait_until([&] {
      // A mark after the text, so that a final line break of its own shows.
      std::string out;
      h_->display().run({"sh", "-c", "xclip -o -selection clipboard; printf '|'"}, &out);
      last_copied = out.substr(0, out.rfind('|'));
      return last_copied == expected;
    }, 5s);
    return last_copied;
  };

  // A drag along the paragraph and on down over the code: the selection stays in the paragraph.
  drag({{at->para_left - 1, at->para_y}, {at->para_left + 40, at->para_y}, {line_end, at->para_y},
        {line_end, at->code1_y, false}, {at->code2_left + 20, at->code2_y, false},
        {at->code2_left + 20, at->block_bottom + 40, false}});
  EXPECT_EQ(copied(paragraph), paragraph);
  clicks(at->para_left + 12, at->para_y, 2);
  EXPECT_EQ(copied("Alpha"), "Alpha");
  clicks(at->para_left + 60, at->para_y, 3);
  EXPECT_EQ(copied(paragraph), paragraph);

  // In the code block: a drag along its second line, a double and a triple click on the first.
  // Code keeps its lines whole, so its text is as wide as its longest line: a drag ends on its last letter.
  drag({{at->code2_left - 1, at->code2_y}, {at->code2_left + 30, at->code2_y}, {at->code2_right + 1, at->code2_y}});
  EXPECT_EQ(copied("second code line"), "second code line");
  clicks(at->code1_left + 10, at->code1_y, 2);
  EXPECT_EQ(copied("first"), "first");
  clicks(at->code1_left + 60, at->code1_y, 3);
  EXPECT_EQ(copied("first code line\nsecond code line"), "first code line\nsecond code line");
  // A drag from the code up out of its block, over the paragraph: it stays in the code.
  drag({{at->code1_left - 1, at->code1_y}, {at->code1_left + 30, at->code1_y}, {at->code1_right + 1, at->code1_y},
        {at->code1_right + 1, at->para_y, false}, {at->para_left + 20, at->para_y, false},
        {at->para_left + 20, at->para_y - 30, false}});
  EXPECT_EQ(copied("first code line"), "first code line");
}

}  // namespace

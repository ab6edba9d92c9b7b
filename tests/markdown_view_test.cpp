// The markdown view in a window: where blocks land at zoom 1 and 2, their ids, the selection and
// link opening through mouse input, code blocks that wrap and scroll, copy buttons, tile cards.
#include <QImage>
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "markdown.h"
#include "markdown/parse.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "tiles.h"
#include "ui/clipboard.h"
#include "ui/dispatch.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/open_url.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using namespace markdown;

struct Laid {
  ui::Bounds bounds;
  ui::Pixels line_height = 0;
  std::size_t lines = 0;
  ui::Pixels text_width = 0;  // of the widest line
};

class View : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  void SetUp() override {
    set_text_probe([this](const std::string& id, const ui::TextLayout& layout, ui::Bounds bounds) {
      laid_[id] = Laid{bounds, layout.line_height(), layout.visual_lines(), layout.size().width};
    });
    states_ = std::make_shared<BlockStates>();
    ui::bind_keys(app_.app(), key_bindings());
  }
  void TearDown() override {
    set_text_probe(nullptr);
    zoom::set_factor(1);
  }

  // A window showing `markdown` with the prefix "m", as the chat log shows a message.
  ui::Window& open(const std::string& markdown, ui::Size size = {600, 900}) { return show(parse(markdown), size); }
  ui::Window& show(Blocks blocks, ui::Size size = {600, 900}) {
    blocks_ = std::make_shared<const Blocks>(std::move(blocks));
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    window_ = std::make_unique<ui::Window>(app_.app(), o, [this](ui::Window&, ui::App& app) -> ui::AnyElement {
      MarkdownContext cx;
      cx.copied = copied_;
      cx.selection = selection(app).current();
      cx.on_copy = std::make_shared<const CopyFn>([this](const std::string& id, const std::string& text, ui::App&) {
        copies_.emplace_back(id, text);
      });
      cx.block_states = states_;
      cx.focus = focus_;
      auto content = render_blocks(blocks_, theme_, "m", cx);
      return ui::div()
          .size_full()
          .bg(theme_.background)
          .text_color(theme_.text)
          .text_size(zoom::text_size())
          .p(kPad)
          .capture_mouse_down(ui::MouseButton::Left, clear_selection)
          .when(row_, [](ui::Div&& d) { return std::move(d).flex().flex_row().items_start(); })
          .when(!scroller_, [&](ui::Div&& d) { return std::move(d).child(std::move(content)); })
          .when(scroller_.has_value(), [&](ui::Div&& d) {
            return std::move(d).child(ui::div().id("scroller").flex().flex_col().size_full().overflow_y_scroll()
                                          .track_scroll(*scroller_).child(std::move(content)));
          });
    });
    frame();
    return *window_;
  }
  QImage frame() {
    laid_.clear();
    return window_->render_image();
  }
  // Frames until nothing more is asked for (the code header settles in the second).
  void settle() {
    for (int i = 0; i < 4 && window_->is_dirty(); ++i) frame();
  }
  const Laid& at(const std::string& id) {
    auto it = laid_.find(id);
    if (it == laid_.end()) {
      ADD_FAILURE() << "no text laid out for " << id;
      static Laid none;
      return none;
    }
    return it->second;
  }
  // A point on the first line of a block's text, `fx` of the way along it.
  ui::Point inside(const std::string& id, float fx = 0.1f) {
    const Laid& l = at(id);
    return {l.bounds.origin.x + l.text_width * fx, l.bounds.origin.y + l.line_height / 2};
  }
  void later() { app_.advance_clock(std::chrono::seconds(2)); }  // past the double-click time
  void press(ui::Point p) { window_->dispatch_mouse_down({ui::MouseButton::Left, p, {}, 1}); }
  void release(ui::Point p) { window_->dispatch_mouse_up({ui::MouseButton::Left, p, {}, 1}); }
  void drag(ui::Point p) { window_->dispatch_mouse_move({p, ui::MouseButton::Left, {}}); }
  void click(ui::Point p) {
    press(p);
    release(p);
  }

  static constexpr ui::Pixels kPad = 10;
  ui::TestApp app_;
  Theme theme_ = Theme::dark();
  SharedBlocks blocks_ = std::make_shared<const Blocks>();
  std::unique_ptr<ui::Window> window_;
  std::map<std::string, Laid> laid_;
  const std::vector<std::string>& opened_ = app_.url_opener().opened;
  std::vector<std::pair<std::string, std::string>> copies_;
  std::optional<std::string> copied_;
  std::shared_ptr<BlockStates> states_;
  ui::FocusHandle focus_;
  std::optional<ui::ScrollHandle> scroller_;  // the message in a scrolling box, as in the chat log
  bool row_ = false;                          // the message as an item of a row, sized by its content
};

const char* const kMessage =
    "Intro paragraph.\n"               // m.0
    "\n"
    "### Third level\n"                // m.1
    "\n"
    "9. nine\n"                        // m.2: items m.2.0 .. m.2.2
    "10. ten\n"
    "\n"
    "    more of ten\n"
    "11. eleven\n"
    "\n"
    "> quoted one\n"                   // m.3
    ">\n"
    "> quoted two\n"
    "\n"
    "---\n"                            // m.4
    "\n"
    "| Name | Size |\n"                // m.5
    "|------|-----:|\n"
    "| a | 1 |\n"
    "| b | 2 |\n"
    "\n"
    "After the table.\n"               // m.6
    "\n"
    "```sh\nls -la\n```\n";            // m.7

TEST_F(View, BlocksLandWithTheirIdsAndSizesAtZoomOneAndTwo) {
  for (const float z : {1.0f, 2.0f}) {
    SCOPED_TRACE(z);
    zoom::set_factor(z);
    laid_.clear();
    open(kMessage, {600 * z, 1400 * z});
    for (const char* id : {"m.0", "m.1", "m.2.0.0", "m.2.1.0", "m.2.1.1", "m.2.2.0", "m.3.0", "m.3.1",
                           "m.5.0.0", "m.5.0.1", "m.5.2.1", "m.6", "m.7"}) {
      EXPECT_TRUE(laid_.count(id)) << id;
    }
    const float lh = 1.3f;  // the inherited line height: 1.3 times the text size
    EXPECT_FLOAT_EQ(at("m.0").line_height, 16 * z * lh);
    EXPECT_FLOAT_EQ(at("m.1").line_height, 18 * z * lh);
    EXPECT_FLOAT_EQ(at("m.5.0.0").line_height, 12 * z * lh) << "header row";
    EXPECT_FLOAT_EQ(at("m.5.1.0").line_height, 14 * z * lh) << "body row";
    EXPECT_FLOAT_EQ(at("m.7").line_height, 22 * z) << "code";

    const auto top = [&](const char* id) { return at(id).bounds.origin.y; };
    const auto bottom = [&](const char* id) { return at(id).bounds.origin.y + at(id).bounds.size.height; };
    const auto left = [&](const char* id) { return at(id).bounds.origin.x; };
    // A heading after a paragraph: the column's gap and its own top padding.
    EXPECT_FLOAT_EQ(top("m.1") - bottom("m.0"), (12 + 8) * z);
    // Blocks of one list item are 8 apart, of a quote 12.
    EXPECT_FLOAT_EQ(top("m.2.1.1") - bottom("m.2.1.0"), 8 * z);
    EXPECT_FLOAT_EQ(top("m.3.1") - bottom("m.3.0"), 12 * z);
    // List bodies start after the marker cell (at least 16) and the row gap of 8.
    EXPECT_GE(left("m.2.0.0") - left("m.0"), (16 + 8) * z);
    // The quote: 16 padding plus its unscaled 2 px border.
    EXPECT_FLOAT_EQ(left("m.3.0") - left("m.0"), 16 * z + 2);
    // The rule between the quote and the table: two gaps around its height (1, scaled).
    EXPECT_FLOAT_EQ(top("m.5.0.0") - bottom("m.3.1") - 2 * 12 * z - 8 * z - 1, 1 * z)
        << "quote end, gap, rule, gap, the scroll area's unscaled border, the header cell's padding";
    // The right-aligned column puts its cells at the end of the cell.
    EXPECT_GT(left("m.5.1.1"), left("m.5.0.1") - 1);
    // Code and table keep their states under "block:{id}".
    EXPECT_TRUE(states_->find("block:m.7"));
    EXPECT_TRUE(states_->find("block:m.5"));
  }
}

// Where each block's text was laid out in the last frame, by block id.
std::map<std::string, ui::Point> places(const std::map<std::string, Laid>& laid) {
  std::map<std::string, ui::Point> out;
  for (const auto& [id, l] : laid) out[id] = l.bounds.origin;
  return out;
}

// A view keeps the heights of its blocks between frames; whatever a height depends on, a view
// that saw one state and then another lays out in its first frame of the second as a view opened
// on it does.
TEST_F(View, KeptHeightsGiveWayToWhatTheyDependOn) {
  // The first paragraph takes two lines at 320 and one at 600; grown, it takes more.
  const std::string tail = std::string(kMessage) + "\n\n```\n" + std::string(150, 'x') + "\n```\n\nThe end.\n";
  const std::string before = "A first paragraph, long enough for two lines at 320.\n\n" + tail;
  const std::string grown = "A first paragraph, now a good deal longer: long enough to wrap onto a third line "
                            "in the narrow window.\n\n" + tail;
  struct Case {
    const char* name;
    std::string first, second;                // the message before and after
    ui::Size size_first, size_second;         // the window
    float zoom_first, zoom_second;
    bool wrap_second;                         // the long code block (m.9) wraps in the second
  };
  const Case cases[] = {
      {"the window narrows", before, before, {600, 2400}, {320, 2400}, 1, 1, false},
      {"the zoom grows", before, before, {600, 2400}, {600, 2400}, 1, 2, false},
      {"a code block wraps", before, before, {600, 2400}, {600, 2400}, 1, 1, true},
      {"a block grows under its id", before, grown, {320, 2400}, {320, 2400}, 1, 1, false},
  };
  const auto set_wrap = [&](bool wrap) {
    const auto state = states_->get_or_create("block:m.9", app_.app());
    if (app_.app().read(state).wrap != wrap) BlockState::toggle_wrap(state, app_.app());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    states_ = std::make_shared<BlockStates>();
    zoom::set_factor(c.zoom_first);
    open(c.first, c.size_first);
    settle();
    ASSERT_TRUE(laid_.count("m.10"));

    blocks_ = std::make_shared<const Blocks>(parse(c.second));
    zoom::set_factor(c.zoom_second);
    set_wrap(c.wrap_second);
    window_->resize(c.size_second);
    frame();
    const auto seen = places(laid_);

    states_ = std::make_shared<BlockStates>();
    set_wrap(c.wrap_second);
    open(c.second, c.size_second);
    const auto first = places(laid_);
    settle();
    EXPECT_EQ(first, places(laid_)) << "blocks measured for their height land where they are drawn";
    EXPECT_EQ(seen, places(laid_));
  }
}

// Blocks that are only measured get their heights without being built; laid out once they show,
// each must take exactly that height, or everything below it would move on the next frame.
TEST_F(View, BlocksSizedWithoutBeingBuiltLandWhereTheyAreDrawn) {
  const std::string nested = std::string(40, '>') + " too deep to size by arithmetic\n\n";
  const std::string message =
      "# First heading\n\nA paragraph with **bold**, *italic*, `code` and ~~struck~~ words that runs on "
      "long enough to wrap in the narrower windows at least once or twice.\n\n"
      "## Second\n\n### Third\n\n"
      "98. ninety-eight\n99. ninety-nine, an item long enough to wrap onto a second line somewhere\n"
      "100. a hundred\n    - nested *one*\n    - nested two with `code`\n\n"
      "- bullet\n\n  with a second paragraph\n\n  ```\n  code in a list\n  ```\n- bullet two\n\n"
      "> ### A quoted heading\n>\n> quoted text that also wraps when the window is narrow enough for it\n>\n"
      "> - a list in the quote\n\n"
      "```cpp\nint main() { return 0; }  // a comment long enough to overflow a narrow code block\n\n"
      "second line\n```\n\n"
      "```\nwrapped " + std::string(120, 'w') + "\n```\n\n"
      "| Left | Centre | Right | Fourth | Fifth |\n|:--|:-:|--:|---|---|\n"
      "| a long cell that wraps inside its column | | 3 | four | five |\n| x | **y** | | | z |\n\n"
      "---\n\n" + nested + "https://webtile.app/did:plc:abc/app.webtile.tile/site\n\nThe end.\n";
  struct Case {
    ui::Pixels width;
    float zoom;
  };
  for (const Case c : {Case{600, 1}, Case{320, 1}, Case{180, 1}, Case{600, 1.5f}, Case{320, 2}}) {
    SCOPED_TRACE(testing::Message() << c.width << " at zoom " << c.zoom);
    zoom::set_factor(c.zoom);
    states_ = std::make_shared<BlockStates>();
    const auto wrapped = states_->get_or_create("block:m.8", app_.app());
    BlockState::toggle_wrap(wrapped, app_.app());
    open(message, {c.width * c.zoom, 12000});
    ASSERT_TRUE(laid_.count("m.8")) << "the wrapped code block";
    const auto first = places(laid_);
    settle();
    EXPECT_EQ(first, places(laid_));
    EXPECT_GT(at("m.8").lines, 1u);
  }
}

// Only the blocks inside the visible part of the window are built and drawn; scrolled into view,
// a block lands where a window tall enough for the whole message puts it.
TEST_F(View, OnlyBlocksOnScreenAreDrawnAndTheOthersKeepTheirPlaces) {
  std::string message;
  for (int i = 0; i < 40; ++i) {
    message += i % 7 == 3 ? "```\ncode " + std::to_string(i) + "\n```\n\n"
                          : "Paragraph " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 7), '.') + "\n\n";
  }
  open(message, {400, 8000});
  const auto whole = places(laid_);
  ASSERT_TRUE(whole.count("m.39"));

  states_ = std::make_shared<BlockStates>();
  ui::ScrollHandle scroll;
  scroller_ = scroll;
  open(message, {400, 300});
  EXPECT_TRUE(laid_.count("m.0"));
  EXPECT_FALSE(laid_.count("m.39"));
  EXPECT_LT(laid_.size(), 15u) << "blocks below the window are not drawn";
  EXPECT_FALSE(window_->bounds_of("m.39")) << "nor do they take the mouse";

  scroll.scroll_to_bottom();
  frame();
  EXPECT_FALSE(laid_.count("m.0"));
  ASSERT_TRUE(laid_.count("m.39"));
  EXPECT_FLOAT_EQ(laid_.at("m.39").bounds.origin.y + scroll.offset().y, whole.at("m.39").y);
  // The scroll range is the whole message's, as measured without drawing most of it.
  EXPECT_FLOAT_EQ(scroll.max_offset().height + 300 - 2 * kPad,
                  whole.at("m.39").y + laid_.at("m.39").bounds.size.height - kPad);
  click(inside("m.39"));
  EXPECT_EQ(selection(app_.app()).current()->block_id, "m.39");
}

// A paragraph of many links and a code block of many lines, drawn again unchanged: their runs are
// kept and their shapes found by identity, so a frame neither builds nor hashes the texts again.
// Selecting, finding and clicking a link still see the whole text.
TEST_F(View, UnchangedTextsAreNeitherBuiltNorHashedAgainInLaterFrames) {
  std::string links;
  for (int i = 0; i < 2000; ++i) links += "[l" + std::to_string(i % 10) + "](https://e.test/" + std::to_string(i) + ") ";
  std::string code = "```\n";
  for (int i = 0; i < 2000; ++i) code += "line " + std::to_string(i) + "\n";
  code += "```\n";
  ui::ScrollHandle scroll;
  scroller_ = scroll;
  open(links + "\n\n" + code, {600, 400});
  settle();
  ASSERT_TRUE(laid_.count("m.0"));
  const ui::TextCacheStats before = ui::text_system().cache_stats();
  for (int i = 0; i < 3; ++i) {
    window_->refresh();
    frame();
  }
  const ui::TextCacheStats after = ui::text_system().cache_stats();
  EXPECT_EQ(after.misses, before.misses) << "nothing is shaped again";
  EXPECT_GT(after.identity_hits, before.identity_hits);
  EXPECT_EQ(after.hits - after.identity_hits, before.hits - before.identity_hits) << "no text is hashed to be found";

  click(inside("m.0", 0.002f));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://e.test/0"}));
  scroll.scroll_to_bottom();
  frame();
  ASSERT_TRUE(laid_.count("m.1"));
  EXPECT_GT(laid_.at("m.1").lines, 1999u) << "the code block is laid out whole";
}

// A long text's links stay where its block holds them: the kept text and its listeners share them
// with the block instead of copying every address. Counted from after the parse, whose addresses
// alone are 8 MB here.
TEST_F(View, AKeptTextSharesItsBlocksLinks) {
  constexpr std::size_t kLinks = 2000, kUrl = 4000;
  std::string links;
  for (std::size_t i = 0; i < kLinks; ++i) {
    links += "[l" + std::to_string(i % 10) + "](https://e.test/" + std::to_string(i) + "/" + std::string(kUrl, 'u') + ") ";
  }
  Blocks blocks = parse(links);
  ASSERT_EQ(blocks.size(), 1u);
  const auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::size_t before = in_use();
  show(std::move(blocks), {600, 400});
  settle();
  window_->refresh();
  frame();
  const std::size_t held = in_use() - before;
  EXPECT_LT(held, kLinks * kUrl / 2) << "bytes a link: " << held / kLinks;
  click(inside("m.0", 0.002f));
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_.at(0).rfind("https://e.test/0/uuu", 0), 0u);
}

// As an item of a row the message is asked for its content's width first, then laid out at the
// width the row gives it.
TEST_F(View, AMessageSizedByItsContentWrapsInTheSpaceItGets) {
  row_ = true;
  const std::string long_text(60, 'w');
  open("Short.\n\n" + long_text + " " + long_text + " " + long_text, {400, 300});
  EXPECT_EQ(at("m.0").lines, 1u);
  EXPECT_GT(at("m.1").lines, 1u);
  EXPECT_LE(at("m.1").bounds.size.width, 400 - 2 * kPad);
  EXPECT_FLOAT_EQ(at("m.1").bounds.origin.y, at("m.0").bounds.origin.y + at("m.0").bounds.size.height + 12);
}

TEST_F(View, TablesKeepTheirMinimumWidthAndScroll) {
  // Three columns are never narrower than 240: in a 200 wide window the table scrolls.
  open("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |", {200, 300});
  settle();
  auto state = states_->find("block:m.0");
  ASSERT_TRUE(state);
  const ui::ScrollHandle& scroll = app_.app().read(*state).scroll;
  EXPECT_NEAR(scroll.max_offset().width, 240 - (200 - 2 * kPad - 2), 1) << "the area's 1 px borders";
  states_ = std::make_shared<BlockStates>();
  open("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |", {600, 300});
  settle();
  EXPECT_EQ(app_.app().read(*states_->find("block:m.0")).scroll.max_offset().width, 0);

  // A long cell wraps inside its column instead of widening the table.
  states_ = std::make_shared<BlockStates>();
  open("| a | b |\n|---|--:|\n| " + std::string(40, 'w').replace(20, 1, " ") + " words that go on and on | 1 |", {400, 300});
  settle();
  EXPECT_GT(at("m.0.1.0").lines, 1u);
  EXPECT_LE(at("m.0.1.0").bounds.origin.x + at("m.0.1.0").text_width, at("m.0.1.1").bounds.origin.x);
  EXPECT_EQ(app_.app().read(*states_->find("block:m.0")).scroll.max_offset().width, 0);
}

// A table far larger than the window builds only the cells in view; scrolled down and sideways,
// a cell lands where a window large enough for the whole table puts it, and takes the mouse.
TEST_F(View, TablesBuildOnlyTheCellsInView) {
  std::string table = "|";
  for (int c = 0; c < 30; ++c) table += " h" + std::to_string(c) + " |";
  table += "\n|";
  for (int c = 0; c < 30; ++c) table += (c % 3 == 2 ? "--:|" : "---|");
  for (int r = 1; r <= 200; ++r) {
    table += "\n|";
    for (int c = 0; c < 30; ++c) table += r % 7 == 0 && c == 4 ? " a cell long enough to wrap in its column |"
                                                              : " " + std::to_string(r * c) + " |";
  }
  open(table, {30 * 80 + 2 * kPad + 2, 12000});  // the table at its minimum width, as in a narrow window
  const auto whole = places(laid_);
  ASSERT_TRUE(whole.count("m.0.200.29"));

  states_ = std::make_shared<BlockStates>();
  ui::ScrollHandle scroll;
  scroller_ = scroll;
  open(table, {400, 300});
  settle();
  EXPECT_TRUE(laid_.count("m.0.0.0"));
  EXPECT_FALSE(laid_.count("m.0.0.29")) << "columns right of the window";
  EXPECT_FALSE(laid_.count("m.0.200.0")) << "rows below the window";
  EXPECT_LT(laid_.size(), 60u);

  scroll.scroll_to_bottom();
  const ui::ScrollHandle sideways = app_.app().read(*states_->find("block:m.0")).scroll;
  ui::ScrollHandle(sideways).scroll_by({1e6f, 0});
  frame();
  frame();
  EXPECT_LT(laid_.size(), 60u);
  ASSERT_TRUE(laid_.count("m.0.200.29"));
  EXPECT_FALSE(laid_.count("m.0.200.0"));
  for (const char* id : {"m.0.200.29", "m.0.199.28"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(laid_.count(id));
    EXPECT_NEAR(laid_.at(id).bounds.origin.x + sideways.offset().x, whole.at(id).x, 0.01);
    EXPECT_NEAR(laid_.at(id).bounds.origin.y + scroll.offset().y, whole.at(id).y, 0.01);
  }
  click(inside("m.0.200.29"));
  click(inside("m.0.200.29"));
  ASSERT_TRUE(selection(app_.app()).current());
  EXPECT_EQ(selection(app_.app()).current()->block_id, "m.0.200.29");
}

// A table's cells in view are built and laid out once: later frames draw them from what was kept,
// finding no text, to the same pixels, with the same places and the same mouse handling. Scrolled
// sideways into the middle of a cell, at zoom 1 and 2, light and dark.
TEST_F(View, UnchangedTableCellsAreDrawnAgainWithoutBeingBuiltOrLaidOut) {
  std::string table = "|";
  for (int c = 0; c < 30; ++c) table += " head " + std::to_string(c) + " |";
  table += "\n|";
  for (int c = 0; c < 30; ++c) table += c % 3 == 1 ? ":-:|" : c % 3 == 2 ? "--:|" : "---|";
  for (int r = 1; r <= 60; ++r) {
    table += "\n|";
    for (int c = 0; c < 30; ++c) {
      table += r % 5 == 0 && c % 4 == 1 ? " a cell long enough to wrap in its column |"
               : r % 7 == 3             ? " **bold** `code` [link](https://e.test/" + std::to_string(c) + ") |"
                                        : " " + std::to_string(r * c) + " |";
    }
  }
  for (const bool dark : {false, true}) {
    for (const float z : {1.0f, 2.0f}) {
      SCOPED_TRACE(std::string(dark ? "dark" : "light") + " zoom " + std::to_string(z));
      zoom::set_factor(z);
      theme_ = dark ? Theme::dark() : Theme::light();
      states_ = std::make_shared<BlockStates>();
      ui::ScrollHandle scroll;
      scroller_ = scroll;
      open(table, {500 * z, 320 * z});
      settle();
      scroll.scroll_by({0, 333 * z});
      ui::ScrollHandle(app_.app().read(*states_->find("block:m.0")).scroll).scroll_by({300 * z, 0});
      frame();
      settle();
      // A new focus handle is a change the cells are built under: this frame builds them all.
      focus_ = ui::FocusHandle();
      ui::TextCacheStats before = ui::text_system().cache_stats();
      const QImage built = frame();
      const auto built_places = places(laid_);
      ASSERT_GT(ui::text_system().cache_stats().hits, before.hits) << "the cells were built";
      ASSERT_GT(built_places.size(), 20u);

      before = ui::text_system().cache_stats();
      QImage again;
      for (int i = 0; i < 3; ++i) {
        window_->refresh();
        again = frame();
      }
      const ui::TextCacheStats after = ui::text_system().cache_stats();
      EXPECT_EQ(after.hits, before.hits) << "no cell's text is looked up: none is laid out again";
      EXPECT_EQ(after.misses, before.misses);
      EXPECT_TRUE(again == built) << "drawn again to the same pixels";
      EXPECT_EQ(places(laid_), built_places);
      test_support::keep_render(*window_, std::string("markdown table ") + (dark ? "dark" : "light") + " zoom " +
                                              (z == 1 ? "1" : "2"));

      // A kept cell takes the mouse as a built one does; the selection then marks its text.
      std::string id;  // the cell nearest the middle of the window
      for (const auto& [cell, at] : built_places) {
        const auto off = [&](ui::Point p) { return std::abs(p.x - 250 * z) + std::abs(p.y - 160 * z); };
        if (id.empty() || off(at) < off(built_places.at(id))) id = cell;
      }
      click(inside(id));
      click(inside(id));
      ASSERT_TRUE(selection(app_.app()).current());
      EXPECT_EQ(selection(app_.app()).current()->block_id, id);
      later();
      click(inside(id));
      frame();
    }
  }
}

// Far down a very long list a part's top is only as exact as a float there: the difference from
// what was summed must not be taken as a change to move away in yet another frame, forever.
TEST_F(View, TheFarEndOfAVeryLongListSettles) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "- item " + std::to_string(i) + "\n";
  ui::ScrollHandle scroll;
  scroller_ = scroll;
  open(text, {400, 300});
  scroll.scroll_to_bottom();
  for (int i = 0; i < 6; ++i) frame();
  ASSERT_GT(scroll.offset().y, 200000.0f) << "far enough down for a float to be coarser than a hundredth";
  EXPECT_FALSE(window_->is_dirty()) << "a window showing it asks for no more frames";
}

// A list or a quote far taller than the window builds only the parts near the view. Its parts land
// where the same parts of a short one (built whole) land, scrolled ones where a window large
// enough for all of it puts them, and they take the mouse.
TEST_F(View, LongListsAndQuotesBuildOnlyThePartsInView) {
  const std::string wraps = " with words enough to wrap onto a second line in a narrow window";
  struct Case {
    const char* what;
    std::function<std::string(int)> part;  // part i, from its marker to the next part
    std::string first, last;               // the ids of the first and the last part's text
  };
  const Case cases[] = {
      {"numbered list with nested lists",
       [&](int i) {
         std::string out = std::to_string(i + 1) + ". item " + std::to_string(i) + (i % 11 == 0 ? wraps : "") + "\n";
         if (i % 7 == 0) out += std::string(std::to_string(i + 1).size() + 2, ' ') + "- inner " + std::to_string(i) + "\n";
         return out;
       },
       "m.0.0.0", "m.0.199.0"},
      {"quote", [&](int i) { return "> part " + std::to_string(i) + (i % 11 == 0 ? wraps : "") + "\n>\n"; }, "m.0.0",
       "m.0.199"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scroller_.reset();
    std::string short_text, long_text;
    for (int i = 0; i < 200; ++i) (i < 40 ? short_text : long_text) += c.part(i);
    long_text = short_text + long_text;
    states_ = std::make_shared<BlockStates>();
    open(short_text, {400, 20000});
    const auto built_whole = places(laid_);
    states_ = std::make_shared<BlockStates>();
    open(long_text, {400, 20000});
    const auto whole = places(laid_);
    ASSERT_TRUE(whole.count(c.last));
    for (const auto& [id, at] : built_whole) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(whole.count(id));
      EXPECT_NEAR(whole.at(id).x, at.x, 0.01);
      EXPECT_NEAR(whole.at(id).y, at.y, 0.01);
    }

    states_ = std::make_shared<BlockStates>();
    ui::ScrollHandle scroll;
    scroller_ = scroll;
    open(long_text, {400, 300});
    settle();
    EXPECT_TRUE(laid_.count(c.first));
    EXPECT_FALSE(laid_.count(c.last)) << "parts below the window";
    EXPECT_LT(laid_.size(), 30u);
    scroll.scroll_to_bottom();
    frame();
    frame();
    EXPECT_LT(laid_.size(), 30u);
    EXPECT_FALSE(laid_.count(c.first));
    for (const auto& [id, l] : laid_) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(whole.count(id));
      EXPECT_NEAR(l.bounds.origin.x, whole.at(id).x, 0.01);
      EXPECT_NEAR(l.bounds.origin.y + scroll.offset().y, whole.at(id).y, 0.01);
    }
    ASSERT_TRUE(laid_.count(c.last));
    click(inside(c.last));
    click(inside(c.last));
    ASSERT_TRUE(selection(app_.app()).current());
    EXPECT_EQ(selection(app_.app()).current()->block_id, c.last);
    later();
    click(inside(c.last));

    // Sized by its content (an item of a row): asked for its width, it answers from every part.
    scroller_.reset();
    row_ = true;
    states_ = std::make_shared<BlockStates>();
    open(long_text, {2000, 300});
    row_ = false;
    EXPECT_GT(at(c.first).bounds.size.width, 0);
    EXPECT_LE(at(c.first).bounds.right(), 2000 - kPad);
  }
}

// The first frame of a long list or quote of short plain parts sizes them without shaping each one:
// a part that surely fits on one line is a line high. The parts shaped are those in view (and a
// character set once a text size), and they land where they land built whole.
TEST_F(View, ShortPlainPartsAreSizedWithoutShapingThem) {
  const struct {
    const char* what;
    std::string marker, between, last;
  } cases[] = {{"list", "- ", "", "m.0.2999.0"}, {"quote", "> ", ">\n", "m.0.2999"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += c.marker + "part " + std::to_string(i) + (i % 3 ? " of it" : "") + "\n" + c.between;
    ui::text_system().clear_cache();
    const std::size_t misses = ui::text_system().cache_stats().misses;
    ui::ScrollHandle scroll;
    scroller_ = scroll;
    states_ = std::make_shared<BlockStates>();
    open(text, {400, 300});
    EXPECT_LT(ui::text_system().cache_stats().misses - misses, 200u) << "texts shaped for 3,000 parts";
    scroll.scroll_to_bottom();
    frame();
    const Laid last = at(c.last);
    scroller_.reset();
    states_ = std::make_shared<BlockStates>();
    open(text, {400, 3000 * 40});
    EXPECT_NEAR(last.bounds.origin.y + scroll.offset().y, at(c.last).bounds.origin.y, 0.01);
  }
}

TEST_F(View, ClicksSelectWordsAndBlocksAndDragsStayInTheirBlock) {
  open("Hello brave world, and more.\n\nSecond paragraph here.");
  const ui::Point word = inside("m.0", 0.3f);  // inside "brave"
  click(word);
  EXPECT_TRUE(window_->is_focused(focus_)) << "a press on text gives the view the keyboard";
  click(word);
  frame();
  ASSERT_TRUE(selection(app_.app()).current());
  EXPECT_EQ(selection(app_.app()).copied_text(), "brave");
  click(word);
  EXPECT_EQ(selection(app_.app()).copied_text(), "Hello brave world, and more.") << "a triple click";
  EXPECT_TRUE(copy_selection(app_.app()));
  EXPECT_EQ(ui::clipboard(app_.app()).read()->text(), "Hello brave world, and more.");

  // A single click and a drag into the next paragraph: the head stays in the first block.
  later();
  press(inside("m.0", 0.02f));
  drag(inside("m.0", 0.5f));
  const auto inside_first = selection(app_.app()).current();
  drag(inside("m.1", 0.5f));
  release(inside("m.1", 0.5f));
  EXPECT_EQ(selection(app_.app()).current(), inside_first);
  ASSERT_TRUE(inside_first);
  EXPECT_EQ(inside_first->block_id, "m.0");
  EXPECT_GT(inside_first->end, inside_first->start);

  // The selection is drawn in the next frame; a press on empty space clears it.
  frame();
  later();
  click({300, 600});
  EXPECT_FALSE(selection(app_.app()).current());
  EXPECT_FALSE(copy_selection(app_.app())) << "Copy does nothing without a selection";
}

TEST_F(View, ADragPastTheEndOfAShortCodeLineSelectsToItsEnd) {
  open("```\nshort\nthe longer second line\n```");
  settle();
  const Laid& code = at("m.0");
  const ui::Point start = inside("m.0", 0.0f);
  // Right of "short" but left of where the second line ends, and right of both lines.
  for (const ui::Pixels x : {code.bounds.origin.x + code.text_width * 0.8f, code.bounds.origin.x + 380}) {
    later();
    press(start);
    drag({start.x + 2, start.y});
    drag({x, start.y});
    release({x, start.y});
    const auto range = selection(app_.app()).current();
    ASSERT_TRUE(range) << x;
    EXPECT_EQ(range->block_id, "m.0");
    EXPECT_EQ(range->end - range->start, 5u) << "the whole first line at x " << x;
  }
}

TEST_F(View, HeaderCellsCopyAsWrittenThoughShownInCapitals) {
  open("| name caf\xC3\xA9 |\n|---|\n| x |");
  click(inside("m.0.0.0", 0.5f));
  click(inside("m.0.0.0", 0.5f));
  click(inside("m.0.0.0", 0.5f));
  EXPECT_EQ(selection(app_.app()).copied_text(), "name caf\xC3\xA9");
}

TEST_F(View, ClickingALinkOpensOnlyWebAddresses) {
  open("[web](https://a.test/x) and [mail](mailto:a@b.test) and [path](docs/x)");
  const auto x_of = [&](float fraction) { return inside("m.0", fraction); };
  click(x_of(0.02f));
  later();
  click(x_of(0.45f));  // "mail"
  later();
  click(x_of(0.97f));  // "path"
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://a.test/x"}));
  EXPECT_TRUE(selection(app_.app()).current()) << "a click still places the caret";

  // A drag that starts on the link and selects text does not open it.
  later();
  press(x_of(0.01f));
  drag(x_of(0.3f));
  release(x_of(0.3f));
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(View, CodeBlocksWrapAndScrollWithStatePerBlock) {
  const std::string long_line(120, 'x');
  open("```\n" + long_line + "\n```\n\n```\nshort\n```", {400, 600});
  settle();
  const auto first = *states_->find("block:m.0");
  const auto second = *states_->find("block:m.1");
  const auto wrap_of = [&](const ui::Entity<BlockState>& e) { return app_.app().read(e).wrap; };
  EXPECT_GT(app_.app().read(first).scroll.max_offset().width, 0);
  EXPECT_EQ(app_.app().read(second).scroll.max_offset().width, 0);
  EXPECT_EQ(at("m.0").lines, 1u);

  // Only the overflowing block shows the toggle (the first "wrap" drawn is its).
  const auto toggle = window_->bounds_of("wrap");
  ASSERT_TRUE(toggle);
  EXPECT_LT(toggle->origin.y, at("m.1").bounds.origin.y);
  EXPECT_FLOAT_EQ(toggle->size.height, 28);
  app_.click(*window_, "wrap");
  EXPECT_TRUE(wrap_of(first));
  EXPECT_FALSE(wrap_of(second));
  settle();
  EXPECT_GT(at("m.0").lines, 1u) << "wrapped";
  EXPECT_EQ(app_.app().read(first).scroll.max_offset().width, 0);

  // "Unwrap" stays although the code now fits; a click turns wrapping off again.
  later();
  ASSERT_TRUE(app_.click(*window_, "wrap"));
  EXPECT_FALSE(wrap_of(first));
  settle();
  EXPECT_EQ(at("m.0").lines, 1u);

  // Wider than the code, the toggle goes at once; narrower again, it comes back.
  window_->resize({1400, 600});
  settle();
  EXPECT_EQ(app_.app().read(first).scroll.max_offset().width, 0);
  EXPECT_FALSE(window_->bounds_of("wrap"));
  window_->resize({400, 600});
  settle();
  EXPECT_TRUE(window_->bounds_of("wrap"));
}

TEST_F(View, ArrowKeysScrollAFocusedOverflowingBlockWithinItsRange) {
  for (const float z : {1.0f, 2.0f}) {
    SCOPED_TRACE(z);
    zoom::set_factor(z);
    states_ = std::make_shared<BlockStates>();
    open("```\n" + std::string(100, 'y') + "\n```\n\n```\nfits\n```", {300 * z, 600 * z});
    settle();
    const ui::ScrollHandle scroll = app_.app().read(*states_->find("block:m.0")).scroll;
    const ui::Pixels max = scroll.max_offset().width;
    ASSERT_GT(max, 64 * z);
    // Tab order: the wrap toggle, the copy button, then the overflowing content area; the block
    // that fits offers only its copy button.
    const auto area = window_->bounds_of("contents");
    ASSERT_TRUE(area);
    const auto border_pixel = [&] {
      return frame().pixelColor(static_cast<int>(area->origin.x), static_cast<int>(area->origin.y + area->size.height / 2));
    };
    const QColor ink = QColor::fromRgbF(theme_.text.r, theme_.text.g, theme_.text.b);
    EXPECT_NE(border_pixel(), ink);
    app_.simulate_keystrokes(*window_, "tab tab tab");
    EXPECT_TRUE(window_->is_focused(app_.app().read(*states_->find("block:m.0")).focus));
    EXPECT_EQ(border_pixel(), ink) << "focus reached by keyboard shows on the area's border";
    app_.simulate_keystrokes(*window_, "left");
    EXPECT_EQ(scroll.offset().x, 0) << "not past the start";
    app_.simulate_keystrokes(*window_, "right right");
    EXPECT_FLOAT_EQ(scroll.offset().x, 64 * z);
    app_.simulate_keystrokes(*window_, "left");
    EXPECT_FLOAT_EQ(scroll.offset().x, 32 * z);
    for (int i = 0; i < 30; ++i) app_.simulate_keystrokes(*window_, "right");
    EXPECT_FLOAT_EQ(scroll.offset().x, max) << "not past the end";
    frame();
    EXPECT_FLOAT_EQ(app_.app().read(*states_->find("block:m.0")).scroll.offset().x, max)
        << "the offset survives the next render";
    app_.simulate_keystrokes(*window_, "tab");
    EXPECT_FALSE(window_->is_focused(app_.app().read(*states_->find("block:m.1")).focus))
        << "the fitting block's area is no tab stop";
  }
}

TEST_F(View, CopyButtonCopiesTheFenceContentsExactly) {
  open("```py\n  indented\n\ttab\n\n```\n", {500, 400});
  settle();
  const auto button = window_->bounds_of("copy:m.0");
  ASSERT_TRUE(button);
  EXPECT_FLOAT_EQ(button->size.width, 28);
  EXPECT_FLOAT_EQ(button->size.height, 28);
  ASSERT_TRUE(app_.click(*window_, "copy:m.0"));
  ASSERT_EQ(copies_.size(), 1u);
  EXPECT_EQ(copies_[0], (std::pair<std::string, std::string>{"m.0", "  indented\n\ttab\n"}));
}

TEST_F(View, TileParagraphsBecomeCards) {
  const std::string addr = "at://did:plc:abc/" + tiles::settings().collection + "/k1";
  open("  " + addr + "  \n\nsee " + addr);
  EXPECT_FALSE(laid_.count("m.0")) << "the card replaces the paragraph's text";
  EXPECT_TRUE(laid_.count("m.1"));
  click({kPad + 40, kPad + 10});
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://" + tiles::settings().runner_host + "/@did:plc:abc/k1"}));
}

TEST_F(View, DeepNestingRendersFlat) {
  open(std::string(200, '>') + " deep");
  EXPECT_EQ(laid_.size(), 1u);

  // Blocks made elsewhere than by the parser may nest deeper; past the limit they are drawn
  // flat, each with its full id.
  Blocks deep{MarkdownBlock{Paragraph{InlineText{"bottom", {StyledSpan{0, 6}}, {}}}}};
  for (int i = 0; i < 5000; ++i) {
    Blocks outer;
    outer.push_back(MarkdownBlock{BlockQuote{std::move(deep)}});
    if (i == 4999) outer.push_back(MarkdownBlock{Paragraph{InlineText{"top", {StyledSpan{0, 3}}, {}}}});
    deep = std::move(outer);
  }
  show(std::move(deep));
  ASSERT_EQ(laid_.size(), 2u);
  EXPECT_TRUE(laid_.count("m.1"));
  std::string bottom = "m";
  for (int i = 0; i < 5000; ++i) bottom += ".0";
  EXPECT_TRUE(laid_.count(bottom + ".0"));
}

TEST_F(View, SampleMessagePicture) {
  const std::string message = std::string(kMessage) +
                              "\nSome **bold**, *italic*, `inline code`, ~~gone~~ and a [link](https://x.test).\n\n"
                              "```cpp\nint main() { return 0; }  // a comment long enough to need scrolling sideways\n```\n\n"
                              "at://did:plc:abc/" + tiles::settings().collection + "/k1\n";
  open(message, {560, 1000});
  settle();
  click(inside("m.0", 0.2f));
  click(inside("m.0", 0.2f));
  const QImage img = frame();
  EXPECT_TRUE(img.save(QString(CORVANE_BINARY_DIR) + "/markdown_view_sample.png"));
}

}  // namespace

// The root state as it is made, its composer flags, its markdown context, the copy mark and the
// shared view helpers.
#include "corvane.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "icons.h"
#include "input.h"
#include "pages.h"
#include "shared.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "zoom.h"
#include "support/qt_app.h"

namespace {

namespace app_main = corvane_desktop::main;
using Rows = app_main::ThreadRows;

// Checks a root that has no session and no service: tests set its fields directly or type into its
// composer, then read the state back. Redraws are counted through a subscription, and timers run
// on the test clock, so neither needs a visible window. Tests of the view helpers open a hidden
// window with content of their own and measure or click what it laid out. The row grouping is a
// plain function and is tested without the fixture.
class Root : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    test_support::qt_app_with_fonts();
  }
  void SetUp() override {
    app_->set_global(Theme::dark());
    app_->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    root_ = Corvane::create(ui::WindowHandle{}, app_);
    redraws_ = app_->on_notify([this](ui::EntityId id, ui::App&) {
      if (id == root_.id()) ++redraw_count_;
    });
  }
  void TearDown() override {
    window_.reset();
    // The zoom factor is set without an app, so it would outlive this test's app and carry over
    // into the next test.
    zoom::set_factor(1.0f);
  }
  const Corvane& root() { return app_->read(root_); }
  // Clears the redraw count before the edit and parks after it, so what a test reads is the effect
  // of this one change.
  void type(const std::string& text) {
    redraw_count_ = 0;
    app_->update(root().composer, [&](TextInput& t, TextInput::Cx& cx) { t.set_text(text, cx); });
    app_.run_until_parked();
  }
  // Opens a hidden window and renders it once, so that its elements have bounds before they are
  // looked up. The reference holds until the next `open` or the teardown, since both replace the
  // window.
  ui::Window& open(std::function<ui::AnyElement(ui::Window&, ui::App&)> content, ui::Size size = {300, 200}) {
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    window_ = std::make_unique<ui::Window>(app_.app(), o, std::move(content));
    window_->render_image();
    return *window_;
  }

  ui::TestApp app_;
  ui::Entity<Corvane> root_;
  ui::Subscription redraws_;
  int redraw_count_ = 0;
  std::unique_ptr<ui::Window> window_;
};

TEST_F(Root, StartsEmptyWithItsOwnFieldsAndNoWork) {
  const auto& r = root();
  EXPECT_TRUE(r.composer);
  EXPECT_EQ(app_->read(r.composer).placeholder().view(), "Message");
  EXPECT_FALSE(app_->read(r.composer).single_line());
  EXPECT_TRUE(r.bluesky.boxes[0] && r.bluesky.boxes[1]);
  // A UUID in text form has 36 characters and the closing colon makes 37. The version digit
  // follows 8 digits, a dash, 4 digits and another dash, which puts it at index 14.
  EXPECT_EQ(r.notification_prefix.size(), 37u);
  EXPECT_EQ(r.notification_prefix[14], '4') << "a version-4 UUID";
  EXPECT_EQ(r.notification_prefix.back(), ':');
  // A second root in the same app gets a prefix of its own, so the prefix can't be a constant or
  // shared between roots.
  EXPECT_NE(app_->read(Corvane::create(ui::WindowHandle{}, app_)).notification_prefix, r.notification_prefix);
  EXPECT_EQ(r.page, Page::Conversation);
  EXPECT_EQ(r.previous_page, Page::Conversation);
  EXPECT_TRUE(r.threads_column);
  EXPECT_TRUE(r.composer_empty);
  EXPECT_FALSE(r.composer_has_text || r.client || r.palette || r.find || r.messenger);
  EXPECT_TRUE(r.dictation.idle());
  EXPECT_EQ(r.outgoing.new_thread_number, 0u);
  EXPECT_EQ(app_.pending_timers(), 0u);
}

TEST_F(Root, TheBaseUrlIsTheEnvironmentsAsItStandsElseTheDefault) {
  ::unsetenv("CORVANE_URL");
  // The variable is read when a root is made, so each check makes a new one. The fixture's root
  // keeps the address it started with.
  EXPECT_EQ(app_->read(Corvane::create(ui::WindowHandle{}, app_)).base_url, kDefaultBaseUrl);
  EXPECT_TRUE(std::string(kDefaultBaseUrl).starts_with("https://"));
  ::setenv("CORVANE_URL", "http://127.0.0.1:9///", 1);
  EXPECT_EQ(app_->read(Corvane::create(ui::WindowHandle{}, app_)).base_url, "http://127.0.0.1:9///");
  ::unsetenv("CORVANE_URL");
}

TEST_F(Root, TheComposerRedrawsOnlyWhenItTurnsBlankOrEmpty) {
  struct Step {
    const char* text;
    bool has_text, empty;
    int redraws;
  };
  // The steps build on each other. From empty, " \n " changes just the empty flag, "" changes it
  // back, and "h" changes both flags for a single redraw. "hi" and "hi \n" change neither flag, so
  // the root isn't redrawn for them.
  const Step steps[] = {
      {" \n ", false, false, 1},  // only white space: not empty, still blank
      {"", false, true, 1},
      {"h", true, false, 1},
      {"hi", true, false, 0},
      {"hi \n", true, false, 0},
  };
  for (const auto& s : steps) {
    type(s.text);
    EXPECT_EQ(root().composer_has_text, s.has_text) << '"' << s.text << '"';
    EXPECT_EQ(root().composer_empty, s.empty) << '"' << s.text << '"';
    EXPECT_EQ(redraw_count_, s.redraws) << '"' << s.text << '"';
  }
}

TEST_F(Root, TheMarkdownContextCarriesTheRootsState) {
  markdown::selection(app_).press("hello world", "m.0", 8, 1);
  markdown::selection(app_).drag("m.0", 2, true);  // head before anchor
  // The context is a snapshot taken inside an update of the root, so it has to be taken again
  // after each change of state.
  auto context = [&] {
    std::optional<markdown::MarkdownContext> out;
    app_->update(root_, [&](Corvane& r, Corvane::Cx& cx) { out = r.markdown_context(cx); });
    return *out;
  };
  auto plain = context();
  EXPECT_EQ(plain.copied, std::nullopt);
  ASSERT_TRUE(plain.selection);
  // The press was at 8 and the drag went back to 2, yet the range comes out as 2 to 8, so code
  // that uses it needn't care which way the user dragged.
  EXPECT_EQ(*plain.selection, (markdown::SelectedRange{"m.0", 2, 8}));
  EXPECT_FALSE(plain.find);
  EXPECT_EQ(plain.block_states, root().chat_log.block_states);
  EXPECT_EQ(plain.focus.id(), root().focus_handle.id());

  app_->update(root_, [](Corvane& r, Corvane::Cx&) {
    r.copied_block = "m.1";
    // An open find bar with no pattern has nothing to highlight, so the context must carry no
    // find, just as if the bar were closed.
    r.find = FindState{};  // open, nothing compiled
  });
  EXPECT_FALSE(context().find);
  auto pattern = std::make_shared<const QRegularExpression>("wor");
  app_->update(root_, [&](Corvane& r, Corvane::Cx&) {
    r.find = FindState{};
    r.find->pattern = pattern;
  });
  auto found = context();
  EXPECT_EQ(found.find, pattern);
  EXPECT_EQ(found.copied, "m.1");

  // The copy callback copies and marks through a weak handle of the root.
  (*found.on_copy)("m.2", "text", app_);
  EXPECT_EQ(app_.clipboard().read()->text(), "text");
  EXPECT_EQ(root().copied_block, "m.2");
}

TEST_F(Root, TheCopyMarkLastsOneAndAHalfSecondsFromTheLastCopy) {
  auto copy = [&](const char* id, const char* text) {
    app_main::copy_text(root_.downgrade(), id, text, app_);
    app_.run_until_parked();
  };
  // A is copied at 0 ms and B at 1000 ms. A's time is up at 1500 ms, so at 2000 ms the mark must
  // still be B's, and it goes at 2500 ms.
  copy("a", "A");
  app_.advance_clock(std::chrono::milliseconds(1000));
  copy("b", "B");
  EXPECT_EQ(root().copied_block, "b");
  app_.advance_clock(std::chrono::milliseconds(1000));
  EXPECT_EQ(root().copied_block, "b") << "A's timer must not clear B's mark";
  app_.advance_clock(std::chrono::milliseconds(500));
  EXPECT_EQ(root().copied_block, std::nullopt);

  // The same block is copied twice, so a timer that merely compared ids would take the second mark
  // for its own and clear it at 1500 ms. The mark has to last until 2500 ms, counted from the
  // second copy.
  copy("c", "C");
  app_.advance_clock(std::chrono::milliseconds(1000));
  copy("c", "C");
  app_.advance_clock(std::chrono::milliseconds(1000));
  EXPECT_EQ(root().copied_block, "c");
  app_.advance_clock(std::chrono::milliseconds(500));
  EXPECT_EQ(root().copied_block, std::nullopt);

  // Nothing is copied, so there is also nothing to mark: the clipboard keeps the "C" from before
  // and no block shows as copied.
  copy("d", "");
  EXPECT_EQ(app_.clipboard().read()->text(), "C") << "an empty copy leaves the clipboard";
  EXPECT_EQ(root().copied_block, std::nullopt);
}

// Where an agent is named to the user (here the composer's placeholder), its label from the
// session, or its name when the session gives it none; a label a later session brings takes over.
TEST_F(Root, AgentLabelsFallBackToTheName) {
  const auto placeholder_for = [&](const char* agent) {
    app_->update(root_, [&](Corvane& r, Corvane::Cx&) { r.current_agent = agent; });
    return pages::composer_placeholder(root());
  };
  app_->update(root_, [](Corvane& r, Corvane::Cx&) {
    r.agent_names = {"scout", "quill"};
    r.agent_labels = {{"scout", "Scout the \u00dcberagent"}};
  });
  EXPECT_EQ(placeholder_for("scout"), "Message Scout the \u00dcberagent");
  EXPECT_EQ(placeholder_for("quill"), "Message quill");
  // The new labels replace the old set rather than add to it, so quill gains a label and scout
  // falls back to its name.
  app_->update(root_, [](Corvane& r, Corvane::Cx&) { r.agent_labels = {{"quill", "Quill"}}; });
  EXPECT_EQ(placeholder_for("quill"), "Message Quill");
  EXPECT_EQ(placeholder_for("scout"), "Message scout");
}

TEST(GroupedRows, HeadersWhereTheGroupChangesAndNineUnlessAll) {
  using H = Rows::Header;
  using I = Rows::Item;
  const std::optional<std::string> today = "Today", none;
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> groups;
    bool show_all;
    std::vector<Rows::Row> rows;
    bool more;
  };
  const std::vector<std::optional<std::string>> ten(10, today);
  // Ten threads of one group give a single header and then items 0 to 8. The header does not count
  // towards the nine.
  std::vector<Rows::Row> nine_rows{H{"Today"}};
  for (std::size_t i = 0; i < 9; ++i) nine_rows.emplace_back(I{i});
  std::vector<Rows::Row> ten_rows = nine_rows;
  ten_rows.emplace_back(I{9});
  // `more` tells that there are over nine threads, not that some are hidden, so it stays true when
  // all ten are shown. In the first case item 2 has no group and gets no header, and because it
  // breaks the run, item 3 gets a second "Today" header.
  const Case cases[] = {
      {"an absent group resets the comparison", {today, today, none, today}, false,
       {H{"Today"}, I{0}, I{1}, I{2}, H{"Today"}, I{3}}, false},
      {"a new group text", {today, std::string("Yesterday")}, false, {H{"Today"}, I{0}, H{"Yesterday"}, I{1}}, false},
      {"nine threads", std::vector<std::optional<std::string>>(9, today), false, nine_rows, false},
      {"ten threads show nine", ten, false, nine_rows, true},
      {"ten threads, all", ten, true, ten_rows, true},
      {"no threads", {}, false, {}, false},
  };
  for (const auto& c : cases) {
    auto got = app_main::grouped_rows(c.groups, c.groups.size(), c.show_all);
    EXPECT_EQ(got.rows, c.rows) << c.name;
    EXPECT_EQ(got.more, c.more) << c.name;
  }
}

TEST_F(Root, BadgesBySize) {
  struct Case {
    api::Activity activity;
    ui::Size size;
  };
  // A quiet agent has no badge, and its place must take up no room either, hence the size of 0 by
  // 0.
  const Case cases[] = {
      {api::Activity::Waiting, {16, 16}},
      {api::Activity::Failed, {12, 12}},
      {api::Activity::Quiet, {0, 0}},
  };
  for (const auto& c : cases) {
    auto& w = open([&](ui::Window&, ui::App& app) -> ui::AnyElement {
      // Aligning to the start keeps the row from stretching the wrapper to its full height, so the
      // wrapper's bounds are the icon's own size.
      return ui::div().flex().items_start().child(
          ui::div().id("badge").flex().child(app_main::badge_icon(c.activity, ui::Rgba{1, 0, 0, 1}, Theme::global(app))));
    });
    auto b = app_.bounds_of(w, "badge");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size, c.size) << static_cast<int>(c.activity);
  }
}

TEST_F(Root, APressOnAnOpenerClosesItsMenuOnce) {
  // The rail's account button toggles the menu; the menu closes on a press outside it.
  auto& w = open([this](ui::Window&, ui::App& app) -> ui::AnyElement {
    // Read anew in each frame, so the menu exists in the layout just while the root's flag is set.
    const bool open = app.read(root_).account_menu_open;
    // The opener lies outside the menu, so a press on it is both an outside press, which closes
    // the menu, and a click, which toggles it. If both took effect the menu would close and open
    // again at once.
    auto opener = ui::div().id(app_main::kAccountOpener).size(40).on_click([this](const ui::ClickEvent&, ui::Window&, ui::App& app) {
      app.update(root_, [](Corvane& r, Corvane::Cx& cx) {
        r.account_menu_open = !r.account_menu_open;
        cx.notify();
      });
    });
    auto col = ui::div().size_full().flex().flex_col().child(std::move(opener)).child(ui::div().id("elsewhere").size(40));
    if (open) col = std::move(col).child(app_main::account_menu(ui::div().id("menu").size(40), root_.downgrade()));
    return col;
  });
  // The frame reads the root without drawing it as a view, so each press meets a fresh frame.
  auto press = [&](const char* id) {
    w.render_image();
    return app_.click(w, id);
  };
  ASSERT_TRUE(press(app_main::kAccountOpener));
  EXPECT_TRUE(root().account_menu_open);
  // The click changed the flag after its frame was drawn, so another frame is needed before the
  // menu has bounds.
  w.render_image();
  ASSERT_TRUE(app_.bounds_of(w, "menu"));
  ASSERT_TRUE(press(app_main::kAccountOpener));
  EXPECT_FALSE(root().account_menu_open) << "closed by its opener, not reopened";
  ASSERT_TRUE(press(app_main::kAccountOpener));
  // This press has no toggle behind it, so the menu closes here by its own handling of outside
  // presses.
  ASSERT_TRUE(press("elsewhere"));
  EXPECT_FALSE(root().account_menu_open);
}

}  // namespace

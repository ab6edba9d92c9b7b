// Find in a thread: the pattern rule, what each kind of item is searched in, the bar's status, and
// the bar in a signed-in window over the stand-in: opening, typing, stepping with wrap-around and
// the field's own keys, new items, the palette's query, closing.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QMainWindow>
#include <QWidget>

#include <QImage>
#include <QRect>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "api/records_login.h"
#include "find.h"
#include "kiv.h"
#include "markdown.h"
#include "support/account_window.h"

namespace {

using api::Turn;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

Turn you(std::string text) { return Turn{Turn::You{std::move(text)}}; }
Turn reply(std::string text, std::optional<std::string> error = std::nullopt) {
  Turn::Reply r;
  r.text = std::move(text);
  r.error = std::move(error);
  return Turn{r};
}

// ---- the pattern and the matching rules ------------------------------------------------------------

TEST(FindPattern, MatchesTheQueryLiterallyIgnoringCaseUpTo512Scalars) {
  struct Case {
    std::string query;
    bool has_pattern;
    std::string text;  // searched when there is a pattern
    bool matches;
  };
  const Case cases[] = {
      {"", false, "", false},
      {" \t\u00a0\u3000", false, "", false},
      {"BUILD", true, "the build broke", true},
      {"  build  ", true, "rebuilding", true},
      {"a.c", true, "abc", false},  // the dot only stands for itself
      {"a.c", true, "see a.c", true},
      {"(x+", true, "f(x+1)", true},  // metacharacters do not break the compile
      {"\u00c4RGER", true, "so ein \u00e4rger", true},  // Unicode case folding
      {"\u00e4rger", true, "\u00c4RGER", true},
      {repeat("x", 512), true, repeat("x", 600), true},
      {repeat("x", 513), false, "", false},
      {repeat("\u00e9", 512), true, repeat("\u00c9", 512), true},  // two bytes each: 512 scalars pass
      {repeat("\u00e9", 513), false, "", false},
      {" " + repeat("\U0001F600", 512) + " ", true, repeat("\U0001F600", 512), true},  // four bytes, two UTF-16 units
      // Plain ASCII text is searched without the pattern engine: the same answers either way.
      {"a\\b", true, "path A\\B", true},
      {"x\0y", true, std::string("x\0Y", 3), true},
      {"ab", true, "a b", false},
      {"bab", true, "babab", true},
      {"s", true, "\u017f", true},       // long s folds to s: non-ASCII text goes to the pattern
      {"\u212a", true, "okay", true},   // Kelvin sign folds to k: a non-ASCII query too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    const find::Pattern p = find::build_pattern(c.query);
    ASSERT_EQ(p != nullptr, c.has_pattern);
    if (p) {
      EXPECT_EQ(find::item_matches(*p, you(c.text)), c.matches);
    }
  }
}

TEST(FindPattern, EachKindIsSearchedInItsOwnFields) {
  Turn::Routine routine;
  routine.name = "Nightly";
  routine.goal = "Water the ferns";
  Turn::Task task;
  task.title = "Deploy";
  task.outcome = "done";
  task.reply = "Shipped the ferns";
  Turn::Reply with_steps;
  with_steps.text = "All set";
  with_steps.calls.push_back(api::Step{});
  with_steps.calls.back().what = "Read ferns.txt";
  Turn::You sent;
  sent.text = "Hello";
  sent.from = "ferns";  // not searched: only a message's text is
  struct Case {
    const char* what;
    Turn item;
    bool matches;
  };
  const Case cases[] = {
      {"message text", you("The ferns are dry"), true},
      {"message without", Turn{sent}, false},
      {"reply text", reply("Ferns need shade"), true},
      {"reply error only", reply("Sorry", "ferns.txt not found"), true},
      {"reply neither", reply("Sorry", "timeout"), false},
      {"reply steps are not searched", Turn{with_steps}, false},
      {"routine goal", Turn{routine}, true},
      {"task reply", Turn{task}, true},
  };
  const find::Pattern p = find::build_pattern("ferns");
  ASSERT_TRUE(p);
  std::vector<Turn> items;
  std::vector<std::size_t> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find::item_matches(*p, c.item), c.matches);
    if (c.matches) expected.push_back(items.size());
    items.push_back(c.item);
  }
  EXPECT_EQ(find::matching_items(*p, items), expected);
}

TEST(FindPattern, MatchingQueryGivesTheWholeQueryElseItsFirstWordThatOccurs) {
  struct Case {
    std::string query, text;
    std::optional<std::string> part;
  };
  const Case cases[] = {
      {"  water ferns ", "remind me to WATER FERNS on friday", "water ferns"},
      {"water ferns", "the ferns look dry", "ferns"},
      {"moss  ferns  shade", "shade and ferns", "ferns"},
      {"a.b ab", "xab", "ab"},
      {"   ", "anything", std::nullopt},
      {"moss", "ferns", std::nullopt},
      {repeat("y", 513) + " fern", "a fern", "fern"},  // too long as a whole, a word still counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    EXPECT_EQ(find::matching_query(c.query, c.text), c.part);
  }
}

TEST(FindStatus, FollowsTheQueryTheLoadAndTheMatches) {
  struct Case {
    std::string text;
    std::vector<std::size_t> matches;
    std::size_t current;
    bool loading;
    std::string status;
  };
  const Case cases[] = {
      {"   ", {}, 0, false, ""},
      {repeat("a", 513), {}, 0, false, "Too long"},
      {repeat("\u00e9", 512), {}, 0, false, "No matches"},
      {repeat("\u00e9", 513), {}, 0, true, "Too long"},
      {"fern", {1, 4}, 0, true, "Loading\u2026"},
      {"fern", {1, 4, 9}, 1, false, "2 of 3"},
      {"fern", {}, 0, false, "No matches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    FindState s;
    s.pattern = find::build_pattern(c.text);
    s.matches = c.matches;
    s.current = c.current;
    EXPECT_EQ(find::status_text(s, c.text, c.loading), c.status);
  }
}

// ---- the bar in the window ---------------------------------------------------------------------------

class FindBar : public test_support::AccountWindow {
 public:
  void TearDown() override {
    markdown::set_text_probe(nullptr);
    AccountWindow::TearDown();
  }
  void SetUp() override {
    AccountWindow::SetUp();
    // Items 0, 2 and 3 hold "build": a message, a reply through its error only, a routine's goal.
    svc_->with_world([](service::World& w) {
      auto& items = w.thread("scout", "t1")->items;
      items = {
          service::Json{{"kind", "you"}, {"text", "Did the Build pass?"}, {"clientMessageId", "f-0"}},
          service::Json{{"kind", "reply"}, {"text", "Checking now."}, {"steps", 0}, {"calls", service::Json::array()}},
          service::Json{{"kind", "reply"}, {"text", "Sorry."}, {"steps", 0}, {"calls", service::Json::array()},
                        {"error", "build.log is missing"}},
          service::Json{{"kind", "routine"}, {"name", "Nightly"}, {"goal", "Run the build at night"}},
          service::Json{{"kind", "task"}, {"title", "Deploy"}, {"outcome", "done"}, {"reply", "Shipped"}},
      };
      // Enough below them that each can be scrolled to the top.
      for (int i = 0; i < 40; ++i) items.push_back(service::Json{{"kind", "you"}, {"text", "filler " + std::to_string(i)}});
    });
  }
  const FindState& bar() {
    EXPECT_TRUE(read().find.has_value());
    return *read().find;
  }
  std::string field_text() { return app_->read(bar().input).text(); }
  std::optional<std::size_t> current_item() { return bar().current_item(); }
  // Where the log was last asked to scroll, before the next draw takes it.
  std::optional<ScrollPosition> pending() { return read().chat_log.pending_scroll; }
  // The row at the top of the log once drawn; none while it follows its end.
  std::optional<std::size_t> top_row() {
    draw();
    const auto at = read().chat_log.scroll_position();
    return at ? std::optional<std::size_t>(at->row) : std::nullopt;
  }
  std::string status() { return find::status_text(bar(), field_text(), read().loading); }
};

TEST_F(FindBar, OpensOnlyOnTheConversationPageWithASessionAndNoPalette) {
  ready();
  change([](Corvane& r, Cx&) { r.page = Page::Home; });
  keys("ctrl-f");
  EXPECT_FALSE(read().find);
  change([](Corvane& r, Cx&) { r.page = Page::Conversation; });
  keys("ctrl-k");
  ASSERT_TRUE(read().palette);
  keys("ctrl-f");
  EXPECT_FALSE(read().find);
  change([](Corvane& r, Cx&) {
    r.palette.reset();
    r.jobs.open = true;
  });
  keys("ctrl-f");
  ASSERT_TRUE(read().find);
  EXPECT_FALSE(read().jobs.open);
  EXPECT_TRUE(focused_on(bar().input));
  EXPECT_TRUE(bounds("find-bar"));
  // Open again: the same field, its text selected whole.
  type("build");
  const auto input = bar().input;
  keys("ctrl-f");
  EXPECT_EQ(bar().input, input);
  EXPECT_EQ(app_->read(input).selection_start(), 0u);
  EXPECT_EQ(app_->read(input).selection_end(), 5u);
}

TEST_F(FindBar, TypingFindsEveryKindAndStepsWrapAround) {
  ready();
  keys("ctrl-f");
  type("BUILD");
  EXPECT_EQ(bar().matches, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(status(), "1 of 3");
  EXPECT_EQ(top_row(), 0u);

  // Back from the first goes to the last, a collapsed routine: opened and measured again.
  EXPECT_FALSE(read().expanded_routines.count("3"));
  keys("ctrl-shift-g");
  EXPECT_EQ(current_item(), 3u);
  EXPECT_TRUE(read().expanded_routines.count("3"));
  EXPECT_EQ(top_row(), 3u);
  EXPECT_EQ(status(), "3 of 3");
  keys("ctrl-g");
  EXPECT_EQ(current_item(), 0u);
  keys("ctrl-g");
  EXPECT_EQ(current_item(), 2u);
  EXPECT_EQ(status(), "2 of 3");

  // A new query starts at its first match; one without matches steps nowhere.
  keys("ctrl-a");
  type("zzz");
  EXPECT_EQ(status(), "No matches");
  keys("ctrl-g enter");
  EXPECT_EQ(bar().current, 0u);
}

TEST_F(FindBar, UpDownAndShiftEnterInTheFieldStepAndLeaveTheTextAlone) {
  ready();
  keys("ctrl-f");
  type("build");
  keys("left left");
  const std::size_t caret = app_->read(bar().input).cursor_offset();
  ASSERT_EQ(caret, 3u);
  struct Step {
    const char* key;
    std::size_t item;
  };
  const Step steps[] = {{"down", 2}, {"down", 3}, {"down", 0}, {"up", 3}, {"shift-enter", 2}, {"enter", 3}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key);
    keys(s.key);
    EXPECT_EQ(current_item(), s.item);
    EXPECT_EQ(field_text(), "build");
    EXPECT_EQ(app_->read(bar().input).cursor_offset(), caret);
  }
}

TEST_F(FindBar, TheCloseButtonDropsTheBarAndFocusesTheComposer) {
  ready();
  keys("ctrl-f");
  type("build");
  draw();
  ASSERT_TRUE(app_.click(window(), "find-next"));
  EXPECT_EQ(current_item(), 2u);
  ASSERT_TRUE(app_.click(window(), "find-prev"));
  EXPECT_EQ(current_item(), 0u);
  ASSERT_TRUE(app_.click(window(), "find-close"));
  EXPECT_FALSE(read().find);
  EXPECT_TRUE(focused_on(read().composer));
  EXPECT_FALSE(bounds("find-bar"));
  // The next opening starts empty.
  keys("ctrl-f");
  EXPECT_EQ(field_text(), "");
}

TEST_F(FindBar, ThePatternIsHighlightedInTheVisibleRowsUntilTheBarCloses) {
  // Where each message's text was laid out in the last frame.
  std::map<std::string, ui::Bounds> laid;
  markdown::set_text_probe([&](const std::string&, const ui::TextLayout& layout, ui::Bounds at) {
    laid[std::string(layout.text().view())] = at;
  });
  ready();
  keys("ctrl-f");
  type("build");
  laid.clear();
  const QImage found = window().render_image();
  ASSERT_TRUE(laid.count("Did the Build pass?"));
  ASSERT_TRUE(laid.count("Checking now."));
  const auto area = [](ui::Bounds b) {
    return QRect(int(b.origin.x), int(b.origin.y), int(b.size.width), int(b.size.height));
  };
  // The bar goes and the log moves up: each text is compared where it was laid out in its frame.
  const auto before = laid;
  keys("escape");
  laid.clear();
  const QImage closed = window().render_image();
  markdown::set_text_probe(nullptr);
  ASSERT_TRUE(laid.count("Did the Build pass?") && laid.count("Checking now."));
  for (const char* text : {"Did the Build pass?", "Checking now."}) {
    SCOPED_TRACE(text);
    const bool highlighted = found.copy(area(before.at(text))) != closed.copy(area(laid.at(text)));
    EXPECT_EQ(highlighted, std::string(text) == "Did the Build pass?");
  }
  EXPECT_FALSE(app_->update(root(), [](Corvane& r, Cx& cx) { return r.markdown_context(cx).find != nullptr; }));
}

TEST_F(FindBar, NewItemsKeepTheCurrentMatchAndScrollOnlyWhenItsIndexMoved) {
  ready();
  keys("ctrl-f");
  type("build");
  keys("ctrl-shift-g");  // the routine, item 3
  draw();
  ASSERT_FALSE(pending());
  auto reload = [&](const std::function<void(std::vector<service::Json>&)>& edit) {
    svc_->with_world([&](service::World& w) { edit(w.thread("scout", "t1")->items); });
    app_->update(root(), [](Corvane& r, Cx& cx) { r.load_items(false, cx); });
    app_.run_until_parked();
  };
  // A matching item at the end: the current match stays item 3, the log stays where it is.
  reload([](auto& items) { items.push_back(service::Json{{"kind", "you"}, {"text", "build again"}}); });
  EXPECT_EQ(bar().matches, (std::vector<std::size_t>{0, 2, 3, 45}));
  EXPECT_EQ(current_item(), 3u);
  EXPECT_FALSE(pending());
  // An item before it goes: the third match is now item 2, and the log is taken there.
  reload([](auto& items) { items.erase(items.begin() + 1); });
  EXPECT_EQ(bar().matches, (std::vector<std::size_t>{0, 1, 2, 44}));
  EXPECT_EQ(current_item(), 2u);
  EXPECT_EQ(pending(), (ScrollPosition{2, 0}));
}

TEST_F(FindBar, LoadingShowsUntilTheItemsComeThenThePalettesQueryLeadsToItsMatch) {
  ready();
  keys("ctrl-f");
  type("zzz");
  // The palette opens a thread with find set to its query: the text is replaced, the thread
  // loads, and its first match is where the log goes.
  svc_->with_world([](service::World& w) {
    service::Thread other;
    other.agent = "scout";
    other.rkey = "t-other";
    other.name = "Other";
    other.items = {service::Json{{"kind", "you"}, {"text", "no"}},
                   service::Json{{"kind", "you"}, {"text", "the ferns again"}}};
    w.threads.push_back(other);
  });
  app_->update(root(), [&](Corvane& r, Cx& cx) {
    r.open_thread("t-other", true, cx);
    r.open_find(std::string("ferns"), window(), cx);
  });
  EXPECT_TRUE(read().loading);
  EXPECT_EQ(status(), "Loading\u2026");
  app_.run_until_parked();
  EXPECT_EQ(field_text(), "ferns");
  EXPECT_EQ(bar().matches, (std::vector<std::size_t>{1}));
  EXPECT_EQ(status(), "1 of 1");
  EXPECT_EQ(pending(), (ScrollPosition{1, 0}));
  // Open again with a query: the text is replaced, selected, and searched.
  app_->update(root(), [&](Corvane& r, Cx& cx) { r.open_find(std::string("again"), window(), cx); });
  app_.run_until_parked();
  EXPECT_EQ(field_text(), "again");
  EXPECT_EQ(app_->read(bar().input).selection_end(), 5u);
  EXPECT_EQ(bar().matches, (std::vector<std::size_t>{1}));
}

TEST_F(FindBar, ASendAndALeftConversationCloseTheBar) {
  ready();
  keys("ctrl-f");
  type("build");
  change([&](Corvane& r, Cx& cx) {
    cx.update(r.composer, [](TextInput& t, TextInput::Cx& tcx) { t.set_text("hello", tcx); });
    r.send_composer(window(), cx);
  });
  EXPECT_FALSE(read().find);
  keys("ctrl-f");
  ASSERT_TRUE(read().find);
  change([](Corvane& r, Cx& cx) { r.reset_conversation(cx); });
  EXPECT_FALSE(read().find);
}

TEST_F(FindBar, TheThreeButtonsAreNamedButtonsForAssistiveTechnology) {
  ready();
  keys("ctrl-f");
  draw();
  QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(window().qt_window()->centralWidget());
  ASSERT_TRUE(canvas);
  for (const char* name : {"Previous matching message", "Next matching message", "Close find"}) {
    SCOPED_TRACE(name);
    QAccessibleInterface* found = nullptr;
    for (int i = 0; i < canvas->childCount(); ++i) {
      if (canvas->child(i)->text(QAccessible::Name) == QString::fromUtf8(name)) found = canvas->child(i);
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->role(), QAccessible::Button);
  }
}

}  // namespace

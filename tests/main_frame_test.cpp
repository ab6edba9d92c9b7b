// The account's view in a window whose root is the Desktop, against the stand-in over loopback
// HTTP: the screens before a session, the signed-in frame with its widths and root actions, the
// rail with its account menu and the threads column.
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions.h"
#include "api/settings.h"
#include "desktop.h"
#include "icons.h"
#include "input.h"
#include "launch.h"
#include "main/frame.h"
#include "markdown.h"
#include "rail.h"
#include "service/service.h"
#include "support/account_window.h"
#include "support/own_settings.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "theme.h"
#include "ui/clipboard.h"
#include "ui/open_url.h"
#include "shared.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "zoom.h"

namespace {

using api::Login;
using Cx = Corvane::Cx;

// Without the fields' keys: a copy binding reaches the window's selection whatever has the focus.
class Frames : public test_support::AccountWindow {
 public:
  Frames() : AccountWindow(false) {}
  void SetUp() override {
    AccountWindow::SetUp();
    a_ = service::login_for(*svc_);
    b_ = service::second_login_for(*svc_);
  }

  // A window signed in as the sample account, its session confirmed and its threads listed.
  ui::Window& ready(ui::Size size = {1100, 760}) {
    // The login has to be saved before the window opens, since opening is what picks up the saved
    // account. The draw then lets the session be confirmed. The check is an EXPECT because gtest's
    // ASSERT macros return without a value, which a function returning a reference can't do.
    save({a_});
    auto& w = open(size);
    app_.draw(w);
    EXPECT_TRUE(read().session_ready);
    return w;
  }
  // An element counts as showing when the window has bounds for it, so a flag set in the view
  // without a matching element reads as false here.
  bool shows(const ui::ElementId& id) { return bounds(id).has_value(); }
  // Handed out by reference so that a test can empty the list between its cases as well as read
  // it.
  std::vector<std::string>& opened() { return app_.url_opener().opened; }

  // a_ is the account that ready() signs in. b_ is a second login of the same service, for the
  // tests that need several saved accounts.
  Login a_, b_;
};

// ---- the frame's widths -----------------------------------------------------------------------

TEST_F(Frames, WidthsDecideTheSideColumnsAndTheSplit) {
  // w is the window's width in window pixels and zoom the factor it is read at. w1 is the width
  // left once a labelled rail has taken its extra, and available is what remains after the agents
  // panel too. With labels at 1000 the rail grows from 64 to 192, so w1 is 1000 - 128 = 872, and
  // the panel's 272 leaves 600.
  struct Case {
    float w;
    float zoom;
    bool labels, panel, split;
    Page page;
    float w1, available;
    bool panel_shown, column, stacked;
  };
  // The rows sit in pairs on either side of a limit: the threads column needs 760 alone and 1220
  // beside a split, and a split stacks below 920. Labels don't show at 559 even when they are
  // asked for. The limits grow with the zoom, so 1520 at 2 behaves as 760 at 1.
  const Case cases[] = {
      {1000, 1, true, true, false, Page::Conversation, 872, 600, true, false, false},
      {559, 1, true, false, false, Page::Conversation, 559, 559, false, false, false},
      {760, 1, false, false, false, Page::Conversation, 760, 760, false, true, false},
      {759, 1, false, false, false, Page::Conversation, 759, 759, false, false, false},
      {919, 1, false, false, true, Page::Conversation, 919, 919, false, false, true},
      {920, 1, false, false, true, Page::Conversation, 920, 920, false, false, false},
      {1220, 1, false, false, true, Page::Conversation, 1220, 1220, false, true, false},
      {800, 1, false, false, true, Page::Inbox, 800, 800, false, false, false},
      {1520, 2, false, false, false, Page::Conversation, 1520, 1520, false, true, false},
      {1519, 2, false, false, false, Page::Conversation, 1519, 1519, false, false, false},
      {2000, 2, true, true, false, Page::Conversation, 1744, 1200, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " at " << c.zoom);
    // Set before the window opens, so that its first layout is already at the case's factor.
    zoom::set_factor(c.zoom);
    auto& w = ready({c.w, 700});
    change([&](Corvane& r, Cx& cx) {
      r.rail_labels = c.labels;
      r.threads_column = true;
      // Whatever messenger signing in may have left is dropped, so that the case alone decides
      // whether there is a panel.
      r.messenger.reset();
      r.messenger_on = c.panel;
      if (c.panel) {
        // A panel that is on, without its poll: the widths are what is read here.
        r.messenger = messenger::Messenger::create(cx.weak_entity(), *r.client, cx.app());
        cx.update(*r.messenger, [](messenger::Messenger& m, messenger::Messenger::Cx&) {
          m.poll_task = ui::Task<void>();
          m.on = true;
        });
      }
      // Opening the split shows the conversation: the page under test comes after it.
      if (c.split) r.toggle_split(w, cx);
      r.page = c.page;
      // Set together with page, so that no page change is left pending when the widths are read.
      r.previous_page = c.page;
    });
    // The width goes in unscaled and the results come back in window pixels as well: 2000 at zoom
    // 2 gives 2000 - 2 * 128 = 1744, then 1744 - 2 * 272 = 1200.
    const auto f = corvane_desktop::main::frame_widths(read(), c.w);
    EXPECT_FLOAT_EQ(f.w1, c.w1);
    EXPECT_FLOAT_EQ(f.available, c.available);
    const auto rail = bounds("rail");
    ASSERT_TRUE(rail);
    // w1 is smaller than the window only when the labels really show, so the comparison doubles as
    // the test for a wide rail. In the 559 row labels are on, yet w1 equals w and 64 is expected.
    EXPECT_FLOAT_EQ(rail->size.width, zoom::scale(c.w1 < c.w ? 192 : 64));
    const auto panel = bounds("agents-panel");
    EXPECT_EQ(panel.has_value(), c.panel_shown);
    if (panel) {
      EXPECT_FLOAT_EQ(panel->size.width, zoom::scale(272));
    }
    const auto column = bounds("threads-column");
    EXPECT_EQ(column.has_value(), c.column);
    if (column) {
      EXPECT_FLOAT_EQ(column->size.width, zoom::scale(256));
    }
    const auto side = bounds("side-pane");
    // A split stays hidden on other pages: the Inbox row has one switched on and still expects no
    // side pane.
    EXPECT_EQ(side.has_value(), c.split && c.page == Page::Conversation);
    if (side) {
      const auto page = bounds("page");
      ASSERT_TRUE(page);
      // The pane must touch the page exactly, either at its bottom edge or at its right edge. At
      // 919 it goes below and at 920 beside.
      if (c.stacked) {
        EXPECT_FLOAT_EQ(side->origin.y, page->origin.y + page->size.height);  // below, a top border
      } else {
        EXPECT_FLOAT_EQ(side->origin.x, page->origin.x + page->size.width);  // beside, a left border
      }
    }
    // Lets go of this case's desktop and runs what is still pending, so that the next case starts
    // from a window of its own at another width and zoom.
    desktop_.reset();
    app_.run_until_parked();
  }
}

// ---- root actions -------------------------------------------------------------------------------

TEST_F(Frames, AgentKeysPickTheNthAgentWhenThereIsOne) {
  // The third agent is a copy of the second under another name. It is added before the window
  // signs in, so that the agents listed at sign-in already include it.
  svc_->with_world([](service::World& w) {
    service::Agent third = w.agents[1];
    third.name = "sage";
    w.agents.push_back(third);
  });
  ready();
  EXPECT_EQ(read().agent_names.size(), 3u);
  keys("ctrl-2");
  EXPECT_EQ(read().current_agent, "quill");
  // There is no fifth agent, so the key must leave the choice at quill rather than clear it or
  // settle on the last one.
  keys("ctrl-5");
  EXPECT_EQ(read().current_agent, "quill");
  keys("ctrl-3");
  EXPECT_EQ(read().current_agent, "sage");
  keys("ctrl-1");
  EXPECT_EQ(read().current_agent, "scout");
}

// At 700 the window is under the 760 that the column needs. The action still goes to the
// Conversation page, but offers the threads in the palette instead of in a column nobody could
// see.
TEST_F(Frames, GoThreadsOpensThePaletteWhereTheColumnDoesNotFit) {
  ready({700, 600});
  change([](Corvane& r, Cx&) {
    // Off beforehand, so that the last check would notice the action switching the column on
    // behind the palette.
    r.threads_column = false;
    r.page = Page::Home;
  });
  window().dispatch_action(corvane::GoThreads{});
  app_.run_until_parked();
  EXPECT_EQ(read().page, Page::Conversation);
  EXPECT_TRUE(read().palette.has_value());
  EXPECT_FALSE(read().threads_column);
}

// Focus is followed through the composers: each pane has its own, and the one holding the focus
// tells which pane has the keyboard. The key is pressed once without a split and then in both
// directions with one.
TEST_F(Frames, FocusPeerReachesTheOtherPaneOnlyWhileThereIsOne) {
  auto& w = ready();
  keys("ctrl-tab");  // no split: nothing
  EXPECT_TRUE(w.is_focused(app_->read(read().composer).focus_handle()));
  keys("ctrl-d");  // the new pane takes the keyboard
  ASSERT_TRUE(read().second_pane);
  // Kept as a handle of its own, because the second pane is read again after each later key press.
  const auto peer = *read().second_pane;
  EXPECT_TRUE(w.is_focused(app_->read(app_->read(peer).composer).focus_handle()));
  keys("ctrl-tab");  // from the second pane back to the first
  EXPECT_TRUE(w.is_focused(app_->read(read().composer).focus_handle()));
  keys("ctrl-tab");
  EXPECT_TRUE(w.is_focused(app_->read(app_->read(peer).composer).focus_handle()));
}

// Several things that Escape can undo are opened together, then taken away one press at a time:
// the jobs, the dictation, the find bar and last the account menu. The order is part of what is
// tested.
TEST_F(Frames, EscapeUndoesOneThingAtATime) {
  ready();
  change([](Corvane& r, Cx&) {
    r.jobs.open = true;
    r.dictation.value = DictationState::Transcribing{};
    r.find = FindState{};
    r.account_menu_open = true;
  });
  keys("escape");
  EXPECT_FALSE(read().jobs.open);
  // Looking at the next thing in line as well is what proves the order. Without it, a single press
  // that closed everything would pass.
  EXPECT_TRUE(read().dictation.busy());
  keys("escape");
  EXPECT_TRUE(read().dictation.idle());
  EXPECT_TRUE(read().find.has_value());
  keys("escape");
  EXPECT_FALSE(read().find.has_value());
  EXPECT_TRUE(read().account_menu_open);
  keys("escape");
  EXPECT_FALSE(read().account_menu_open);
  // A failed dictation is left as it is: Escape goes on to the next step.
  change([](Corvane& r, Cx&) {
    // A failed dictation is neither idle nor something to cancel. If Escape stopped at it, the
    // account menu below could never be closed by key while the failure shows.
    r.dictation.value = DictationState::Failed{"Couldn\u2019t start the microphone."};
    r.account_menu_open = true;
  });
  keys("escape");
  EXPECT_FALSE(read().account_menu_open);
  EXPECT_FALSE(read().dictation.idle());
}

// anchor and head are byte offsets into the text and may come in either order. Each case puts a
// known text on the clipboard first, so that "nothing copied" can be told from "something copied".
TEST_F(Frames, CopyWritesTheSelectedSliceOrNothing) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t anchor, head;
    std::optional<std::string> copied;
  };
  // In the multibyte row each accented letter takes two bytes, so 0 to 5 covers three plain
  // letters and one whole accented one. In the last row 4 falls between the two bytes of the
  // accented letter, and nothing is copied rather than half a character. An end past the text, 9
  // in a text of 5, isn't cut back to fit but refused.
  const Case cases[] = {
      {"forwards", "Hello world", 0, 5, "Hello"},
      {"reversed", "Hello world", 5, 0, "Hello"},
      {"empty range", "Hello world", 3, 3, std::nullopt},
      {"past the end", "Hello", 2, 9, std::nullopt},
      {"multibyte", "caf\u00e9 ol\u00e9", 0, 5, "caf\u00e9"},
      {"inside a character", "caf\u00e9", 0, 4, std::nullopt},
  };
  ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.clipboard().write_text("before");
    auto& s = markdown::selection(app_);
    s.text = c.text;
    s.block_id = "m-0-0";
    s.anchor = c.anchor;
    s.head = c.head;
    keys("ctrl-c");
    EXPECT_EQ(app_.clipboard().item.text(), c.copied.value_or("before"));
  }
  // With no selection at all the key must leave the clipboard alone too.
  markdown::selection(app_).clear();
  keys("ctrl-c");
  EXPECT_EQ(app_.clipboard().item.text(), "before");
}

// The focus is placed first, then the page is changed and drawn, and last the composer is asked
// whether it has the focus. A focus on nothing counts like a focus on the root, so that typing
// works after either.
TEST_F(Frames, APageChangeFocusesTheComposerOnlyOnHomeOrConversationFromTheRoot) {
  enum class Held { Root, Nothing, Composer };
  struct Case {
    Page from, to;
    Held held;
    bool composer;
  };
  // The row from Home to Home changes no page, so the composer is not given the focus even though
  // Home is a page that would do so. In the last row the composer already has it and must keep it.
  const Case cases[] = {
      {Page::Memory, Page::Home, Held::Root, true},       {Page::Memory, Page::Home, Held::Nothing, true},
      {Page::Inbox, Page::Conversation, Held::Root, true}, {Page::Home, Page::Inbox, Held::Root, false},
      {Page::Home, Page::Memory, Held::Root, false},       {Page::Home, Page::Routines, Held::Root, false},
      {Page::Home, Page::Bluesky, Held::Root, false},      {Page::Home, Page::Home, Held::Root, false},
      {Page::Conversation, Page::Home, Held::Composer, true},
  };
  auto& w = ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << " to " << int(c.to) << " held " << int(c.held));
    change([&](Corvane& r, Cx&) {
      // Both fields are set to the starting page, so that getting there isn't itself taken for a
      // page change.
      r.page = c.from;
      r.previous_page = c.from;
    });
    const auto composer = app_->read(read().composer).focus_handle();
    // The focus is set only after the starting page is in place, as the change before it could
    // otherwise move the focus again.
    if (c.held == Held::Root) w.focus(read().focus_handle);
    if (c.held == Held::Nothing) w.blur();
    if (c.held == Held::Composer) w.focus(composer);
    change([&](Corvane& r, Cx&) { r.page = c.to; });
    // The new page has to be drawn and the pending work run before the focus is read, so that any
    // move it causes has happened.
    app_.draw(w);
    app_.run_until_parked();
    EXPECT_EQ(w.is_focused(composer), c.composer);
  }
}

// Three files are dropped at once and two are attached. The drop is accepted as a whole although
// one of the files is no picture, and the upper-case ending of the third counts like the
// lower-case one.
TEST_F(Frames, DroppedFilesAttachOnlyTheirPictures) {
  auto& w = ready();
  const std::filesystem::path dir = settings_.dir;
  const std::vector<std::string> paths = {(dir / "notes.pdf").string(), (dir / "a.png").string(),
                                          (dir / "b.PNG").string()};
  // The files hold plain text whatever they are called, so it is the name that decides what is a
  // picture here. Each stream is a temporary that closes at the end of its statement, so the bytes
  // are on disk before the drop.
  for (const auto& p : paths) std::ofstream(p) << "bytes of " << p;
  app_.draw(w);
  const auto page = bounds("page");
  ASSERT_TRUE(page);
  EXPECT_TRUE(w.dispatch_drop(page->center(), paths));
  app_.run_until_parked();
  EXPECT_EQ(read().attachments.size(), 2u);
}

// ---- the screens before a session ---------------------------------------------------------------

// The screen's element ids from top to bottom, of those that show.
std::vector<std::string> shown_ids(Frames& t) {
  // Only these ids are looked for. An element with another id goes unnoticed, so a new one on
  // these screens has to be added here before the expected lists can cover it.
  static const char* ids[] = {"saved-accounts", "sign-in",        "reopen",         "cancel-login",   "sign-in-notice",
                              "base-url",       "session-error",  "session-retry",  "cancel-connect", "other-accounts",
                              "session-out"};
  std::vector<std::pair<float, std::string>> found;
  for (const char* id : ids) {
    if (auto b = t.bounds(id)) found.emplace_back(b->origin.y, id);
  }
  // Sorted by the top edge alone. Elements side by side at the same height keep the order of the
  // list above, which is why the sort has to be stable.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// One window goes through all the states. Each case clears the fields that choose the screen, sets
// its own and compares the ids from top to bottom.
TEST_F(Frames, EachScreenStateShowsItsElementsInOrder) {
  using V = std::vector<std::string>;
  // state makes its changes on top of the cleared fields, so a case names only what differs from
  // an idle sign-in screen.
  struct Case {
    const char* name;
    std::function<void(Corvane&)> state;
    V ids;
  };
  const std::string base = svc_->url();
  const Case cases[] = {
      {"idle", [](Corvane&) {}, V{"sign-in", "base-url"}},
      {"starting", [](Corvane& r) { r.sign_in.value = SignInState::Starting{}; }, V{"cancel-login", "base-url"}},
      {"waiting",
       [&](Corvane& r) { r.sign_in.value = SignInState::Waiting{api::LoginStart{"l", "s", "ABCD-1234", base + "/device", {}}}; },
       V{"reopen", "cancel-login", "base-url"}},
      {"notice", [](Corvane& r) { r.sign_in.value = SignInState::Notice{"Your sign-in ran out. Sign in again."}; },
       V{"sign-in", "sign-in-notice", "base-url"}},
      {"connecting",
       [&](Corvane& r) {
         // Having a client is what moves the view from the sign-in screen to the session's
         // screens. No request needs to be made for it; the flags set beside it choose which of
         // those screens shows.
         r.client = api::Client(a_);
         r.loading = true;
       },
       V{"session-out"}},
      {"offline",
       [&](Corvane& r) {
         r.client = api::Client(a_);
         r.loading = r.offline = true;
       },
       V{"other-accounts", "session-out"}},
      {"failed",
       [&](Corvane& r) {
         r.client = api::Client(a_);
         r.error_line = "The service said no.";
       },
       V{"session-error", "session-retry", "other-accounts", "session-out"}},
  };
  // Nothing was saved before, which is why saved-accounts appears in none of the expected lists.
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window outlives the cases, so each has to undo the one before. Otherwise the offline
    // case's flags would still be set when the failed one is drawn.
    change([&](Corvane& r, Cx&) {
      r.client.reset();
      r.loading = r.offline = false;
      r.error_line.reset();
      r.sign_in = SignInState{};
      c.state(r);
    });
    EXPECT_EQ(shown_ids(*this), c.ids);
  }
  // The code shows while waiting, and the page opens again under the base URL.
  change([&](Corvane& r, Cx&) {
    // The last case left a client and an error behind. Both have to go before the sign-in screen,
    // and with it the button, can show again.
    r.client.reset();
    r.error_line.reset();
    r.sign_in.value = SignInState::Waiting{api::LoginStart{"l", "s", "ABCD-1234", base + "/device", {}}};
  });
  ASSERT_TRUE(app_.click(window(), "reopen"));
  // Comparing the whole list also proves that the page was opened once, and that showing the
  // waiting state had opened nothing by itself.
  EXPECT_EQ(opened(), std::vector<std::string>{base + "/device"});
}

// A notice longer than the card's 420 wraps, each of its lines in the middle of the screen.
TEST_F(Frames, AWrappingSignInNoticeCentresEachLine) {
  const std::string notice =
      "That link timed out. Sign in again when you\u2019re ready, or ask the person who runs your service "
      "to look at the sign-in page.";
  // Each zoom is tried in both themes, since the measure below tells ink from the theme's own
  // background colour.
  for (float z : {1.0f, 2.0f}) {
    for (bool dark : {false, true}) {
      const std::string tag = std::string(dark ? "dark" : "light") + "-x" + std::to_string(int(z));
      SCOPED_TRACE(tag);
      zoom::set_factor(z);
      const Theme theme = dark ? Theme::dark() : Theme::light();
      // Set before the window opens, so that the picture is drawn in the theme whose background is
      // used for the comparison.
      app_->set_global(theme);
      open({900 * z, 700 * z});
      change([&](Corvane& r, Cx&) { r.sign_in.value = SignInState::Notice{notice}; });
      const auto b = bounds("sign-in-notice");
      ASSERT_TRUE(b);
      // The height of one line of 14 text at this zoom. It is both the proof that the notice wraps
      // and the step from line to line below.
      const float line = ui::TextStyle{}.line_height.resolve(14 * z);
      // A notice on a single line would be centred by its box alone and prove nothing about its
      // lines, so the test stops here if it doesn't wrap. The 1 allows for rounding.
      ASSERT_GE(b->size.height, 2 * line - 1) << "the notice wraps";
      const QImage image = window().render_image();
      test_support::keep_render(window(), "sign-in-notice-" + tag);
      const float middle = 900 * z / 2;
      // Goes down the notice one line at a time. The half pixel keeps the last line in the loop
      // when rounding makes the box slightly shorter than its lines.
      for (float top = b->top(); top + line <= b->bottom() + 0.5f; top += line) {
        // The strip runs across the whole window, so the first and last ink in it are the ends of
        // this one line and not of the notice's box.
        const auto ink = test_support::ink_across(image, ui::Bounds{{0, top}, {900 * z, line}}, theme.background);
        ASSERT_TRUE(ink) << top;
        // The midpoint of the two ends must lie near the window's middle: within 3 of 450 at zoom
        // 1, and within 6 of 900 at zoom 2.
        EXPECT_NEAR((ink->first + ink->second) / 2, middle, 3 * z) << top;
      }
      desktop_.reset();
      app_.run_until_parked();
    }
  }
  zoom::set_factor(1);
}

// rows is how many of the saved logins belong to the service shown on the screen. Logins of
// another service are left out, and a trailing slash in the address makes no difference.
TEST_F(Frames, TheSignInButtonNamesWhatItAdds) {
  Login other = b_;
  other.url = "https://elsewhere.example";
  struct Case {
    const char* name;
    std::vector<Login> saved;
    std::size_t rows;
  };
  Login slash = a_;
  slash.url += "/";
  const Case cases[] = {
      {"none", {}, 0},
      {"another service only", {other}, 0},
      {"this service (trailing /)", {slash, other}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save(c.saved);
    // The session call is made to fail, so that a saved login can't become a ready session while
    // the sign-in screen is being looked at.
    svc_->inject("/xrpc/ai.corvane.session.get", service::Fault::status(500, "Busy", "later"), 10);
    open();
    change([](Corvane& r, Cx&) {
      r.client.reset();  // back to the sign-in screen, the saved list as it is
      r.error_line.reset();
    });
    EXPECT_EQ(shows("saved-accounts"), c.rows > 0);
    // With no rows expected, 0 - 1 wraps to the largest std::size_t. No row has that id, so the
    // left side is false as well and one line serves every case.
    EXPECT_EQ(shows(ui::ElementId("account-row", c.rows - 1)), c.rows > 0);
    EXPECT_FALSE(shows(ui::ElementId("account-row", c.rows)));
    app_.draw(window());
    // Faults that were not used up would otherwise reach into the next case.
    svc_->clear_faults();
    desktop_.reset();
    app_.run_until_parked();
  }
}

// The root's id shows whether Escape left the view: it stays the same when nothing happens and
// changes when another root takes its place.
TEST_F(Frames, EscapeLeavesOnlyWhereACancelShows) {
  open();
  const auto first = root().id();
  keys("escape");  // a fresh first account: nothing to go back to
  EXPECT_EQ(root().id(), first);
  // Starting is a state whose screen has the cancel button, so now Escape has something to stand
  // for.
  change([](Corvane& r, Cx&) { r.sign_in.value = SignInState::Starting{}; });
  keys("escape");
  EXPECT_NE(root().id(), first);
  // Read from the new root, which begins with an idle sign-in instead of taking over the one that
  // was running.
  EXPECT_TRUE(std::holds_alternative<SignInState::Idle>(read().sign_in.value));
}

// The card is made taller than the window with a long list of saved accounts and a notice. The gap
// is then measured above it before scrolling and below it after scrolling to the end.
TEST_F(Frames, ASmallWindowScrollsTheCardKeeping24AboveAndBelow) {
  std::vector<Login> many = {a_, b_};
  for (int i = 0; i < 4; ++i) {
    Login more = b_;
    // Each copy gets a did of its own, so that the list grows by four different accounts instead
    // of repeating one.
    more.did += std::to_string(i);
    many.push_back(more);
  }
  save(many);
  svc_->inject("/xrpc/ai.corvane.session.get", service::Fault::status(500, "Busy", "later"), 10);
  open({580, 480});
  change([](Corvane& r, Cx&) {
    r.client.reset();
    r.sign_in.value = SignInState::Notice{"That link timed out. Sign in again when you\u2019re ready."};
  });
  const auto scroll = bounds("login-scroll");
  const auto card = bounds("login-card");
  ASSERT_TRUE(scroll && card);
  EXPECT_FLOAT_EQ(card->origin.y - scroll->origin.y, 24);
  // 48 is the two gaps of 24 together. If card and gaps fitted, there would be nothing to scroll
  // and the check at the bottom would say nothing.
  EXPECT_GT(card->size.height + 48, scroll->size.height);  // taller than the window: it scrolls
  app_.draw(window());
  // 2000 is far more than the card has left to scroll, so it must stop at its end with the lower
  // gap in view.
  window().dispatch_scroll({scroll->center(), {0, 2000}, {}});
  const auto moved = bounds("login-card");
  // The scroll area itself stays in place, so its earlier bounds still serve and only the card is
  // measured again.
  EXPECT_FLOAT_EQ(scroll->bottom() - (moved->origin.y + moved->size.height), 24);
}

// ---- the rail ------------------------------------------------------------------------------------

TEST_F(Frames, TheRailFollowsTheWindowsWidthAndHeight) {
  struct Case {
    float zoom, w, h;
    float rail_width, gap_logo_to_home;
    bool toggle;
  };
  // Each pair is the smallest window that fits the roomy form and one a pixel smaller both ways.
  // At zoom 2 the limits double, from 560 by 520 to 1120 by 1040.
  const Case cases[] = {
      {1, 560, 520, 192, 24 + 14 + 6, true}, {1, 559, 519, 64, 24 + 8 + 2, false},
      {2, 1120, 1040, 192, 24 + 14 + 6, true}, {2, 1119, 1039, 64, 24 + 8 + 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.zoom);
    zoom::set_factor(c.zoom);
    ready({c.w, c.h});
    // Labels are asked for in every case, so a rail of 64 can only come from the window's width.
    change([](Corvane& r, Cx&) { r.rail_labels = true; });
    const auto rail = bounds("rail");
    const auto logo = bounds("logo");
    const auto home = bounds("rail-home");
    ASSERT_TRUE(rail && logo && home);
    EXPECT_FLOAT_EQ(rail->size.width, zoom::scale(c.rail_width));
    EXPECT_FLOAT_EQ(home->origin.y - logo->origin.y, zoom::scale(c.gap_logo_to_home));
    EXPECT_EQ(shows("rail-labels"), c.toggle);
    keys("ctrl-b");
    // The labels were on before the key. It turns them off where the toggle shows and must do
    // nothing where it doesn't, so that the choice is kept for a wider window.
    EXPECT_EQ(read().rail_labels, c.toggle ? false : true);
    desktop_.reset();
    app_.run_until_parked();
  }
}

// several is expected only when more than one saved login belongs to the current service. With
// labels shown the button then has a tooltip, provided there is a handle to put in it.
TEST_F(Frames, TheAccountButtonShowsTheHandleWithSeveralAccounts) {
  Login b_slash = b_;
  b_slash.url += "/";
  Login elsewhere = b_;
  elsewhere.url = "https://elsewhere.example";
  struct Case {
    const char* name;
    std::vector<Login> saved;
    bool clear_handle;
    bool several, tooltip_with_labels;
  };
  // The login elsewhere doesn't count as a second account, while the one whose address only adds a
  // slash does. The last row has two accounts and no handle, which parts the two expectations.
  const Case cases[] = {
      {"one account", {a_}, false, false, false},
      {"one here, one elsewhere", {a_, elsewhere}, false, false, false},
      {"two, trailing / counts", {a_, b_slash}, false, true, true},
      {"two, no handle", {a_, b_}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save(c.saved);
    open();
    app_.draw(window());
    ASSERT_TRUE(read().session_ready);
    change([&](Corvane& r, Cx&) {
      r.rail_labels = true;
      // Cleared after the session is ready, since the handle is only there to clear once the
      // account is signed in.
      if (c.clear_handle) r.account_handle.clear();
    });
    EXPECT_EQ(rail::several_accounts(app_->read(*desktop_)), c.several);
    // With labels shown, only the handle brings a tooltip.
    app_.mouse_move(window(), bounds("account")->center());
    // Moves the test's clock past the tooltip's delay, so that a missing tooltip means that there
    // is none and not that it is still to come.
    app_.advance_clock(std::chrono::seconds(2));
    EXPECT_EQ(window().tooltip_window() != nullptr, c.tooltip_with_labels);
    app_.mouse_move(window(), {600, 300});
    desktop_.reset();
    app_.run_until_parked();
  }
}

TEST_F(Frames, EveryRailTooltipStaysOnOneLine) {
  // The rail shows icons alone: its tooltips are its only labels, and a tooltip window that fits
  // its content frame after frame must not wrap it.
  for (float z : {1.0f, 2.0f}) {
    SCOPED_TRACE(z);
    zoom::set_factor(z);
    ready({1400, 900});
    change([](Corvane& r, Cx&) { r.rail_labels = false; });
    // The height a tooltip has with one line: a fixed 2, 8 scaled by the zoom, and a line of 12
    // text at that zoom. At zoom 2 that is 2 + 16 plus the height of a line of 24 text.
    const float one_line = 2 + 8 * z + ui::TextStyle{}.line_height.resolve(12 * z);
    for (const char* id : {"rail-home", "rail-inbox", "rail-threads", "rail-memory", "rail-routines", "rail-bluesky",
                           "rail-labels", "rail-settings", "account"}) {
      SCOPED_TRACE(id);
      const auto row = bounds(id);
      ASSERT_TRUE(row);
      app_.mouse_move(window(), row->center());
      app_.advance_clock(std::chrono::seconds(1));
      ui::Window* tip = window().tooltip_window();
      ASSERT_NE(tip, nullptr);
      for (int frame = 0; frame < 4; ++frame) tip->render_image();
      // The extra 1 leaves room for rounding to whole pixels, while a second line of text would
      // add far more than that.
      EXPECT_LE(tip->viewport_size().height, one_line + 1) << "the label wrapped";
      EXPECT_GE(tip->viewport_size().height, one_line);
      // The pointer leaves the row, so that the next row's tooltip isn't mistaken for one still
      // showing from this row.
      app_.mouse_move(window(), {700, 450});
    }
    desktop_.reset();
    app_.run_until_parked();
  }
}

TEST_F(Frames, TheInboxBadgeCountsWaitingRequests) {
  ready();
  change([](Corvane& r, Cx&) { r.approvals.clear(); });
  EXPECT_FALSE(shows("rail-inbox-badge"));
  // Empty requests are enough, as the badge depends on how many there are and not on what they
  // ask.
  change([](Corvane& r, Cx&) { r.approvals.assign(140, api::Approval{}); });
  const auto badge = bounds("rail-inbox-badge");
  ASSERT_TRUE(badge);
  EXPECT_GT(badge->size.width, 18);  // "140" widens it beyond its minimum
  EXPECT_FLOAT_EQ(badge->size.height, 18);
}

// Walks the rail by clicks, each starting from the page the last one led to, so the order of the
// clicks matters.
TEST_F(Frames, RowsFollowTheAgentAndThePage) {
  ready();
  for (const char* id : {"rail-home", "rail-inbox", "rail-threads", "rail-memory", "rail-routines", "rail-bluesky"}) {
    EXPECT_TRUE(shows(id)) << id;
  }
  ASSERT_TRUE(app_.click(window(), "rail-inbox"));
  EXPECT_EQ(read().page, Page::Inbox);
  // A second click on the Inbox row, with the Inbox open, leads back to the Conversation page.
  ASSERT_TRUE(app_.click(window(), "rail-inbox"));
  EXPECT_EQ(read().page, Page::Conversation);
  // Threads on the Conversation page toggles the column; from another page it shows it.
  ASSERT_TRUE(app_.click(window(), "rail-threads"));
  EXPECT_FALSE(read().threads_column);
  ASSERT_TRUE(app_.click(window(), "rail-memory"));
  EXPECT_EQ(read().page, Page::Memory);
  ASSERT_TRUE(app_.click(window(), "rail-threads"));
  EXPECT_EQ(read().page, Page::Conversation);
  EXPECT_TRUE(read().threads_column);
  // Without an agent the rows that lead to something of the agent's own go away, and the others
  // stay.
  change([](Corvane& r, Cx&) { r.current_agent.reset(); });
  for (const char* id : {"rail-threads", "rail-memory", "rail-routines"}) EXPECT_FALSE(shows(id)) << id;
  for (const char* id : {"rail-home", "rail-inbox", "rail-bluesky", "rail-settings"}) EXPECT_TRUE(shows(id)) << id;
}

TEST_F(Frames, TheAccountMenuOpensPagesUnderTheServiceAndClosesOnItsButton) {
  struct Offer {
    std::string url;
    bool offered;
  };
  // Only a path with a single leading slash stays under the service when it is put after the base
  // address. Two slashes can name a host of their own, a leading @ would turn the base into the
  // user part of another host's address, and a bare word would run into the port.
  const Offer offers[] = {{"/download/9.9.9", true}, {"//x", false}, {"@other.example/x", false}, {"x", false}};
  const std::string base = svc_->url();
  for (const auto& o : offers) {
    SCOPED_TRACE(o.url);
    // The offer is in place before the window signs in, so that it is already known when the menu
    // first opens.
    svc_->with_world([&](service::World& w) { w.update = service::World::update_offer(o.url); });
    ready();
    // The opener keeps its list from one case to the next, and the comparison below is with the
    // whole list.
    opened().clear();
    ASSERT_TRUE(app_.click(window(), "account"));
    EXPECT_TRUE(read().account_menu_open);
    const auto menu = bounds("account-menu");
    const auto button = bounds("account");
    ASSERT_TRUE(menu && button);
    EXPECT_FLOAT_EQ(menu->bottom(), button->bottom()) << "the menu grows upwards from the button's bottom";
    EXPECT_EQ(shows("update"), o.offered);
    EXPECT_EQ(shows("update-dot"), o.offered);
    ASSERT_TRUE(app_.click(window(), "open-web"));
    ASSERT_TRUE(app_.click(window(), "docs"));
    // Opening a page from these two rows leaves the menu open, so both can be clicked in a row.
    // The update row below does close it.
    EXPECT_TRUE(read().account_menu_open);
    EXPECT_EQ(opened(), (std::vector<std::string>{base + "/", base + "/docs"}));
    if (o.offered) {
      const auto update = bounds("update");
      // The open-web row's bounds are the ones compared, so the check is that the update stands
      // above it.
      const auto docs = bounds("open-web");
      EXPECT_LT(update->origin.y, docs->origin.y);
      ASSERT_TRUE(app_.click(window(), "update"));
      EXPECT_FALSE(read().account_menu_open);
      EXPECT_EQ(opened().back(), base + o.url);
      // The update closed the menu. It is opened again here so that both kinds of case reach the
      // next click with the menu open.
      ASSERT_TRUE(app_.click(window(), "account"));
    }
    // A press on the button must not count twice, once as a press outside the menu and once as the
    // toggle, or the menu would close and open again at once.
    ASSERT_TRUE(app_.click(window(), "account"));  // the button closes its own menu in one click
    EXPECT_FALSE(read().account_menu_open);
    EXPECT_FALSE(shows("account-menu"));
    ASSERT_TRUE(app_.click(window(), "account"));
    ASSERT_TRUE(app_.click(window(), "page"));  // a press outside closes it
    EXPECT_FALSE(read().account_menu_open);
    desktop_.reset();
    app_.run_until_parked();
  }
}

// No login is saved here: the key in the environment is the only account, and it has to be set
// before the window opens. The menu still opens for such an account, only without the row for
// adding another.
TEST_F(Frames, TheEnvironmentAccountOffersNoSecondAccount) {
  ::setenv("CORVANE_API_KEY", service::kToken, 1);
  open();
  app_.draw(window());
  ASSERT_TRUE(read().session_ready);
  ASSERT_TRUE(app_.click(window(), "account"));
  EXPECT_TRUE(shows("account-menu"));
  EXPECT_FALSE(shows("add-account"));
  ::unsetenv("CORVANE_API_KEY");
}

TEST_F(Frames, TheWheelOverARowScrollsTheRowsAndPressesOnControlsNeverMoveTheWindow) {
  // A height of 300 leaves too little room for the rail's rows, so that they have something to
  // scroll.
  auto& w = ready({900, 300});
  // Taken as the starting count, so that only the moves begun by the presses below are compared.
  const auto moves = w.window_moves_started();
  for (const char* id : {"logo", "rail-inbox", "account"}) {
    ASSERT_TRUE(app_.click(w, id)) << id;
    EXPECT_EQ(w.window_moves_started(), moves) << id;
  }
  ASSERT_TRUE(app_.click(w, "account"));  // closed again
  const auto rail = bounds("rail");
  // A point close to the rail's top left corner, clear of the controls. A press there does start a
  // move, which shows that the unchanged counts before it weren't down to moves never being
  // counted.
  w.dispatch_mouse_down({ui::MouseButton::Left, {rail->origin.x + 2, rail->origin.y + 4}, {}});
  w.dispatch_mouse_up({ui::MouseButton::Left, {rail->origin.x + 2, rail->origin.y + 4}, {}});
  EXPECT_EQ(w.window_moves_started(), moves + 1);

  // The rows take presses, yet the wheel over one scrolls the rows (clipped bounds: watch the last).
  const auto home = bounds("rail-home");
  const auto settings = bounds("rail-settings");
  ASSERT_TRUE(home && settings);
  w.dispatch_scroll({home->center(), {0, 60}, {}});
  // The last row goes up by the full 60, so the wheel reached the rows' own scrolling although the
  // pointer was over a row that takes clicks.
  EXPECT_FLOAT_EQ(bounds("rail-settings")->origin.y, settings->origin.y - 60);
}

TEST_F(Frames, TheLabelsChoiceIsSavedAndOutlivesAFailedWrite) {
  ready();
  keys("ctrl-b");
  EXPECT_TRUE(read().rail_labels);
  // Read back from the stored settings and not from the view, so the choice must have been written
  // by the key press itself.
  EXPECT_EQ(api::load_setting("railLabels"), nlohmann::ordered_json(true));
  // The folder can no longer be written: the choice holds for the run all the same.
  const auto folder = settings_.dir / "Corvane";
  // With a plain file under the folder's name, no setting can be written below it. That holds for
  // every user, whereas taking away write permission wouldn't stop a privileged one.
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "a file where the folder was";
  keys("ctrl-b");
  EXPECT_FALSE(read().rail_labels);
  std::filesystem::remove(folder);
}

// The rail belongs to the first pane. A key pressed while the second has the keyboard must change
// the first pane's flag and leave the second's own copy as it was.
TEST_F(Frames, LabelsToggledInTheSecondPaneActOnTheFirst) {
  ready({1400, 760});
  keys("ctrl-d");  // the keyboard is in the second pane now
  ASSERT_TRUE(read().second_pane);
  keys("ctrl-b");
  EXPECT_TRUE(read().rail_labels);
  EXPECT_FALSE(app_->read(*read().second_pane).rail_labels);
}

// ---- the threads column --------------------------------------------------------------------------

TEST_F(Frames, TheColumnShowsNineThreadsUntilAskedForAll) {
  struct Case {
    std::size_t threads;
    bool show_all;
    std::size_t rows;
    // Null where no button is expected. What is compared below is whether there is one.
    const char* button;
  };
  const Case cases[] = {{9, false, 9, nullptr},  {10, false, 9, "Show all"}, {10, true, 10, "Show fewer"},
                        {12, true, 12, "Show fewer"}, {4, true, 4, nullptr}};
  ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << (c.show_all ? " all" : ""));
    change([&](Corvane& r, Cx&) {
      r.thread_list.clear();
      for (std::size_t i = 1; i <= c.threads; ++i) {
        r.thread_list.push_back(api::ThreadInfo{std::nullopt, "m" + std::to_string(i), "Thread", std::nullopt, "Today"});
      }
      r.show_all_threads = c.show_all;
    });
    // The threads are numbered from 1, so the last expected row and the one after it mark the cut
    // exactly: with 10 threads and not all shown, th-m9 is there and th-m10 isn't.
    EXPECT_TRUE(shows(ui::ElementId("th-m" + std::to_string(c.rows))));
    EXPECT_FALSE(shows(ui::ElementId("th-m" + std::to_string(c.rows + 1))));
    EXPECT_EQ(shows("threads-all"), c.button != nullptr);
  }
  // The flag stays across agents.
  change([](Corvane& r, Cx& cx) { r.select_agent("quill", cx); });
  EXPECT_TRUE(read().show_all_threads);
}

// The rows under the pointer stay where they are when the list changes above them or grows.
TEST_F(Frames, TheColumnKeepsItsScrolledRowsInPlaceWhenTheListChanges) {
  auto thread = [](std::size_t i) {
    return api::ThreadInfo{std::nullopt, "m" + std::to_string(i), "Thread", std::nullopt, "Today"};
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<api::ThreadInfo>&)> change;
  };
  // A change above the scrolled rows shifts their positions in the list. After an insertion at the
  // top, position 20 holds m19 and m20 is at 21, so a scroll kept by position alone would jump by
  // a row. The other changes happen below and must not move anything either.
  const Case cases[] = {
      {"a new thread at the top", [&](std::vector<api::ThreadInfo>& l) { l.insert(l.begin(), thread(100)); }},
      {"the last thread gone", [](std::vector<api::ThreadInfo>& l) { l.pop_back(); }},
      {"a thread moved to the top", [](std::vector<api::ThreadInfo>& l) { std::rotate(l.begin(), l.end() - 1, l.end()); }},
      {"one more group", [&](std::vector<api::ThreadInfo>& l) {
         auto t = thread(101);
         t.when = "Earlier";
         l.push_back(t);
       }},
  };
  ready({1100, 500});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    change([&](Corvane& r, Cx&) {
      r.thread_list.clear();
      for (std::size_t i = 1; i <= 40; ++i) r.thread_list.push_back(thread(i));
      // All forty have to be listed, as m20 isn't among the first nine.
      r.show_all_threads = true;
    });
    draw();
    // The "Today" header is row 0, so row 20 is the thread m20 itself, the one measured before and
    // after the change.
    change([](Corvane& r, Cx&) { r.threads_rows.scroll_to({20, 6}); });
    const auto before = bounds("th-m20");
    ASSERT_TRUE(before);
    change([&](Corvane& r, Cx&) { c.change(r.thread_list); });
    const auto after = bounds("th-m20");
    ASSERT_TRUE(after);
    // Compared exactly, so that not even a shift of part of a pixel passes.
    EXPECT_EQ(after->origin.y, before->origin.y);
  }
}

TEST_F(Frames, HeadersOpenEachRunOfALabel) {
  using corvane_desktop::main::grouped_rows;
  using R = corvane_desktop::main::ThreadRows;
  using O = std::optional<std::string>;
  struct Case {
    std::vector<O> groups;
    std::vector<R::Row> rows;
  };
  // A thread without a label stays under the header above it, yet it ends the run, so the next "A"
  // gets a header again. Labels are compared as they stand: "Today" with a space at its end is
  // another label.
  const Case cases[] = {
      {{"A", "A", std::nullopt, "A"},
       {R::Header{"A"}, R::Item{0}, R::Item{1}, R::Item{2}, R::Header{"A"}, R::Item{3}}},
      {{"A", "B", "A"}, {R::Header{"A"}, R::Item{0}, R::Header{"B"}, R::Item{1}, R::Header{"A"}, R::Item{2}}},
      {{"Today", "Today "}, {R::Header{"Today"}, R::Item{0}, R::Header{"Today "}, R::Item{1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(grouped_rows(c.groups, c.groups.size(), false).rows, c.rows);
}

TEST_F(Frames, ThreadRowsShowNameMarkerAndBadge) {
  ready();
  change([](Corvane& r, Cx&) {
    // The names include an empty one and one of spaces only, and the activities differ, so that
    // the markers can be seen to come from what is waiting to be sent and not from these.
    r.thread_list = {api::ThreadInfo{std::nullopt, "a", "", std::nullopt, std::nullopt},
                     api::ThreadInfo{std::nullopt, "b", "   ", api::Activity::Quiet, std::nullopt},
                     api::ThreadInfo{std::nullopt, "c", "Queued", api::Activity::Running, std::nullopt},
                     api::ThreadInfo{std::nullopt, "d", "Drafted", api::Activity::Failed, std::nullopt}};
    r.current_thread = "a";
    const std::string agent = *r.current_agent;
    // Outgoing messages and drafts are kept by agent and thread together, so the same thread id
    // under another agent would have entries of its own.
    r.outgoing.entries[{agent, std::string("a")}] = OutboxEntry{};
    OutboxEntry waiting;
    waiting.queue = {OutgoingMessage{"id-x", "x", {}}, OutgoingMessage{"id-y", "y", {}}};
    r.outgoing.entries[{agent, std::string("c")}] = waiting;
    r.outgoing.drafts[{agent, std::string("d")}] = ComposerDraft{"half a thought", {}};
  });
  struct Case {
    const char* thread;
    bool selected;
    std::optional<std::string> marker;
  };
  const Corvane& r = read();
  // The same thread gives two answers: "a" is being sent, which is told in the list only while
  // another thread is open. A queue shows its count, here two messages, and a draft shows when
  // nothing is being sent.
  const Case cases[] = {{"a", true, std::nullopt}, {"a", false, "Sending\u2026"}, {"c", false, "2 queued"},
                        {"d", false, "Draft"},     {"b", false, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(rail::thread_marker(r, c.thread, c.selected), c.marker) << c.thread;
  change([](Corvane& r, Cx&) {
    r.outgoing.entries[{*r.current_agent, std::string("a")}].failure = "Couldn\u2019t send.";
    r.outgoing.entries[{*r.current_agent, std::string("d")}] = OutboxEntry{};
  });
  // A failure is told even on the open thread, unlike sending.
  EXPECT_EQ(rail::thread_marker(read(), "a", true), "Retry");
  // The draft of "d" is still there, but a message on its way comes before it.
  EXPECT_EQ(rail::thread_marker(read(), "d", false), "Sending\u2026");
  // A row with a blank name must still be there to click.
  ASSERT_TRUE(app_.click(window(), "th-b"));
  EXPECT_EQ(read().current_thread, "b");
}

TEST_F(Frames, AThreadNameWithALineBreakShowsOnOneLineEverywhere) {
  // A thread named from a multi-line first message: every one-line place draws its break as the
  // space it would be, pixel for pixel.
  struct Place {
    const char* id;
    bool panel;  // the agents panel replaces the threads column
  };
  const Place places[] = {{"th-t1", false}, {"titlebar", false}, {"pal-0", false}, {"m-th-scout-t1", true}};
  // Draws a whole window for one thread name and returns a picture of each place, by id. The
  // broken and the spaced name each get a fresh window, so that nothing but the name differs
  // between the two.
  auto look = [&](const std::string& name, bool panel) {
    svc_->with_world([&](service::World& w) {
      w.thread("scout", "t1")->name = name;
      w.messenger_on = panel;
    });
    ready({1400, 900});
    change([&](Corvane& r, Cx& cx) {
      // The palette has to be open for its row to exist, and the agent has to be expanded in the
      // panel for its threads to show.
      if (!panel) r.open_palette(window(), cx);
      else cx.update(*r.messenger, [](messenger::Messenger& m, messenger::Messenger::Cx& mcx) { m.toggle_expanded("scout", mcx); });
    });
    std::map<std::string, QImage> out;
    const QImage image = window().render_image();
    for (const Place& p : places) {
      if (p.panel != panel) continue;
      const auto b = window().bounds_of(p.id);
      EXPECT_TRUE(b) << p.id;
      // Inside the rounded corners, whose edge pixels may differ by a shade from one draw to the next.
      if (b) out[p.id] = image.copy(QRect(b->left(), b->top(), b->size.width, b->size.height).adjusted(8, 5, -8, -5));
    }
    desktop_.reset();
    app_.run_until_parked();
    return out;
  };
  for (bool panel : {false, true}) {
    SCOPED_TRACE(panel ? "agents panel" : "threads column");
    const auto broken = look("Water the ferns\non Friday", panel);
    const auto spaced = look("Water the ferns on Friday", panel);
    // Each place is first required in the other set, since a picture missing there would otherwise
    // throw instead of naming the place.
    for (const auto& [id, picture] : spaced) {
      ASSERT_TRUE(broken.count(id)) << id;
      EXPECT_EQ(broken.at(id), picture) << id << " shows the break";
    }
  }
}

// The flag for the column and its showing are separate: the page, the agent and the width can each
// hide it without touching the choice.
TEST_F(Frames, TheColumnHidesWhereItHasNoPlace) {
  auto& w = ready();
  EXPECT_TRUE(shows("threads-column"));
  change([](Corvane& r, Cx&) { r.page = Page::Home; });
  EXPECT_FALSE(shows("threads-column"));
  change([](Corvane& r, Cx&) {
    r.page = Page::Conversation;
    r.current_agent.reset();
  });
  EXPECT_FALSE(shows("threads-column"));
  change([](Corvane& r, Cx&) { r.current_agent = "scout"; });
  w.resize({700, 760});
  EXPECT_FALSE(shows("threads-column"));
  // The choice outlives the narrow window, which is why the column is back at 1200 without being
  // asked for again.
  EXPECT_TRUE(read().threads_column);
  w.resize({1200, 760});
  EXPECT_TRUE(shows("threads-column"));
  keys("ctrl-d");
  EXPECT_FALSE(shows("threads-column"));  // beside a split it needs 1220
}

}  // namespace

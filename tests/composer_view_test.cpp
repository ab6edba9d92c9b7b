// The composer, the title bar, the conversation page and the popup menus of agents, models and
// permissions, in a signed-in window against the stand-in over loopback HTTP.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions.h"
#include "desktop.h"
#include "icons.h"
#include "input.h"
#include "launch.h"
#include "main/composer.h"
#include "main/frame.h"
#include "main/title_bar.h"
#include "menu.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/platform_fakes.h"
#include "support/png_image.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "support/account_window.h"
#include "theme.h"
#include "ui/clipboard.h"
#include "ui/elements.h"
#include "ui/prompt.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "zoom.h"

namespace {

using api::Login;
using service::Json;
using Cx = Corvane::Cx;

// Format_RGB32 has no alpha channel, so the encoded picture is one opaque colour throughout. The
// zoom test leans on this when it compares a pixel of a drawn tile with pure red.
ui::ClipboardImage png(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return test_support::clipboard_png(image);
}

// Tests act either by changing Corvane's state through change() or by clicking drawn elements by
// id. They then check the state through read(), the drawn page through shows() and bounds(), and
// the requests through the service's log. Methods such as calls() and bodies() see the whole log
// since its last clear_log(), so a test that counts requests clears it just before the action it
// measures.
class Composer : public test_support::AccountWindow {
 public:
  using AccountWindow::change;
  // Takes the pane last, so that it can follow a long lambda at the call. The using declaration
  // above is needed because this overload would otherwise hide the inherited change().
  void change(const std::function<void(Corvane&, Cx&)>& f, const ui::Entity<Corvane>& pane) { change(pane, f); }
  // Sets the draft through the input's own set_text inside a nested update, with no key events, so
  // the composer does not need the focus.
  void set_text(const std::string& text) {
    change([&](Corvane& r, Cx& cx) { cx.update(r.composer, [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(text, tcx); }); });
  }
  // An id counts as shown when bounds() has a rectangle for it. Whether something else covers it
  // is not looked at.
  bool shows(const ui::ElementId& id) { return bounds(id).has_value(); }
  // Whether Jump to latest shows once find has taken the log to the first match of `query`.
  bool latest_after_find(const char* query) {
    // Order matters here: the work started by opening find runs first, then draw() lets the log
    // take the scroll to the match, and only after that is the button looked up.
    change([this, query](Corvane& r, Cx& cx) { r.open_find(std::string(query), window(), cx); });
    app_.run_until_parked();
    draw();
    // Without a match there would be no scroll, and a missing button would then pass for the wrong
    // reason.
    EXPECT_FALSE(read().find->matches.empty()) << query;
    return shows("latest");
  }
  // Returns whether the id could be clicked. Pending work runs before the return, so callers can
  // check state, drawing and requests at once; a test of the moment before the service answers
  // must not go through here.
  bool click(const ui::ElementId& id) {
    const bool hit = app_.click(window(), id);
    app_.run_until_parked();
    return hit;
  }
  // For places that an id cannot name, such as a control of the second pane or the empty band
  // around a text.
  void click_at(ui::Point p) {
    app_.click_at(window(), p);
    app_.run_until_parked();
  }
  // The whole path must match, so "agent.run" counts only "/xrpc/ai.corvane.agent.run". Each
  // comparison adds 0 or 1 to the sum.
  std::size_t calls(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : svc_->log()) n += r.path == "/xrpc/ai.corvane." + method;
    return n;
  }
  // Bodies come back in log order, so comparing the result with a list checks the order and number
  // of the requests as well as their content.
  std::vector<std::string> bodies(const std::string& method) {
    std::vector<std::string> out;
    for (const auto& r : svc_->log())
      if (r.path == "/xrpc/ai.corvane." + method) out.push_back(r.body);
    return out;
  }
  void attach(int n) {
    change([&](Corvane& r, Cx& cx) {
      std::vector<ui::ClipboardImage> images;
      // The pictures differ in width and hue: four of them are 40 to 43 wide with hues 0, 60, 120
      // and 180. QColor takes hues below 360, so n can be at most 6.
      for (int i = 0; i < n; ++i) images.push_back(png(40 + i, 30, QColor::fromHsv(60 * i, 200, 200)));
      r.add_attachments(std::move(images), cx);
    });
  }
  // The second pane's place of an element of the first pane's page, as both panes draw alike.
  ui::Point in_second_pane(const ui::ElementId& id) {
    auto b = bounds(id);
    auto page = bounds("page");
    auto side = bounds("side-pane");
    EXPECT_TRUE(b && page && side);
    // Carries the element's offset within the first page over to the side pane, plus one pixel to
    // the right: a button centred 50 px into the page is pressed 51 px into the side pane. It
    // holds only while both panes lay out that element alike.
    return {b->center().x - page->origin.x + side->origin.x + 1, b->center().y - page->origin.y + side->origin.y};
  }
};

// ---- the composer -------------------------------------------------------------------------------

TEST_F(Composer, ButtonsFollowTheDraftDictationAgentRunAndPage) {
  // Starting and Listening are the same Recording state in Corvane; only microphone_started tells
  // them apart.
  enum Voice { Idle, Starting, Listening, Transcribing, Failed };
  struct Case {
    const char* name;
    const char* text;
    int attachments;
    Voice voice;
    bool agent, watched;
    Page page;
    // The expected result. Here line stands for both the voice line and its cancel button, which
    // come and go together; the others are one button each.
    bool line, dictate, finish, stop, send;
  };
  // Taken together the rows say that stop needs a watched run, a blank draft, the conversation
  // page and no dictation under way. Send needs an agent and text that is not blank, so
  // attachments alone do not bring it up. A failed dictation keeps its line but gives dictate and
  // send back.
  const Case cases[] = {
      {"empty", "", 0, Idle, true, false, Page::Conversation, false, true, false, false, false},
      {"spaces and newlines, watched", " \n \n ", 0, Idle, true, true, Page::Conversation, false, true, false, true, false},
      {"blank, watched, on Home", " \n ", 0, Idle, true, true, Page::Home, false, true, false, false, false},
      {"text, watched", "x", 0, Idle, true, true, Page::Conversation, false, true, false, false, true},
      {"text on Home", "x", 0, Idle, true, false, Page::Home, false, true, false, false, true},
      {"text, no agent", "x", 0, Idle, false, true, Page::Conversation, false, false, false, false, false},
      {"blank, no agent, watched", "", 0, Idle, false, true, Page::Conversation, false, false, false, true, false},
      {"attachments, blank", " ", 2, Idle, true, false, Page::Conversation, false, true, false, false, false},
      {"starting microphone", "x", 0, Starting, true, true, Page::Conversation, true, false, false, false, false},
      {"listening", "x", 0, Listening, true, false, Page::Conversation, true, false, true, false, false},
      {"listening, blank, watched", "", 0, Listening, true, true, Page::Conversation, true, false, true, false, false},
      {"transcribing", "x", 0, Transcribing, true, false, Page::Conversation, true, false, false, false, false},
      {"failed", "x", 0, Failed, true, false, Page::Conversation, true, true, false, false, true},
  };
  ready();
  // All cases share one window, so each of them sets every piece of state the buttons depend on
  // and inherits nothing from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change([&](Corvane& r, Cx& cx) {
      // Without this the two tiles of the "attachments, blank" row would still be there in the
      // next one, which expects no second tile.
      r.attachments.clear();
      r.page = c.page;
      r.previous_page = c.page;
      r.current_agent = c.agent ? std::optional<std::string>("scout") : std::nullopt;
      // Watched means a run in the Watching state; a default RunWatch stands for no run.
      r.run_watch = c.watched ? RunWatch{RunWatch::Watching{"run-1", "", {}}} : RunWatch{};
      r.microphone_started = c.voice == Listening;
      switch (c.voice) {
        case Idle: r.dictation = DictationState{}; break;
        case Starting:
        // Both voices share this state; the flag set before the switch makes the difference
        // between them.
        case Listening: r.dictation.value = DictationState::Recording{}; break;
        case Transcribing: r.dictation.value = DictationState::Transcribing{}; break;
        case Failed: r.dictation.value = DictationState::Failed{"No microphone"}; break;
      }
      (void)cx;
    });
    app_.draw(window());  // the composer takes the draft of the conversation it now shows
    // Set only after the draw, since a text set before it would give way to the draft that the
    // draw brings in.
    set_text(c.text);
    if (c.attachments) attach(c.attachments);
    EXPECT_EQ(shows("voice-line"), c.line);
    EXPECT_EQ(shows("cancel-voice"), c.line);
    EXPECT_EQ(shows("dictate"), c.dictate);
    EXPECT_EQ(shows("finish-voice"), c.finish);
    EXPECT_EQ(shows("stop"), c.stop);
    EXPECT_EQ(shows("send"), c.send);
    EXPECT_TRUE(shows("attach"));
    // Tiles are numbered from zero, so this is the second tile's button. The table attaches either
    // none or two.
    EXPECT_EQ(shows("unattach-1"), c.attachments > 1);
    // Puts dictation back to idle, so that neither the next case nor the teardown after the last
    // row starts from a recording or failed state.
    change([](Corvane& r, Cx&) { r.dictation = DictationState{}; });
  }
}

// dictation_line is checked without a window. Its second argument says whether the microphone has
// started and turns "Starting microphone" into "Listening" while recording.
TEST(ComposerLine, TellsEachDictationState) {
  using corvane_desktop::main::DictationLine;
  using corvane_desktop::main::dictation_line;
  DictationState s;
  // Idle gives no line at all, as opposed to a line with empty text.
  EXPECT_EQ(dictation_line(s, false), std::nullopt);
  s.value = DictationState::Recording{};
  EXPECT_EQ(dictation_line(s, false), (DictationLine{"Starting microphone\u2026", false, "Cancel"}));
  EXPECT_EQ(dictation_line(s, true), (DictationLine{"Listening\u2026", false, "Cancel"}));
  s.value = DictationState::Transcribing{};
  EXPECT_EQ(dictation_line(s, true), (DictationLine{"Transcribing\u2026", false, "Dismiss"}));
  s.value = DictationState::Failed{"The microphone is busy"};
  // The failure's own message becomes the line's text. Of the lines tested here only this one sets
  // the middle flag, and its button says Dismiss because nothing is left to cancel.
  EXPECT_EQ(dictation_line(s, false), (DictationLine{"The microphone is busy", true, "Dismiss"}));
}

TEST_F(Composer, APressAnywhereInAFieldsFrameFocusesTheFieldAtTheNearestPlace) {
  ready();
  using Field = std::function<ui::Entity<TextInput>(const Corvane&)>;
  struct Case {
    const char* name;
    // Brings the field on screen. It runs before the field getter below, since the find bar's and
    // the palette's inputs can be read only once those are open.
    std::function<void(Corvane&, ui::Window&, Cx&)> show;
    Field field;
    const char* column;  // the press lands at its right end,
    const char* frame;   // in the band below the text (above it for the palette's header)
    bool above;
  };
  // Where column and frame are the same id, the element has a band of its own around the text and
  // the press lands in that band.
  const Case cases[] = {
      {"composer", [](Corvane& r, ui::Window&, Cx& cx) { r.show_page(Page::Conversation, cx); },
       [](const Corvane& r) { return r.composer; }, "composer-field", "composer-box", false},
      {"find bar", [](Corvane& r, ui::Window& w, Cx& cx) { r.open_find(std::nullopt, w, cx); },
       [](const Corvane& r) { return r.find->input; }, "find-field", "find-box", false},
      {"palette", [](Corvane& r, ui::Window& w, Cx& cx) { r.open_palette(w, cx); },
       [](const Corvane& r) { return r.palette->input; }, "palette", "palette", true},
      {"post box", [](Corvane& r, ui::Window&, Cx& cx) { r.show_page(Page::Bluesky, cx); },
       [](const Corvane& r) { return r.bluesky.boxes[0]; }, "bsky-post-field", "bsky-post-field", false},
      {"reply box",
       [](Corvane& r, ui::Window& w, Cx& cx) {
         // The feed must hold at least one post by now. The row before this one shows the Bluesky
         // page, so the two rows must keep their order.
         const api::Post& p = r.bluesky.feed->posts.at(0);
         r.open_bluesky_reply(p.uri, {p.uri, p.cid}, p.root, p.author.handle, w, cx);
       },
       [](const Corvane& r) { return r.bluesky.boxes[1]; }, "bsky-reply-field", "bsky-reply-field", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change([&](Corvane& r, Cx& cx) { c.show(r, window(), cx); });
    const ui::Entity<TextInput> field = c.field(read());
    ASSERT_TRUE(field);
    // Ten characters, so a caret at offset 10 stands after the last one.
    app_->update(field, [](TextInput& t, TextInput::Cx& cx) { t.set_text("alpha beta", cx); });
    app_.run_until_parked();
    // Opening a field may already have focused it. Dropping the focus here means that only the
    // press can bring it back.
    window().blur();
    const auto column = bounds(c.column);
    const auto frame = bounds(c.frame);
    ASSERT_TRUE(column && frame);
    // For a column ending at x 500 and a frame ending at y 700 the press lands at (496, 697):
    // right of the short text and below it. For the palette it lands 4 px under the top edge
    // instead.
    const ui::Point at{column->right() - 4, c.above ? frame->top() + 4 : frame->bottom() - 3};
    const auto text = app_->read(field).last_bounds();
    ASSERT_TRUE(text);
    // A press on the text would be the ordinary case and would prove nothing about the frame
    // around it.
    ASSERT_FALSE(text->contains(at)) << "the press must miss the text itself";
    click_at(at);
    EXPECT_TRUE(focused_on(field)) << "the field did not take the press";
    EXPECT_EQ(app_->read(field).cursor_offset(), 10u) << "the caret is not at the nearest place";
    // Typing goes to whatever has the focus, at its caret, so the appended mark confirms the two
    // checks above from the user's side.
    type("!");
    EXPECT_EQ(app_->read(field).text(), "alpha beta!");
  }
}

TEST_F(Composer, EnterSendsAttachmentsWithBlankTextAndThePlaceholderNamesTheAgent) {
  auto& w = ready();
  // The placeholder uses the agent's display name, with a capital, and not the id "scout".
  EXPECT_EQ(std::string(app_->read(read().composer).placeholder().view()), "Message Scout");
  change([](Corvane& r, Cx&) { r.current_agent.reset(); });
  app_.draw(w);
  app_.run_until_parked();
  // With no agent the name is simply empty, which leaves the space after "Message" in place.
  EXPECT_EQ(std::string(app_->read(read().composer).placeholder().view()), "Message ");
  change([](Corvane& r, Cx&) { r.current_agent = "scout"; });
  app_.draw(w);
  attach(1);
  // Blank text hides the send button even with a picture attached, yet Enter below still sends it.
  // The two follow different rules, and this test holds both.
  set_text("  ");
  EXPECT_FALSE(shows("send"));
  // Keystrokes go to the focused element, so without this the Enter would not reach the composer.
  change([&](Corvane& r, Cx& cx) { w.focus(cx.read(r.composer).focus_handle()); });
  app_.draw(w);
  ASSERT_TRUE(w.is_focused(app_->read(read().composer).focus_handle()));
  svc_->clear_log();
  app_.simulate_keystrokes(w, "enter");
  app_.run_until_parked();
  EXPECT_EQ(calls("agent.run"), 1u);
  EXPECT_TRUE(read().attachments.empty());
}

TEST_F(Composer, RemovingATileRenumbersTheRestAndATileIsRemovedOnce) {
  ready();
  attach(4);
  ASSERT_EQ(read().attachments.size(), 4u);
  // The keys are noted before the removal because positions shift and keys do not. Of tiles 0 to
  // 3, removing number 2 moves the fourth tile to position 2 with its key unchanged.
  const std::uint64_t fourth = read().attachments[3].key;
  const std::uint64_t third = read().attachments[2].key;
  ASSERT_TRUE(shows("unattach-3"));
  ASSERT_TRUE(click("unattach-2"));
  ASSERT_EQ(read().attachments.size(), 3u);
  EXPECT_EQ(read().attachments[2].key, fourth) << "the former fourth is drawn third";
  EXPECT_TRUE(shows("unattach-2"));
  EXPECT_FALSE(shows("unattach-3"));
  // The second click of a double click, before the redraw: it carries the key it was drawn for.
  change([&](Corvane& r, Cx& cx) { r.remove_attachment(third, cx); });
  // The key is already gone, so the call changes nothing. Removal by position would have taken the
  // former fourth tile here and left two.
  EXPECT_EQ(read().attachments.size(), 3u);
}

TEST_F(Composer, AtZoomTwoTheBoxAndTilesScaleButBordersStayOnePixel) {
  // Set before the window is opened, so that its first layout already uses the factor.
  zoom::set_factor(2.0f);
  auto& w = ready({1600, 1000});
  change([](Corvane& r, Cx& cx) {
    std::vector<ui::ClipboardImage> images;
    // One solid colour lets any point of the picture be checked without knowing how the tile crops
    // or scales it.
    images.push_back(png(400, 300, QColor(255, 0, 0)));
    r.add_attachments(std::move(images), cx);
  });
  app_.run_until_parked();
  auto remove = bounds("unattach-0");
  auto box = bounds("composer-box");
  ASSERT_TRUE(remove && box);
  // That is 18 at zoom one, doubled.
  EXPECT_FLOAT_EQ(remove->size.width, 36);
  // Named by process: another run of this suite on the machine may be writing its own.
  const std::string path = testing::TempDir() + "/composer-zoom2-" + std::to_string(::getpid()) + ".png";
  ASSERT_TRUE(w.render_png(path));
  QImage shot(QString::fromStdString(path));
  std::filesystem::remove(path);
  ASSERT_FALSE(shot.isNull());
  // The picture may have more pixels than the window has layout units. With a 3200 px picture of a
  // 1600 wide window sx is 2, and px(10, 10) reads pixel (20, 20).
  const float sx = shot.width() / w.viewport_size().width;
  auto px = [&](float x, float y) { return shot.pixelColor(static_cast<int>(x * sx), static_cast<int>(y * sx)); };
  // The tile's right edge: the button, its 4 of inset and the tile's 1 px border; 112 wide in all.
  const float tile_right = remove->origin.x + 36 + 4 + 1;
  // A button starting at x 500 gives a right edge of 541 and a left edge of 429.
  const float tile_left = tile_right - 112;
  const float mid_y = remove->origin.y + 50;
  // The samples fall in the first and second pixel of the tile. A border scaled to 2 px would
  // cover both, and they would come out equal.
  EXPECT_NE(px(tile_left + 0.5f, mid_y), px(tile_left + 1.5f, mid_y)) << "a 1 px border, then the picture";
  EXPECT_EQ(px(tile_left + 1.5f, mid_y), px(tile_left + 40, mid_y)) << "the picture fills the tile";
  EXPECT_EQ(px(tile_left + 40, mid_y), QColor(255, 0, 0));
  // Radius 48: 10 in from the box's corner is still outside it (with 24 it would be inside).
  EXPECT_EQ(px(box->origin.x + 10, box->origin.y + 10), px(box->origin.x - 4, box->origin.y + 10));
  // Guards the check above: if the box had the colour of the page, its corner would match the
  // outside whatever the radius.
  EXPECT_NE(px(box->origin.x + 10, box->origin.y + 10), px(box->origin.x + box->size.width / 2, box->origin.y + 10));
  test_support::keep_render(w, "composer-tiles-zoom2");
}

// ---- popups -------------------------------------------------------------------------------------

TEST_F(Composer, OpenersToggleTheirPopupInOneClickAndReplaceTheOther) {
  // The window is kept small so that the popups have little room and the bounds checks below mean
  // something.
  ready({580, 480});
  // The steps form one sequence, each starting from the menu the last one left open. The second
  // click on "attach" must end at None: if the press closed the popup and the same click then
  // opened it again, it would end at Plus.
  struct Step {
    const char* click;
    OpenMenu after;
  } steps[] = {
      {"attach", OpenMenu::Plus},   {"attach", OpenMenu::None},   {"switcher", OpenMenu::Agent},
      {"switcher", OpenMenu::None}, {"switcher", OpenMenu::Agent}, {"attach", OpenMenu::Plus},
      {"switcher", OpenMenu::Agent},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.click);
    ASSERT_TRUE(click(s.click));
    EXPECT_EQ(read().open_menu, s.after);
    EXPECT_EQ(shows("agent-menu"), s.after == OpenMenu::Agent);
    EXPECT_EQ(shows("plus-menu"), s.after == OpenMenu::Plus);
    // At most one of the two is open after a step, and the one without bounds is skipped.
    for (const char* popup : {"agent-menu", "plus-menu"}) {
      if (auto b = bounds(popup)) {
        EXPECT_GE(b->origin.x, 0);
        EXPECT_GE(b->origin.y, 0);
        EXPECT_LE(b->origin.x + b->size.width, 580);
        EXPECT_LE(b->origin.y + b->size.height, 480);
        EXPECT_FLOAT_EQ(b->size.width, 288);
      }
    }
  }
  // A press elsewhere closes the menu and still reaches its target.
  ASSERT_TRUE(read().current_thread.has_value());
  // The last step left the agent menu open, so this single click has to close the menu and also
  // start a new thread.
  ASSERT_TRUE(click("new-thread"));
  EXPECT_EQ(read().open_menu, OpenMenu::None);
  EXPECT_FALSE(read().current_thread.has_value());
}

TEST_F(Composer, ALongMenuScrollsWithinItsBox) {
  // The models are added before ready(), so the picker the window loads already contains them.
  svc_->with_world([](service::World& w) {
    Json models = Json::array();
    for (int i = 0; i < 30; ++i) models.push_back(Json{{"provider", "p"}, {"id", "m" + std::to_string(i)}, {"name", "Model"}});
    w.picker_groups.push_back(Json{{"label", "Many"}, {"models", models}});
  });
  ready({580, 480});
  ASSERT_TRUE(click("attach"));
  ASSERT_TRUE(click("model"));
  auto b = bounds("plus-menu");
  ASSERT_TRUE(b);
  // Thirty rows need more than this; the box stops at 360 and the rest is reached by scrolling.
  EXPECT_FLOAT_EQ(b->size.height, 360);
  EXPECT_FLOAT_EQ(b->size.width, 288);
  EXPECT_GE(b->origin.y, 0);
  test_support::keep_render(window(), "plus-menu-model-long");
}

TEST_F(Composer, InASplitEachPaneClosesItsOwnPopupAndThePeersOpenerClosesIt) {
  ready({1400, 800});
  change([&](Corvane& r, Cx& cx) { r.toggle_split(window(), cx); });
  const auto second = read().second_pane;
  ASSERT_TRUE(second);
  // Reads the second pane's state anew at each call, so it can be used after every click.
  auto peer = [&] { return app_->read(*second).open_menu; };
  for (const char* opener : {"attach", "switcher"}) {
    SCOPED_TRACE(opener);
    const OpenMenu kind = std::string(opener) == "attach" ? OpenMenu::Plus : OpenMenu::Agent;
    // Both points are taken once, while no popup is open, and reused for all the presses of this
    // round.
    const ui::Point mine = bounds(opener)->center();
    const ui::Point theirs = in_second_pane(opener);
    click_at(mine);
    EXPECT_EQ(read().open_menu, kind);
    // One press does two things in two panes: it closes the popup of the first and opens the same
    // kind in the second.
    click_at(theirs);
    EXPECT_EQ(read().open_menu, OpenMenu::None) << "the peer's opener closes this popup";
    EXPECT_EQ(peer(), kind);
    click_at(theirs);
    EXPECT_EQ(peer(), OpenMenu::None) << "its own opener closes it in one click";
    click_at(mine);
    click_at(mine);
    EXPECT_EQ(read().open_menu, OpenMenu::None);
  }
  // The second pane's split button reads "Threads" and opens the palette.
  click_at(in_second_pane("split"));
  EXPECT_TRUE(app_->read(*second).palette.has_value());
}

// ---- the menus on the stand-in -------------------------------------------------------------------

TEST_F(Composer, MenuRowsFollowTheAgentPickerLevelsAndModes) {
  struct Case {
    const char* name;
    std::function<void(Corvane&)> setup;
    // Whether the two rows show on the main page, and whether the reasoning levels show on the
    // model page.
    bool model_row, permissions_row, chips;
    std::vector<std::string> model_rows;
  };
  // Each setup takes away one thing. Without an agent only the permissions row goes; without a
  // picker the model row goes, and the chips and model rows are not looked at. Chips need levels
  // to choose from but no chosen level, as the "no reasoning" row shows.
  const Case cases[] = {
      {"as loaded", [](Corvane&) {}, true, true, true, {"m-anthropic-sonnet", "m-openai-mini"}},
      {"no agent", [](Corvane& r) { r.current_agent.reset(); }, true, false, true, {}},
      {"no picker", [](Corvane& r) { r.model_picker.reset(); }, false, true, false, {}},
      {"no levels", [](Corvane& r) { r.model_picker->current.levels.clear(); }, true, true, false, {}},
      {"no reasoning", [](Corvane& r) { r.model_picker->current.reasoning.reset(); }, true, true, true, {}},
      {"no known mode", [](Corvane& r) { r.approval_modes.clear(); }, true, false, true, {}},
  };
  ready();
  ASSERT_TRUE(read().model_picker.has_value());
  // The picker and the modes are copied because the setups edit them in place; every case starts
  // again from these copies.
  const api::Picker loaded = *read().model_picker;
  const auto modes = read().approval_modes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change([&](Corvane& r, Cx&) {
      r.current_agent = "scout";
      r.model_picker = loaded;
      r.approval_modes = modes;
      // Runs after the state is restored, since the restoring would undo it.
      c.setup(r);
      r.open_menu = OpenMenu::Plus;
      r.submenu = Submenu::Main;
    });
    EXPECT_TRUE(shows("attach-images"));
    EXPECT_EQ(shows("model"), c.model_row);
    EXPECT_EQ(shows("permissions"), c.permissions_row);
    if (c.model_row) {
      ASSERT_TRUE(click("model"));
      EXPECT_TRUE(shows("back-model"));
      EXPECT_EQ(shows("lvl-0"), c.chips);
      for (const auto& id : c.model_rows) EXPECT_TRUE(shows(id)) << id;
    }
  }
}

// A level chip and a model row behave differently: the chip leaves the menu on its page, the row
// closes it.
TEST_F(Composer, ChipsKeepThePageModelRowsCloseAndTheReloadedPickerMovesTheMark) {
  ready();
  change([](Corvane& r, Cx&) {
    r.open_menu = OpenMenu::Agent;
    r.submenu = Submenu::Model;
  });
  svc_->clear_log();
  ASSERT_TRUE(click("lvl-2"));
  EXPECT_EQ(read().open_menu, OpenMenu::Agent);
  EXPECT_TRUE(shows("back-model"));
  ASSERT_TRUE(click("m-openai-mini"));
  EXPECT_EQ(read().open_menu, OpenMenu::None);
  // A chip sends only the level and a row only the model with its provider, so neither request
  // overwrites the other's choice. The third chip, lvl-2, is "high" here.
  EXPECT_EQ(bodies("agent.setModel"),
            (std::vector<std::string>{R"({"agent":"scout","reasoning":"high"})",
                                      R"({"agent":"scout","provider":"openai","model":"mini"})"}));
  ASSERT_TRUE(read().model_picker);
  EXPECT_EQ(read().model_picker->current.id, "mini") << "the reloaded picker marks the chosen model";
  EXPECT_EQ(read().model_picker->current.provider, "openai");
}

TEST_F(Composer, SameIdOfAnotherProviderIsNotTheCurrentModel) {
  svc_->with_world([](service::World& w) {
    // Shares its id with the anthropic model that the window starts with, so only the provider
    // tells the two apart. Row ids carry both parts and stay distinct.
    w.picker_groups[0]["models"].push_back(Json{{"provider", "other"}, {"id", "sonnet"}, {"name", ""}});
  });
  ready();
  change([](Corvane& r, Cx&) {
    r.open_menu = OpenMenu::Plus;
    r.submenu = Submenu::Model;
  });
  EXPECT_TRUE(shows("m-other-sonnet"));
  svc_->clear_log();
  ASSERT_TRUE(click("m-other-sonnet"));
  EXPECT_EQ(bodies("agent.setModel"), (std::vector<std::string>{R"({"agent":"scout","provider":"other","model":"sonnet"})"}));
  EXPECT_EQ(read().model_picker->current.provider, "other");
}

TEST_F(Composer, ARefusedApprovalChangeRestoresThePreviousModeAndShowsTheError) {
  ready();
  ASSERT_EQ(read().approval_modes.at("scout"), api::ApprovalMode::Ask);
  // Only this path fails, so the window itself still loads as usual.
  svc_->inject("/xrpc/ai.corvane.agent.setApproval", service::Fault::status(500, "Broken", "The mode was not saved"));
  change([](Corvane& r, Cx&) {
    r.open_menu = OpenMenu::Plus;
    r.submenu = Submenu::Permissions;
  });
  ASSERT_TRUE(shows("mode-allow"));
  // The choice shows before the service answers.
  app_->update(root(), [](Corvane& r, Cx& cx) { menu::choose_approval_mode(r, api::ApprovalMode::Allow, cx); });
  EXPECT_EQ(read().open_menu, OpenMenu::None);
  EXPECT_EQ(read().approval_modes.at("scout"), api::ApprovalMode::Allow);
  // Now the refusal arrives and the earlier mode returns.
  app_.run_until_parked();
  EXPECT_EQ(read().approval_modes.at("scout"), api::ApprovalMode::Ask);
  EXPECT_TRUE(read().error_line.has_value());
  // A single request: the old mode is restored in the window and is not sent to the service.
  EXPECT_EQ(bodies("agent.setApproval"), (std::vector<std::string>{R"({"agent":"scout","approval":"allow"})"}));
}

TEST_F(Composer, ChangesMirrorIntoTheOtherPaneForTheSameAgentOnly) {
  ready({1400, 800});
  change([&](Corvane& r, Cx& cx) { r.toggle_split(window(), cx); });
  const auto second = *read().second_pane;
  change([](Corvane& p, Cx& cx) { p.select_agent("quill", cx); }, second);
  // The second pane shows quill, yet it must learn of scout's new mode, because modes are kept by
  // agent and not by pane.
  change([](Corvane& r, Cx& cx) { r.set_approval_mode(api::ApprovalMode::Auto, cx); });
  app_.run_until_parked();
  EXPECT_EQ(app_->read(second).approval_modes.at("scout"), api::ApprovalMode::Auto);
  // Counts picker loads by the agent they ask for, which tells the panes apart as long as they
  // show different agents.
  auto pickers_for = [&](const std::string& agent) {
    std::size_t n = 0;
    for (const auto& q : svc_->log()) n += q.path == "/xrpc/ai.corvane.model.picker" && q.param("agent") == agent;
    return n;
  };
  svc_->clear_log();
  change([](Corvane& r, Cx& cx) { r.set_model(api::ModelChoice{"openai", "mini"}, std::nullopt, cx); });
  app_.run_until_parked();
  EXPECT_EQ(pickers_for("scout"), 1u) << "this pane's own reload";
  EXPECT_EQ(pickers_for("quill"), 0u) << "the other pane shows another agent";
  change([](Corvane& p, Cx& cx) { p.select_agent("scout", cx); }, second);
  // The count starts after the switch back to scout, so that it measures the model change alone.
  svc_->clear_log();
  change([](Corvane& r, Cx& cx) { r.set_model(api::ModelChoice{"anthropic", "sonnet"}, std::nullopt, cx); });
  app_.run_until_parked();
  EXPECT_EQ(pickers_for("scout"), 2u) << "both panes reload";
}

TEST_F(Composer, AttachImagesClosesThePopupAndStartsOnePrompt) {
  ready();
  ASSERT_TRUE(click("attach"));
  ASSERT_TRUE(click("attach-images"));
  EXPECT_EQ(read().open_menu, OpenMenu::None);
  auto& pending = app_.path_prompt().pending;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].options.files);
  EXPECT_FALSE(pending[0].options.directories);
  EXPECT_TRUE(pending[0].options.multiple);
  EXPECT_EQ(pending[0].options.prompt, "Attach");
  // Answering with nothing stands for a cancelled dialog and leaves no prompt pending at the end.
  app_.path_prompt().answer(std::nullopt);
}

// ---- the title bar and the page ------------------------------------------------------------------

TEST_F(Composer, TitleNamesThePageTheThreadOrNone) {
  ready();
  using corvane_desktop::main::split_text;
  using corvane_desktop::main::title_text;
  struct Case {
    std::optional<std::string> thread;
    std::string name;
    std::optional<std::string> title;
    std::string want;
  };
  // The order of preference: a title passed in wins, then the current thread's name. "Thread"
  // stands in for an empty name and for a thread that is not in the list, and "New thread" for no
  // thread at all.
  const Case cases[] = {
      {std::nullopt, "", std::nullopt, "New thread"},
      {"t1", "Getting started", std::nullopt, "Getting started"},
      {"t1", "", std::nullopt, "Thread"},
      {"gone", "Getting started", std::nullopt, "Thread"},
      {"t1", "Getting started", "Memory", "Memory"},
  };
  for (const Case& c : cases) {
    change([&](Corvane& r, Cx&) {
      r.current_thread = c.thread;
      // The list always holds just t1, so "gone" is a current thread without an entry.
      r.thread_list = {api::ThreadInfo{}};
      r.thread_list[0].rkey = "t1";
      r.thread_list[0].name = c.name;
    });
    EXPECT_EQ(title_text(read(), c.title), c.want);
  }
  EXPECT_EQ(split_text(read()), "Split");
  change([&](Corvane& r, Cx& cx) { r.toggle_split(window(), cx); });
  EXPECT_EQ(split_text(read()), "Hide split");
  // The same function words the button by pane: the second one never offers to split again.
  EXPECT_EQ(split_text(app_->read(*read().second_pane)), "Threads");
}

TEST_F(Composer, NoAgentStillOpensTheMenuAndALongLabelIsCutWithinSixtyPercent) {
  ready();
  change([](Corvane& r, Cx&) { r.current_agent.reset(); });
  ASSERT_TRUE(click("switcher"));
  EXPECT_TRUE(shows("agent-menu"));
  EXPECT_TRUE(shows("agent-scout"));
  EXPECT_FALSE(shows("permissions"));
  ASSERT_TRUE(click("agent-scout"));
  EXPECT_EQ(read().open_menu, OpenMenu::None);
  // Far wider than the bar, so the switcher has to cut it.
  change([](Corvane& r, Cx&) { r.agent_labels["scout"] = std::string(300, 'W'); });
  auto bar = bounds("titlebar");
  auto switcher = bounds("switcher");
  auto split = bounds("split");
  ASSERT_TRUE(bar && switcher && split);
  // The limit is measured from the bar's start to the split button: with those at 0 and 900 the
  // switcher may take 540.
  EXPECT_LE(switcher->size.width, 0.6f * (split->origin.x - bar->origin.x));
  test_support::keep_render(window(), "titlebar-long-label");
}

TEST_F(Composer, PressesOnTheBarsTextMoveTheWindowButNotOnItsControls) {
  auto& w = ready();
  const auto switcher = bounds("switcher");
  const auto bar = bounds("titlebar");
  ASSERT_TRUE(switcher && bar);
  const float y = bar->center().y;
  // Sends the raw mouse events to a point, since the bar's text is pressed by position here and
  // not by id.
  auto press = [&](ui::Point p) {
    w.dispatch_mouse_down({ui::MouseButton::Left, p, {}});
    w.dispatch_mouse_up({ui::MouseButton::Left, p, {}});
    app_.run_until_parked();
    app_.draw(w);
  };
  auto moves = w.window_moves_started();
  // The "/" 12 right of the switcher, the title 12 further on.
  for (float dx : {14.0f, 40.0f}) {
    press({switcher->origin.x + switcher->size.width + dx, y});
    // Raises the expected count by exactly one for each press, so a press that started two moves
    // would fail too.
    EXPECT_EQ(w.window_moves_started(), ++moves) << dx;
  }
  // The switcher comes twice so that its menu is closed again before the next control is clicked.
  // The count must stay where the presses on the text left it.
  for (const char* id : {"switcher", "switcher", "new-thread", "split"}) {
    ASSERT_TRUE(app_.click(w, id)) << id;
    EXPECT_EQ(w.window_moves_started(), moves) << id;
  }
}

TEST_F(Composer, JumpToLatestShowsAfterScrollingUpAndGoesAfterItsClick) {
  svc_->with_world([](service::World& w) {
    // Enough replies to make the log longer than the window; otherwise it would be at its end
    // wherever it starts.
    for (int i = 0; i < 60; ++i) {
      w.threads[0].items.push_back(Json{{"kind", "reply"}, {"text", "Line " + std::to_string(i)}, {"steps", 0}, {"calls", Json::array()}});
    }
  });
  ready();
  EXPECT_FALSE(shows("latest"));
  change([](Corvane& r, Cx&) { r.chat_log.list.scroll_to({0, 0}); });
  app_.draw(window());
  EXPECT_TRUE(shows("latest"));
  ASSERT_TRUE(click("latest"));
  EXPECT_FALSE(shows("latest"));

  // The wheel, in one turn each way: the button follows where the log ends up, not where it was
  // when the frame that moved it began.
  const auto log = bounds("log");
  ASSERT_TRUE(log);
  for (const float dy : {-100000.0f, 100000.0f}) {
    window().dispatch_scroll({log->center(), {0, dy}, {}});
    // A single draw for each turn, so a button that lagged one frame behind the log would be
    // caught.
    draw();
    EXPECT_EQ(shows("latest"), dy < 0) << dy;
  }
  // Wheeling back down to the end also makes the log follow new lines again, beyond hiding the
  // button.
  EXPECT_TRUE(read().chat_log.list.is_following_end());
}

// Find scrolls the log to its match through a scroll the log takes as it draws, after the page
// around it has drawn the button: the button must follow once that scroll is taken, with no input.
TEST_F(Composer, JumpToLatestFollowsTheScrollFindTakesAShortLogTo) {
  ready();
  EXPECT_FALSE(latest_after_find("there")) << "everything fits: the log is at its end wherever it starts";
}

TEST_F(Composer, JumpToLatestFollowsTheScrollFindTakesALongLogTo) {
  svc_->with_world([](service::World& w) {
    for (int i = 0; i < 60; ++i) {
      w.threads[0].items.push_back(Json{{"kind", "reply"}, {"text", "Line " + std::to_string(i)}, {"steps", 0}, {"calls", Json::array()}});
    }
  });
  ready();
  EXPECT_TRUE(latest_after_find("Line 0")) << "the first lines are far above the end";
}

}  // namespace

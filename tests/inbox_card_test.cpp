// The approval card drawn offscreen: its controls by the request and the place it is drawn in, its
// failure line and details box, and clicks while an answer is in flight, against the stand-in.
//
// Set CORVANE_VIEW_SHOTS to a folder to keep the renders.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane.h"
#include "icons.h"
#include "inbox.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;

// Builds a request whose agent is "scout". No thread means no way to open one, no always label
// means no always button, and empty details mean no details box.
api::Approval request(std::string uri, std::optional<std::string> thread, std::optional<std::string> always,
                      std::string details = "rm -rf build && cmake -S . -B build") {
  api::Approval a;
  a.uri = std::move(uri);
  a.thread = std::move(thread);
  a.question = "Run the build again from scratch?";
  a.sub = "bash";
  a.details = std::move(details);
  a.always_label = std::move(always);
  a.agent = "scout";
  return a;
}

struct CardTest : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  // Members are destroyed last to first, so the window goes before the root, the app and the
  // service it works with, and the settings outlast them all.
  test_support::OwnSettings settings;
  service::Service svc;
  ui::TestApp t;
  ui::Entity<Corvane> root;
  std::unique_ptr<ui::Window> window;
  // Read by the draw callback on each render: true draws the card as in the inbox, false as in the
  // chat log.
  bool inbox = true;

  CardTest() {
    t->set_global(Theme::dark());
    t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    root = Corvane::create(ui::WindowHandle{}, t);
    with_root([&](Corvane& r, Cx&) {
      r.client.emplace(service::login_for(svc));
      r.agent_names = {"scout", "quill"};
      r.agent_labels = {{"scout", "Scout"}};
      // Deliberately not the agent of the requests, so that following "Open thread" shows up as a
      // change of agent.
      r.current_agent = "quill";
    });
  }
  // The zoom factor is not part of the fixture, so a test that leaves it at 2 would change the
  // layout of the tests after it.
  ~CardTest() override {
    window.reset();
    zoom::set_factor(1.0f);
  }
  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }

  // Every request of `approvals`, one card each, in boxes "card-0", "card-1", ...
  ui::Window& open(ui::Size size = {560, 520}) {
    window.reset();
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    // Reads the root and the global theme on each draw, so a test can change the state and render
    // again without opening a new window.
    window = std::make_unique<ui::Window>(t.app(), o, [this](ui::Window&, ui::App& app) {
      const Corvane& r = app.read(root);
      const Theme th = Theme::global(app);
      ui::Div column = ui::div().flex().flex_col().gap(zoom::scale(12)).p(zoom::scale(16)).size_full().bg(th.background)
                           .text_color(th.text);
      for (std::size_t i = 0; i < r.approvals.size(); ++i) {
        column = std::move(column).child(ui::div().id(ui::ElementId("card", i)).child(
            inbox::render_approval_card(r, root.downgrade(), r.approvals[i], inbox, th)));
      }
      return ui::AnyElement(std::move(column));
    });
    window->set_rem_size(zoom::text_size());
    // The first render lays the elements out; the bounds that has() and card() look up come from
    // it.
    window->render_image();
    return *window;
  }
  bool has(const std::string& id) { return window->bounds_of(ui::ElementId(id)).has_value(); }
  ui::Bounds card(std::size_t i) { return *window->bounds_of(ui::ElementId("card", i)); }
  // Counts the answer requests the service has logged, each comparison adding 0 or 1.
  std::size_t answers() {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == "/xrpc/ai.corvane.approval.answer";
    return n;
  }
  void shot(const std::string& name) { test_support::keep_render(*window, name); }
};

TEST_F(CardTest, ItsControlsFollowTheRequestAndWhereItIsDrawn) {
  with_root([](Corvane& r, Cx&) {
    r.approvals = {request("at://a/1", "t1", "Always allow bash in this thread, and in every other thread too"),
                   request("at://a/2", std::nullopt, std::nullopt)};
  });
  for (bool in_inbox : {true, false}) {
    SCOPED_TRACE(in_inbox ? "inbox" : "chat log");
    inbox = in_inbox;
    open();
    EXPECT_TRUE(has("allow-at://a/1") && has("deny-at://a/1") && has("allow-at://a/2") && has("deny-at://a/2"));
    EXPECT_TRUE(has("always-at://a/1"));
    EXPECT_FALSE(has("always-at://a/2"));
    EXPECT_EQ(has("open-at://a/1"), in_inbox) << "the way to the thread";
    EXPECT_FALSE(has("open-at://a/2")) << "a request without a thread";
    if (in_inbox) {
      // The spacer puts "Open thread" at the right end; the long always text is cut short of it.
      const auto open_thread = *window->bounds_of("open-at://a/1");
      const auto always = *window->bounds_of("always-at://a/1");
      // Compares right edges: the button has to end 17 inside the card, give or take one.
      EXPECT_NEAR(open_thread.origin.x + open_thread.size.width, card(0).origin.x + card(0).size.width - 17, 1);
      EXPECT_LE(always.origin.x + always.size.width, open_thread.origin.x);
      // Text that wrapped to a second line would make this button taller than its one-line
      // neighbour.
      EXPECT_NEAR(always.size.height, open_thread.size.height, 1) << "the always text wrapped";
    }
  }
}

TEST_F(CardTest, TheFailureLineAndTheDetailsBoxShowOnlyWhenThereIsText) {
  with_root([](Corvane& r, Cx&) {
    r.approvals = {request("at://a/1", "t1", std::nullopt), request("at://a/2", "t1", std::nullopt, ""),
                   request("at://a/3", "t1", std::nullopt)};
    // An entry in answering has two forms: a text is a failure to show, and an empty optional is
    // an answer in flight. No entry means that neither applies.
    r.answering["at://a/3"] = "Couldn\u2019t confirm your answer. Try again.";
  });
  open({560, 760});
  // The first card, with details and no failure, is the measure for the other two: without details
  // a card must be over 30 shorter, with a failure line over 10 taller.
  const ui::Pixels with_details = card(0).size.height;
  EXPECT_LT(card(1).size.height, with_details - 30) << "empty details drew a box";
  EXPECT_GT(card(2).size.height, with_details + 10) << "no failure line";
}

TEST_F(CardTest, WhileBusyClicksSendNothingAndAFailureAllowsANewAnswer) {
  with_root([](Corvane& r, Cx&) {
    r.approvals = {request("at://did:plc:standin/approval/1", "t1", "Always allow bash")};
    r.answering[r.approvals[0].uri] = std::nullopt;
  });
  open();
  const std::string uri = "at://did:plc:standin/approval/1";
  // The clicks must find their buttons, which stay drawn while busy; what is tested is that they
  // send nothing.
  for (const char* word : {"allow-", "deny-", "always-"}) ASSERT_TRUE(t.click(*window, ui::ElementId(word + uri)));
  t.run_until_parked();
  EXPECT_EQ(answers(), 0u);

  with_root([&](Corvane& r, Cx&) { r.answering[uri] = "No."; });
  // The failure text makes the request answerable again, and the new render puts that state into
  // the buttons before they are pressed.
  window->render_image();
  auto always = window->bounds_of(ui::ElementId("always-" + uri));
  ASSERT_TRUE(always);
  // Dispatched straight to the window, so the state can be examined before run_until_parked lets
  // the request finish.
  window->dispatch_mouse_down({ui::MouseButton::Left, always->center(), {}});
  window->dispatch_mouse_up({ui::MouseButton::Left, always->center(), {}});
  // Checked first because at() throws on a missing key. The entry has to exist and be empty, which
  // is the in-flight form.
  ASSERT_TRUE(state().answering.count(uri));
  EXPECT_FALSE(state().answering.at(uri)) << "the failure text stayed while the new answer is in flight";
  t.run_until_parked();
  EXPECT_EQ(answers(), 1u);

  // Open thread goes to the request's agent and thread.
  with_root([](Corvane& r, Cx&) { r.approvals = {request("at://a/9", "t7", std::nullopt)}; });
  // Draws the new card, since its button has no bounds until then.
  window->render_image();
  ASSERT_TRUE(t.click(*window, "open-at://a/9"));
  EXPECT_EQ(state().current_agent, std::optional<std::string>("scout"));
  EXPECT_EQ(state().current_thread, std::optional<std::string>("t7"));
}

TEST_F(CardTest, RendersAtBothZoomsInBothPalettes) {
  // One card for each state: idle, failed with empty details, and in flight.
  with_root([](Corvane& r, Cx&) {
    r.approvals = {request("at://a/1", "t1", "Always allow bash in this thread"),
                   request("at://a/2", std::nullopt, std::nullopt, ""), request("at://a/3", "t1", "Always allow")};
    r.answering["at://a/2"] = "Only the owner may answer.";
    r.answering["at://a/3"] = std::nullopt;
  });
  // Each card's size by palette and place at zoom 1: at zoom 2 (in a window twice as large) it is
  // twice as large.
  std::map<std::string, ui::Size> at_one;
  // Zoom 1 has to come first, as its sizes are what the zoom 2 round compares with.
  for (float z : {1.0f, 2.0f}) {
    for (bool dark : {true, false}) {
      for (bool in_inbox : {true, false}) {
        const std::string name = std::string("card-") + (in_inbox ? "inbox-" : "chat-") + (dark ? "dark-" : "light-") +
                                 std::to_string(int(z));
        SCOPED_TRACE(name);
        zoom::set_factor(z);
        const Theme theme = dark ? Theme::dark() : Theme::light();
        t->set_global(theme);
        inbox = in_inbox;
        // The window grows with the zoom, 560 by 760 becoming 1120 by 1520, so that lines break at
        // the same places and the card sizes stay comparable.
        open({static_cast<ui::Pixels>(560 * z), static_cast<ui::Pixels>(760 * z)});
        shot(name);
        const QImage image = window->render_image();
        // This point lies in the column's padding, 16 at zoom 1, so no card covers it.
        EXPECT_TRUE(test_support::color_is(image, {4, 4}, theme.background));
        for (const char* uri : {"at://a/1", "at://a/2", "at://a/3"}) {
          SCOPED_TRACE(uri);
          const auto* allow = test_support::button_at(*window, std::string("allow-") + uri);
          const auto* deny = test_support::button_at(*window, std::string("deny-") + uri);
          ASSERT_TRUE(allow && deny);
          EXPECT_EQ(allow->name.view(), "Allow");
          EXPECT_EQ(deny->name.view(), "Deny");
          // Only the answer in flight holds its buttons back.
          EXPECT_EQ(allow->disabled, std::string(uri) == "at://a/3");
          EXPECT_EQ(deny->disabled, std::string(uri) == "at://a/3");
          EXPECT_GT(test_support::ink_in(image, allow->bounds, theme.background), 50) << "a blank Allow";
        }
        for (std::size_t i = 0; i < 3; ++i) {
          const ui::Bounds b = card(i);
          // The card's border down its left side, between the rounded corners.
          const ui::Bounds edge{{b.left(), b.top() + b.size.height / 3}, {1, b.size.height / 3}};
          // The strip is one wide and a third of the card high. For a card 120 high that is 40
          // pixels, of which more than 30 must have the border colour.
          EXPECT_GT(test_support::pixels_in(image, edge, theme.border), b.size.height / 4) << "card " << i << ": no border";
          EXPECT_GT(test_support::ink_in(image, b, theme.background), 200) << "card " << i;
          // Replaces the zoom digit at the end of the name with the card's index, so both zooms
          // share a key: "card-inbox-dark-2" becomes "card-inbox-dark-0" for the first card.
          const std::string key = name.substr(0, name.size() - 1) + std::to_string(i);
          if (z == 1) {
            at_one[key] = b.size;
          } else {
            // The tolerances leave room for rounding, more in height, where several lines and gaps
            // add up.
            EXPECT_NEAR(b.size.width, 2 * at_one[key].width, 2) << "card " << i;
            EXPECT_NEAR(b.size.height, 2 * at_one[key].height, 4) << "card " << i;
          }
        }
      }
    }
  }
}

}  // namespace

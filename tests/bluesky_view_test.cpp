// The Bluesky page drawn offscreen from the stand-in's showcase feed: the layout rules of the cards
// and rows, their colours, and the clicks that open addresses or act. PNGs of both tabs at zoom 1
// and 2, light and dark, go to the temporary folder.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <filesystem>

#include "bluesky.h"
#include "corvane.h"
#include "input.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "theme.h"
#include "ui/open_url.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;

struct Page : ::testing::Test {
  test_support::OwnSettings settings;
  service::Service svc;
  std::optional<ui::TestApp> t;
  ui::Entity<Corvane> root;
  ui::FakeUrlOpener* opened = nullptr;
  std::unique_ptr<ui::Window> window;
  float z = 1;

  // Builds everything afresh, so a test may call it in a loop. The old window goes before the app
  // it was built on is replaced. The zoom and theme are set before the root and the window exist,
  // so the first frame already uses them.
  void open(float zoom_factor, bool dark, float height = 1900, float width = 720) {
    test_support::qt_app_with_fonts();
    window.reset();
    t.emplace();
    z = zoom_factor;
    (*t)->set_global(dark ? Theme::dark() : Theme::light());
    zoom::set_factor(z);
    auto opener = std::make_unique<ui::FakeUrlOpener>();
    // The raw pointer is taken before the opener moves into the app, which owns it from then on.
    // It is renewed with each open(), and so the list of opened addresses starts empty each time.
    opened = opener.get();
    ui::set_url_opener(*t, std::move(opener));
    svc.with_world([&](service::World& w) { service::add_bluesky_showcase(w, svc.url() + "/"); });
    root = Corvane::create(ui::WindowHandle{}, *t);
    with_root([&](Corvane& c, Cx& cx) {
      c.client.emplace(service::login_for(svc));
      c.account_handle = service::kHandle;
      c.session_ready = true;
      c.pictures = pictures::PictureCache(svc.url() + "/");
      c.show_page(::Page::Bluesky, cx);
    });
    (*t).run_until_parked();
    ui::WindowOptions o;
    // The window grows with the zoom, so the layout has the same room at each factor: 720 by 1900
    // becomes 1440 by 3800 at zoom 2. Expected sizes can then be written as a number times z.
    o.size = {width * z, height * z};
    o.show = false;
    window = std::make_unique<ui::Window>((*t).app(), o, [this](ui::Window&, ui::App& app) -> ui::AnyElement {
      const Theme theme = Theme::global(app);
      return ui::div().size_full().flex().flex_col().bg(theme.background).text_color(theme.text).child(
          app.update(root, [&](Corvane& c, Cx& cx) { return c.render_bluesky(theme, cx); }));
    });
  }
  // The zoom factor outlives the fixture. Without this a test that ended at zoom 2 would hand that
  // factor to the next one.
  void TearDown() override { zoom::set_factor(1.0f); }

  template <class F>
  void with_root(F&& f) {
    (*t)->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  // Waiting work runs first, so a feed asked for just before is in the picture.
  QImage frame() {
    (*t).run_until_parked();
    return window->render_image();
  }
  std::optional<ui::Bounds> at(const std::string& id) { return (*t).bounds_of(*window, ui::ElementId(id)); }
  QColor pixel(const QImage& image, float x, float y) {
    // Positions are in window units while the image is in device pixels. With a scale factor of 2
    // the point (10.5, 4) reads pixel (21, 8).
    const float s = window->scale_factor();
    return QColor(image.pixel(static_cast<int>(x * s), static_cast<int>(y * s)));
  }
  // Whether some pixel inside `b` is within a small distance of `c`.
  bool holds(const QImage& image, ui::Bounds b, ui::Rgba c) {
    const QColor want = QColor::fromRgbF(c.r, c.g, c.b);
    // Half-unit steps reach each device pixel up to a scale factor of 2. Steps of 1 could miss
    // thin strokes of text there.
    for (float y = b.top(); y < b.bottom(); y += 0.5f) {
      for (float x = b.left(); x < b.right(); x += 0.5f) {
        const QColor got = pixel(image, x, y);
        // The three channel differences are added up, which leaves room for smoothed glyph edges:
        // off by 10, 15 and 10 makes 35 and matches, while 20 in two channels makes 40 and does
        // not.
        if (std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()) < 40)
          return true;
      }
    }
    return false;
  }
  // Sets the text directly, without key events. Box 0 is the one that the count and the Post
  // button follow; box 1 holds the reply.
  void type(int box, const std::string& text) {
    with_root([&](Corvane& c, Cx& cx) {
      cx.update(c.bluesky.boxes[static_cast<std::size_t>(box)], [&](TextInput& i, TextInput::Cx& icx) { i.set_text(text, icx); });
    });
  }
  void save(const std::string& name) { test_support::keep_render(*window, "bluesky-" + name); }
};

TEST_F(Page, BothTabsRenderAtBothZoomsInBothThemes) {
  for (float zf : {1.0f, 2.0f}) {
    for (bool dark : {false, true}) {
      open(zf, dark);
      const std::string tag = std::string(dark ? "dark" : "light") + "-x" + std::to_string(int(zf));
      with_root([](Corvane& c, Cx&) {
        // The showcase must hold at least two posts here, and four notices further down, because
        // the indexes are used unchecked.
        const api::Post& p = c.bluesky.feed->posts[1];
        c.bluesky.reply_target = ReplyTarget{p.uri, {p.uri, p.cid}, p.root, p.author.handle};
      });
      type(1, "Lovely pictures!");
      frame();
      save("following-" + tag);
      with_root([](Corvane& c, Cx& cx) { c.select_bluesky_tab(BlueskyTab::Notifications, cx); });
      (*t).run_until_parked();
      with_root([](Corvane& c, Cx&) {
        const api::Notice& n = c.bluesky.feed->notices[3];
        // The fourth notice has to carry a post, since n.post is dereferenced. The tab switch
        // above is run to its end first, so that the notices are there to be read.
        c.bluesky.reply_target = ReplyTarget{n.post->uri, {n.post->uri, n.post->cid}, n.post->root, n.author.handle};
        c.bluesky.status = BlueskyStatus{"Posted.", false};
      });
      frame();
      save("notifications-" + tag);
      with_root([](Corvane& c, Cx&) {
        // The whole feed is replaced by one that holds nothing but the reconnect path, so posts
        // and notices left from before cannot affect the checks.
        c.bluesky.feed = api::Feed{.reconnect = "/bluesky/connect"};
        c.bluesky.status = BlueskyStatus{"Your Bluesky sign-in ran out.", true};
      });
      frame();
      save("reconnect-" + tag);
      EXPECT_FALSE(at("bsky-following")) << "the tabs hide while a reconnect is asked";
      ASSERT_TRUE(at("bsky-reconnect"));
      ASSERT_TRUE((*t).click(*window, ui::ElementId("bsky-reconnect")));
      // The feed gives a path only; the page has to put the service's address in front of it.
      // Comparing the whole list also shows that one click opened one address.
      EXPECT_EQ(opened->opened, std::vector<std::string>{svc.url() + "/bluesky/connect"});
    }
  }
}

TEST_F(Page, CardsFollowTheirLayoutRules) {
  for (float zf : {1.0f, 2.0f}) {
    SCOPED_TRACE(zf);
    open(zf, false);
    frame();
    // Five pictures: four cells of 160; one picture: 280 across the whole column.
    for (int k = 0; k < 4; ++k) {
      auto cell = at("bsky-pic-1-" + std::to_string(k));
      ASSERT_TRUE(cell) << k;
      EXPECT_NEAR(cell->size.height, 160 * z, 0.5);
    }
    // The fifth picture gets no cell of its own.
    EXPECT_FALSE(at("bsky-pic-1-4"));
    auto one = at("bsky-pic-0-0");
    auto link = at("bsky-card-0");
    ASSERT_TRUE(one && link);
    EXPECT_NEAR(one->size.height, 280 * z, 0.5);
    EXPECT_NEAR(one->size.width, link->size.width, 0.5);
    // A thumbnail that is there takes 56 + 12; none leaves no gap.
    auto text0 = at("bsky-card-text-0");
    auto text2 = at("bsky-card-text-2");
    auto link2 = at("bsky-card-2");
    ASSERT_TRUE(text0 && text2 && link2 && at("bsky-thumb-0"));
    // The 1 is not multiplied by the zoom, the rest is: 1 + 12 + 56 + 12 = 81 at zoom 1, and 1 +
    // 160 = 161 at zoom 2.
    EXPECT_NEAR(text0->left() - link->left(), 1 + 12 * z + 56 * z + 12 * z, 0.5);
    // Without a thumbnail only the inset is left: 13 at zoom 1 and 25 at zoom 2. A gap kept for
    // the missing picture would add another 12.
    EXPECT_NEAR(text2->left() - link2->left(), 1 + 12 * z, 0.5);
    EXPECT_FALSE(at("bsky-thumb-2"));
    // Empty text: header to link card is one gap and the card's margin.
    auto by2 = at("bsky-by-2");
    ASSERT_TRUE(by2);
    EXPECT_NEAR(link2->top() - by2->bottom(), 8 * z, 0.5);
    // Ids by index.
    EXPECT_TRUE(at("bsky-like-0") && at("bsky-repost-2") && at("bsky-reply-1"));
  }
}

TEST_F(Page, ClicksOpenOnlyWhatHasAnAddressAndUndoNamesTheRecord) {
  open(1, true);
  frame();
  // Author lines, link cards and quotes, with and without an address. The null entries make sure
  // that a click there opens nothing at all, not even an empty address.
  const struct {
    const char* id;
    const char* url;  // nullptr: nothing opens
  } clicks[] = {{"bsky-by-0", "https://bsky.app/profile/ada.bsky.social/post/1"},
                {"bsky-by-2", nullptr},
                {"bsky-card-0", "https://blossoms.example/spring"},
                {"bsky-quote-1", "https://bsky.app/profile/ada.bsky.social/post/1"},
                {"bsky-quote-2", nullptr}};
  for (const auto& c : clicks) {
    // Emptied before each click, so that an address opened by an earlier row cannot satisfy or
    // spoil this check.
    opened->opened.clear();
    (*t).click(*window, ui::ElementId(c.id));
    if (c.url) {
      EXPECT_EQ(opened->opened, std::vector<std::string>{c.url}) << c.id;
    } else {
      EXPECT_TRUE(opened->opened.empty()) << c.id;
    }
  }
  // Drops the requests that loaded the page. The loop below still picks by path, as acting may be
  // followed by requests of other kinds.
  svc.clear_log();
  ASSERT_TRUE((*t).click(*window, ui::ElementId("bsky-like-0")));
  (*t).run_until_parked();
  std::vector<std::string> bodies;
  for (const auto& r : svc.log()) {
    if (r.path == "/xrpc/ai.corvane.bluesky.act") bodies.push_back(r.body);
  }
  ASSERT_EQ(bodies.size(), 1u);
  // The showcase's first post is already liked, so the click takes the like back. The uri is that
  // of the like record, ending in /like, and not that of the post; the cid stays empty.
  EXPECT_EQ(bodies[0], R"({"action":"unlike","uri":"at://did:plc:s1/app.bsky.feed.post/1/like","cid":""})");
}

TEST_F(Page, BoxesCountAndDisableAndTheReplyBoxShowsOnce) {
  open(1, false);
  const Theme theme = Theme::light();
  std::string over;
  // One character over: the count shows what is left, so 301 characters give -1 and not 0.
  for (int i = 0; i < 301; ++i) over += "x";
  type(0, over);
  QImage image = frame();
  auto count = at("bsky-post-count");
  ASSERT_TRUE(count);
  EXPECT_TRUE(holds(image, *count, theme.accent)) << "-1 in the accent colour";
  type(0, "   ");
  image = frame();
  count = at("bsky-post-count");
  ASSERT_TRUE(count);
  EXPECT_FALSE(holds(image, *count, theme.accent));
  // The Post button: disabled while blank, enabled with text, disabled again while acting.
  auto button_colour = [&] {
    QImage shot = frame();
    auto b = at("bsky-post");
    EXPECT_TRUE(b);
    // Six units in from the left edge, at mid height, the sample falls on the button's fill and
    // not on its label.
    return b ? pixel(shot, b->left() + 6, b->center().y) : QColor();
  };
  const QColor blank = button_colour();
  type(0, "hello");
  const QColor enabled = button_colour();
  // Any action under way disables the button, whatever the text. The colours are compared with one
  // another, so the test does not depend on the theme's exact values.
  with_root([](Corvane& c, Cx&) { c.bluesky.acting = 1; });
  const QColor acting = button_colour();
  EXPECT_NE(blank, enabled);
  EXPECT_EQ(blank, acting);
  with_root([](Corvane& c, Cx&) { c.bluesky.acting = 0; });

  // "Load more" while a cursor exists, the placeholder while loading, nothing without a cursor.
  with_root([](Corvane& c, Cx&) { c.bluesky.feed->cursor = "3"; });
  frame();
  EXPECT_TRUE(at("bsky-more"));
  with_root([](Corvane& c, Cx& cx) {
    // The cursor is still set here, so it is the loading flag alone that takes the button away.
    c.bluesky.loading_more = true;
    cx.notify();
  });
  frame();
  EXPECT_FALSE(at("bsky-more"));
  with_root([](Corvane& c, Cx&) {
    c.bluesky.loading_more = false;
    c.bluesky.feed->cursor.reset();
  });
  frame();
  EXPECT_FALSE(at("bsky-more"));

  // The same post twice: the reply box only under the first; the post box hides meanwhile.
  with_root([](Corvane& c, Cx&) {
    // The showcase has three posts, so the copy gets index 3. Both cards now match the reply
    // target's uri, and the page must pick just one.
    c.bluesky.feed->posts.push_back(c.bluesky.feed->posts[0]);
    const api::Post& p = c.bluesky.feed->posts[0];
    c.bluesky.reply_target = ReplyTarget{p.uri, {p.uri, p.cid}, p.root, p.author.handle};
  });
  frame();
  auto first = at("bsky-post-0");
  auto again = at("bsky-post-3");
  auto field = at("bsky-reply-field");
  ASSERT_TRUE(first && again && field);
  EXPECT_FALSE(at("bsky-post-field"));
  EXPECT_GT(field->top(), first->top());
  EXPECT_LT(field->bottom(), first->bottom());
  // The two cards show the same post, so the difference in height is what the reply box adds: more
  // than 88.
  EXPECT_GT(first->size.height, again->size.height + 88);
}

TEST_F(Page, ALongFeedBuildsTheRowsNearTheViewAndLoadMoreLeavesThemInPlace) {
  // A low window, so that only a few of the thirty cards fit and the rest can be left unbuilt.
  open(1, false, 760);
  svc.with_world([&](service::World& w) {
    w.posts.clear();
    w.feed_page = 30;
    service::add_picture_posts(w, svc.url() + "/", 1, 60, 64, 48);
  });
  // Selecting the tab loads the feed again, now from the changed world: the first page of 30 out
  // of 60 posts.
  with_root([](Corvane& c, Cx& cx) { c.select_bluesky_tab(BlueskyTab::Following, cx); });
  frame();
  ASSERT_EQ((*t)->read(root).bluesky.feed->posts.size(), 30u);
  EXPECT_TRUE(at("bsky-post-field") && at("bsky-post-0"));
  EXPECT_FALSE(at("bsky-post-20")) << "cards far below the viewport are not built";
  EXPECT_LT((*t)->read(root).bluesky.rows.list().rows_built(), 12u);

  // At the end of the page, "Load more": the cards above it stay where they are while the page
  // loads and after it came; the new cards follow in feed order, their ids going on by index.
  const auto list = *at("bluesky");
  // The button is not built until the view comes near it, so its place cannot be known beforehand.
  // The limit of 50 keeps a broken list from looping for ever.
  for (int i = 0; i < 50 && !at("bsky-more"); ++i) window->dispatch_scroll({list.center(), {0, 2000}, {}});
  // The button may have come into being while still below the view; one more scroll goes to the
  // very end, where the positions compared below are taken.
  window->dispatch_scroll({list.center(), {0, 2000}, {}});
  frame();
  const auto last = at("bsky-post-29");
  const auto more = at("bsky-more");
  ASSERT_TRUE(last && more);
  with_root([](Corvane& c, Cx& cx) {
    c.bluesky.loading_more = true;
    cx.notify();
  });
  frame();
  EXPECT_EQ(at("bsky-post-29"), last) << "the placeholder takes the button's place";
  with_root([](Corvane& c, Cx& cx) {
    c.bluesky.loading_more = false;
    cx.notify();
  });
  frame();
  (*t).mouse_move(*window, more->center());
  ASSERT_TRUE((*t).click(*window, ui::ElementId("bsky-more")));
  frame();
  ASSERT_EQ((*t)->read(root).bluesky.feed->posts.size(), 60u);
  EXPECT_EQ(at("bsky-post-29"), last);
  const auto next = at("bsky-post-30");
  ASSERT_TRUE(next);
  // The first new card starts where card 29 ends, which is the place the button had, so the new
  // page goes in below without moving what was on screen.
  EXPECT_NEAR(next->top(), last->bottom(), 0.5);
  EXPECT_FALSE(at("bsky-post-59"));
}

// Long unbroken runs (a name, an error text, emoji without an emoji font) stay inside a narrow
// window: nothing but the page's background in a strip along its right edge.
TEST_F(Page, LongUnbrokenRunsStayInsideANarrowWindow) {
  std::string emoji;
  // Eighty emoji without a space, so there is no word boundary to wrap at.
  for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::string name(300, 'W'), words(300, 'x');
  for (float zf : {1.0f, 2.0f}) {
    for (bool dark : {false, true}) {
      const std::string tag = std::string(dark ? "dark" : "light") + "-x" + std::to_string(int(zf));
      SCOPED_TRACE(tag);
      open(zf, dark, 900, 580);
      const Theme theme = dark ? Theme::dark() : Theme::light();
      const auto edge_clean = [&](const char* what) {
        const QImage image = frame();
        save(std::string("long-runs-") + what + "-" + tag);
        const float w = 580 * z;
        // Counts the pixels that are not background in a strip 12 units wide: at zoom 2 the window
        // is 1160 wide and the strip runs from 1136 to 1160. A single stray pixel fails the test.
        EXPECT_EQ(test_support::pixels_in(image, ui::Bounds{{w - 12 * z, 0}, {12 * z, 900 * z}}, theme.background, false), 0)
            << what;
      };
      with_root([&](Corvane& c, Cx&) {
        api::Post& p = c.bluesky.feed->posts[0];
        p.author.name = name;
        p.text = emoji;
        c.bluesky.feed->posts[1].author.handle = words;
        c.bluesky.status = BlueskyStatus{words, true};
        // The failure is tied to the first post by its uri, so its long text is laid out together
        // with that card.
        c.bluesky.act_failure = BlueskyActFailure{emoji + words, {-1, p.uri}};
      });
      edge_clean("following");
      with_root([&](Corvane& c, Cx& cx) {
        c.bluesky.act_failure.reset();
        c.select_bluesky_tab(BlueskyTab::Notifications, cx);
      });
      (*t).run_until_parked();
      with_root([&](Corvane& c, Cx&) {
        for (api::Notice& n : c.bluesky.feed->notices) n.author.name = name;
        c.bluesky.feed->notices[0].words = emoji;
      });
      edge_clean("notifications");
      with_root([&](Corvane& c, Cx&) {
        // With the feed gone the failure text is what the page has to show, and it needs to wrap
        // on its own.
        c.bluesky.feed.reset();
        c.bluesky.failure = words + emoji;
      });
      edge_clean("failure");
    }
  }
}

TEST_F(Page, EdgeStatesShowOnlyWhatTheyHold) {
  open(1, false, 900);
  // No feed at all, as before a first load: the tabs stay, the post box does not.
  with_root([](Corvane& c, Cx&) { c.bluesky.feed.reset(); });
  frame();
  EXPECT_TRUE(at("bsky-following"));
  EXPECT_FALSE(at("bsky-post"));
  with_root([](Corvane& c, Cx&) { c.bluesky.feed = api::Feed{.error = "Bluesky is down."}; });
  frame();
  EXPECT_TRUE(at("bsky-following"));
  EXPECT_FALSE(at("bsky-post")) << "an error alone shows no post box";
  // Notifications: a notice without a post has no reply button; one with empty text has one.
  with_root([](Corvane& c, Cx& cx) { c.select_bluesky_tab(BlueskyTab::Notifications, cx); });
  frame();
  EXPECT_FALSE(at("bsky-nreply-0"));
  // Together with the next line this shows that the button depends on whether there is a post, not
  // on whether the post has words.
  EXPECT_TRUE(at("bsky-nreply-3"));
  EXPECT_TRUE(at("bsky-nreply-5")) << "empty text keeps the reply button";
  save("notifications-edge");
}

}  // namespace

// The Bluesky page's state and actions against the stand-in over loopback HTTP: loads and paging,
// publishing with its limits, act replies, and the addresses the page opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluesky.h"
#include "corvane.h"
#include "input.h"
#include "input/editing.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "ui/open_url.h"
#include "ui/test_app.h"

namespace {

using Cx = Corvane::Cx;
const std::string kFeed = "/xrpc/ai.corvane.bluesky.getFeed";
const std::string kAct = "/xrpc/ai.corvane.bluesky.act";

// Drives the page's state through the root view, while a local service answers over HTTP and logs
// every request it gets. Most tests load the first page, type into a box, start an act inside
// with_root(), let run_until_parked() bring the answers in, and then compare the state with the
// logged requests. Anything done within one with_root() call happens before an answer can be
// applied, and the tests on overlapping requests depend on that.
struct Bluesky : ::testing::Test {
  test_support::OwnSettings settings;
  service::Service svc;  // outlives the app, whose workers may still be talking to it
  ui::TestApp t;
  ui::Entity<Corvane> root;

  Bluesky() {
    root = Corvane::create(ui::WindowHandle{}, t);
    sign_in();
  }
  // Sets the client and the ready flag directly. A test that calls reset_session() has to call
  // this again before it loads a page.
  void sign_in() {
    with_root([&](Corvane& c, Cx&) {
      c.client.emplace(service::login_for(svc));
      c.session_ready = true;
    });
  }
  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }
  // Replaces the whole text of a box, so an empty string clears it. Box 0 holds a new post and box
  // 1 a reply.
  void type(int box, const std::string& text) {
    with_root([&](Corvane& c, Cx& cx) {
      cx.update(c.bluesky.boxes[static_cast<std::size_t>(box)], [&](TextInput& i, TextInput::Cx& icx) { i.set_text(text, icx); });
    });
  }
  std::string box_text(int box) { return t->read(state().bluesky.boxes[static_cast<std::size_t>(box)]).text(); }
  // Returns copies in the order of the log, so a result stays usable after clear_log().
  std::vector<service::Request> calls(const std::string& path) {
    std::vector<service::Request> out;
    for (auto& r : svc.log()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  void show_first_page() {
    with_root([](Corvane& c, Cx& cx) { c.show_page(Page::Bluesky, cx); });
    t.run_until_parked();
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(state().bluesky.feed);
  }
  // Needs a loaded page with at least one post. It sets the target directly, as an answer to that
  // post: the post is the parent, and its own root goes along.
  void reply_to_first() {
    with_root([&](Corvane& c, Cx& cx) {
      const api::Post& p = c.bluesky.feed->posts.front();
      c.bluesky.reply_target = ReplyTarget{p.uri, {p.uri, p.cid}, p.root, p.author.handle};
      (void)cx;
    });
  }
};

// ---- the pure pieces ------------------------------------------------------------------------------

TEST(BlueskyText, CountLabels) {
  // Below 10000 there is one decimal, left out when it is zero: 1960 rounds to 2.0 and shows as
  // 2k. From 10000 on there are whole thousands only, so 10499 is 10k and 10500 is 11k. The ties
  // 1250 and 1750 both go to the even digit, 1.2k and 1.8k.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, ""},       {1, "1"},       {999, "999"},     {1000, "1k"},     {1234, "1.2k"},      {1250, "1.2k"},
      {1750, "1.8k"}, {1050, "1.1k"}, {1960, "2k"},     {9999, "10k"},    {10000, "10k"},      {10499, "10k"},
      {10500, "11k"}, {1234567, "1235k"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(bluesky::count_label(n), text) << n;
}

TEST(BlueskyText, InitialsAndRemainingCharacters) {
  // The name is trimmed and comes first; the handle steps in only when nothing is left of the
  // name, as in the next line.
  EXPECT_EQ(bluesky::initial({.handle = "x.bsky.social", .name = "  ada "}), "A");
  EXPECT_EQ(bluesky::initial({.handle = " \u00e9mile.bsky.social", .name = "  "}), "\u00c9");
  EXPECT_EQ(bluesky::initial({.handle = "e\u0301mile", .name = ""}), "E\u0301") << "the whole first cluster";
  EXPECT_EQ(bluesky::initial({.handle = "stra\u00dfe", .name = "\u00dfo"}), "SS") << "full mapping";
  // U+3000 is the ideographic space, so it must count as blank too. With neither name nor handle
  // left, a question mark stands in.
  EXPECT_EQ(bluesky::initial({.handle = " ", .name = "\u3000"}), "?");

  std::string clusters300;
  // Alternates a joined emoji of three code points with an e plus combining accent. Each is one
  // cluster, so the text counts as 300 although it holds far more code points and bytes.
  for (int i = 0; i < 300; ++i) clusters300 += i % 2 ? "e\u0301" : "\U0001F469\u200D\U0001F52C";
  // The result is 300 less the clusters left after trimming, and it goes below zero past the
  // limit. In " \n ab \t" only "ab" counts, which leaves 298; in "a\r\nb" the line break is a
  // single cluster, which leaves 297.
  const std::pair<std::string, int> cases[] = {
      {"", 300}, {"   ", 300}, {"e\u0301", 299}, {" \n ab \t", 298}, {"  " + clusters300 + "  ", 0},
      {clusters300 + "x", -1}, {"a\r\nb", 297}};
  for (const auto& [text, left] : cases) EXPECT_EQ(bluesky::remaining_characters(text), left) << text;
  // The count agrees with the caret's steps.
  for (const std::string& text : {std::string("a\r\nb\xff" "c"), clusters300, std::string("\n\n e\u0301\n")}) {
    // The first text has its literal split after \xff because the c is a hex digit and would be
    // read into the escape. The stray byte is not valid UTF-8, and counting and stepping must
    // still treat it alike.
    std::size_t steps = 0;
    for (std::size_t at = 0; at < text.size(); at = editing::next_boundary(text, at)) ++steps;
    EXPECT_EQ(editing::grapheme_count(text), steps);
  }
}

TEST(BlueskyText, OnlyWebAddressesAndServicePathsOpen) {
  ui::TestApp t;
  // The raw pointer is taken before the opener is moved into the app, so that the test can still
  // read what was opened.
  auto opener = std::make_unique<ui::FakeUrlOpener>();
  auto* opened = opener.get();
  ui::set_url_opener(t, std::move(opener));
  // Only http and https pass; every other scheme, and a network path without one, opens nothing.
  const std::pair<const char*, bool> feed_urls[] = {
      {"https://bsky.app/profile/a/post/1", true}, {"http://news.example/x", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"mailto:a@b.example", false}, {"\\\\server\\share\\x.exe", false}};
  for (const auto& [url, opens] : feed_urls) {
    opened->opened.clear();
    bluesky::open_in_browser(t, url);
    EXPECT_EQ(opened->opened.size(), opens ? 1u : 0u) << url;
  }
  const std::string base = "https://corvane.example";
  // The path is glued to a base without a final slash, so it must begin with exactly one.
  // "@evil.example/x" would turn the base into a user name, and ".evil.example/x" would lengthen
  // its host name, both leading to another host. Browsers read a backslash as a slash, so
  // "/\\evil.example" is refused like "//".
  const std::pair<const char*, bool> paths[] = {{"/x?y", true},          {"//evil.example/x", false},
                                                {"@evil.example/x", false}, {".evil.example/x", false},
                                                {"\\x", false},           {"/\\evil.example", false},
                                                {"/a\nb", false},         {"", false}};
  for (const auto& [path, opens] : paths) {
    opened->opened.clear();
    bluesky::open_service_path(t, base, path);
    if (opens) {
      EXPECT_EQ(opened->opened, std::vector<std::string>{base + path});
    } else {
      EXPECT_TRUE(opened->opened.empty()) << path;
    }
  }
}

// ---- loads ------------------------------------------------------------------------------------------

TEST_F(Bluesky, EveryVisitAndTabClickLoadsTheFirstPageAgain) {
  // The first of four loads; each later step adds one, even the click on the tab that is already
  // chosen.
  show_first_page();
  with_root([](Corvane& c, Cx& cx) { c.select_bluesky_tab(BlueskyTab::Notifications, cx); });
  t.run_until_parked();
  with_root([](Corvane& c, Cx& cx) { c.select_bluesky_tab(BlueskyTab::Notifications, cx); });
  t.run_until_parked();
  // Leaving and coming back loads once more and keeps the chosen tab, so the fourth request asks
  // for notifications again.
  with_root([](Corvane& c, Cx& cx) {
    c.show_page(Page::Conversation, cx);
    c.show_page(Page::Bluesky, cx);
  });
  t.run_until_parked();
  const auto loads = calls(kFeed);
  ASSERT_EQ(loads.size(), 4u);
  const char* views[] = {"following", "notifications", "notifications", "notifications"};
  for (std::size_t i = 0; i < loads.size(); ++i) {
    EXPECT_EQ(loads[i].param("view"), views[i]) << i;
    // An empty cursor means the first page: no visit continues from where the last one stopped.
    EXPECT_EQ(loads[i].param("cursor"), "") << i;
  }
  ASSERT_TRUE(state().bluesky.feed);
  EXPECT_EQ(state().bluesky.feed->notices.size(), 1u);
}

TEST_F(Bluesky, ALoadMorePageIsDroppedAfterAnythingNewerAndAppendedOtherwise) {
  show_first_page();
  const std::size_t first = state().bluesky.feed->posts.size();
  ASSERT_EQ(first, 10u);
  // Three ways to start a newer load while a further page is still out. The last does it
  // indirectly, since a successful act reloads the feed.
  const struct {
    const char* what;
    void (*newer)(Corvane&, Cx&);
  } newer[] = {
      {"tab switch", [](Corvane& c, Cx& cx) { c.select_bluesky_tab(BlueskyTab::Following, cx); }},
      {"newer load", [](Corvane& c, Cx& cx) { c.load_bluesky_feed(std::nullopt, cx); }},
      {"an act's reload", [](Corvane& c, Cx& cx) { c.act_on_bluesky_post("like", c.bluesky.feed->posts[0].uri, "", cx); }},
  };
  for (const auto& n : newer) {
    SCOPED_TRACE(n.what);
    // Slows a feed answer by 300 ms, so that the older page can come in after the newer one.
    svc.inject(kFeed, service::Fault::wait(std::chrono::milliseconds(300)));
    with_root([&](Corvane& c, Cx& cx) {
      // With a cursor this asks for the next page, with std::nullopt for the first. The newer load
      // follows in the same update, so the older answer cannot be applied in between.
      c.load_bluesky_feed(c.bluesky.feed->cursor, cx);
      EXPECT_TRUE(c.bluesky.loading_more);
      n.newer(c, cx);
    });
    t.run_until_parked();
    ASSERT_TRUE(state().bluesky.feed);
    // Had the late page been appended, there would be 12 posts.
    EXPECT_EQ(state().bluesky.feed->posts.size(), first);
    // The flag must fall even though the page it stood for was thrown away.
    EXPECT_FALSE(state().bluesky.loading_more);
  }
  // Twice the same cursor: both pages appended, repeats kept; the last page has no cursor.
  for (int i = 0; i < 2; ++i) {
    // The cursor is written out because the first of these pages is also the last and leaves the
    // feed without one, so the second round could not take it from there.
    with_root([&](Corvane& c, Cx& cx) { c.load_bluesky_feed(std::string("10"), cx); });
    t.run_until_parked();
  }
  ASSERT_TRUE(state().bluesky.feed);
  // Each of the two pages brings two posts, so 10 becomes 14, and the post at index 10 returns at
  // index 12.
  EXPECT_EQ(state().bluesky.feed->posts.size(), first + 4);
  EXPECT_EQ(state().bluesky.feed->posts[first], state().bluesky.feed->posts[first + 2]);
  EXPECT_FALSE(state().bluesky.feed->cursor);
}

TEST_F(Bluesky, TheNextPageReplacesOrClearsErrorAndReconnect) {
  // The error comes along with the posts: the page is loaded and usable, and the message is extra.
  svc.with_world([](service::World& w) { w.feed_error = "Bluesky is slow."; });
  show_first_page();
  EXPECT_EQ(state().bluesky.feed->error, std::optional<std::string>("Bluesky is slow."));
  svc.with_world([](service::World& w) { w.feed_error.reset(); });
  with_root([&](Corvane& c, Cx& cx) { c.load_bluesky_feed(c.bluesky.feed->cursor, cx); });
  t.run_until_parked();
  EXPECT_FALSE(state().bluesky.feed->error) << "a page without error clears it";
  // The 10 posts stay and the next page adds 2, so clearing the error does not replace the list.
  EXPECT_EQ(state().bluesky.feed->posts.size(), 12u);
}

// ---- publishing ---------------------------------------------------------------------------------------

TEST_F(Bluesky, PublishingSendsTheTypedTextWithinTheLimit) {
  show_first_page();
  std::string clusters300;
  // Every third piece is an accented e of two code points, so 100 of those and 200 plain letters
  // make exactly 300 clusters.
  for (int i = 0; i < 300; ++i) clusters300 += i % 3 ? "a" : "e\u0301";
  // The limit is measured on the trimmed text, but the text goes out as typed: with spaces around
  // 300 clusters it is sent, spaces and all. In that expected body the \n stands in a raw string,
  // so it is the two characters of the JSON escape and not a line break.
  const struct {
    const char* what;
    int box;
    bool target;
    std::string text;
    std::string body;  // "" sends nothing
  } cases[] = {
      {"reply", 1, true, "hi",
       R"({"action":"post","text":"hi","parent":{"uri":"at://did:plc:ada/app.bsky.feed.post/1","cid":"cid1"},)"
       R"("root":{"uri":"at://did:plc:ada/app.bsky.feed.post/1","cid":"cid1"}})"},
      {"blank", 0, false, "   ", ""},
      {"300 clusters with spaces", 0, false, "  " + clusters300 + " \n", R"({"action":"post","text":"  )" + clusters300 + R"( \n"})"},
      {"301 clusters", 0, false, clusters300 + "b", ""},
      {"a combining accent is one", 0, false, "e\u0301", "{\"action\":\"post\",\"text\":\"e\u0301\"}"},
      {"reply without target", 1, false, "hi", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc.clear_log();
    // A refused case leaves its target standing, so it is dropped here; otherwise the case without
    // a target could find one.
    with_root([](Corvane& r, Cx&) { r.bluesky.reply_target.reset(); });
    if (c.target) reply_to_first();
    type(c.box, c.text);
    with_root([&](Corvane& r, Cx& cx) { r.publish_bluesky_post(c.box, cx); });
    t.run_until_parked();
    const auto acts = calls(kAct);
    if (c.body.empty()) {
      EXPECT_TRUE(acts.empty());
      // A refusal must not cost the user the text; only a post that was sent empties its box.
      EXPECT_EQ(box_text(c.box), c.text);
    } else {
      ASSERT_EQ(acts.size(), 1u);
      EXPECT_EQ(acts[0].body, c.body);
      EXPECT_EQ(box_text(c.box), "");
    }
    type(c.box, "");
  }
}

TEST_F(Bluesky, ARootFromTheServiceGoesWithAReply) {
  svc.with_world([&](service::World& w) { service::add_bluesky_showcase(w, svc.url() + "/"); });
  with_root([](Corvane& c, Cx& cx) { c.show_page(Page::Bluesky, cx); });
  t.run_until_parked();
  with_root([](Corvane& c, Cx& cx) { c.select_bluesky_tab(BlueskyTab::Notifications, cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().bluesky.feed);
  // This notice carries a post whose root is another post. The reference points into the loaded
  // feed, so its last use has to come before publishing, whose reload replaces that feed.
  const api::Notice& n = state().bluesky.feed->notices[3];
  ASSERT_TRUE(n.post);
  with_root([&](Corvane& c, Cx&) {
    c.bluesky.reply_target = ReplyTarget{n.post->uri, {n.post->uri, n.post->cid}, n.post->root, n.author.handle};
  });
  type(1, "Yes!");
  svc.clear_log();
  with_root([](Corvane& c, Cx& cx) { c.publish_bluesky_post(1, cx); });
  t.run_until_parked();
  const auto acts = calls(kAct);
  ASSERT_EQ(acts.size(), 1u);
  // The parent is the post being answered and the root is the one the service named. Sending the
  // parent twice would be right only for a post that starts its own thread.
  EXPECT_EQ(acts[0].body,
            R"({"action":"post","text":"Yes!","parent":{"uri":"at://did:plc:me/app.bsky.feed.post/n1","cid":"cn1"},)"
            R"("root":{"uri":"at://did:plc:me/app.bsky.feed.post/n1-root","cid":"cn1-root"}})");
}

TEST_F(Bluesky, NothingIsPublishedWhileAnyActIsOut) {
  show_first_page();
  type(0, "first");
  // Publishing takes acting from 0 to 1 and the like takes it to 2, as a like may go out beside a
  // post. The second publish finds acts still out and is refused.
  with_root([](Corvane& c, Cx& cx) {
    c.publish_bluesky_post(0, cx);
    c.act_on_bluesky_post("like", c.bluesky.feed->posts[1].uri, c.bluesky.feed->posts[1].cid, cx);
    EXPECT_EQ(c.bluesky.acting, 2u);
    // Enter while both are out keeps the text.
    c.publish_bluesky_post(0, cx);
  });
  EXPECT_EQ(box_text(0), "first");
  // The like is answered first; the post is still out.
  with_root([](Corvane& c, Cx& cx) {
    // Plays the like's answer by hand, so that it surely comes before the post's. It lowers acting
    // from 2 to 1, and the post still out must block the next publish; a plain flag would have
    // been cleared here.
    c.apply_bluesky_act(c.session_generation, std::nullopt, api::Json::object(), cx);
    c.publish_bluesky_post(0, cx);
  });
  t.run_until_parked();
  std::size_t posts = 0;
  // Adds one for each post and nothing for the like, which goes to the same path.
  for (const auto& r : calls(kAct)) posts += r.json().value("action", "") == "post";
  EXPECT_EQ(posts, 1u) << "Enter after the like's answer sent the post twice";
  // Two acts went out but three answers came in, one of them by hand, so the count has to stop at
  // zero and not wrap round.
  EXPECT_EQ(state().bluesky.acting, 0u);
}

TEST_F(Bluesky, APostInFlightAtSignOutDoesNotBlockTheNextSession) {
  show_first_page();
  // The wait keeps the post unanswered while the session is reset below.
  svc.inject(kAct, service::Fault::wait(std::chrono::milliseconds(200)));
  type(0, "before");
  with_root([](Corvane& c, Cx& cx) {
    c.publish_bluesky_post(0, cx);
    c.reset_session(cx);
  });
  // Lets the old session's answer arrive while nobody is signed in. It must neither be applied nor
  // leave acting raised for the next session.
  t.run_until_parked();
  sign_in();
  show_first_page();
  type(0, "after");
  with_root([](Corvane& c, Cx& cx) { c.publish_bluesky_post(0, cx); });
  t.run_until_parked();
  const auto acts = calls(kAct);
  // The log is not cleared here, so "before" is the first entry: signing out does not call back a
  // post already sent.
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[1].json().value("text", ""), "after");
}

// ---- act replies ----------------------------------------------------------------------------------------

TEST_F(Bluesky, ASuccessfulReplyEmptiesAndClosesTheBoxAndReloadsKeepingTheMessage) {
  show_first_page();
  reply_to_first();
  type(1, "well said");
  // Drops the first page load from the log, so that the one feed request counted below can only be
  // the reload.
  svc.clear_log();
  with_root([](Corvane& c, Cx& cx) { c.publish_bluesky_post(1, cx); });
  t.run_until_parked();
  EXPECT_EQ(box_text(1), "");
  EXPECT_FALSE(state().bluesky.reply_target);
  ASSERT_TRUE(state().bluesky.status);
  // The second value marks an error. The message has to outlast the reload that follows the post.
  EXPECT_EQ(*state().bluesky.status, (BlueskyStatus{"Posted.", false}));
  ASSERT_EQ(calls(kFeed).size(), 1u);
  ASSERT_TRUE(state().bluesky.feed);
  EXPECT_EQ(state().bluesky.feed->posts.front().text, "well said");
}

TEST_F(Bluesky, ActRepliesThatAreNotSuccessesKeepTheBox) {
  show_first_page();
  // A reply with a message shows it in the status line. An error without one, or a reply that is
  // no object at all, has nothing to show there and becomes a failure beside the box. Neither may
  // look like a success.
  const struct {
    const char* what;
    api::Json reply;
    bool beside_the_box;  // a failure drawn under the reply box
    std::optional<BlueskyStatus> status;
  } cases[] = {
      {"error with message", {{"message", "Nope."}, {"error", true}}, false, BlueskyStatus{"Nope.", true}},
      {"error without message", {{"error", true}}, true, std::nullopt},
      {"an array", api::Json::array(), true, std::nullopt},
      {"a text", "ok", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No case reloads the feed, so the first post is still there for the next round.
    reply_to_first();
    type(1, "keep me");
    svc.clear_log();
    svc.inject(kAct, service::Fault::with_reply(service::Reply::json(c.reply)));
    with_root([](Corvane& r, Cx& cx) { r.publish_bluesky_post(1, cx); });
    t.run_until_parked();
    EXPECT_EQ(box_text(1), "keep me");
    EXPECT_TRUE(state().bluesky.reply_target);
    EXPECT_EQ(state().bluesky.status, c.status);
    EXPECT_EQ(state().bluesky.act_failure.has_value(), c.beside_the_box);
    if (c.beside_the_box) {
      // The place names the box, here 1 for the reply, so that the failure is drawn where the user
      // typed.
      EXPECT_EQ(state().bluesky.act_failure->place, (BlueskyActPlace{1, ""}));
      EXPECT_FALSE(state().bluesky.act_failure->text.empty());
    }
    EXPECT_FALSE(state().error_line) << "said twice";
    EXPECT_TRUE(calls(kFeed).empty()) << "reloaded";
  }
}

TEST_F(Bluesky, ASuccessfulLikeClosesTheReplyBoxButKeepsItsText) {
  show_first_page();
  reply_to_first();
  type(1, "half written");
  svc.clear_log();
  // The like is for another post than the one being answered. Its success reloads the page, so the
  // reply box closes, but the text was not sent and must survive.
  with_root([](Corvane& c, Cx& cx) {
    const auto& p = c.bluesky.feed->posts[2];
    c.act_on_bluesky_post("like", p.uri, p.cid, cx);
  });
  t.run_until_parked();
  EXPECT_FALSE(state().bluesky.reply_target);
  EXPECT_EQ(box_text(1), "half written");
  const auto acts = calls(kAct);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].body, R"({"action":"like","uri":"at://did:plc:ada/app.bsky.feed.post/3","cid":"cid3"})");
  ASSERT_TRUE(state().bluesky.feed);
  // The reload has put new posts in place, so the post is looked up again by its index and not
  // through the earlier reference.
  EXPECT_TRUE(state().bluesky.feed->posts[2].liked) << "the reloaded page shows the like";
  // And back: the unlike names the like record, with an empty cid.
  svc.clear_log();
  with_root([](Corvane& c, Cx& cx) {
    const auto& p = c.bluesky.feed->posts[2];
    c.act_on_bluesky_post("unlike", *p.liked, "", cx);
  });
  t.run_until_parked();
  ASSERT_EQ(calls(kAct).size(), 1u);
  EXPECT_EQ(calls(kAct)[0].body, R"({"action":"unlike","uri":"at://did:plc:ada/app.bsky.feed.post/3/like","cid":""})");
  EXPECT_FALSE(state().bluesky.feed->posts[2].liked);
}

TEST_F(Bluesky, AReconnectReplyEmptiesThePage) {
  show_first_page();
  // Set after the first page has loaded, so there are posts to lose and the request to reconnect
  // arrives with the act's reply.
  svc.with_world([](service::World& w) { w.bluesky_reconnect = "/bluesky/connect?again=1"; });
  with_root([](Corvane& c, Cx& cx) { c.act_on_bluesky_post("repost", c.bluesky.feed->posts[0].uri, "x", cx); });
  t.run_until_parked();
  ASSERT_TRUE(state().bluesky.feed);
  // Compares the whole feed: apart from the reconnect path every field must be back at its
  // default, with no post or cursor left over.
  EXPECT_EQ(*state().bluesky.feed, (api::Feed{.reconnect = "/bluesky/connect?again=1"}));
}

}  // namespace

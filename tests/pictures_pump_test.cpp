// The picture pump of a root state against the stand-in over loopback HTTP: how many loads run,
// retries and refusals, tab switches and sign-out, the disk cache across runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "bluesky/pictures.h"
#include "corvane.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "ui/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Cx = Corvane::Cx;

// Members are destroyed in reverse order: the root handle first, then the app, then the service
// its workers talk to.
struct Pump : ::testing::Test {
  test_support::OwnSettings settings;
  service::Service svc;  // outlives the app, whose workers may still be talking to it
  // Ends in a slash, so paths appended to it start with "img/" without one, while request log
  // prefixes start with "/img/".
  std::string base = svc.url() + "/";
  // Optional so that a test can end the app and start another while the service and the settings
  // folder stay.
  std::optional<ui::TestApp> t;
  ui::Entity<Corvane> root;

  Pump() {
    test_support::qt_app();
    start();
  }
  ~Pump() override {
    // Runs before the members are destroyed, so no worker is left waiting for a held reply while
    // the app shuts down.
    svc.release();
  }

  // A root signed in, its pictures at the stand-in.
  void start() {
    t.emplace();
    root = (*t)->make<Corvane>();
    with_root([&](Corvane& c, Cx&) {
      c.client.emplace(service::login_for(svc));
      c.session_ready = true;
      c.agent_names = {"scout"};
      c.current_agent = "scout";
      c.pictures = pictures::PictureCache(base);
    });
  }
  template <class F>
  void with_root(F&& f) {
    (*t)->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return (*t)->read(root); }
  // Each post brings two pictures, an avatar and a feed thumbnail, so world(10) means 20 loads.
  void world(int posts, int per_page = 10) {
    svc.with_world([&](service::World& w) {
      w.posts.clear();
      w.feed_page = static_cast<std::size_t>(per_page);
      service::add_picture_posts(w, base, 1, posts);
    });
  }
  void load_feed() {
    with_root([](Corvane& c, Cx& cx) { c.load_bluesky_feed(std::nullopt, cx); });
  }
  // Runs the UI thread's jobs, without waiting for held loads, until `done` (10 s at most).
  template <class F>
  bool run_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Sleeps only when no job was ready. Running out of time returns false, which callers check,
      // rather than hanging the test.
      if ((*t)->foreground().run_ready() == 0) std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::size_t requests(const std::string& prefix) {
    std::size_t n = 0;
    // Counts paths that start with the prefix. The closing slash matters: "/img/avatar/" leaves
    // out "/img/avatar_thumbnail/", while "/img/avatar" counts both.
    for (const auto& r : svc.log()) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(Pump, SixLoadsAtMostAndHeldLoadsKeepNoServiceCallWaiting) {
  world(10);
  svc.hold("/img/");
  load_feed();
  // Of the 20 pictures six hang at the service, which leaves 14 in the queue.
  ASSERT_TRUE(run_until([&] { return svc.in_flight("/img/") == 6; }));
  EXPECT_EQ(state().pictures.pending.size(), 6u);
  EXPECT_EQ(state().pictures.queue.size(), 14u);

  // The service calls have their own workers: a call goes out while six pictures hang.
  with_root([](Corvane& c, Cx& cx) { c.load_model_picker(cx); });
  EXPECT_TRUE(run_until([&] { return requests("/xrpc/ai.corvane.model.picker") == 1; }));
  // Leaves time for a seventh load to show up before the peak is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(svc.peak_in_flight("/img/"), 6);

  // Held replies must go before the app is run to a standstill. The peak is read again afterwards
  // because the 14 queued loads also have to keep to six at a time.
  svc.release();
  t->run_until_parked();
  EXPECT_EQ(svc.peak_in_flight("/img/"), 6);
  EXPECT_EQ(state().pictures.loaded.size(), 20u);
  EXPECT_TRUE(state().pictures.pending.empty() && state().pictures.queue.empty());
  // Images are stored under the avatar URL from the feed, even though the bytes came from the
  // thumbnail address.
  const auto avatar = state().pictures.image(service::picture_avatar_url(base, 3));
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->width(), 48);
  EXPECT_EQ(requests("/img/avatar/"), 0u) << "every avatar came from its thumbnail";
  EXPECT_EQ(state().pictures.image(base + "img/feed_thumbnail/plain/did:plc:u7/p@jpeg")->width(), 800);
}

TEST_F(Pump, AFailedThumbnailIsTriedOnceAtTheFeedsUrlAndRedirectsAreFailures) {
  world(8);
  svc.with_world([&](service::World& w) {
    // Post 1: no thumbnail, the full size exists. Post 2: neither.
    w.pictures.erase(service::picture_thumbnail_path(1));
    w.pictures["/img/avatar/plain/did:plc:u1/a@jpeg"] = service::picture(300, 150);
    w.pictures.erase(service::picture_thumbnail_path(2));
    w.pictures["/img/avatar/plain/did:plc:u5/a@jpeg"] = service::picture(20, 20);
  });
  // The redirect points at post 4's picture, which exists. Following it would succeed and show up
  // as a second request for that path.
  service::Reply moved = service::Reply::raw(301, "", "text/plain");
  moved.headers.emplace_back("Location", base + "img/feed_thumbnail/plain/did:plc:u4/p@jpeg");
  svc.inject("/img/feed_thumbnail/plain/did:plc:u3/p@jpeg", service::Fault::with_reply(moved));
  service::Reply found = moved;
  found.status = 302;
  svc.inject(service::picture_thumbnail_path(5), service::Fault::with_reply(found));
  load_feed();
  t->run_until_parked();

  const auto& cache = state().pictures;
  const auto first = cache.image(service::picture_avatar_url(base, 1));
  ASSERT_TRUE(first) << "the second try fetches the URL as the feed gave it";
  // The longer side is brought down to 128 and the ratio kept: 300 by 150 becomes 128 by 64.
  EXPECT_EQ(std::pair(first->width(), first->height()), std::pair(128, 64));
  EXPECT_FALSE(cache.image(service::picture_avatar_url(base, 2)));
  EXPECT_EQ(requests("/img/avatar/plain/did:plc:u2/"), 1u) << "one second try, no third";
  EXPECT_EQ(requests(service::picture_thumbnail_path(2)), 1u);
  EXPECT_FALSE(cache.image(base + "img/feed_thumbnail/plain/did:plc:u3/p@jpeg"));
  EXPECT_EQ(requests("/img/feed_thumbnail/plain/did:plc:u3/"), 1u) << "a picture is not tried again";
  EXPECT_EQ(requests("/img/feed_thumbnail/plain/did:plc:u4/"), 1u) << "the redirect was not followed";
  EXPECT_TRUE(cache.image(service::picture_avatar_url(base, 5))) << "a redirected thumbnail: the full size next";
  // Eight posts make 16 pictures; post 2's avatar and post 3's picture fail, which leaves 14.
  EXPECT_EQ(cache.loaded.size(), 14u);
  EXPECT_TRUE(cache.wanted.count(service::picture_avatar_url(base, 2))) << "a failure stays wanted";
}

TEST_F(Pump, BodiesUpTo4MiBAndOnlyPngJpegAndWebpWhateverTheUrlSays) {
  struct Case {
    const char* path;
    std::string bytes;
    bool loads;
  };
  // Extensions disagree with contents on purpose: a GIF named .png is refused and a WebP named
  // .gif loads. The sizes sit on either side of 4 MiB, 4,194,304 bytes. The last case has a JPEG's
  // opening bytes but nothing that decodes.
  const Case cases[] = {
      {"/img/exact.png", service::picture(10, 10, "PNG", 0x3366cc, 4'194'304), true},
      {"/img/over.png", service::picture(10, 10, "PNG", 0x3366cc, 4'194'305), false},
      {"/img/gif.png", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xc8\x1e\x1e\x00\x00\x00,\x00\x00\x00\x00\x01"
                                   "\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35), false},
      {"/img/bmp.jpeg", service::picture(10, 10, "BMP"), false},
      {"/img/webp.gif", service::picture(10, 10, "WEBP"), true},
      {"/img/broken.jpeg", std::string("\xff\xd8\xff\xe0") + std::string(100, '\0'), false},
  };
  api::HttpAgent agent(pictures::agent_settings());
  for (const auto& c : cases) {
    svc.with_world([&](service::World& w) { w.pictures[c.path] = c.bytes; });
    const pictures::PictureRequest request{base + std::string(c.path).substr(1), false, false};
    // Calls the loader directly, without the pump, and passes null for the disk so that each
    // result comes from the service.
    EXPECT_EQ(static_cast<bool>(pictures::load_picture(request, nullptr, agent, base)), c.loads) << c.path;
  }
  // Another host, or plain http where the prefix says https, is never fetched.
  const auto before = svc.log().size();
  EXPECT_FALSE(pictures::load_picture({svc.url() + "/img/exact.png", false, false}, nullptr, agent, "https://cdn.test/"));
  EXPECT_EQ(svc.log().size(), before);
}

TEST_F(Pump, ATabSwitchDropsRunningResultsUnlessTheNewPageNamesThemAgain) {
  world(10);
  const std::string kept_again = service::picture_avatar_url(base, 1);
  svc.with_world([&](service::World& w) {
    // The notice names the avatar of post 1, which the feed has already asked for, so the new page
    // wants a load begun by the old one.
    service::Json notice{{"reason", "like"}, {"author", {{"handle", "u1"}, {"name", "U1"}, {"avatar", kept_again}}}, {"words", "liked"}};
    w.notices = {notice};
  });
  svc.hold("/img/");
  load_feed();
  ASSERT_TRUE(run_until([&] { return svc.in_flight("/img/") == 6; }));
  with_root([](Corvane& c, Cx& cx) {
    c.bluesky.tab = BlueskyTab::Notifications;
    c.show_page(Page::Bluesky, cx);
  });
  // The notices must be in place before the replies are released; otherwise the shared avatar
  // could arrive while no page wants it and be dropped.
  ASSERT_TRUE(run_until([&] { return state().bluesky.feed && !state().bluesky.feed->notices.empty(); }));
  EXPECT_TRUE(state().pictures.queue.empty()) << "the old tab's queue went, the held URL is pending";
  svc.release();
  t->run_until_parked();
  const auto& cache = state().pictures;
  // Six loads were running: five results are dropped and the shared avatar is kept. The total of
  // six requests below also shows it wasn't fetched a second time.
  EXPECT_EQ(cache.loaded.size(), 1u);
  EXPECT_TRUE(cache.image(kept_again));
  EXPECT_EQ(requests("/img/"), 6u) << "nothing of the old tab was started after the switch";
}

TEST_F(Pump, NothingIsStoredOrStartedAfterSignOut) {
  world(10);
  svc.hold("/img/");
  load_feed();
  ASSERT_TRUE(run_until([&] { return svc.in_flight("/img/") == 6; }));
  // Signs out while six replies are held, so their results arrive in a session that has ended. The
  // other 14 must not start when workers become free.
  with_root([](Corvane& c, Cx& cx) { c.reset_session(cx); });
  svc.release();
  t->run_until_parked();
  EXPECT_TRUE(state().pictures.loaded.empty());
  EXPECT_TRUE(state().pictures.pending.empty() && state().pictures.queue.empty());
  EXPECT_EQ(requests("/img/"), 6u);
  EXPECT_EQ(state().pictures.prefix(), base) << "the reset keeps the cache's picture host";
}

TEST_F(Pump, TheAvatarFolderServesTheNextRunWithoutRequestsAndGoesAtSignOut) {
  world(4);
  load_feed();
  t->run_until_parked();
  ASSERT_TRUE(state().pictures.disk);
  const fs::path folder = state().pictures.disk->folder;
  EXPECT_EQ(requests("/img/avatar_thumbnail/"), 4u);
  std::set<fs::path> files, buckets;
  for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path());
  for (int n = 1; n <= 4; ++n) {
    // The expected names come from the feed's avatar URLs, not from the thumbnail addresses that
    // were requested.
    const auto d = pictures::sha256(service::picture_avatar_url(base, n));
    buckets.insert(pictures::avatar_file_name(folder, d[0], d[1]));
  }
  EXPECT_EQ(files, buckets) << "small avatars only, under their own URLs' digests; no pictures";

  // The next run: a new app and root with the same account.
  root = {};
  t.reset();
  // Empties the log so that the counts below belong to the second run alone.
  svc.clear_log();
  start();
  load_feed();
  t->run_until_parked();
  EXPECT_EQ(requests("/img/avatar"), 0u);
  // Post pictures aren't kept on disk, so all four are fetched again while the avatars need no
  // request.
  EXPECT_EQ(requests("/img/feed_thumbnail/"), 4u);
  EXPECT_TRUE(state().pictures.image(service::picture_avatar_url(base, 2)));

  with_root([](Corvane& c, Cx& cx) { c.reset_session(cx); });
  // The wipe may still be waiting among the app's jobs when the reset returns, so they are run
  // before the folder is checked.
  t->run_until_parked();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace

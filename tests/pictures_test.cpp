// The picture tables (queue order, release, finishing) and bounded decoding.
#include "bluesky/pictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <string>
#include <vector>

#include "service/service.h"
#include "support/png_header.h"
#include "support/qt_app.h"

namespace {

using pictures::PictureCache;
using pictures::PictureRequest;

const std::string kCdn = "https://cdn.example/";

// Builds a post whose URLs follow from n, so expected lists can be written by hand. post(2,
// "av/2", 6, true) gives avatar av/2, pictures pic/2-1 to pic/2-6 and a link thumbnail link/2.
// With no avatar given, the author's stays unset; pictures are numbered from 1.
api::Post post(int n, std::optional<std::string> avatar, int images = 0, bool link_thumb = false) {
  api::Post p;
  p.uri = "at://p/" + std::to_string(n);
  if (avatar) p.author.avatar = kCdn + *avatar;
  for (int i = 1; i <= images; ++i) p.images.push_back(api::Picture{kCdn + "pic/" + std::to_string(n) + "-" + std::to_string(i)});
  if (link_thumb) p.external = api::External{"https://x", "x", "x", kCdn + "link/" + std::to_string(n)};
  return p;
}

// Despite the name this only reads the queue, so it can be called again to show that nothing
// changed. Each entry becomes "A " for an avatar or "P " for another picture, then the URL without
// kCdn. A URL shorter than that prefix would make substr throw.
std::vector<std::string> drained(PictureCache& cache) {
  std::vector<std::string> out;
  for (const auto& r : cache.queue) out.push_back((r.avatar ? "A " : "P ") + r.url.substr(kCdn.size()));
  return out;
}

TEST(PictureQueue, GroupsOfSixPostsAvatarsFirstThenTheirPicturesThenTheNotices) {
  PictureCache cache(kCdn);
  api::Feed page;
  // Eight posts fill one group of six and leave two for the second. Post 2 has six pictures and a
  // link thumbnail, of which four pictures and the thumbnail are expected.
  for (int n = 1; n <= 8; ++n) page.posts.push_back(post(n, "av/" + std::to_string(n), n == 2 ? 6 : 1, n == 2));
  // Index 4 is post 5, so av/5 must not appear in the list at all.
  page.posts[4].author.avatar = kCdn + "av/1";  // one author twice: one load
  // The quote on post 7 adds no request of its own: that post still yields only av/7 and pic/7-1.
  page.posts[6].quote = api::Quote{"q", "q", "quoted", std::nullopt};
  api::Notice notice;
  notice.author.avatar = kCdn + "av/notice";
  page.notices.push_back(notice);
  // The same notice twice must give a single av/notice, placed after the pictures of all posts.
  page.notices.push_back(notice);
  cache.queue_feed_pictures(page);
  const std::vector<std::string> want = {
      "A av/1", "A av/2", "A av/3", "A av/4", "A av/6",                                  // avatars of 1–6
      "P pic/1-1", "P pic/2-1", "P pic/2-2", "P pic/2-3", "P pic/2-4", "P link/2",       // four, then the link
      "P pic/3-1", "P pic/4-1", "P pic/5-1", "P pic/6-1",
      "A av/7", "A av/8", "P pic/7-1", "P pic/8-1",                                      // the second group
      "A av/notice"};
  EXPECT_EQ(drained(cache), want);

  // "Load more" naming wanted URLs again queues nothing; other hosts and plain http never.
  api::Feed more;
  // Both av/1 and pic/1-1 were named by the first page, so this post brings nothing new.
  more.posts.push_back(post(1, "av/1", 1));
  api::Post foreign;
  // The host is right here but the scheme is not, so the prefix doesn't match.
  foreign.author.avatar = "http://cdn.example/av/x";
  // Three near misses: a host that merely begins with the right name, the right URL with its
  // scheme in capitals, which shows that the comparison respects case, and a different host.
  foreign.images = {api::Picture{"https://cdn.example.evil/p"}, api::Picture{"HTTPS://cdn.example/p"},
                    api::Picture{"https://other.example/p"}};
  more.posts.push_back(foreign);
  cache.queue_feed_pictures(more);
  EXPECT_EQ(drained(cache), want);
}

TEST(PictureQueue, SixPendingAtMostAndFailedAvatarsRetriedOnceBehindTheQueue) {
  PictureCache cache(kCdn);
  api::Feed page;
  // The queue becomes av/1 to av/4, then pic/1-1 to pic/4-1. In `started`, indices 0 to 3 are
  // therefore the avatars and 4 and 5 the first two pictures; the steps below rely on these
  // positions.
  for (int n = 1; n <= 4; ++n) page.posts.push_back(post(n, "av/" + std::to_string(n), 1));
  cache.queue_feed_pictures(page);  // 4 avatars, 4 pictures
  std::vector<PictureRequest> started;
  while (auto r = cache.next_request()) started.push_back(*r);
  ASSERT_EQ(started.size(), 6u);
  // Handing out a request moves it from the queue to pending. Two pictures stay queued, and
  // next_request gives nothing until finish_load frees a place.
  EXPECT_EQ(cache.pending.size(), 6u);
  EXPECT_FALSE(cache.next_request());

  EXPECT_FALSE(cache.finish_load(started[0], nullptr));  // avatar 1 fails: tried again, last
  EXPECT_EQ(cache.queue.back(), (PictureRequest{kCdn + "av/1", true, true}));
  EXPECT_FALSE(cache.finish_load(started[4], nullptr));  // a picture fails: final
  // pic/3-1, pic/4-1 and the retry of av/1. The failed picture pic/1-1 was not put back.
  EXPECT_EQ(cache.queue.size(), 3u);
  // Two loads have ended, so four are pending and exactly two more may start. They are the waiting
  // pictures, since the retry stands behind them.
  for (const char* url : {"pic/3-1", "pic/4-1"}) {
    auto next = cache.next_request();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->url, kCdn + url);
  }
  EXPECT_FALSE(cache.next_request()) << "six pending again";
  // The failure of av/2 frees one place and also queues its own retry, behind the one for av/1.
  EXPECT_FALSE(cache.finish_load(started[1], nullptr));
  auto retry = cache.next_request();
  ASSERT_TRUE(retry);
  EXPECT_EQ(*retry, (PictureRequest{kCdn + "av/1", true, true}));
  EXPECT_FALSE(cache.finish_load(*retry, nullptr));
  // The entry left is the retry of av/2; av/1 has used up its second attempt.
  EXPECT_EQ(cache.queue.size(), 1u) << "the second failure of an avatar is final";

  // A tab switch: running results are dropped unless wanted again.
  cache.clear_queue();
  EXPECT_TRUE(cache.queue.empty());
  auto picture = pictures::decode_image(service::picture(4, 4), false);
  ASSERT_TRUE(picture);
  // Clearing the queue also dropped what was wanted, but the started loads remain pending. av/4
  // arrives with a good picture and is still not kept, so finish_load returns false.
  EXPECT_FALSE(cache.finish_load(started[3], picture));
  api::Feed again;
  again.posts.push_back(post(3, "av/3"));
  // av/3 is wanted again while its first load is still running. That load's result will do, so no
  // second request is queued and finish_load below returns true.
  cache.queue_feed_pictures(again);
  EXPECT_TRUE(cache.queue.empty()) << "pending URLs aren't queued twice";
  EXPECT_TRUE(cache.finish_load(started[2], picture));
  EXPECT_EQ(cache.image(kCdn + "av/3"), picture);
  EXPECT_FALSE(cache.image(kCdn + "av/4"));
}

TEST(PictureQueue, UnwantedPicturesStayWithin16MiBInTheMapsOrder) {
  test_support::qt_app();
  PictureCache cache(kCdn);
  // 1024 × 1024 pixels of four bytes: 4 MiB each.
  auto big = pictures::decode_image(service::picture(1024, 1024), false);
  auto small = pictures::decode_image(service::picture(10, 10), false);
  ASSERT_TRUE(big && small);
  // Confirms the four bytes per pixel that the sums below depend on: 1024 × 1024 × 4 = 4194304.
  ASSERT_EQ(big->image().sizeInBytes(), 4 << 20);
  // Entries go straight into the map, past the queue, because only the release step is tested
  // here. The unwanted ones come to 24 MiB plus 400 bytes, well over the allowance.
  for (int i = 0; i < 6; ++i) cache.loaded[kCdn + "old/" + std::to_string(i)] = big;
  cache.loaded[kCdn + "old/small"] = small;
  cache.loaded[kCdn + "new"] = big;
  cache.wanted.insert(kCdn + "new");
  // What stays: the wanted, then the unwanted as long as they fit, visited in the map's order.
  auto expected = [&] {
    std::vector<std::string> kept;
    // An entry that doesn't fit is skipped and the walk goes on, so a later, smaller one may still
    // be kept. Wanted entries use up none of the allowance.
    std::size_t allowance = pictures::kUnwantedAllowance;
    for (const auto& [url, image] : cache.loaded) {
      const auto size = static_cast<std::size_t>(image->image().sizeInBytes());
      if (cache.wanted.count(url)) {
        kept.push_back(url);
      } else if (size <= allowance) {
        allowance -= size;
        kept.push_back(url);
      }
    }
    // Both lists are sorted so that they compare as sets; the map's order decides what is kept,
    // not how the result is compared.
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  auto kept = [&] {
    std::vector<std::string> out;
    for (const auto& [url, image] : cache.loaded) out.push_back(url);
    std::sort(out.begin(), out.end());
    return out;
  };
  for (bool wanted : {true, false}) {
    if (!wanted) cache.wanted.clear();  // every entry unwanted
    // Must be worked out before the release, while the entries to be dropped are still in the map.
    const auto want = expected();
    cache.release_unwanted();
    EXPECT_EQ(kept(), want);
    std::size_t unwanted_bytes = 0;
    for (const auto& [url, image] : cache.loaded)
      if (!cache.wanted.count(url)) unwanted_bytes += static_cast<std::size_t>(image->image().sizeInBytes());
    EXPECT_LE(unwanted_bytes, pictures::kUnwantedAllowance);
    // Four unwanted entries fit whatever the order: four big ones use up the 16 MiB, or three big
    // ones and the small one leave too little for a fourth. The wanted entry makes five. In the
    // second round it counts as unwanted too, and four remain.
    EXPECT_GE(cache.loaded.size(), wanted ? 5u : 4u);
  }
}

// ---- decoding ---------------------------------------------------------------------------------


// A tiny PNG whose header says `w` × `h`.
std::string declaring(int w, int h) {
  // Only the declared size is large; the file stays tiny. Really decoding 30000 × 30000 pixels at
  // four bytes each would take 3.6 GB.
  return test_support::declaring_size(service::picture(2, 2), static_cast<std::uint32_t>(w),
                                      static_cast<std::uint32_t>(h));
}

// A JPEG, left half red and right half blue, with an orientation record of `orientation`.
std::string oriented_jpeg(int orientation) {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::blue);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "JPEG").write(image);
  std::string jpeg(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // APP1 "Exif": a big-endian TIFF header and one IFD entry, 0x0112 (orientation), SHORT.
  const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                           std::string("\x01\x12\0\x03\0\0\0\x01\0", 9) + static_cast<char>(orientation) +
                           std::string("\0\0", 2) + std::string("\0\0\0\0", 4);
  // The explicit lengths are needed because the literals contain zero bytes, at which a plain
  // string constructor would stop.
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment's length counts its own two bytes but not the marker. The payload is 6 + 26 =
  // 32 bytes, so 34 is written, high byte first: 00 22.
  const std::size_t length = payload.size() + 2;
  std::string app1 = "\xff\xe1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xff);
  app1 += payload;
  // The first two bytes are the start-of-image marker, which must stay in front; the new segment
  // goes directly behind it.
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

TEST(PictureDecoding, OnlyPngJpegAndWebpWithinTheLimitsAvatarsFitWithin128) {
  test_support::qt_app();
  struct Case {
    const char* name;
    std::string bytes;
    bool avatar;
    std::optional<std::pair<int, int>> size;  // none: refused
  };
  // An array rather than a pointer, so that sizeof gives the full length despite the zero bytes
  // inside. The case below subtracts the closing zero.
  static const char gif[] =
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xc8\x1e\x1e\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
      "\x02\x02\x44\x01\x00;";
  // Also the source of the truncated case. Cutting 20 bytes removes more than the 12-byte IEND
  // chunk, so the chunk before it is damaged as well.
  const std::string png = service::picture(30, 20);
  // Avatars shrink to fit 128 on the longer side and keep their shape: 100 x 300 becomes 100 · 128
  // / 300 = 42.7, rounded to 43, by 128. For 3 x 1000 the width would round to 0 and is held at 1.
  // Smaller avatars aren't enlarged, and pictures that aren't avatars keep their size. A side of
  // 4096 is still accepted, 4097 is not. Orientation 6 swaps the sides, 40 x 20 to 20 x 40.
  const Case cases[] = {
      {"png", png, false, std::pair{30, 20}},
      {"jpeg", service::picture(30, 20, "JPEG"), false, std::pair{30, 20}},
      {"webp", service::picture(30, 20, "WEBP"), false, std::pair{30, 20}},
      {"gif", std::string(gif, sizeof gif - 1), false, std::nullopt},
      {"bmp", service::picture(30, 20, "BMP"), true, std::nullopt},
      {"4097 wide", service::picture(4097, 10), false, std::nullopt},
      {"4096 wide", service::picture(4096, 10), false, std::pair{4096, 10}},
      {"declares 30000 x 30000", declaring(30000, 30000), false, std::nullopt},
      {"truncated", png.substr(0, png.size() - 20), false, std::nullopt},
      {"broken bytes", std::string("\x89PNG\r\n\x1a\n") + std::string(200, '\x7f'), false, std::nullopt},
      {"empty", "", false, std::nullopt},
      {"avatar 512 x 256", service::picture(512, 256), true, std::pair{128, 64}},
      {"avatar 100 x 300", service::picture(100, 300), true, std::pair{43, 128}},
      {"avatar 3 x 1000", service::picture(3, 1000), true, std::pair{1, 128}},
      {"small avatar", service::picture(48, 48), true, std::pair{48, 48}},
      {"picture 2000 x 1000", service::picture(2000, 1000), false, std::pair{2000, 1000}},
      {"jpeg oriented 6", oriented_jpeg(6), false, std::pair{20, 40}},
      {"jpeg oriented 1", oriented_jpeg(1), false, std::pair{40, 20}},
  };
  for (const auto& c : cases) {
    auto image = pictures::decode_image(c.bytes, c.avatar);
    if (!c.size) {
      EXPECT_FALSE(image) << c.name;
      continue;
    }
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(std::pair(image->width(), image->height()), *c.size) << c.name;
  }

  // Turned a quarter clockwise: the red left half is now on top.
  auto turned = pictures::decode_image(oriented_jpeg(6), false);
  ASSERT_TRUE(turned);
  // The turned image is 20 wide and 40 high, so row 5 lies in the upper half and row 35 in the
  // lower. JPEG is lossy, hence thresholds instead of exact colours.
  EXPECT_GT(qRed(turned->image().pixel(10, 5)), 200);
  EXPECT_GT(qBlue(turned->image().pixel(10, 35)), 200);

  // Red stays red: the frame is in the painter's own order, nothing swapped.
  auto red = pictures::decode_image(service::picture(8, 8, "PNG", 0xff0000), true);
  ASSERT_TRUE(red);
  // PNG is lossless, so the colour must match exactly. The WebP check below allows some loss, yet
  // swapped channels would still fail it, with blue high and red low.
  EXPECT_EQ(red->image().pixel(4, 4), qRgb(255, 0, 0));
  auto red_webp = pictures::decode_image(service::picture(8, 8, "WEBP", 0xff0000), true);
  ASSERT_TRUE(red_webp);
  EXPECT_GT(qRed(red_webp->image().pixel(4, 4)), 240);
  EXPECT_LT(qBlue(red_webp->image().pixel(4, 4)), 16);
}

}  // namespace

// The picture pipeline's cost.
//
// (1) Decoding: 1,000 pictures of 800 × 600 (PNG, JPEG and WebP in turn) through
//     pictures::decode_image beside a bare QImageReader::read of the same bytes; the median of five
//     rounds each, taking turns. Goal: ratio <= 1.3.
// (2) Memory over many pages: a signed-in root state shows page after page of 40 new posts from
//     the stand-in (each an avatar and an 800 × 600 picture), the tab reloaded between pages and
//     every page drawn offscreen; the resident set after 1, 10 and 100 pages. Goal: 100 pages <=
//     10 pages + 24 MiB.
// (3) One tab growing by "Load more" (10 pages of 40): resident-set growth per byte of decoded
//     pixels kept. Goal: <= 1.3.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bluesky/pictures.h"
#include "corvane.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cx = Corvane::Cx;

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// Resident memory of this process, from Linux's statm, whose second field counts pages: 25,600
// pages of 4,096 bytes are 100 MiB. If the file cannot be read, the result is 0.
double rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// An 800 × 600 picture with some detail, so that the encoders have work like a photo's.
std::string photo(int n, const char* format) {
  QImage image(800, 600, QImage::Format_RGB32);
  for (int y = 0; y < 600; ++y) {
    // RGB32 stores one 32-bit QRgb per pixel, which is what makes this cast and the plain indexing
    // below valid.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Each channel wraps at 256, and n shifts all three, so every sample differs: the top left
    // pixel is (0, 0, 0) for n = 0 and (13, 7, 1) for n = 1.
    for (int x = 0; x < 800; ++x)
      line[x] = qRgb((x + n * 13) & 255, (y * 2 + n * 7) & 255, ((x ^ y) + n) & 255);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(80);
  writer.write(image);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void decoding() {
  std::vector<std::string> samples;
  const char* formats[] = {"PNG", "JPEG", "WEBP"};
  // Encoded before any clock starts. The formats take turns, which gives ten samples of each;
  // 1,000 decodes go through the 30 samples 33 times and then use the first ten once more.
  for (int i = 0; i < 30; ++i) samples.push_back(photo(i, formats[i % 3]));
  constexpr int kPictures = 1000;
  auto bare = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kPictures; ++i) {
      const auto& s = samples[static_cast<std::size_t>(i) % samples.size()];
      // Wraps the sample's bytes without copying them, so no copy is timed. The samples must
      // outlive the array, and they do.
      QByteArray data = QByteArray::fromRawData(s.data(), static_cast<qsizetype>(s.size()));
      QBuffer buffer(&data);
      buffer.open(QIODevice::ReadOnly);
      // No format is named, so the reader has to detect it from the bytes.
      QImageReader reader(&buffer);
      QImage image = reader.read();
      if (image.isNull()) std::fprintf(stderr, "bare decode failed\n");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Walks the same samples in the same order as the bare loop, so the two times differ only by the
  // way of decoding.
  auto ours = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kPictures; ++i) {
      if (!pictures::decode_image(samples[static_cast<std::size_t>(i) % samples.size()], false))
        std::fprintf(stderr, "decode_image failed\n");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> a, b;
  // The two take turns within each round, so a slow spell of the machine tends to hit both rather
  // than one.
  for (int round = 0; round < 5; ++round) {
    a.push_back(bare());
    b.push_back(ours());
  }
  // After sorting five times, index 2 is the median, so a single slow round does not move the
  // result. The printed ratio is that of the two medians.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::printf("decoding 1000 pictures of 800x600: bare QImageReader %.3f s, decode_image %.3f s, ratio %.2f (goal <= 1.3)\n",
              a[2], b[2], b[2] / a[2]);
}

// Draws every post of the feed as an avatar and a picture. The caller must have checked that the
// feed is there, and each post needs at least one image. The boxes have fixed sizes, so a picture
// that is not available leaves a plain box and the layout stays the same.
ui::AnyElement page_view(const Corvane& root, const Theme& theme) {
  auto grid = ui::div().flex().flex_row().flex_wrap().gap(4).p(4);
  for (const auto& post : root.bluesky.feed->posts) {
    auto card = ui::div().flex().flex_row().gap(4);
    auto avatar = ui::div().w(36).h(36).rounded_full().overflow_hidden().bg(theme.overlay);
    if (auto p = root.pictures.image(post.author.avatar.value_or("")))
      avatar = std::move(avatar).child(ui::img(p).w(ui::Length::relative(1)).h(ui::Length::relative(1)).rounded_full().cover());
    auto picture = ui::div().w(160).h(90).rounded(8).overflow_hidden().bg(theme.overlay);
    if (auto p = root.pictures.image(post.images.at(0).thumb))
      picture = std::move(picture).child(ui::img(p).w(ui::Length::relative(1)).h(ui::Length::relative(1)).rounded(8).cover());
    grid = std::move(grid).child(std::move(card).child(std::move(avatar)).child(std::move(picture)));
  }
  return ui::div().flex_1().bg(theme.background).child(std::move(grid));
}

// Decoded bytes of the originals in the cache: 800 x 600 at four bytes a pixel is 1,920,000.
// Scaled copies are not included; memory() prints them separately.
std::size_t pixel_bytes(const Corvane& root) {
  std::size_t n = 0;
  for (const auto& [url, image] : root.pictures.loaded) n += static_cast<std::size_t>(image->image().sizeInBytes());
  return n;
}

void memory() {
  test_support::OwnSettings own;
  service::Service svc;
  const std::string base = svc.url() + "/";
  constexpr int kPages = 100, kPerPage = 40;
  std::vector<service::Json> all;
  svc.with_world([&](service::World& w) {
    w.posts.clear();
    w.feed_page = kPerPage;
    service::add_picture_posts(w, base, 1, kPages * kPerPage);
    // Keeps a copy of all 4,000 posts, because the loop below overwrites the world's list with one
    // page at a time.
    all = w.posts;
  });
  ui::TestApp t;
  t->set_global(Theme::dark());
  auto root = t->make<Corvane>();
  // Puts the root straight into the signed-in state. The picture cache gets the same base address
  // that the posts were made with.
  t->update(root, [&](Corvane& c, Cx&) {
    c.client.emplace(service::login_for(svc));
    c.session_ready = true;
    c.pictures = pictures::PictureCache(base);
  });
  ui::WindowOptions o;
  o.size = {900, 700};
  o.show = false;
  ui::Window window(t.app(), o, [&](ui::Window&, ui::App& app) -> ui::AnyElement {
    const Corvane& r = app.read(root);
    // There is no feed before the first load, and page_view would dereference it.
    if (!r.bluesky.feed) return ui::div();
    return page_view(r, Theme::global(app));
  });
  double at1 = 0, at10 = 0;
  for (int page = 1; page <= kPages; ++page) {
    svc.with_world([&](service::World& w) {
      // Page 1 takes posts 0 to 39 and page 100 takes 3960 to 3999, so no post appears on two
      // pages and each page brings new pictures.
      w.posts.assign(all.begin() + (page - 1) * kPerPage, all.begin() + page * kPerPage);
    });
    t->update(root, [](Corvane& c, Cx& cx) { c.show_page(Page::Bluesky, cx); });  // the tab reloaded
    // The load has to settle before the frame is drawn, or the frame and the memory reading would
    // miss this page's pictures.
    t.run_until_parked();
    window.render_image();
    svc.clear_log();  // the stand-in's own bookkeeping is not the client's memory
    if (page == 1 || page == 10 || page == 100) {
      // Read before printing and before the pixel sums, so that every reading is taken at the same
      // point of its page.
      const double rss = rss_bytes();
      if (page == 1) at1 = rss;
      if (page == 10) at10 = rss;
      std::printf("pages %3d: resident %.1f MiB, %zu pictures kept (%.1f MiB of pixels), scaled copies %.1f MiB\n", page,
                  mib(rss), t->read(root).pictures.loaded.size(), mib(static_cast<double>(pixel_bytes(t->read(root)))),
                  mib(static_cast<double>(ui::scaled_copy_bytes())));
      // Both baselines were set on earlier passes. The signed format shows a minus when memory has
      // shrunk.
      if (page == 100)
        std::printf("100 pages - 10 pages: %+.1f MiB (goal <= 24 MiB); 10 - 1: %+.1f MiB\n", mib(rss - at10), mib(at10 - at1));
    }
  }

  // One tab growing: every page appended, nothing released.
  svc.with_world([&](service::World& w) {
    // The first 400 posts at once, ten pages' worth, so that there is more to load after the first
    // page.
    w.posts.assign(all.begin(), all.begin() + 10 * kPerPage);
  });
  // The reset must come before show_page, so that it does not touch the pictures this load brings
  // in.
  t->update(root, [](Corvane& c, Cx& cx) { c.pictures.reset(std::nullopt, cx.app()); c.show_page(Page::Bluesky, cx); });
  t.run_until_parked();
  // Taken once the first page has settled, so only pages 2 to 10 count as growth, in the resident
  // set and in the pixels alike.
  const double rss0 = rss_bytes();
  const double pixels0 = static_cast<double>(pixel_bytes(t->read(root)));
  for (int page = 2; page <= 10; ++page) {
    // Continues from the cursor the previous load left behind, so each load must finish before the
    // next begins; otherwise the same cursor would be used twice.
    t->update(root, [](Corvane& c, Cx& cx) { c.load_bluesky_feed(c.bluesky.feed->cursor, cx); });
    t.run_until_parked();
  }
  // This part asks for no frame, so the growth is about loading and keeping pictures, not painting
  // them. For example, 600 MiB more resident for 500 MiB of pixels gives 1.20.
  const double grown = rss_bytes() - rss0;
  const double pixels = static_cast<double>(pixel_bytes(t->read(root))) - pixels0;
  std::printf("load more x9: %zu posts, resident +%.1f MiB for +%.1f MiB of pixels: %.2f per pixel byte (goal <= 1.3)\n",
              t->read(root).bluesky.feed->posts.size(), mib(grown), mib(pixels), grown / pixels);
}

}  // namespace

int main() {
  test_support::qt_app_with_fonts();
  // Memory left over from decoding is already resident when memory() takes its first reading, and
  // the goals there compare differences between readings.
  decoding();
  memory();
  return 0;
}

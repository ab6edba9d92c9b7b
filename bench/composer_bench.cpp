// One frame (build, layout, paint, offscreen at 1100 × 760) of the conversation page whose composer
// holds four 4,000 × 3,000 PNG attachments, beside one that holds none.
//
// Goal: ratio <= 1.2 once the tiles' pictures are decoded. Prints also how long the first decode of
// the four took (from attaching to the frame that shows them all). Each figure is the best of four
// rounds' medians, the two kinds taking turns.
#include <stdlib.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "desktop.h"
#include "signed_window.h"
#include "icons.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/platform_fakes.h"
#include "support/png_image.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/clipboard.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"

namespace {

// A photograph-sized PNG with some structure, so that it neither compresses to nothing nor decodes
// in no time.
ui::ClipboardImage big_png(int seed) {
  QImage image(4000, 3000, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 4000, 3000);
  g.setColorAt(0, QColor::fromHsv(seed * 70 % 360, 180, 220));
  g.setColorAt(1, QColor::fromHsv((seed * 70 + 120) % 360, 200, 90));
  p.fillRect(image.rect(), g);
  for (int i = 0; i < 200; ++i) p.fillRect((i * 137 + seed * 31) % 3900, (i * 71) % 2900, 100, 100, QColor::fromHsv(i % 360, 150, 200));
  p.end();
  return test_support::clipboard_png(image);
}

double median_frame_ms(bool four, double* first_decode_ms) {
  service::Service svc;
  // Without the agents panel, whose poll would change what a frame holds while it is measured.
  svc.with_world([](service::World& w) { w.messenger_on = false; });
  bench_support::SignedWindow signed_in(svc);
  ui::TestApp& app = signed_in.app;
  ui::Window& window = signed_in.window();
  auto root = signed_in.root();
  if (app->read(root).items().empty()) std::fprintf(stderr, "the thread did not load\n");
  if (four) {
    std::vector<ui::ClipboardImage> images;
    for (int i = 0; i < 4; ++i) images.push_back(big_png(i));
    const auto start = std::chrono::steady_clock::now();
    app->update(root, [&](Corvane& r, Corvane::Cx& cx) { r.add_attachments(std::move(images), cx); });
    (void)window.render_image();  // the frame that starts the decodes
    app.run_until_parked();
    (void)window.render_image();
    *first_decode_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::size_t shown = 0;
    for (const auto& [key, picture] : app->read(root).tile_pictures) shown += picture != nullptr;
    if (shown != 4) std::fprintf(stderr, "only %zu of the four pictures decoded\n", shown);
  }
  return signed_in.median_frame_ms();
}

}  // namespace

int main() {
  test_support::qt_app_with_fonts();
  test_support::OwnSettings settings;
  // The machine is shared: the two kinds take turns, and each keeps its least disturbed round.
  double none = 1e9, four = 1e9, decode = 1e9;
  for (int round = 0; round < 4; ++round) {
    double d = 0;
    none = std::min(none, median_frame_ms(false, nullptr));
    four = std::min(four, median_frame_ms(true, &d));
    decode = std::min(decode, d);
  }
  std::printf("conversation page frame, no attachments:             %.2f ms\n", none);
  std::printf("conversation page frame, four 4,000 x 3,000 PNGs:    %.2f ms\n", four);
  std::printf("ratio: %.2f (goal <= 1.2)\n", four / none);
  std::printf("first decode of the four, attach to shown: %.0f ms\n", decode);
  return 0;
}

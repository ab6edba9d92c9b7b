// Rounded boxes: a small box drawn again comes from its kept pixels, which must be the pixels its
// outline fills, at each scale, over any background, with or without a border.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/qt_app.h"
#include "ui/paint.h"

namespace {

using namespace ui;

// The largest difference of one channel between two pictures of one size.
int largest_difference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return most;
}

QImage draw(const Quad& quad, float scale, QRgb ground, float opacity = 1) {
  QImage image(static_cast<int>(80 * scale), static_cast<int>(60 * scale), QImage::Format_ARGB32_Premultiplied);
  image.fill(ground);
  image.setDevicePixelRatio(scale);
  QPainter qp(&image);
  Painter painter(qp, scale);
  painter.push_opacity(opacity);
  painter.quad(quad);
  painter.pop_opacity();
  qp.end();
  return image;
}

TEST(RoundedBoxes, DrawnAgainTheyShowTheSamePixelsAtEveryScale) {
  test_support::qt_app();
  struct Case {
    std::string name;
    Quad quad;
    QRgb ground;
    float opacity = 1;
  };
  // Each case its own colours, so that its first draw is its first sighting.
  const Case cases[] = {
      {"filled", {{{10, 8}, {40, 30}}, Corners::all(12), Rgba::rgb(0x2060a0), {}, {}}, qRgb(250, 250, 250)},
      {"ring", {{{10.3f, 8.6f}, {56, 40}}, Corners::all(12), std::nullopt, Edges::all(1), Rgba::rgb(0x30a050)},
       qRgb(20, 20, 20)},
      {"pill with both", {{{4, 4}, {60, 24}}, Corners::all(9999), Rgba::rgb(0xe0d0c0), Edges::all(1), Rgba::rgb(0x402010)},
       qRgb(255, 255, 255)},
      {"translucent", {{{6, 6}, {18, 18}}, Corners::all(9999), Rgba{0.1f, 0.2f, 0.9f, 0.35f}, Edges::all(1.5f),
                       Rgba{0.9f, 0.1f, 0.1f, 0.6f}},
       qRgb(120, 200, 90)},
      {"one corner, wide edges", {{{2, 2}, {30, 20}}, {8, 0, 0, 0}, Rgba::rgb(0x806040), {3, 1, 2, 0}, Rgba::rgb(0x102030)},
       qRgb(200, 220, 240)},
      // Faded, the border blends over the background and both over the ground, as drawn directly.
      {"faded", {{{8, 8}, {40, 30}}, Corners::all(10), Rgba::rgb(0xf0f0f0), Edges::all(2), Rgba::rgb(0x101010)},
       qRgb(30, 90, 200), 0.5f},
  };
  for (float scale : {1.0f, 1.5f, 2.0f}) {  // the scale is part of what is kept, so each is new
    for (const Case& c : cases) {
      const QImage outline = draw(c.quad, scale, c.ground, c.opacity);
      const QImage kept = draw(c.quad, scale, c.ground, c.opacity);
      EXPECT_GT(largest_difference(outline, draw({}, scale, c.ground)), 10) << c.name << ": nothing drawn";
      EXPECT_LE(largest_difference(outline, kept), 1) << c.name << " at " << scale;
      EXPECT_EQ(kept, draw(c.quad, scale, c.ground, c.opacity)) << c.name << " at " << scale;
    }
  }
}

}  // namespace

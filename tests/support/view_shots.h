// Keeps a window's render as a PNG when CORVANE_VIEW_SHOTS names a folder, for looking at a view
// (tests/shots writes them all), and reads what a render shows: colours at points, ink in a box.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/color.h"
#include "ui/window.h"

namespace test_support {

inline void keep_render(ui::Window& window, const std::string& name) {
  const char* dir = std::getenv("CORVANE_VIEW_SHOTS");
  if (!dir) return;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(window.render_png(std::filesystem::path(dir) / (name + ".png"))) << name;
}

// The colour of a render at a point in logical pixels (the render is at the window's scale).
inline QColor color_at(const QImage& image, ui::Point p) {
  const qreal s = image.devicePixelRatio();
  const int x = std::clamp(static_cast<int>(p.x * s), 0, image.width() - 1);
  const int y = std::clamp(static_cast<int>(p.y * s), 0, image.height() - 1);
  return QColor::fromRgba(image.pixel(x, y));
}

// The sum of the channel differences of two opaque colours, 0 to 765.
inline int color_distance(QColor got, ui::Rgba want) {
  const QColor w = QColor::fromRgbF(want.r, want.g, want.b);
  return std::abs(got.red() - w.red()) + std::abs(got.green() - w.green()) + std::abs(got.blue() - w.blue());
}

// Whether the render is `want` at `p`, give or take rounding.
inline ::testing::AssertionResult color_is(const QImage& image, ui::Point p, ui::Rgba want) {
  const QColor got = color_at(image, p);
  if (color_distance(got, want) <= 6) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at (" << p.x << ", " << p.y << ") " << got.name().toStdString() << ", not "
                                       << QColor::fromRgbF(want.r, want.g, want.b).name().toStdString();
}

// How many device pixels inside `b` stand out from `background` (text, an icon, a border drawn
// there): none where nothing is drawn on it.
inline int ink_in(const QImage& image, ui::Bounds b, ui::Rgba background) {
  const qreal s = image.devicePixelRatio();
  int ink = 0;
  for (int y = static_cast<int>(b.top() * s); y < static_cast<int>(b.bottom() * s) && y < image.height(); ++y) {
    for (int x = static_cast<int>(b.left() * s); x < static_cast<int>(b.right() * s) && x < image.width(); ++x) {
      if (x >= 0 && y >= 0 && color_distance(QColor::fromRgba(image.pixel(x, y)), background) > 60) ++ink;
    }
  }
  return ink;
}

}  // namespace test_support

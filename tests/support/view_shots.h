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
#include <optional>
#include <utility>
#include <string>

#include "ui/accessibility.h"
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

// How many device pixels inside `b` are (or, with `near` false, are not) close to `color`.
inline int pixels_in(const QImage& image, ui::Bounds b, ui::Rgba color, bool near = true) {
  const qreal s = image.devicePixelRatio();
  int n = 0;
  for (int y = std::max(0, static_cast<int>(b.top() * s)); y < static_cast<int>(b.bottom() * s) && y < image.height(); ++y) {
    for (int x = std::max(0, static_cast<int>(b.left() * s)); x < static_cast<int>(b.right() * s) && x < image.width(); ++x) {
      if ((color_distance(QColor::fromRgba(image.pixel(x, y)), color) <= 60) == near) ++n;
    }
  }
  return n;
}

// How many device pixels inside `b` stand out from `background` (text, an icon, a border drawn
// there): none where nothing is drawn on it.
inline int ink_in(const QImage& image, ui::Bounds b, ui::Rgba background) {
  return pixels_in(image, b, background, false);
}

// The leftmost and rightmost logical x inside `b` where something stands out from `background`
// (a line's ink), or none where nothing is drawn.
inline std::optional<std::pair<float, float>> ink_across(const QImage& image, ui::Bounds b, ui::Rgba background) {
  const qreal s = image.devicePixelRatio();
  int left = image.width(), right = -1;
  for (int y = std::max(0, static_cast<int>(b.top() * s)); y < static_cast<int>(b.bottom() * s) && y < image.height(); ++y) {
    for (int x = std::max(0, static_cast<int>(b.left() * s)); x < static_cast<int>(b.right() * s) && x < image.width(); ++x) {
      if (color_distance(QColor::fromRgba(image.pixel(x, y)), background) > 60) left = std::min(left, x), right = std::max(right, x + 1);
    }
  }
  if (right < left) return std::nullopt;
  return std::pair{static_cast<float>(left / s), static_cast<float>(right / s)};
}

// The button drawn in element `id`'s place as a screen reader sees it (its name, whether it is
// disabled), or none.
inline const ui::AccessibleNode* button_at(const ui::Window& window, const std::string& id) {
  const auto b = window.bounds_of(ui::ElementId(id));
  if (!b) return nullptr;
  for (const auto& n : window.accessibility().nodes()) {
    const auto close = [](float x, float y) { return std::abs(x - y) < 0.01f; };
    if (n.role == ui::Role::Button && close(n.bounds.left(), b->left()) && close(n.bounds.top(), b->top()) &&
        close(n.bounds.size.width, b->size.width) && close(n.bounds.size.height, b->size.height)) {
      return &n;
    }
  }
  return nullptr;
}
inline std::string button_name(const ui::Window& window, const std::string& id) {
  const auto* n = button_at(window, id);
  return n ? std::string(n->name.view()) : std::string();
}

}  // namespace test_support

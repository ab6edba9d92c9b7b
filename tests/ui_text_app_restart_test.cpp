// Tests that own their QGuiApplication may end it and make another; the shared text system must not
// hand the second one lines shaped against the first one's fonts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "ui/text.h"

namespace {

using namespace ui;

void shape_and_paint() {
  static const std::string text = "Shaped before and after a restart";
  auto runs = single_run(text, Font{"Consolas", FontWeight::normal(), FontStyle::Normal}, Rgba::rgb(0x101010));
  auto line = text_system().shape_line(SharedString(text), runs, ShapeOptions{12, 16, std::nullopt});
  ASSERT_TRUE(line.has_value());
  QImage image(400, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  (*line)->paint(painter, Point{4, 4});
  painter.end();
  bool inked = false;
  for (int x = 0; x < image.width() && !inked; ++x)
    for (int y = 0; y < image.height() && !inked; ++y) inked = image.pixel(x, y) != qRgb(255, 255, 255);
  EXPECT_TRUE(inked);
}

TEST(TextSystemAcrossApplications, ALineShapedUnderAnEndedApplicationIsNeverReused) {
  static int argc = 1;
  static char name[] = "ui_text_app_restart_test";
  static char* argv[] = {name, nullptr};
  for (int round = 0; round < 3; ++round) {
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    shape_and_paint();
    app.reset();
  }
}

}  // namespace

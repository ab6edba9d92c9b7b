/*
 * Checks the embedded SVG icons: lookup by exact name, shared storage, and the drawings
 * themselves. Assets hands out views of bytes, which text_of copies into strings for text searches
 * and for QSvgRenderer. The last two tests walk Assets::names(), so a newly added icon is checked
 * without being listed here. One of them compares view box and stroke attributes, the other
 * renders each icon and measures where its ink lies.
 */
#include "icons.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace {

// Takes the length from the span, so the bytes need no terminating NUL.
std::string text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Assets, LoadsByExactFileNameOnly) {
  Assets assets;
  struct Case {
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {"shell.svg", true},        {"shell-up.svg", true},      {"x.svg", true},
      {"show-labels.svg", true},  {"hide-labels.svg", true},   {"shell-up", false},
      {"Shell.svg", false},       {"SHELL-UP.SVG", false},     {"icons/shell.svg", false},
      {"/shell.svg", false},      {"./x.svg", false},          {"shell.svg ", false},
      {"show-labels.svgx", false}, {"assets/icons/x.svg", false}, {"", false},
      {"x.sv", false},            {"shell-u.svg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(assets.load(c.path).has_value(), c.found) << c.path;
  // The two shells are different documents.
  EXPECT_NE(text_of(*assets.load("shell.svg")), text_of(*assets.load("shell-up.svg")));
}

TEST(Assets, ListingIsAlwaysEmpty) {
  Assets assets;
  for (const char* folder : {"", "/", ".", "icons", "assets/icons"}) EXPECT_TRUE(assets.list(folder).empty()) << folder;
  // The names come from names(), as list() returns nothing for these folders. Adding or removing
  // an icon means changing this count.
  EXPECT_EQ(Assets::names().size(), 33u);
}

TEST(Assets, AnswersAreViewsOfOneCopy) {
  Assets assets;
  auto a = assets.load("spiral.svg"), b = assets.load("spiral.svg");
  ASSERT_TRUE(a && b);
  // Equal addresses, not just equal contents: loading twice must not duplicate the bytes.
  EXPECT_EQ(a->data(), b->data());
}

// Every icon is a valid single-colour line drawing on the box and stroke it is drawn for.
TEST(Assets, IconsMatchTheirDrawingBoxes) {
  struct Icon {
    const char* name;
    QRectF box;
    const char* stroke;
  };
  const QRectF line(0, 0, 24, 24);
  const Icon icons[] = {
      {"x.svg", {8, 19, 31, 37}, "3.4"},           {"logo.svg", {6.5, 18.5, 53.5, 38.5}, "5.5"},
      {"snail.svg", {6.5, 11, 53.5, 53.5}, "5.5"}, {"shell.svg", {8, 19, 31, 37}, "3.4"},
      {"spiral.svg", {7, 16, 38, 38}, "3.4"},      {"shell-up.svg", {8, 19, 50, 37}, "3.4"},
  };
  std::set<std::string> special;
  Assets assets;
  // An ASSERT inside this lambda leaves only the lambda, so one missing icon does not stop the
  // checks of the others.
  auto check = [&](const std::string& name, QRectF box, const std::string& stroke) {
    auto bytes = assets.load(name);
    ASSERT_TRUE(bytes) << name;
    std::string svg = text_of(*bytes);
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    EXPECT_TRUE(renderer.isValid()) << name;
    EXPECT_EQ(renderer.viewBoxF(), box) << name;
    EXPECT_NE(svg.find("stroke-width=\"" + stroke + "\""), std::string::npos) << name;
    EXPECT_NE(svg.find("fill=\"none\""), std::string::npos) << name;
    EXPECT_NE(svg.find("stroke-linecap=\"round\""), std::string::npos) << name;
    EXPECT_NE(svg.find("stroke-linejoin=\"round\""), std::string::npos) << name;
    // Only these two icons may contain a black fill; in any other one it fails the test.
    bool fills = svg.find("fill=\"#000\"") != std::string::npos;
    EXPECT_EQ(fills, name == "liked.svg" || name == "shield.svg") << name;
  };
  for (const Icon& i : icons) {
    check(i.name, i.box, i.stroke);
    special.insert(i.name);
  }
  for (std::string_view name : Assets::names()) {
    // An icon without an entry in the table above has to use the common 24 by 24 box and a 1.5
    // stroke.
    if (!special.count(std::string(name))) check(std::string(name), line, "1.5");
  }
}

// Each drawing sits in the middle of its box, so icons side by side (rail rows, toolbars) line up. The
// spiral is left out: it turns about its pole, which is the box's centre, not about its ink.
TEST(Assets, DrawingsAreCentredInTheirBoxes) {
  Assets assets;
  for (std::string_view name : Assets::names()) {
    if (name == "spiral.svg") continue;
    std::string svg = text_of(*assets.load(name));
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    const QRectF box = renderer.viewBoxF();
    const double unit = 10;  // pixels per drawing unit
    QImage img(static_cast<int>(std::lround(box.width() * unit)), static_cast<int>(std::lround(box.height() * unit)),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    renderer.render(&p);
    p.end();
    // The extents start inverted so that the first inked pixel sets all four. A blank drawing
    // leaves right at -1 and left at the image width, which the assertion after the loop catches.
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) > 8) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, left) << name;
    // The free space on opposite sides differs by at most 5 % of the box.
    EXPECT_LE(std::abs(left - (img.width() - 1 - right)), 0.05 * img.width()) << name;
    // For a 24 unit box the image is 240 pixels high and the allowance 12: margins of 30 and 40
    // pass, 30 and 45 fail.
    EXPECT_LE(std::abs(top - (img.height() - 1 - bottom)), 0.05 * img.height()) << name;
  }
}

}  // namespace

/*
 * Turns SVG icons and encoded pictures into pixels and checks single pixels, cache counters and
 * error kinds. Icons go from a path through an asset source into a rasterizer, which tints their
 * coverage; pictures go from encoded bytes through decoding to a painter, with no asset source
 * between. Each test calls the Qt application helper before it touches other Qt or ui code.
 * Rasterizers are built per test, so their counters start fresh, while the total of scaled picture
 * copies is read through a free function and belongs to no one object.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include "support/png_header.h"
#include "support/qt_app.h"
#include "ui/asset.h"
#include "ui/image.h"
#include "ui/svg.h"

namespace {

using namespace ui;

// A black square outline in the left half of a 24×24 box: coverage only there.
const char* kIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black">)"
    R"(<rect x="0" y="0" width="12" height="24" fill="black"/></svg>)";

class SvgTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so files inserted by one test never show up in
  // another.
  void SetUp() override {
    test_support::qt_app();
    assets->insert("half.svg", kIcon);
    assets->insert("broken.svg", "<svg this is not");
  }
  std::shared_ptr<MemoryAssets> assets = std::make_shared<MemoryAssets>();
};

TEST_F(SvgTest, TintsCoverageAtTheDeviceSize) {
  SvgRasterizer svg(assets);
  auto image = svg.rasterize("half.svg", {24, 24}, Rgba::rgb(0xff0000), 2);
  ASSERT_TRUE(image);
  // The size asked for is logical: 24 at scale 2 gives 48 device pixels. The pixel checks below
  // use device pixels, where the filled half covers x 0 to 23.
  EXPECT_EQ(image->size(), QSize(48, 48));
  EXPECT_DOUBLE_EQ(image->devicePixelRatio(), 2.0);
  EXPECT_EQ(image->pixel(5, 20), qRgba(255, 0, 0, 255));  // drawn black, shown red
  EXPECT_EQ(qAlpha(image->pixel(40, 20)), 0);

  // A colour with alpha keeps it; a wider box keeps the drawing's aspect ratio, centred.
  auto faint = svg.rasterize("half.svg", {48, 24}, Rgba::rgba(0x0000ff80), 1);
  // The 24 wide drawing sits at x 12 to 35 of the 48 wide box, its filled half at 12 to 23. So x
  // 15 is inked, and 0x80 gives alpha 128, give or take one for rounding.
  ASSERT_TRUE(faint);
  EXPECT_NEAR(qAlpha(faint->pixel(15, 10)), 128, 1);
  EXPECT_EQ(qAlpha(faint->pixel(5, 10)), 0);   // left of the centred 24×24 drawing
  EXPECT_EQ(qAlpha(faint->pixel(30, 10)), 0);  // its uncovered right half
}

TEST_F(SvgTest, CachesRastersByPathSizeColourAndScale) {
  // Room for three rasters, so the fourth distinct request below has to push one out.
  SvgRasterizer svg(assets, 3);
  auto first = svg.rasterize("half.svg", {16, 16}, Rgba::rgb(0x112233), 1);
  auto again = svg.rasterize("half.svg", {16, 16}, Rgba::rgb(0x112233), 1);
  ASSERT_TRUE(first && again);
  // Equal QImage cache keys mean both results share the same pixel data, so the second call did
  // not draw again.
  EXPECT_EQ(first->cacheKey(), again->cacheKey());
  EXPECT_EQ(svg.stats().hits, 1u);
  // Each of these three requests changes one part of the key: colour, then scale, then width. With
  // the first raster that makes four misses and three entries left.
  svg.rasterize("half.svg", {16, 16}, Rgba::rgb(0x112234), 1);
  svg.rasterize("half.svg", {16, 16}, Rgba::rgb(0x112233), 1.5);
  svg.rasterize("half.svg", {17, 16}, Rgba::rgb(0x112233), 1);  // evicts the first
  EXPECT_EQ(svg.stats().misses, 4u);
  EXPECT_EQ(svg.stats().entries, 3u);
  svg.rasterize("half.svg", {16, 16}, Rgba::rgb(0x112233), 1);
  EXPECT_EQ(svg.stats().misses, 5u);
}

TEST_F(SvgTest, MissingOrBrokenDocumentsDrawNothing) {
  SvgRasterizer svg(assets);
  EXPECT_FALSE(svg.rasterize("nope.svg", {16, 16}, Rgba::rgb(0), 1));
  EXPECT_FALSE(svg.rasterize("broken.svg", {16, 16}, Rgba::rgb(0), 1));
  EXPECT_FALSE(svg.rasterize("half.svg", {0, 16}, Rgba::rgb(0), 1));
  QImage target(20, 20, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::white);
  QPainter painter(&target);
  // A missing icon must leave the target as it was: this call covers the whole target in black, so
  // any drawing would spoil the white pixel checked at x 14.
  svg.paint(painter, "nope.svg", {{0, 0}, {20, 20}}, Rgba::rgb(0), 1);
  svg.paint(painter, "half.svg", {{2, 2}, {16, 16}}, Rgba::rgb(0x00ff00), 1);
  painter.end();
  // The 16 wide box starts at x 2, so the filled half spans x 2 to 9 and the empty half 10 to 17.
  EXPECT_EQ(target.pixel(4, 10), qRgb(0, 255, 0));
  EXPECT_EQ(target.pixel(14, 10), qRgb(255, 255, 255));
}

TEST(AssetTest, CompiledInIconsRasterize) {
  test_support::qt_app();
  SvgRasterizer svg(std::make_shared<QtFileAssets>(":/assets/icons/"));
  auto home = svg.rasterize("home.svg", {24, 24}, Rgba::rgb(0x3366ff), 2);
  ASSERT_TRUE(home);
  int covered = 0;
  for (int y = 0; y < home->height(); ++y) {
    for (int x = 0; x < home->width(); ++x) {
      QRgb p = home->pixel(x, y);
      // Partly covered edge pixels are skipped, since their colour may be rounded by alpha. The
      // count then keeps a blank image from passing with nothing compared.
      if (qAlpha(p) == 255) {
        ++covered;
        EXPECT_EQ(p, qRgb(0x33, 0x66, 0xff));
      }
    }
  }
  EXPECT_GT(covered, 100);
}

TEST(AssetTest, QtFileAssetsStayBelowTheirPrefix) {
  test_support::qt_app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkdir("icons");
  QFile f(dir.path() + "/icons/a.svg");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("abc");
  f.close();
  // This file really exists beside the prefix directory, so a failed load of it shows a refusal
  // and not just a missing file.
  QFile secret(dir.path() + "/secret.txt");
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("x");
  secret.close();

  QtFileAssets assets(dir.path().toStdString() + "/icons/");
  auto a = assets.load("a.svg");
  ASSERT_TRUE(a);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->data()), a->size()), "abc");
  // "./a.svg" would reach an existing file but is still refused; "b.svg" is a plain name that does
  // not exist.
  for (const char* bad : {"../secret.txt", "/etc/passwd", "./a.svg", "x/../../secret.txt", "", "b.svg"}) {
    EXPECT_FALSE(assets.load(bad)) << bad;
  }
  EXPECT_EQ(assets.list(""), std::vector<std::string>{"a.svg"});
  EXPECT_TRUE(assets.list("..").empty());

  MemoryAssets memory;
  memory.insert("x.svg", "1");
  memory.insert("sub/y.svg", "2");
  // Listing does not descend into subdirectories, and the names it gives keep the directory, as
  // "sub/y.svg" shows.
  EXPECT_EQ(memory.list(""), std::vector<std::string>{"x.svg"});
  EXPECT_EQ(memory.list("sub"), std::vector<std::string>{"sub/y.svg"});
}

// ---- images ---------------------------------------------------------------------------------

std::string encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // EXPECT is needed here because ASSERT can only be used in functions that return void. After a
  // failed write the caller still gets whatever bytes were written.
  EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
  return bytes.toStdString();
}

// The span only borrows the string's bytes. A temporary argument lasts until the end of the full
// expression, long enough for a decode call but not for a stored span.
std::span<const std::byte> span_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

QImage sample(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(qRgba(200, 30, 30, 255));
  return image;
}


TEST(ImageTest, DecodesTheFourFormatsByContent) {
  test_support::qt_app();
  // Qt writes no GIF: a 1×1 one by hand, its one palette entry the sample's colour.
  static const char gif[] =
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xc8\x1e\x1e\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
      "\x02\x02\x44\x01\x00;";
  struct Case {
    const char* name;
    std::string bytes;
    ImageFormat format;
    int width, height;
  } cases[] = {{"png", encode(sample(33, 17), "png"), ImageFormat::Png, 33, 17},
               {"jpeg", encode(sample(33, 17), "jpeg"), ImageFormat::Jpeg, 33, 17},
               {"webp", encode(sample(33, 17), "webp"), ImageFormat::Webp, 33, 17},
               {"gif", std::string(gif, sizeof gif - 1), ImageFormat::Gif, 1, 1}};
  for (const Case& c : cases) {
    auto image = RenderImage::decode(span_of(c.bytes));
    ASSERT_TRUE(image) << c.name << ": " << image.error().message;
    EXPECT_EQ((*image)->format(), c.format);
    EXPECT_EQ((*image)->size(), (Size{static_cast<Pixels>(c.width), static_cast<Pixels>(c.height)}));
    // The tolerance of 12 leaves room for lossy compression. For the 1×1 picture the centre works
    // out as pixel (0, 0).
    EXPECT_NEAR(qRed((*image)->image().pixel(c.width / 2, c.height / 2)), 200, 12) << c.name;
  }
  auto a = RenderImage::decode(span_of(encode(sample(2, 2), "png")));
  auto b = RenderImage::decode(span_of(encode(sample(2, 2), "png")));
  // Ids tell decoded pictures apart, not contents: the same bytes decoded twice give two ids.
  EXPECT_NE((*a)->id(), (*b)->id());
}

TEST(ImageTest, RefusesOtherFormatsBrokenBytesAndOversizedImages) {
  test_support::qt_app();
  using Kind = ImageError::Kind;
  std::string png = encode(sample(40, 30), "png");
  std::string truncated = png.substr(0, png.size() / 2);
  std::string bmp = encode(sample(4, 4), "bmp");

  // A valid header declaring 100000 × 100000: refused before any pixel is decoded.
  std::string huge = test_support::declaring_size(png, 100000, 100000);

  struct Case {
    const char* name;
    std::string bytes;
    // The limits are the longest side, then the pixel count. The 40 × 30 picture has 1200 pixels,
    // so 1199 or a side of 39 refuses it by one, while the last check shows that exact limits are
    // accepted.
    ImageLimits limits;
    Kind kind;
  } cases[] = {
      {"empty", "", {}, Kind::Corrupt},
      {"text", "hello, not an image", {}, Kind::Unsupported},
      {"bmp", bmp, {}, Kind::Unsupported},
      {"truncated", truncated, {}, Kind::Corrupt},
      {"huge header", huge, {}, Kind::TooLarge},
      {"over max pixels", png, {16384, 40 * 30 - 1}, Kind::TooLarge},
      {"over max side", png, {39, 40'000'000}, Kind::TooLarge},
  };
  for (const Case& c : cases) {
    auto r = RenderImage::decode(span_of(c.bytes), c.limits);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(static_cast<int>(r.error().kind), static_cast<int>(c.kind)) << c.name << ": " << r.error().message;
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_TRUE(RenderImage::decode(span_of(png), {40, 40 * 30}));
}

TEST(ImageTest, PaintsIntoRoundedBounds) {
  test_support::qt_app();
  std::string png = encode(sample(10, 10), "png");
  auto image = RenderImage::decode(span_of(png));
  ASSERT_TRUE(image);
  QImage target(40, 40, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::white);
  QPainter painter(&target);
  (*image)->paint(painter, {{0, 0}, {40, 40}}, Corners::all(9999));  // a circle
  painter.end();
  // The oversized radius is cut down to 20, half the box. Pixel (1, 1) lies about 26 from the
  // centre, outside the circle, and (20, 1) about 18.5, inside.
  EXPECT_EQ(target.pixel(20, 20), qRgb(200, 30, 30));
  EXPECT_EQ(target.pixel(1, 1), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(20, 1), qRgb(200, 30, 30));
}

TEST(ImageTest, CoverFillsTheBoxCentredAndKeepsOneScaledCopyUntilReleased) {
  test_support::qt_app();
  // Three bands across 300 × 100: green, red, blue. A 40 × 40 box shows the middle square only.
  QImage bands(300, 100, QImage::Format_ARGB32);
  bands.fill(qRgb(0, 200, 0));
  for (int y = 0; y < 100; ++y)
    for (int x = 100; x < 300; ++x) bands.setPixel(x, y, x < 200 ? qRgb(200, 0, 0) : qRgb(0, 0, 200));
  auto image = RenderImage::decode(span_of(encode(bands, "png")));
  ASSERT_TRUE(image);
  // Covering scales the picture by 0.4 to 120 × 40 and crops 40 from each side, leaving source x
  // 100 to 200, the red band. Painter and paint call both get the scale, and the samples near both
  // edges would catch an off-centre crop.
  for (float scale : {1.0f, 2.0f}) {
    QImage target(static_cast<int>(40 * scale), static_cast<int>(40 * scale), QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    QPainter painter(&target);
    painter.scale(scale, scale);
    (*image)->paint(painter, {{0, 0}, {40, 40}}, {}, true, scale);
    painter.end();
    for (int x : {1, 20, 38}) EXPECT_EQ(target.pixel(static_cast<int>(x * scale), 20), qRgb(200, 0, 0)) << x << " at " << scale;
  }
  EXPECT_GT(scaled_copy_bytes(), 0u);
  release_image(**image);
  // Zero is expected of the total, so no other picture may still hold a scaled copy at this point.
  EXPECT_EQ(scaled_copy_bytes(), 0u);

  // Stretched (no cover): the bands all show.
  QImage target(60, 20, QImage::Format_ARGB32_Premultiplied);
  // The target needs no fill, since the opaque picture covers all of it. Each band becomes 20
  // pixels wide, which puts x 5 in green and x 55 in blue.
  QPainter painter(&target);
  (*image)->paint(painter, {{0, 0}, {60, 20}});
  painter.end();
  EXPECT_EQ(target.pixel(5, 10), qRgb(0, 200, 0));
  EXPECT_EQ(target.pixel(55, 10), qRgb(0, 0, 200));
  // Drops the picture itself, not the expected value around it, so this checks clean-up on
  // destruction without an explicit release.
  image->reset();
  EXPECT_EQ(scaled_copy_bytes(), 0u) << "a picture that goes takes its copies along";
}

}  // namespace

// A sample tree rendered offscreen to a PNG: one pixel-level check per kind of primitive.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "support/qt_app.h"
#include "support/view_shots.h"
#include "ui/anchored.h"
#include "ui/asset.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/frame.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

using namespace ui;

// A view holds the window only: the frame's internals come with the FrameContext the window hands
// to elements while it draws, and nothing else can make one.
template <class W>
concept Paints = requires(W& w) { w.painter(); };
template <class W>
concept PlacesHitboxesAndMasks = requires(W& w, Bounds b) {
  w.insert_hitbox(ElementKey{}, b, false);
  w.push_content_mask(b);
};
template <class W>
concept LaysOutAndKeepsState = requires(W& w) {
  w.layout();
  w.template element_state<int>();
};
static_assert(Paints<FrameContext> && PlacesHitboxesAndMasks<FrameContext> && LaysOutAndKeepsState<FrameContext>);
static_assert(!Paints<Window> && !PlacesHitboxesAndMasks<Window> && !LaysOutAndKeepsState<Window>);
static_assert(!std::is_constructible_v<FrameContext, Window&> && !std::is_copy_constructible_v<FrameContext>);

class Render : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  void SetUp() override {
    auto assets = std::make_shared<MemoryAssets>();
    // A square icon that fills its box: every covered pixel takes the tint.
    assets->insert("square.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'><rect width='16' height='16'/></svg>");
    app_.app().set_global(SvgIcons{std::make_shared<SvgRasterizer>(assets)});
  }

  std::unique_ptr<Window> open(Size size, RenderFn root, float scale = 1) {
    WindowOptions o;
    o.size = size;
    o.show = false;
    auto w = std::make_unique<Window>(app_.app(), o, std::move(root));
    w->set_scale_factor_for_tests(scale);
    return w;
  }

  static std::shared_ptr<RenderImage> picture() {
    QImage src(8, 8, QImage::Format_ARGB32);
    src.fill(QColor(0, 200, 0));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    src.save(&buf, "PNG");
    auto r = RenderImage::decode(std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    EXPECT_TRUE(r.has_value());
    return r.has_value() ? *r : nullptr;
  }

  static QColor at(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

  TestApp app_;
};

constexpr Rgba kPage = Rgba::rgb(0xffffff);
constexpr Rgba kInk = Rgba::rgb(0x101010);
constexpr Rgba kRed = Rgba::rgb(0xd02020);
constexpr Rgba kBlue = Rgba::rgb(0x2040d0);

// The sample: a page with a bordered card, a pill, a clipped box, a faded box, an icon, a picture
// and a line of text, each at a known place.
AnyElement sample(std::shared_ptr<RenderImage> pic) {
  return div().size_full().bg(kPage).flex().flex_col().p(10).gap(10).text_color(kInk).text_size(16)
      .child(div().flex().gap(10)
                 .child(div().id("card").w(60).h(40).bg(kBlue).border_1().border_color(kRed))
                 .child(div().id("pill").w(60).h(20).bg(kRed).rounded_full())
                 .child(div().id("clip").w(40).h(40).bg(kPage).overflow_hidden()
                            .child(div().w(100).h(100).bg(kBlue)))
                 .child(div().id("fade").w(40).h(40).bg(kRed).opacity(0.5f)))
      .child(div().flex().gap(10).items_center()
                 .child(svg("square.svg").size(16).color(kRed))
                 .child(img(pic).size(16))
                 .child(div().id("label").child("Hello, layout")));
}

TEST_F(Render, EachPrimitiveLandsWhereTheLayoutPutIt) {
  auto pic = picture();
  auto w = open({400, 140}, [pic](Window&, App&) { return sample(pic); });
  QImage img = w->render_image();
  ASSERT_EQ(img.size(), QSize(400, 140));
  img.save(QString(CORVANE_BINARY_DIR) + "/ui_view_sample.png");

  // Quad: background inside, 1 px border on the edge.
  EXPECT_EQ(at(img, 40, 30), QColor(0x20, 0x40, 0xd0));          // card interior
  EXPECT_EQ(at(img, 10, 30), QColor(0xd0, 0x20, 0x20));          // card left border column
  EXPECT_EQ(at(img, 11, 30), QColor(0x20, 0x40, 0xd0));          // one pixel in: background
  // Pill: rounded ends leave the corners to the page.
  EXPECT_EQ(at(img, 110, 20), QColor(0xd0, 0x20, 0x20));         // middle
  EXPECT_EQ(at(img, 80, 10), QColor(0xff, 0xff, 0xff));          // top-left corner outside the arc
  // Clip: the 100×100 child shows only inside its 40×40 parent.
  EXPECT_EQ(at(img, 160, 30), QColor(0x20, 0x40, 0xd0));
  EXPECT_EQ(at(img, 160, 55), QColor(0xff, 0xff, 0xff));
  // Opacity: red at half strength over white.
  QColor fade = at(img, 220, 30);
  EXPECT_NEAR(fade.red(), 0xe8, 3);
  EXPECT_NEAR(fade.green(), 0x8f, 3);
  // Icon tinted red, picture green.
  EXPECT_EQ(at(img, 18, 68), QColor(0xd0, 0x20, 0x20));
  EXPECT_EQ(at(img, 44, 68), QColor(0, 200, 0));
  // Text: some ink inside the label's line, none above it.
  int inked = 0;
  for (int x = 62; x < 160; ++x)
    for (int y = 60; y < 78; ++y)
      if (at(img, x, y).red() < 0x80) ++inked;
  EXPECT_GT(inked, 30);
  for (int x = 62; x < 160; ++x) EXPECT_EQ(at(img, x, 56), QColor(0xff, 0xff, 0xff)) << x;
}

// A zoomed view doubles its sizes but keeps its 1 px border; at scale 2 that is two device pixels.
TEST_F(Render, OnePixelBordersStayOnePixelAtZoomTwo) {
  const float zoom = 2;
  auto root = [zoom](Window&, App&) -> AnyElement {
    return div().size_full().bg(kPage).p(4 * zoom)
        .child(div().w(36 * zoom).h(20 * zoom).p(2 * zoom).border_1().border_color(kRed).bg(kBlue));
  };
  QImage one = open({100, 60}, root)->render_image();
  EXPECT_EQ(at(one, 8, 20), QColor(0xd0, 0x20, 0x20));
  EXPECT_EQ(at(one, 9, 20), QColor(0x20, 0x40, 0xd0));
  EXPECT_EQ(at(one, 79, 20), QColor(0xd0, 0x20, 0x20));  // right edge at 8 + 72 - 1
  QImage two = open({100, 60}, root, 2)->render_image();
  ASSERT_EQ(two.width(), 200);
  EXPECT_EQ(at(two, 16, 40), QColor(0xd0, 0x20, 0x20));
  EXPECT_EQ(at(two, 17, 40), QColor(0xd0, 0x20, 0x20));
  EXPECT_EQ(at(two, 18, 40), QColor(0x20, 0x40, 0xd0));
}

TEST_F(Render, HiddenBoxesKeepTheirPlace) {
  auto w = open({100, 40}, [](Window&, App&) -> AnyElement {
    return div().size_full().bg(kPage).flex()
        .child(div().w(30).h(30).bg(kRed).invisible())
        .child(div().w(30).h(30).bg(kBlue));
  });
  QImage img = w->render_image();
  EXPECT_EQ(at(img, 10, 10), QColor(0xff, 0xff, 0xff));
  EXPECT_EQ(at(img, 40, 10), QColor(0x20, 0x40, 0xd0));
}

TEST_F(Render, DeferredOverlaysDrawAboveAndShiftIntoTheWindow) {
  auto w = open({200, 100}, [](Window&, App&) -> AnyElement {
    return div().size_full().bg(kPage)
        .child(div().absolute().left(150).top(60).w(20).h(20)
                   .child(deferred(anchored().child(div().w(80).h(30).bg(kRed)))))
        .child(div().absolute().left(0).top(0).size_full().flex().items_end().justify_end()
                   .child(div().w(100).h(100).bg(kBlue)));
  });
  QImage img = w->render_image();
  // Anchored at (150, 60), an 80×30 box would cross the right edge: it moves left to (120, 60), and
  // is drawn over the blue box that comes later in the tree.
  EXPECT_EQ(at(img, 125, 75), QColor(0xd0, 0x20, 0x20));
  EXPECT_EQ(at(img, 199, 89), QColor(0xd0, 0x20, 0x20));
  EXPECT_EQ(at(img, 199, 95), QColor(0x20, 0x40, 0xd0));
  EXPECT_EQ(at(img, 115, 75), QColor(0x20, 0x40, 0xd0));
}

// Boxes out of sight skip their paint, but not what reaches into view from them, nor their
// presses outside: a child that overflows its box, a line of text that runs past its box, and a
// listener of presses outside a box that lies wholly above the window.
TEST_F(Render, OutOfSightBoxesStillDrawWhatReachesIntoViewAndHearPressesOutside) {
  int outside = 0, outside_opener = 0;
  auto w = open({100, 100}, [&](Window&, App&) -> AnyElement {
    return div().size_full().bg(kPage).overflow_hidden().text_size(20).text_color(kInk)
        .child(div().absolute().left(0).top(-60).w(100).h(40).child(div().w(50).h(70).bg(kRed)))
        .child(div().absolute().left(-300).top(60).w(200).whitespace_nowrap()
                   .child("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"))
        .child(div().absolute().left(0).top(-50).w(20).h(20)
                   .on_mouse_down_out([&](const MouseDownEvent&, Window&, App&) { ++outside; }))
        .child(div().absolute().left(0).top(-50).w(20).h(20)
                   .on_mouse_down_out([&](const MouseDownEvent&, Window&, App&) { ++outside_opener; }, "none"));
  });
  QImage img = w->render_image();
  EXPECT_EQ(at(img, 10, 5), QColor(0xd0, 0x20, 0x20));
  EXPECT_EQ(at(img, 10, 15), QColor(0xff, 0xff, 0xff));
  int ink = 0;
  for (int x = 0; x < 100; ++x)
    for (int y = 60; y < 86; ++y) ink += at(img, x, y).lightness() < 128;
  EXPECT_GT(ink, 20);
  app_.mouse_down(*w, {50, 50});
  EXPECT_EQ(outside, 1);
  EXPECT_EQ(outside_opener, 1);
}

// Text in the tree: wrapping at the box's width and cutting a line with an ellipsis.
struct TextProbe final : Element {
  explicit TextProbe(Text t) : text(std::move(t)) {}
  LayoutId request_layout(FrameContext& w, App& a) override { return text.request_layout(w, a); }
  void prepaint(Bounds b, FrameContext& w, App& a) override {
    bounds = b;
    text.prepaint(b, w, a);
  }
  void paint(Bounds b, FrameContext& w, App& a) override { text.paint(b, w, a); }
  Text text;
  Bounds bounds;
};

TEST_F(Render, TextWrapsAtItsBoxAndTruncatesWithAnEllipsis) {
  TextProbe* wrapped = nullptr;
  TextProbe* cut = nullptr;
  TextProbe* row = nullptr;
  auto w = open({300, 200}, [&](Window&, App&) -> AnyElement {
    auto probe = [](TextProbe*& out, const char* s) {
      auto p = std::make_unique<TextProbe>(text(s));
      out = p.get();
      return AnyElement(std::unique_ptr<Element>(std::move(p)));
    };
    return div().size_full().flex().flex_col().items_start().text_size(16).line_height(20)
        .child(div().w(100).child(probe(wrapped, "three short words and more")))
        .child(div().w(100).truncate().child(probe(cut, "a title far too long for its box")))
        .child(div().flex().items_baseline().gap(4).child(div().text_size(24).child("Big")).child(probe(row, "small")));
  });
  w->render_image();
  ASSERT_TRUE(wrapped && wrapped->text.layout());
  EXPECT_EQ(wrapped->bounds.size.width, 100);
  EXPECT_GT(wrapped->text.layout()->visual_lines(), 1u);
  EXPECT_EQ(wrapped->bounds.size.height, 20.0f * static_cast<float>(wrapped->text.layout()->visual_lines()));
  ASSERT_TRUE(cut && cut->text.layout());
  EXPECT_EQ(cut->bounds.size.height, 20);
  std::string_view shown = cut->text.layout()->text().view();
  EXPECT_TRUE(shown.ends_with("…")) << shown;
  EXPECT_LE(cut->text.layout()->size().width, 100.5f);
  // Baseline alignment: the small text sits lower than the top of the big one.
  ASSERT_TRUE(row);
  EXPECT_GT(row->bounds.top(), 20.0f + 20.0f);
}

TEST_F(Render, ATruncatingTextDrawsItsLineBreaksAsSpaces) {
  TextProbe* plain = nullptr;
  TextProbe* styled = nullptr;
  Font font{SharedString("Libre Franklin"), FontWeight{400}, FontStyle::Normal};
  // "ab\r\ncd\u2028ef\x0bgh": a CR LF, a line separator and a vertical tab, with a colour change
  // just inside the CR LF.
  const std::string s = "ab\r\ncd\u2028ef\vgh";
  auto run = [&](std::size_t len, Rgba color) {
    TextRun r;
    r.len = len;
    r.font = font;
    r.color = color;
    return r;
  };
  auto w = open({300, 100}, [&](Window&, App&) -> AnyElement {
    auto probe = [](TextProbe*& out, Text t) {
      auto p = std::make_unique<TextProbe>(std::move(t));
      out = p.get();
      return AnyElement(std::unique_ptr<Element>(std::move(p)));
    };
    return div().size_full().bg(kPage).flex().flex_col().items_start().text_size(16).line_height(20)
        .child(div().w(280).truncate().child(probe(plain, text("first line\nsecond line\r\nthird"))))
        .child(div().w(280).truncate().child(probe(
            styled, styled_text(s, {run(3, kRed), run(s.size() - 3, kBlue)}))));
  });
  const QImage image = w->render_image();
  ASSERT_TRUE(plain && plain->text.layout() && styled && styled->text.layout());
  EXPECT_EQ(plain->text.layout()->text().view(), "first line second line third");
  EXPECT_EQ(plain->bounds.size.height, 20);
  EXPECT_EQ(styled->text.layout()->text().view(), "ab cd ef gh");
  EXPECT_EQ(styled->bounds.size.height, 20);
  // Both colours survive: the runs follow the shorter text.
  bool red = false, blue = false;
  for (int y = static_cast<int>(styled->bounds.top()); y < static_cast<int>(styled->bounds.bottom()); ++y)
    for (int x = 0; x < 120; ++x) {
      const QColor c = image.pixelColor(x, y);
      red = red || (c.red() > 150 && c.green() < 110 && c.blue() < 110);
      blue = blue || (c.blue() > 150 && c.red() < 110);
    }
  EXPECT_TRUE(red && blue);
}

}  // namespace

// Each line of a centred text stands in the middle of the box, whether a line feed or the box's
// width broke it; a text without the alignment keeps its lines at the left.
TEST_F(Render, ACentredTextCentresEachOfItsLines) {
  struct Case {
    const char* text;
    bool centred;
  };
  const Case cases[] = {
      {"Wide wide wide wide\nmid\nx", true},
      {"Wide wide wide wide wide wide wide wide wide wide wide mid", true},
      {"Wide wide wide wide\nmid\nx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextProbe* probe = nullptr;
    auto w = open({300, 120}, [&](Window&, App&) -> AnyElement {
      auto p = std::make_unique<TextProbe>(text(c.text));
      probe = p.get();
      auto box = div().w(240).text_size(16).line_height(20).text_color(kRed);
      if (c.centred) box = std::move(box).text_center();
      return div().size_full().bg(kPage).flex().flex_col().items_start().child(
          std::move(box).child(AnyElement(std::unique_ptr<Element>(std::move(p)))));
    });
    const QImage image = w->render_image();
    ASSERT_TRUE(probe && probe->text.layout());
    const ui::Bounds b = probe->bounds;
    const auto lines = static_cast<int>(probe->text.layout()->visual_lines());
    ASSERT_GE(lines, 2);
    for (int i = 0; i < lines; ++i) {
      SCOPED_TRACE(i);
      const auto ink = test_support::ink_across(image, ui::Bounds{{0, b.top() + 20.0f * i}, {300, 20}}, kPage);
      ASSERT_TRUE(ink);
      const auto [left, right] = *ink;
      if (c.centred) {
        EXPECT_NEAR(left - b.left(), b.right() - right, 3);
      } else {
        EXPECT_LE(left - b.left(), 2);
      }
    }
  }
}

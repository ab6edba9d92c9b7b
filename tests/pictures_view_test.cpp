// Pictures from the stand-in drawn as the feed shows them: round avatars and pictures in cover fit,
// placeholders for the refused ones, at zoom 1 and 2, light and dark (PNGs under build/png).
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "bluesky/pictures.h"
#include "corvane.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "support/png_image.h"
#include "support/view_shots.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/test_app.h"
#include "ui/text.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;

// One post as a card would draw its pictures: the avatar's circle, the first picture's box.
ui::AnyElement strip(const Corvane& root, const Theme& theme) {
  auto list = ui::div().flex().flex_col().gap(zoom::scale(10)).p(zoom::scale(12));
  // Numbers the element ids from 0, so the test finds the pictures of post 2 under index 1.
  int n = 0;
  for (const auto& post : root.bluesky.feed->posts) {
    // The overlay background is the placeholder. It stays visible when the cache has no picture,
    // because the child that would cover it is then not added.
    auto avatar = ui::div().id(ui::ElementId("avatar", n)).w(zoom::scale(36)).h(zoom::scale(36)).flex_none().rounded_full()
                      .overflow_hidden().bg(theme.overlay);
    if (auto picture = root.pictures.image(post.author.avatar.value_or("")))
      avatar = std::move(avatar).child(ui::img(picture).w(ui::Length::relative(1)).h(ui::Length::relative(1)).rounded_full().cover());
    // The box has a fixed size whether or not the post has a picture, so a missing one doesn't
    // move the rows below.
    auto shown = ui::div().id(ui::ElementId("picture", n)).w(zoom::scale(160)).h(zoom::scale(90)).flex_none()
                     .rounded(zoom::scale(8)).overflow_hidden().bg(theme.overlay);
    if (!post.images.empty()) {
      if (auto picture = root.pictures.image(post.images[0].thumb))
        shown = std::move(shown).child(ui::img(picture).w(ui::Length::relative(1)).h(ui::Length::relative(1)).rounded(zoom::scale(8)).cover());
    }
    // The builder calls consume the element they are made on, so each result is moved back into
    // its variable.
    list = std::move(list).child(ui::div().flex().flex_row().gap(zoom::scale(10)).child(std::move(avatar))
                                     .child(ui::div().flex().flex_col().gap(zoom::scale(4)).child(ui::text(post.text)).child(std::move(shown))));
    ++n;
  }
  return ui::div().flex_1().bg(theme.background).text_color(theme.text).text_size(zoom::scale(13)).child(std::move(list));
}

// `width` × `height` in three upright bands: `side`, `middle` over the middle half, `side`.
std::string banded(int width, int height, QRgb side, QRgb middle) {
  // For a width of 300 the middle band covers columns 75 to 224, which is 150 columns. At a height
  // of 150 that is exactly the square a cover fit cuts from the centre.
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(side);
  for (int y = 0; y < height; ++y)
    for (int x = width / 4; x < width * 3 / 4; ++x) image.setPixel(x, y, middle);
  return test_support::png_of(image);
}

TEST(PictureView, AvatarsRoundPicturesCoverRefusedOnesPlaceholders) {
  test_support::qt_app_with_fonts();
  test_support::OwnSettings own;
  service::Service svc;
  // Used both for the URLs in the posts and as the cache's prefix below. The two must agree, or
  // the cache would refuse every picture.
  const std::string base = svc.url() + "/";
  svc.with_world([&](service::World& w) {
    w.posts.clear();
    service::add_picture_posts(w, base, 1, 4, 2000, 1000);
    // Post 2: a wide avatar (full size only) and a GIF; post 3: a picture too large; post 4: broken.
    w.pictures.erase(service::picture_thumbnail_path(2));
    w.pictures["/img/avatar/plain/did:plc:u2/a@jpeg"] = banded(300, 150, qRgb(40, 60, 220), qRgb(220, 40, 40));
    w.pictures["/img/feed_thumbnail/plain/did:plc:u1/p@jpeg"] = banded(2000, 1000, qRgb(40, 180, 60), qRgb(90, 110, 220));
    w.pictures["/img/feed_thumbnail/plain/did:plc:u2/p@jpeg"] = std::string("GIF89a", 6) + std::string(40, '\0');
    // One pixel over the width limit of 4096, though the image itself is small.
    w.pictures["/img/feed_thumbnail/plain/did:plc:u3/p@jpeg"] = service::picture(4097, 8);
    // A valid PNG signature with nonsense behind it: it looks like an accepted format and fails
    // only in decoding.
    w.pictures[service::picture_thumbnail_path(4)] = "\x89PNG\r\n\x1a\nbroken";
  });
  // Each of the four combinations gets its own app and loads the feed afresh, so no picture is
  // carried over from an earlier round.
  for (float z : {1.0f, 2.0f}) {
    for (bool dark : {false, true}) {
      ui::TestApp t;
      t->set_global(dark ? Theme::dark() : Theme::light());
      zoom::set_factor(z);
      auto root = t->make<Corvane>();
      // The client, the session flag and the cache with the test service's prefix must be in place
      // before the feed is loaded, since loading uses them.
      t->update(root, [&](Corvane& c, Cx& cx) {
        c.client.emplace(service::login_for(svc));
        c.session_ready = true;
        c.pictures = pictures::PictureCache(base);
        c.load_bluesky_feed(std::nullopt, cx);
      });
      // Lets the feed and picture loads finish. The window is drawn once afterwards, so a picture
      // still on its way would look like a refused one.
      t.run_until_parked();
      ui::WindowOptions o;
      // The window grows with the zoom factor, so the same rows fit at both sizes.
      o.size = {260 * z, 520 * z};
      o.show = false;
      ui::Window window(t.app(), o, [&](ui::Window&, ui::App& app) -> ui::AnyElement {
        return strip(app.read(root), Theme::global(app));
      });
      const QImage frame = window.render_image();
      const auto name = "pictures-" + std::string(dark ? "dark" : "light") + "-x" + std::to_string(int(z));
      test_support::keep_render(window, name);

      // Reads the colour in the middle of an element. Bounds are in window units and the frame in
      // device pixels, hence the scale factor. A missing element has already failed the
      // expectation; the empty colour only avoids using absent bounds.
      auto centre = [&](const char* what, int n) {
        auto b = t.bounds_of(window, ui::ElementId(what, n));
        EXPECT_TRUE(b) << what << n;
        if (!b) return QColor();
        const float s = window.scale_factor();
        return QColor(frame.pixel(static_cast<int>((b->left() + b->size.width / 2) * s),
                                  static_cast<int>((b->top() + b->size.height / 2) * s)));
      };
      // The placeholder is grey on either theme; every fixture is coloured.
      auto is_placeholder = [](QColor c) { return c.saturation() < 40; };
      EXPECT_FALSE(is_placeholder(centre("avatar", 0))) << name;
      EXPECT_FALSE(is_placeholder(centre("picture", 0))) << name;
      // The wide avatar's middle square fills its circle: red across, none of the blue sides.
      EXPECT_GT(centre("avatar", 1).red(), 180) << name;
      // A point 20% from the left edge tells the two fits apart. Stretched, it would show column
      // 60 of 300, inside the blue band; with cover fit it shows 75 + 0.2 · 150 = column 105,
      // which is red. At half height the round clipping doesn't reach it.
      if (auto b = t.bounds_of(window, ui::ElementId("avatar", 1))) {
        const float s = window.scale_factor();
        const QColor left(frame.pixel(static_cast<int>((b->left() + b->size.width * 0.2f) * s),
                                      static_cast<int>((b->top() + b->size.height / 2) * s)));
        EXPECT_GT(left.red(), 180) << "cover fit, not stretched: " << name;
      }
      EXPECT_TRUE(is_placeholder(centre("picture", 1))) << "a GIF is refused, " << name;
      EXPECT_TRUE(is_placeholder(centre("picture", 2))) << "4097 wide is refused, " << name;
      EXPECT_TRUE(is_placeholder(centre("avatar", 3))) << "broken bytes are refused, " << name;
      // Post 4's picture still appears although its avatar is broken: one failure doesn't affect
      // the other.
      EXPECT_FALSE(is_placeholder(centre("picture", 3))) << name;
    }
  }
  // The factor is set by a free function and not on the app, so the last value of 2 would
  // otherwise remain for later tests.
  zoom::set_factor(1.0f);
}

}  // namespace

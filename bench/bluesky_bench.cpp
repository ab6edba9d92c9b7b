// One frame (build + layout + paint, offscreen at 1100 × 760) of the Bluesky page's Following tab
// holding 200 posts, each with text, an avatar, a picture and a link card with its thumbnail, all
// loaded, beside the same page with 10 posts; and the page after "Load more" has taken it in pages
// of 200 to 1,000 posts.
//
// Goal: the 200-post frame and the 1,000-post one within 1.3× of the 10-post frame.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "corvane.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;

struct Fixture {
  // `posts` in pages of `page`: the first loaded, then "Load more" until all are.
  explicit Fixture(int posts, int page = 0) {
    if (page == 0) page = posts;
    const std::string base = svc.url() + "/";
    svc.with_world([&](service::World& w) {
      w.posts.clear();
      w.feed_page = static_cast<std::size_t>(page);
      service::add_picture_posts(w, base, 1, posts, 640, 480);
      for (auto& p : w.posts) {
        p["text"] = "A walk along the river this morning: the first blossoms, a heron, and far too many "
                    "joggers for a Sunday. " + p["text"].get<std::string>();
        p["likes"] = 1250;
        p["reposts"] = 12;
        p["external"] = service::Json{{"url", "https://news.example/story"},
                                      {"title", "Where to see the blossoms this year"},
                                      {"host", "news.example"},
                                      {"thumb", p["images"][0]["thumb"]}};
      }
    });
    app->set_global(Theme::light());
    root = Corvane::create(ui::WindowHandle{}, app);
    app->update(root, [&](Corvane& c, Cx& cx) {
      c.client.emplace(service::login_for(svc));
      c.session_ready = true;
      c.pictures = pictures::PictureCache(base);
      c.show_page(Page::Bluesky, cx);
    });
    app.run_until_parked();
    ui::WindowOptions o;
    o.size = {1100, 760};
    o.show = false;
    window = std::make_unique<ui::Window>(app.app(), o, [this](ui::Window&, ui::App& a) -> ui::AnyElement {
      const Theme theme = Theme::global(a);
      return ui::div().size_full().flex().flex_col().bg(theme.background).text_color(theme.text).child(
          a.update(root, [&](Corvane& c, Cx& cx) { return c.render_bluesky(theme, cx); }));
    });
    image = QImage(1100, 760, QImage::Format_ARGB32_Premultiplied);
    frame();
    for (;;) {
      const Corvane& c = app->read(root);
      if (!c.bluesky.feed || !c.bluesky.feed->cursor) break;
      app->update(root, [&](Corvane& c, Cx& cx) { c.load_bluesky_feed(*c.bluesky.feed->cursor, cx); });
      app.run_until_parked();
      frame();
    }
    shown = app->read(root).bluesky.feed ? app->read(root).bluesky.feed->posts.size() : 0;
  }
  void frame() {
    image.fill(Qt::white);
    QPainter p(&image);
    window->draw(p);
  }

  test_support::OwnSettings settings;
  service::Service svc;
  ui::TestApp app;
  ui::Entity<Corvane> root;
  std::unique_ptr<ui::Window> window;
  QImage image;
  std::size_t shown = 0;
};

std::map<int, double> g_ms;

void BM_FollowingFrame(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Fixture f(n, n > 200 ? 200 : n);
  std::size_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    f.frame();
    ++frames;
  }
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  g_ms[n] = elapsed / static_cast<double>(std::max<std::size_t>(1, frames));
  st.counters["posts"] = static_cast<double>(f.shown);
}
BENCHMARK(BM_FollowingFrame)->Arg(10)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  test_support::qt_app_with_fonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ms.count(10) && g_ms.count(200) && g_ms.count(1000)) {
    std::printf("Following frame: 10 posts %.3f ms, 200 posts %.3f ms (%.2fx), 1,000 after \"Load more\" %.3f ms (%.2fx); "
                "goal <= 1.3x\n",
                g_ms[10], g_ms[200], g_ms[200] / g_ms[10], g_ms[1000], g_ms[1000] / g_ms[10]);
  }
  return 0;
}

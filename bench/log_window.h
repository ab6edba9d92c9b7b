// The chat log benchmarks' window: a signed-in root showing a thread in a ChatLog, offscreen at
// 1100 × 760, with the find bar above the log when asked for.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "chat.h"
#include "conversation_support.h"
#include "find.h"
#include "icons.h"
#include "ui/elements.h"
#include "ui/svg.h"

namespace bench_support {

struct LogWindow {
  conversation_test::Signed s;
  ui::Entity<ChatLog> log;
  std::unique_ptr<ui::Window> window;

  LogWindow(std::vector<api::Turn> items, bool find_bar) {
    using conversation_test::Cx;
    s.t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    log = s.t->make<ChatLog>([&](ui::Context<ChatLog>& cx) { return ChatLog(s.root.downgrade(), cx); });
    const std::size_t n = items.size();
    s.with_root([&](Corvane& r, Cx&) {
      r.current_thread = "long";
      r.thread_items = make_items(std::move(items));
      r.items_at_open = n;
    });
    ui::WindowOptions o;
    o.size = {1100, 760};
    o.show = false;
    window = std::make_unique<ui::Window>(s.t.app(), o, [this, find_bar](ui::Window&, ui::App& app) {
      const Theme th = Theme::global(app);
      auto page = ui::div().size_full().flex().flex_col().bg(th.background).text_color(th.text);
      if (find_bar) {
        page = std::move(page).child(app.update(s.root, [&](Corvane& r, Cx& cx) { return find::render_find_bar(r, th, cx); }));
      }
      return ui::AnyElement(std::move(page).child(ui::div().flex_1().min_h(0.0f).child(ui::AnyView(log))));
    });
    if (find_bar) s.with_root([&](Corvane& r, Cx& cx) { r.open_find(std::nullopt, *window, cx); });
    for (int i = 0; i < 20; ++i) frame();  // caches of glyphs and icons warm
  }
  ~LogWindow() { window.reset(); }
  void frame() {
    window->refresh();
    window->render_image();
  }
};

}  // namespace bench_support

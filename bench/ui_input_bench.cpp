// Input costs per event, through a live window: a keystroke dispatched along a 20-deep focus path
// with 200 bindings, and mouse events over a frame of 5,000 hitboxes. Goal: at most 20 µs each.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "support/qt_app.h"
#include "ui/dispatch.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

using namespace ui;

UI_ACTION(Hit, "bench::Hit");
UI_ACTION(Miss, "bench::Miss");

std::unique_ptr<Window> open(TestApp& app, RenderFn root) {
  WindowOptions o;
  o.size = {1200, 800};
  o.show = false;
  auto w = std::make_unique<Window>(app.app(), o, std::move(root));
  app.draw(*w);
  return w;
}

// Contexts C0 … C19 from the root down, the focused element last; 200 bindings over ten keys, most
// of them in one of the contexts. The typed key matches 20 of them; the deepest listener is at the
// root, so the action travels the whole path in both phases.
void BM_KeyDispatch20Deep200Bindings(benchmark::State& state) {
  test_support::qt_app();
  TestApp app;
  const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "enter", "escape"};
  std::vector<KeyBinding> bindings;
  for (int i = 0; i < 200; ++i) {
    std::string context = "C" + std::to_string(i % 25);
    auto ctx = i % 4 == 0 ? std::nullopt : std::optional<std::string_view>(context);
    std::string key = std::string("ctrl-") + keys[i % 10];
    bindings.push_back(i % 3 == 0 ? KeyBinding::make(key, Hit{}, ctx) : KeyBinding::make(key, Miss{}, ctx));
  }
  bind_keys(app, std::move(bindings));
  FocusHandle leaf;
  std::size_t handled = 0;
  auto w = open(app, [&](Window&, App&) -> AnyElement {
    AnyElement inner = div().w(10).h(10).track_focus(leaf).key_context("C19");
    for (int i = 18; i >= 0; --i) {
      Div d = div().key_context("C" + std::to_string(i)).capture_action<Hit>([](const Hit&, Window&, App&) {});
      if (i == 0) d = std::move(d).on_action<Hit>([&](const Hit&, Window&, App&) { ++handled; });
      inner = std::move(d).child(std::move(inner));
    }
    return div().size_full().child(std::move(inner));
  });
  leaf.focus(*w);
  app.draw(*w);
  Keystroke typed = *Keystroke::parse("ctrl-e");
  for (auto _ : state) benchmark::DoNotOptimize(w->dispatch_keystroke(typed));
  if (handled == 0) state.SkipWithError("the action never arrived");
  state.SetLabel("µs per keystroke");
}
BENCHMARK(BM_KeyDispatch20Deep200Bindings)->Unit(benchmark::kMicrosecond);

// A grid of 5,000 cells (50 × 100 of 24 × 8 px), each with a hover style, every tenth with a click
// listener: the pointer moving across it, and presses.
std::unique_ptr<Window> grid(TestApp& app, std::size_t& clicks) {
  return open(app, [&clicks](Window&, App&) -> AnyElement {
    std::vector<AnyElement> cells;
    cells.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
      Div cell = div().w(24).h(8).hover([](Style& s) { s.background = Rgba::rgb(0xeeeeee); });
      if (i % 10 == 0) cell = std::move(cell).on_click([&clicks](const ClickEvent&, Window&, App&) { ++clicks; });
      cells.emplace_back(std::move(cell));
    }
    return div().size_full().flex().flex_wrap().children(std::move(cells));
  });
}

void BM_MouseMoveOver5000Hitboxes(benchmark::State& state) {
  test_support::qt_app();
  TestApp app;
  std::size_t clicks = 0;
  auto w = grid(app, clicks);
  if (w->hitboxes().size() < 5000) state.SkipWithError("the frame has fewer hitboxes than it should");
  float x = 0;
  for (auto _ : state) {
    x = x >= 1190 ? 0 : x + 7;
    w->dispatch_mouse_move({{x, 400}, std::nullopt, {}});
  }
  state.SetLabel("µs per move");
}
BENCHMARK(BM_MouseMoveOver5000Hitboxes)->Unit(benchmark::kMicrosecond);

void BM_ClickOver5000Hitboxes(benchmark::State& state) {
  test_support::qt_app();
  TestApp app;
  std::size_t clicks = 0;
  auto w = grid(app, clicks);
  for (auto _ : state) {
    w->dispatch_mouse_down({MouseButton::Left, {5, 790}, {}});
    w->dispatch_mouse_up({MouseButton::Left, {5, 790}, {}});
    app.advance_clock(std::chrono::seconds(1));  // every press a single click
  }
  if (clicks == 0) state.SkipWithError("the clicks never arrived");
  state.SetLabel("µs per press and release");
}
BENCHMARK(BM_ClickOver5000Hitboxes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

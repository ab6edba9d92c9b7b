// One keystroke in a long draft: a typed character (or its Backspace) through the field's model,
// then the frame that lays out and paints the field. The draft holds 10,000 characters over 100
// lines; the caret stands at its start, middle or end, which must not change the cost.
#include <benchmark/benchmark.h>

#include "input.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

std::string draft() {
  std::string text;
  const std::string line = "The agent should look at the failing build, then at the tests it broke, and fix both. ";
  for (int i = 0; i < 100; ++i) {
    std::string l = std::to_string(i) + " " + line;
    while (l.size() < 99) l += "more words ";
    l.resize(99);
    text += l;
    text += '\n';
  }
  text.resize(10'000);
  return text;
}

void BM_KeystrokeInLongDraft(benchmark::State& state) {
  test_support::qt_app_with_fonts();
  ui::TestApp t;
  t->set_global(Theme::dark());
  auto field = TextInput::create(t, "Message");
  const std::string text = draft();
  const std::size_t caret = static_cast<std::size_t>(state.range(0)) * text.size() / 2;
  t->update(field, [&](TextInput& f, TextInput::Cx& cx) {
    f.set_text(text, cx);
    f.move_to(caret, cx);
  });

  ui::WindowOptions o;
  o.size = {700, 160};
  o.show = false;
  auto& windows = t->extension<ui::Windows>();
  ui::Window& window = *windows.get(windows.open_element(o, [field](ui::Window&, ui::App&) -> ui::AnyElement {
    const Theme theme = Theme::dark();
    return ui::div().size_full().bg(theme.background).text_color(theme.text).p(12).child(
        ui::ViewElement(ui::AnyView(field)));
  }));
  window.focus(t->read(field).focus_handle());
  for (int i = 0; i < 3; ++i) window.render_image();  // warm: shaped lines cached, height settled

  const text_input::Backspace backspace;
  for (auto _ : state) {
    t->update(field, [](TextInput& f, TextInput::Cx& cx) { f.replace_text_in_range(std::nullopt, "x", cx); });
    benchmark::DoNotOptimize(window.render_image());
    t->update(field, [&](TextInput& f, TextInput::Cx& cx) { f.handle_action(backspace, cx); });
    benchmark::DoNotOptimize(window.render_image());
  }
  if (t->read(field).text() != text) state.SkipWithError("the draft changed");
  // Seconds per keystroke (an iteration is two: the character and its Backspace).
  state.counters["per_key"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 0: caret at the start, 1: in the middle, 2: at the end.
BENCHMARK(BM_KeystrokeInLongDraft)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

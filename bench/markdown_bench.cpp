// Markdown view speed: a 100 KB message through our parse walk, block model and layout, beside
// the parser's own HTML rendering of the same text, also as the first whole frame of a window that
// shows it; and a streamed reply re-rendered at every step.
//
// Goals: parse + layout / HTML <= 3 (the first whole frame too, as the median of runs timed in
// turn with the HTML); a step of a reply growing 40 bytes a step <= 1 ms at 80 KB and flat in the
// reply's length.
#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "markdown/cache.h"
#include "markdown/parse.h"
#include "markdown/runs.h"
#include "markdown_text.h"
#include "theme.h"
#include "fonts.h"
#include "markdown.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/text.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using namespace markdown;

// A reply with every construct, repeated to `bytes`.
std::string mixed_message(std::size_t bytes) {
  static const char* const kParts[] = {
      "## Section heading\n\n",
      "Here is a paragraph with **bold**, *italic*, `inline code`, ~~struck~~ text and a "
      "[link](https://example.test/path?q=1). It runs on for a while so that the line wraps,\n"
      "with a soft break and a hard break  \nright here &amp; an entity.\n\n",
      "- first item with *emphasis*\n- second item with `code`\n  - nested item\n  - another one\n"
      "- third item\n\n",
      "3. ordered three\n4. ordered four\n5. ordered five\n\n",
      "> A quote that says something wise.\n> - with a list inside\n> - and more\n\n",
      "```cpp\n#include <vector>\nint main() {\n  std::vector<int> v{1, 2, 3};\n  return v.size();\n}\n```\n\n",
      "| Name | Kind | Size |\n|:-----|:----:|-----:|\n| alpha | *file* | 12 |\n| beta | `dir` | |\n"
      "| gamma | [link](https://g.test) | 3 |\n\n",
      "Inline <span>html</span> and an image ![alt text](pic.png) in a sentence.\n\n",
      "---\n\n",
  };
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) out += kParts[i % std::size(kParts)];
  return out;
}

std::size_t runs_of(const Blocks& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) {
    if (auto* p = b.as<Paragraph>()) n += styled_runs(p->text, TextMode::Body).runs.size();
    if (auto* h = b.as<Heading>()) n += styled_runs(h->text, TextMode::Heading).runs.size();
    if (auto* c = b.as<CodeBlock>()) {
      n += styled_runs(InlineText{c->code, {{0, c->code.size()}}, {}}, TextMode::Code).runs.size();
    }
    if (auto* q = b.as<BlockQuote>()) n += runs_of(q->blocks);
    if (auto* l = b.as<List>()) {
      for (const auto& item : l->items) n += runs_of(item);
    }
    if (auto* t = b.as<Table>()) {
      for (std::size_t r = 0; r < t->row_count(); ++r) {
        for (std::size_t c = 0; c < t->cells_in(r); ++c) {
          n += styled_runs(t->cell(r, c), r == 0 ? TextMode::TableHeader : TextMode::Body).runs.size();
        }
      }
    }
  }
  return n;
}

// Lays out every text block as the view does: runs in theme colours, shaped and wrapped at
// the width of a chat column.
std::size_t layout_of(const Blocks& blocks, const Theme& theme) {
  std::size_t lines = 0;
  const auto shape = [&](const InlineText& t, TextMode mode, std::optional<ui::Pixels> width) {
    const auto runs = text_runs(styled_runs(t, mode), theme);
    auto laid = ui::text_system().shape_text(ui::SharedString(t.text), runs,
                                             ui::ShapeOptions{16, 22, width});
    if (laid) lines += laid->visual_lines();
  };
  for (const auto& b : blocks) {
    if (auto* p = b.as<Paragraph>()) shape(p->text, TextMode::Body, 680);
    if (auto* h = b.as<Heading>()) shape(h->text, TextMode::Heading, 680);
    if (auto* c = b.as<CodeBlock>()) shape(InlineText{c->code, {{0, c->code.size()}}, {}}, TextMode::Code, std::nullopt);
    if (auto* q = b.as<BlockQuote>()) lines += layout_of(q->blocks, theme);
    if (auto* l = b.as<List>()) {
      for (const auto& item : l->items) lines += layout_of(item, theme);
    }
    if (auto* t = b.as<Table>()) {
      for (std::size_t r = 0; r < t->row_count(); ++r) {
        for (std::size_t c = 0; c < t->cells_in(r); ++c) {
          shape(t->cell(r, c), r == 0 ? TextMode::TableHeader : TextMode::Body, 200);
        }
      }
    }
  }
  return lines;
}

const std::string& message_100k() {
  static const std::string m = mixed_message(100 * 1024);
  return m;
}

// Parse walk, block model and the styled runs of every block.
void BM_Blocks100KB(benchmark::State& state) {
  const std::string& text = message_100k();
  for (auto _ : state) {
    Blocks blocks = parse(text);
    benchmark::DoNotOptimize(runs_of(blocks));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Blocks100KB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same with every block laid out (shaped and wrapped), starting from a cold line cache.
void BM_BlocksLayout100KB(benchmark::State& state) {
  const std::string& text = message_100k();
  const Theme theme = Theme::dark();
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();  // emptying the cache is not part of the work
    ui::text_system().clear_cache();
    state.ResumeTiming();
    Blocks blocks = parse(text);
    lines = layout_of(blocks, theme);
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BlocksLayout100KB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The parser's own parse and HTML rendering of a text.
void cmark_html(const std::string& text) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_VALIDATE_UTF8);
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("strikethrough"));
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  benchmark::DoNotOptimize(html);
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
}

void BM_CmarkHtml100KB(benchmark::State& state) {
  const std::string& text = message_100k();
  for (auto _ : state) cmark_html(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CmarkHtml100KB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A streamed reply at 5, 20 and 80 KB, each figure the median of five runs. A step's cost depends
// on the blocks it ends in, so each run times the kStepsTimed steps of 40 bytes that end at the
// length and gives their mean.
constexpr std::size_t kStep = 40;
constexpr std::size_t kStepsTimed = 32;
void streamed_lengths(benchmark::internal::Benchmark* b) {
  // A fixed count: each run first sets up the reply as it was before the steps timed.
  b->Arg(5 * 1024)->Arg(20 * 1024)->Arg(80 * 1024)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(4)
      ->Repetitions(5)->ReportAggregatesOnly(true);
}

const std::string& reply_80k() {
  static const std::string m = mixed_message(80 * 1024);
  return m;
}

// Lays out the blocks that differ from the step before, as the view does: it keeps the height of
// every block equal to the one it last laid out.
std::size_t layout_changed(const Blocks& blocks, const Blocks* before, const Theme& theme) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (before && i < before->size() && (*before)[i] == blocks[i]) continue;
    lines += layout_of(Blocks{blocks[i]}, theme);
  }
  return lines;
}

// Steps of a streamed reply up to the given length: the cache holds the step before (40 bytes
// shorter), which the new text takes up, as the chat log looks the reply up on every poll; the
// blocks that changed are laid out, with the line cache holding the lines of the step before.
void BM_StreamStep(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& reply = reply_80k();
  const Theme theme = Theme::dark();
  const auto length = std::min(static_cast<std::size_t>(state.range(0)), reply.size());
  for (auto _ : state) {
    ui::text_system().clear_cache();
    ParseCache cache;
    SharedBlocks before = parse_cached(cache, std::string_view(reply.data(), length - kStep * kStepsTimed));
    layout_of(*before, theme);
    const auto start = Clock::now();
    for (std::size_t n = length - kStep * (kStepsTimed - 1); n <= length; n += kStep) {
      SharedBlocks blocks = parse_cached(cache, std::string_view(reply.data(), n));
      benchmark::DoNotOptimize(layout_changed(*blocks, before.get(), theme));
      before = std::move(blocks);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kStepsTimed);
  }
}
BENCHMARK(BM_StreamStep)->Apply(streamed_lengths);

// A whole 20 KB reply streamed 40 bytes a step, each step parsed and its changed blocks laid out,
// then looked up once more (the repaint between polls, which hits the cache).
void BM_StreamWhole20KB(benchmark::State& state) {
  const std::string reply = mixed_message(20 * 1024);
  const Theme theme = Theme::dark();
  std::size_t steps = 0;
  for (auto _ : state) {
    steps = 0;
    ParseCache cache;
    ui::text_system().clear_cache();
    SharedBlocks before;
    for (std::size_t n = 40; n <= reply.size(); n += 40) {
      const std::string_view prefix(reply.data(), n);
      SharedBlocks blocks = parse_cached(cache, prefix);
      benchmark::DoNotOptimize(layout_changed(*blocks, before.get(), theme));
      benchmark::DoNotOptimize(parse_cached(cache, prefix));
      before = std::move(blocks);
      ++steps;
    }
  }
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_StreamWhole20KB)->Unit(benchmark::kMillisecond);

// A window that shows one message through the markdown view, as the chat log does.
class MessageWindow {
 public:
  MessageWindow() {
    ui::WindowOptions o;
    o.size = {800, 760};
    o.show = false;
    window_ = std::make_unique<ui::Window>(app_.app(), o, [this](ui::Window&, ui::App&) -> ui::AnyElement {
      markdown::MarkdownContext cx;
      cx.block_states = states_;
      return ui::div().size_full().bg(theme_.background).text_color(theme_.text).text_size(zoom::text_size())
          .p(16).child(markdown::render_blocks(blocks_, theme_, "m", cx));
    });
  }
  void show(SharedBlocks blocks) { blocks_ = std::move(blocks); }
  // Forgets what the view kept of earlier frames and what it showed, as a view opened anew: the
  // last message and the elements of its frame are dropped here, not in the frame timed next.
  void forget() {
    states_ = std::make_shared<markdown::BlockStates>();
    blocks_ = std::make_shared<const Blocks>();
    frame();
    states_ = std::make_shared<markdown::BlockStates>();
  }
  void frame() { benchmark::DoNotOptimize(window_->render_image()); }

 private:
  ui::TestApp app_;
  Theme theme_ = Theme::dark();
  std::shared_ptr<markdown::BlockStates> states_ = std::make_shared<markdown::BlockStates>();
  SharedBlocks blocks_ = std::make_shared<const Blocks>();
  std::unique_ptr<ui::Window> window_;
};

// Parse, block model and the first whole frame of the 100 KB message in a view opened anew, with
// nothing shaped yet: every block laid out for its height, those on screen drawn.
void BM_Frame100KB(benchmark::State& state) {
  const std::string& text = message_100k();
  MessageWindow window;
  for (auto _ : state) {
    state.PauseTiming();  // nor is forgetting what the last round left
    window.forget();
    ui::text_system().clear_cache();
    state.ResumeTiming();
    window.show(std::make_shared<const Blocks>(parse(text)));
    window.frame();
  }
}
BENCHMARK(BM_Frame100KB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The frames that follow (hover, a scroll, a blinking caret elsewhere): same message, same view.
void BM_Frame100KBAgain(benchmark::State& state) {
  MessageWindow window;
  window.show(std::make_shared<const Blocks>(parse(message_100k())));
  window.frame();
  for (auto _ : state) window.frame();
}
BENCHMARK(BM_Frame100KBAgain)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Steps of a streamed reply up to the given length, each taken up from the step before and drawn
// as one frame.
void BM_StreamFrameStep(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& reply = reply_80k();
  const auto length = std::min(static_cast<std::size_t>(state.range(0)), reply.size());
  MessageWindow window;
  for (auto _ : state) {
    ParseCache cache;
    window.show(parse_cached(cache, std::string_view(reply.data(), length - kStep * kStepsTimed)));
    window.frame();
    const auto start = Clock::now();
    for (std::size_t n = length - kStep * (kStepsTimed - 1); n <= length; n += kStep) {
      window.show(parse_cached(cache, std::string_view(reply.data(), n)));
      window.frame();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kStepsTimed);
  }
}
BENCHMARK(BM_StreamFrameStep)->Apply(streamed_lengths);

// Work on the 100 KB message and the HTML rendering of it, timed in turn over `runs` runs of a few
// of each: whatever else the machine runs slows both sides of a run alike, so the ratio of each
// run holds better than either time. `ours` times itself (what it sets up first is not counted).
struct Spread {
  double median = 0, low = 0, high = 0;
};
using Timed = std::chrono::steady_clock::duration;
template <class Ours>
Spread ratio_in_turn(int runs, Ours ours) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = message_100k();
  std::vector<double> ratios;
  for (int r = 0; r < runs; ++r) {
    Timed html{}, mine{};
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      cmark_html(text);
      html += Clock::now() - t0;
      mine += ours(text);
    }
    ratios.push_back(std::chrono::duration<double>(mine) / std::chrono::duration<double>(html));
  }
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  return {n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2, ratios.front(), ratios.back()};
}

void print_in_turn(const char* what, int runs, const Spread& s, const char* goal) {
  std::printf("%s / HTML rendering of 100 KB, %d runs in turn: median %.2f, spread %.2f-%.2f%s\n", what, runs, s.median,
              s.low, s.high, goal);
}

// As BM_Blocks100KB, BM_BlocksLayout100KB and BM_Frame100KB, each against the HTML rendering.
void ratios_in_turn(int runs) {
  using Clock = std::chrono::steady_clock;
  const Theme theme = Theme::dark();
  print_in_turn("blocks", runs, ratio_in_turn(runs, [](const std::string& text) {
    const auto t0 = Clock::now();
    Blocks blocks = parse(text);
    benchmark::DoNotOptimize(runs_of(blocks));
    return Timed(Clock::now() - t0);
  }), "");
  print_in_turn("blocks + layout", runs, ratio_in_turn(runs, [&theme](const std::string& text) {
    ui::text_system().clear_cache();
    const auto t0 = Clock::now();
    Blocks blocks = parse(text);
    benchmark::DoNotOptimize(layout_of(blocks, theme));
    return Timed(Clock::now() - t0);
  }), " (goal <= 3)");
  MessageWindow window;
  print_in_turn("first whole frame", runs, ratio_in_turn(runs, [&window](const std::string& text) {
    window.forget();
    ui::text_system().clear_cache();
    const auto t0 = Clock::now();
    window.show(std::make_shared<const Blocks>(parse(text)));
    window.frame();
    return Timed(Clock::now() - t0);
  }), " (goal <= 3; <= 2.5 leaves room)");
}

// Keeps each run's real time per iteration so the ratio can be printed after the table.
constexpr int kRunsInTurn = 15;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Repeated runs are summed up by their median, the figure least moved by a busy machine.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        const std::string& args = r.run_name.args;
        times[r.run_name.function_name + (args.empty() ? "" : "/" + args)] = r.GetAdjustedRealTime();
        continue;
      }
      if (r.run_type != Run::RT_Iteration) continue;
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
      if (auto s = r.counters.find("steps"); s != r.counters.end()) steps[r.benchmark_name()] = s->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> steps;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  fonts::load_fonts();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.times.find("BM_Blocks100KB");
  const auto html = reporter.times.find("BM_CmarkHtml100KB");
  const auto laid = reporter.times.find("BM_BlocksLayout100KB");
  if (ours != reporter.times.end() && html != reporter.times.end() && html->second > 0) {
    std::printf("blocks / HTML rendering of 100 KB, medians apart: %.2f\n", ours->second / html->second);
  }
  if (laid != reporter.times.end() && html != reporter.times.end() && html->second > 0) {
    std::printf("blocks + layout / HTML rendering of 100 KB, medians apart: %.2f\n", laid->second / html->second);
  }
  const auto at_lengths = [&](const char* name) {
    std::string out;
    for (const char* length : {"5120", "20480", "81920"}) {
      const auto t = reporter.times.find(std::string(name) + "/" + length);
      if (t == reporter.times.end()) return std::string();
      char figure[32];
      std::snprintf(figure, sizeof figure, "%s%.3f", out.empty() ? "" : " / ", t->second / 1000.0);
      out += figure;
    }
    return out;
  };
  if (auto f = at_lengths("BM_StreamStep"); !f.empty()) {
    std::printf("streaming step at 5 / 20 / 80 KB, parse and layout: %s ms (goal <= 1 ms at 80 KB, flat)\n", f.c_str());
  }
  if (auto f = at_lengths("BM_StreamFrameStep"); !f.empty()) {
    std::printf("streaming step at 5 / 20 / 80 KB, parse and whole frame: %s ms\n", f.c_str());
  }
  const auto frame = reporter.times.find("BM_Frame100KB");
  if (frame != reporter.times.end() && html != reporter.times.end() && html->second > 0) {
    std::printf("first whole frame / HTML rendering of 100 KB, medians apart: %.2f\n", frame->second / html->second);
  }
  // The goals are judged by the ratios timed in turn, run when the 100 KB benchmarks were.
  if (html != reporter.times.end() && frame != reporter.times.end()) ratios_in_turn(kRunsInTurn);
  const auto again = reporter.times.find("BM_Frame100KBAgain");
  if (again != reporter.times.end()) {
    std::printf("next frames of the 100 KB message: %.3f ms\n", again->second);
  }
  const auto whole = reporter.times.find("BM_StreamWhole20KB");
  const auto steps = reporter.steps.find("BM_StreamWhole20KB");
  if (whole != reporter.times.end() && steps != reporter.steps.end() && steps->second > 0) {
    std::printf("streaming 20 KB in %.0f steps: %.3f ms a step on average\n", steps->second,
                whole->second / steps->second);
  }
  benchmark::Shutdown();
  return 0;
}

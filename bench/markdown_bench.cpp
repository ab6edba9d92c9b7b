// Markdown view speed: a 100 KB message through our parse walk, block model and layout, beside
// the parser's own HTML rendering of the same text, also as the first whole frame of a window that
// shows it; and a streamed reply re-rendered at every step.
//
// Goals: parse + layout / HTML <= 3 (the first whole frame too); the last step of a 20 KB reply
// growing 40 bytes a step <= 2 ms.
#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <map>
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
      for (std::size_t r = 0; r < t->rows.size(); ++r) {
        for (const auto& cell : t->rows[r]) {
          n += styled_runs(cell, r == 0 ? TextMode::TableHeader : TextMode::Body).runs.size();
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
      for (std::size_t r = 0; r < t->rows.size(); ++r) {
        for (const auto& cell : t->rows[r]) shape(cell, r == 0 ? TextMode::TableHeader : TextMode::Body, 200);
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

// The parser's own parse and HTML rendering of the same text.
void BM_CmarkHtml100KB(benchmark::State& state) {
  const std::string& text = message_100k();
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CmarkHtml100KB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A streamed reply at 5, 10 and 20 KB, each figure the median of five runs.
void streamed_lengths(benchmark::internal::Benchmark* b) {
  b->Arg(5 * 1024)->Arg(10 * 1024)->Arg(20 * 1024)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

// One step of a streamed reply at the given length: the text is new, so the parse cache misses
// and the whole reply is parsed again, as the chat log does on every poll; the line cache holds
// the lines of the previous step, so only what changed is shaped anew.
void BM_StreamStep(benchmark::State& state) {
  const std::string reply = mixed_message(20 * 1024);
  const Theme theme = Theme::dark();
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::string_view prefix(reply.data(), std::min(length, reply.size()));
  const std::string_view previous(reply.data(), prefix.size() - 40);
  ui::text_system().clear_cache();
  for (auto _ : state) {
    state.PauseTiming();
    { ParseCache warm; layout_of(*parse_cached(warm, previous), theme); }
    state.ResumeTiming();
    ParseCache cache;
    SharedBlocks blocks = parse_cached(cache, prefix);
    benchmark::DoNotOptimize(layout_of(*blocks, theme));
  }
}
BENCHMARK(BM_StreamStep)->Apply(streamed_lengths);

// A whole 20 KB reply streamed 40 bytes a step, each step parsed and laid out, then looked up
// once more (the repaint between polls, which hits the cache).
void BM_StreamWhole20KB(benchmark::State& state) {
  const std::string reply = mixed_message(20 * 1024);
  const Theme theme = Theme::dark();
  std::size_t steps = 0;
  for (auto _ : state) {
    steps = 0;
    ParseCache cache;
    ui::text_system().clear_cache();
    for (std::size_t n = 40; n <= reply.size(); n += 40) {
      const std::string_view prefix(reply.data(), n);
      benchmark::DoNotOptimize(layout_of(*parse_cached(cache, prefix), theme));
      benchmark::DoNotOptimize(parse_cached(cache, prefix));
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
  // Forgets what the view kept of earlier frames, as a view opened anew.
  void forget() { states_ = std::make_shared<markdown::BlockStates>(); }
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
    ui::text_system().clear_cache();
    window.forget();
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

// A streamed 20 KB reply, each 40-byte step parsed and drawn as one frame; the time is the last
// step's, with the frame of the step before it drawn first.
void BM_StreamFrameStep(benchmark::State& state) {
  const std::string reply = mixed_message(20 * 1024);
  const auto length = static_cast<std::size_t>(state.range(0));
  MessageWindow window;
  ParseCache cache;
  for (auto _ : state) {
    state.PauseTiming();
    window.show(parse_cached(cache, std::string_view(reply.data(), length - 40)));
    window.frame();
    ParseCache fresh;
    state.ResumeTiming();
    window.show(parse_cached(fresh, std::string_view(reply.data(), length)));
    window.frame();
  }
}
BENCHMARK(BM_StreamFrameStep)->Apply(streamed_lengths);

// Keeps each run's real time per iteration so the ratio can be printed after the table.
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
    std::printf("blocks / HTML rendering of 100 KB: %.2f\n", ours->second / html->second);
  }
  if (laid != reporter.times.end() && html != reporter.times.end() && html->second > 0) {
    std::printf("blocks + layout / HTML rendering of 100 KB: %.2f (goal <= 3)\n", laid->second / html->second);
  }
  const auto last = reporter.times.find("BM_StreamStep/20480");
  if (last != reporter.times.end()) {
    std::printf("streaming step at 20 KB, parse and layout: %.3f ms (goal <= 2 ms)\n", last->second / 1000.0);
  }
  const auto frame = reporter.times.find("BM_Frame100KB");
  if (frame != reporter.times.end() && html != reporter.times.end() && html->second > 0) {
    std::printf("first whole frame / HTML rendering of 100 KB: %.2f (goal <= 3)\n", frame->second / html->second);
  }
  const auto again = reporter.times.find("BM_Frame100KBAgain");
  if (again != reporter.times.end()) {
    std::printf("next frames of the 100 KB message: %.3f ms\n", again->second);
  }
  const auto last_frame = reporter.times.find("BM_StreamFrameStep/20480");
  if (last_frame != reporter.times.end()) {
    std::printf("streaming step at 20 KB, parse and whole frame: %.3f ms (goal <= 2 ms)\n", last_frame->second / 1000.0);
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

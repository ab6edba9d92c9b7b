// Reading a large thread.getItems reply into a History the way every reply is read (the bounded
// JSON read, then the record), against the library's bare JSON parse of the same text. The goal:
// reading costs at most 1.3 times the parse alone.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/json_text.h"
#include "api/records.h"

namespace {

using api::Json;

// A deterministic reply of 2,000 items, most of them replies with steps, about 5 MB of text.
std::string make_reply() {
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  auto words = [&next](std::size_t n) {
    static const char* const vocabulary[] = {"agent", "thread", "memory", "routine", "the", "a",
                                             "job", "runner", "reply", "**bold**", "`code`", "and",
                                             "so", "on", "ok", "é", "“quoted”", "\\n", "line"};
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += vocabulary[next() % std::size(vocabulary)];
    }
    return out;
  };
  std::string text = R"({"items":[)";
  for (int i = 0; i < 2000; ++i) {
    if (i) text += ',';
    switch (i % 8) {
      case 0:
        text += R"({"kind":"you","text":")" + words(64) + R"(","clientMessageId":"c-)" +
                std::to_string(i) + R"(","images":)" + std::to_string(i % 3) + "}";
        break;
      case 5:
        text += R"({"kind":"task","title":")" + words(5) + R"(","outcome":"done","reply":")" +
                words(190) + R"("})";
        break;
      case 7:
        text += R"(["routine",")" + words(3) + R"(",")" + words(100) + R"("])";
        break;
      default: {
        int steps = 4 + static_cast<int>(next() % 5);
        text += R"({"kind":"reply","text":")" + words(240) + R"(","steps":)" + std::to_string(steps) +
                R"(,"calls":[)";
        for (int s = 0; s < steps; ++s) {
          if (s) text += ',';
          text += R"({"what":")" + words(4) + R"(","call":"bash","where":"/home/u/p)" +
                  std::to_string(s) + R"(","status":")" + (s + 1 < steps ? "done" : "running") +
                  R"(","output":")" + words(50) + R"("})";
        }
        text += "]";
        if (i % 16 == 3) text += R"(,"error":"It stopped.","errorTone":"action")";
        text += "}";
      }
    }
  }
  text += R"(],"run":"run-1","waiting":{"label":"your answer","tag":"approval"},"kivJobs":[)";
  for (int j = 0; j < 20; ++j) {
    if (j) text += ',';
    text += R"({"job":"job-)" + std::to_string(j) + R"(","computer":"box","label":")" + words(3) +
            R"(","interactive":true,"running":false})";
  }
  text += "]}";
  return text;
}

const std::string& reply() {
  static const std::string text = make_reply();
  return text;
}

void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    Json value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ReadHistory(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    auto value = api::parse_json(text);
    if (!value) state.SkipWithError("the reply did not parse");
    auto history = api::History::from_json(std::move(value).value());
    if (!history || history->items.size() != 2000) state.SkipWithError("the reply did not read");
    benchmark::DoNotOptimize(history);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the mean stands for the benchmark; it is reported after the runs.
    for (const Run& run : runs) {
      bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (mean || (run.run_type == Run::RT_Iteration && run.iterations > 0)) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The bare parse, the bounded read alone and the whole reading, one after the other in each of
// 15 rounds (the order turned round every round), so that load on a shared machine falls on all;
// the medians of the rounds are compared.
void interleaved() {
  const std::string& text = reply();
  auto time_ms = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  auto bare = [&] { benchmark::DoNotOptimize(Json::parse(text)); };
  auto bounded = [&] { benchmark::DoNotOptimize(api::parse_json(text)); };
  auto whole = [&] {
    auto value = api::parse_json(text);
    benchmark::DoNotOptimize(api::History::from_json(std::move(value).value()));
  };
  std::vector<double> t_bare, t_bounded, t_whole;
  for (int round = 0; round < 15; ++round) {
    if (round % 2 == 0) {
      t_bare.push_back(time_ms(bare));
      t_bounded.push_back(time_ms(bounded));
      t_whole.push_back(time_ms(whole));
    } else {
      t_whole.push_back(time_ms(whole));
      t_bounded.push_back(time_ms(bounded));
      t_bare.push_back(time_ms(bare));
    }
  }
  const double b = median(t_bare), j = median(t_bounded), w = median(t_whole);
  std::printf("interleaved, median of 15: bare parse %.1f ms, bounded read %.1f ms, read into History %.1f ms\n", b, j,
              w);
  std::printf("  read into History / bare parse: %.3f (goal: at most 1.3); bounded read / bare parse: %.3f\n", w / b,
              j / b);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("thread.getItems reply: %.2f MB, 2000 items\n",
              static_cast<double>(reply().size()) / 1e6);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double parse = reporter.time("BM_ParseOnly");
  double read = reporter.time("BM_ReadHistory");
  if (parse > 0 && read > 0) {
    std::printf("read into History / bare parse: %.3f (goal: at most 1.3)\n", read / parse);
  }
  interleaved();
  benchmark::Shutdown();
  return 0;
}

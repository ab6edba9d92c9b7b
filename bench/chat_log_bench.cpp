// The chat log on long threads, offscreen at 1100 × 760 with real rows (markdown, code blocks,
// tables, steps):
// - a frame (build, layout, paint) at the end of a 10,000-item thread beside a 100-item one;
// - a frame of wheel scrolling a page at a time: up into rows never seen, then down again;
// - a frame per step of a 20 KB reply streaming 40 bytes a step, at 1 KB and at 20 KB;
// - PSS and RSS with a 1,000- and a 10,000-item thread open, loaded through thread.getItems from a
//   stand-in in a process of its own (this executable run again with --memory N).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chat.h"
#include "conversation_support.h"
#include "icons.h"
#include "log_window.h"
#include "ui/elements.h"
#include "ui/svg.h"

namespace {

using namespace conversation_test;

// A signed-in root showing a thread in a ChatLog window.
struct Log : bench_support::LogWindow {
  explicit Log(std::vector<api::Turn> items) : LogWindow(std::move(items), false) {}
  void wheel(float dy) {
    window->dispatch_scroll(ui::ScrollWheelEvent{{550, 380}, {0, dy}, {}});
    frame();
  }
};

void BM_FrameAtTheEnd(benchmark::State& state) {
  test_support::qt_app_with_fonts();
  Log l(long_thread(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) l.frame();
  state.counters["rows_built"] = static_cast<double>(l.s.state().chat_log.list.rows_built());
}
BENCHMARK(BM_FrameAtTheEnd)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// One page up per frame until 60 pages from the end (rows never seen), then back down.
void BM_WheelPage(benchmark::State& state) {
  test_support::qt_app_with_fonts();
  Log l(long_thread(10000));
  const float page = 760 - 48;
  int step = 0;
  bool up = true;
  for (auto _ : state) {
    l.wheel(up ? -page : page);
    if (++step == 60) {
      step = 0;
      up = !up;
    }
  }
  const auto& chat = l.s.state().chat_log;
  state.counters["top_row"] = static_cast<double>(chat.list.logical_scroll_top().item);
  state.counters["following"] = chat.list.is_following_end();
  state.counters["rows_built"] = static_cast<double>(chat.list.rows_built());
}
BENCHMARK(BM_WheelPage)->Unit(benchmark::kMillisecond);

// A reply written 40 bytes a step: frames at `range(0)` bytes.
void BM_StreamingStep(benchmark::State& state) {
  test_support::qt_app_with_fonts();
  Log l(long_thread(10000));
  std::string full;
  for (int i = 0; full.size() < 21000; ++i) {
    full += i % 6 == 5 ? "```\nlet x = " + std::to_string(i) + ";\n```\n\n"
                       : "Paragraph " + std::to_string(i) + " with **bold** words and `code` in it, on and on.\n\n";
  }
  const std::size_t at = static_cast<std::size_t>(state.range(0));
  l.s.with_root([](Corvane& r, Cx&) { r.run_watch.value = RunWatch::Watching{"run1", "", {}}; });
  std::size_t len = at;
  for (auto _ : state) {
    // Around the measured length: 40 bytes more each step, back by 40 × 32 now and then.
    len = len + 40 > at + 40 * 32 ? at : len + 40;
    l.s.with_root([&](Corvane& r, Cx& cx) {
      r.run_watch.watching()->partial = full.substr(0, len);
      cx.notify();
    });
    l.frame();
  }
  const auto& chat = l.s.state().chat_log;
  state.counters["live_row_shown"] = chat.list.bounds_for_item(chat.rows.size() - 1).has_value();
}
BENCHMARK(BM_StreamingStep)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// ---- memory, in a process of its own ----

std::pair<double, double> pss_rss_mb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  double pss = 0, rss = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    double kb = 0;
    ls >> key >> kb;
    if (key == "Pss:") pss = kb / 1024;
    if (key == "Rss:") rss = kb / 1024;
  }
  return {pss, rss};
}

// Opens scout's thread "long" of a stand-in at `url` through thread.getItems and prints "pss rss".
int memory_run(const std::string& url) {
  test_support::qt_app_with_fonts();
  {
    ui::TestApp t;
    t->set_global(Theme::dark());
    t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    auto root = Corvane::create(ui::WindowHandle{}, t);
    auto log = t->make<ChatLog>([&](ui::Context<ChatLog>& cx) { return ChatLog(root.downgrade(), cx); });
    ui::WindowOptions o;
    o.size = {1100, 760};
    o.show = false;
    ui::Window window(t.app(), o, [&](ui::Window&, ui::App& app) {
      const Theme th = Theme::global(app);
      return ui::AnyElement(ui::div().size_full().bg(th.background).text_color(th.text).child(ui::AnyView(log)));
    });
    t->update(root, [&](Corvane& r, Corvane::Cx& cx) {
      api::Login login;
      login.url = url;
      login.did = service::kDid;
      login.token = service::kToken;
      login.handle = service::kHandle;
      r.client.emplace(login);
      r.session_ready = true;
      r.agent_names = {"scout"};
      r.current_agent = "scout";
      r.open_thread("long", true, cx);
    });
    t.run_until_parked();
    for (int i = 0; i < 3; ++i) {
      window.refresh();
      window.render_image();
    }
    const std::size_t n = t->read(root).items().size();
    const auto [pss, rss] = pss_rss_mb();
    std::printf("%zu %.1f %.1f\n", n, pss, rss);
    std::fflush(stdout);
    std::_Exit(0);
  }
}

std::filesystem::path self() { return std::filesystem::read_symlink("/proc/self/exe"); }

// Starts `argv` with its standard output on a pipe: its pid and the pipe's reading end.
std::pair<pid_t, FILE*> spawn(std::vector<std::string> argv) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {-1, nullptr};
  }
  return {pid, fdopen(fds[0], "r")};
}

void stop(std::pair<pid_t, FILE*> child, int signal) {
  if (child.first > 0) {
    if (signal) kill(child.first, signal);
    waitpid(child.first, nullptr, 0);
  }
  if (child.second) std::fclose(child.second);
}

void BM_Memory(benchmark::State& state) {
  const auto service = self().parent_path().parent_path() / "tests" / "corvane-test-service";
  for (auto _ : state) {
    auto svc = spawn({service.string(), "--port", "0", "--long-thread", std::to_string(state.range(0))});
    char line[256] = {};
    std::string url;
    if (svc.second && std::fgets(line, sizeof line, svc.second)) {
      std::string l = line;
      if (auto at = l.find("http://"); at != std::string::npos) url = l.substr(at, l.find_first_of(" \n", at) - at);
    }
    if (url.empty()) {
      state.SkipWithError("the stand-in did not start");
      stop(svc, SIGINT);
      return;
    }
    auto run = spawn({self().string(), "--memory", url});
    std::size_t n = 0;
    double pss = 0, rss = 0;
    if (!run.second || std::fscanf(run.second, "%zu %lf %lf", &n, &pss, &rss) != 3) {
      state.SkipWithError("the memory run failed");
    }
    stop(run, 0);
    stop(svc, SIGINT);
    state.counters["items"] = static_cast<double>(n);
    state.counters["pss_mb"] = pss;
    state.counters["rss_mb"] = rss;
  }
}
BENCHMARK(BM_Memory)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--memory") return memory_run(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

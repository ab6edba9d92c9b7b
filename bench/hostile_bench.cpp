// What a hostile service can send, drawn offscreen at 1100 × 760 in the signed-in window that would
// show it, beside the same window with a small input:
// - markdown tables of 2,000 columns × 50 rows (≈ 300 KB) and × 200 rows (≈ 1.2 MB) in a reply;
// - three replies of 100,000 characters without a space;
// - one reply with 100,000 links;
// - one reply that is a bullet list of 100,000 items, and one that is a quote of 100,000 paragraphs;
// - 10,000 agents in the agents panel, each with an avatar;
// - a settings file of 300 MB.
// For each: the time to the first frame, the median frame, the median frame after a key typed into
// the composer, the process's peak resident memory, and the items shown (the avatars fetched, for
// the agents). Each case runs in a process of its own (this executable again with --case NAME), so
// that one's peak is not another's, and its stand-in in a child of that process, so that the peak
// is the client's alone.
//
// Goals: peak within 64 MB of the small input's, a frame and a key's frame within 2× of it.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "service_process.h"
#include "signed_window.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "ui/actions.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double peak_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

std::string table(int columns, int rows) {
  std::string out = "A table:\n\n|";
  for (int c = 0; c < columns; ++c) out += " h" + std::to_string(c % 10) + " |";
  out += "\n|";
  for (int c = 0; c < columns; ++c) out += "---|";
  for (int r = 0; r < rows; ++r) {
    out += "\n|";
    for (int c = 0; c < columns; ++c) out += " " + std::to_string((r + c) % 10) + " |";
  }
  return out + "\n\nThe end.";
}

std::string unbroken(std::size_t n, char first) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(first + i % 20);
  return out;
}

std::string links(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[l" + std::to_string(i % 10) + "](https://e.example/" + std::to_string(i) + ") ";
  return out;
}

// One block of n short items, each begun with `marker` and followed by `between`.
std::string items(int n, const std::string& marker, const std::string& between) {
  std::string out;
  for (int i = 0; i < n; ++i) out += marker + "item " + std::to_string(i) + "\n" + between;
  return out;
}

void add_replies(service::World& w, const std::vector<std::string>& texts) {
  for (auto& t : w.threads)
    for (const auto& text : texts) t.items.push_back(service::Json{{"kind", "reply"}, {"text", text}});
}

// The stand-in's world of one case.
service::World world_of(const std::string& name) {
  service::World world = service::World::sample();
  if (name == "table-300k") add_replies(world, {table(2000, 50)});
  if (name == "table-1.2m") add_replies(world, {table(2000, 200)});
  if (name == "words") add_replies(world, {unbroken(100000, 'a'), unbroken(100000, 'b'), unbroken(100000, 'c')});
  if (name == "links") add_replies(world, {links(100000)});
  if (name == "list") add_replies(world, {items(100000, "- ", "")});
  if (name == "quote") add_replies(world, {items(100000, "> ", ">\n")});
  if (name == "agents-small" || name == "agents") {
    const int n = name == "agents" ? 10000 : 10;
    for (int i = 0; i < n; ++i) {
      service::Agent a = world.agents.front();
      a.name = "agent" + std::to_string(i);
      a.label = "Agent " + std::to_string(i);
      a.handle = a.name + ".corvane.test";
      a.avatar = "/avatar/" + a.name;
      world.pictures[*a.avatar] = service::avatar_png("did:plc:" + a.name);
      world.agents.push_back(std::move(a));
    }
  }
  world.messenger_on = name.rfind("agents", 0) == 0;
  return world;
}

// Runs one case and prints "setup frame key peak extra".
int run_case(const std::string& name) {
  // The stand-in runs in a child, started before this process has a thread or a Qt object.
  bench_support::ServiceProcess svc([&] { return world_of(name); });
  test_support::qt_app_with_fonts();
  test_support::OwnSettings settings;
  if (name == "settings-small" || name == "settings") {
    // A valid object, so that nothing but its size is at fault.
    std::filesystem::create_directories(settings.dir / "Corvane");
    std::ofstream out(settings.dir / "Corvane" / "desktop.json", std::ios::binary);
    out << "{\"zoom\": 1, \"filler\": [";
    const std::size_t bytes = name == "settings" ? 300u << 20 : 200;
    const std::string chunk = "\"" + std::string(1000, 'x') + "\",";
    for (std::size_t written = 0; written < bytes; written += chunk.size()) out << chunk;
    out << "0]}";
  }
  const auto start = Clock::now();
  double setup = 0, frame = 0, key = 0;
  std::size_t extra = 0;
  {
    bench_support::SignedWindow w(svc.login());
    w.app.run_until_parked();
    (void)w.window().render_image();
    w.app.run_until_parked();
    setup = ms_since(start);
    // Up to 30 of each, fewer where they are slow (the figures before a mend).
    std::vector<double> frames, keys;
    for (auto t0 = Clock::now(); frames.size() < 30 && (frames.size() < 3 || ms_since(t0) < 15000);) {
      w.app->update(w.root(), [](Corvane&, Corvane::Cx& cx) { cx.notify(); });
      const auto t = Clock::now();
      (void)w.window().render_image();
      frames.push_back(ms_since(t));
    }
    std::sort(frames.begin(), frames.end());
    frame = frames[frames.size() / 2];
    for (auto t0 = Clock::now(); keys.size() < 30 && (keys.size() < 3 || ms_since(t0) < 15000);) {
      const std::size_t i = keys.size();
      const auto t = Clock::now();
      if (i % 2 == 0) {
        w.window().dispatch_keystroke(*ui::Keystroke::parse("a"), "a");
      } else {
        w.window().dispatch_keystroke(*ui::Keystroke::parse("backspace"));
      }
      (void)w.window().render_image();
      keys.push_back(ms_since(t));
    }
    std::sort(keys.begin(), keys.end());
    key = keys[keys.size() / 2];
    if (name.rfind("agents", 0) == 0) {
      extra = svc.requests("/avatar/");
    } else {
      extra = w.app->read(w.root()).items().size();
    }
  }
  std::printf("%.1f %.3f %.3f %.1f %zu\n", setup, frame, key, peak_mb(), extra);
  std::fflush(stdout);
  std::_Exit(0);
}

struct Figures {
  double setup = 0, frame = 0, key = 0, peak = 0;
  std::size_t extra = 0;
  bool ok = false;
};

Figures spawn_case(const std::string& name) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  int fds[2];
  Figures f;
  if (pipe(fds) != 0) return f;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string flag = "--case", arg = name;
  char* argv[] = {self.data(), flag.data(), arg.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return f;
  }
  FILE* in = fdopen(fds[0], "r");
  f.ok = std::fscanf(in, "%lf %lf %lf %lf %zu", &f.setup, &f.frame, &f.key, &f.peak, &f.extra) == 5;
  std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!f.ok && WIFSIGNALED(status)) std::fprintf(stderr, "%s: ended by signal %d\n", name.c_str(), WTERMSIG(status));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--case") return run_case(argv[2]);
  struct Case {
    const char* name;
    const char* small;
    const char* what;
  };
  const Case cases[] = {
      {"table-300k", "chat-small", "markdown table 2,000 × 50 (300 KB)"},
      {"table-1.2m", "chat-small", "markdown table 2,000 × 200 (1.2 MB)"},
      {"words", "chat-small", "three 100,000-character words"},
      {"links", "chat-small", "one reply with 100,000 links"},
      {"list", "chat-small", "one reply, a list of 100,000 items"},
      {"quote", "chat-small", "one reply, a quote of 100,000 paragraphs"},
      {"agents", "agents-small", "10,000 agents (avatars fetched)"},
      {"settings", "settings-small", "settings file of 300 MB"},
  };
  std::map<std::string, Figures> got;
  auto figures = [&](const std::string& name) -> const Figures& {
    if (!got.count(name)) got[name] = spawn_case(name);
    return got[name];
  };
  std::printf("%-46s %10s %9s %9s %9s %8s\n", "input", "first ms", "frame ms", "key ms", "peak MB", "fetched");
  for (const auto& c : cases) {
    const Figures& small = figures(c.small);
    const Figures& big = figures(c.name);
    if (!small.ok || !big.ok) {
      std::printf("%-46s failed\n", c.what);
      continue;
    }
    std::printf("%-46s %10.0f %9.2f %9.2f %9.1f %8zu\n", (std::string("  small: ") + c.small).c_str(), small.setup,
                small.frame, small.key, small.peak, small.extra);
    std::printf("%-46s %10.0f %9.2f %9.2f %9.1f %8zu   frame %.2fx, key %.2fx, peak %+.0f MB (goal <= 2x, 2x, 64 MB)\n",
                c.what, big.setup, big.frame, big.key, big.peak, big.extra, big.frame / small.frame, big.key / small.key,
                big.peak - small.peak);
  }
  return 0;
}

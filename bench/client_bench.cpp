// 1,000 sequential small calls through `Client` against the stand-in service, side by side with
// the same calls made with bare libcurl on one reused easy handle. Goal: Client / bare <= 1.2.
//
// Where the scheduler puts the stand-in's threads decides which side looks slow, so its threads
// are held on one CPU and the measuring thread on another (CORVANE_BENCH_CPUS="server,client"
// chooses them; the same number twice runs both sides on one CPU).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "service/service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalls = 1000;
const char* kMethod = "ai.corvane.home.get";
const api::QueryPairs kQuery{{"agent", "scout"}, {"zone", "Europe/Paris"}};

service::Service& stand_in() {
  static service::Service svc;
  return svc;
}

size_t sink(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One reused easy handle making the same call, with the settings every service call has (the
// time-outs and the user agent), and reading the reply as JSON as every service call does.
class Bare {
 public:
  Bare() : h_(curl_easy_init()) {
    url_ = stand_in().url() + "/xrpc/" + kMethod + "?" + api::form_encode(kQuery);
    headers_ = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + service::kToken).c_str());
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, 30'000L);
    curl_easy_setopt(h_, CURLOPT_USERAGENT, api::kUserAgent);
  }
  ~Bare() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }
  bool call() {
    body_.clear();
    if (curl_easy_perform(h_) != CURLE_OK) return false;
    auto value = nlohmann::ordered_json::parse(body_, nullptr, false);
    benchmark::DoNotOptimize(value);
    return !value.is_discarded();
  }

 private:
  CURL* h_;
  std::string url_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

struct Ours {
  api::Client client{service::login_for(stand_in())};
  bool call() {
    auto reply = api::get_json(client, kMethod, kQuery);
    benchmark::DoNotOptimize(reply);
    return reply.has_value();
  }
};

template <class Side>
void run(benchmark::State& state) {
  Side side;
  if (!side.call()) state.SkipWithError("call failed");  // connect first
  for (auto _ : state)
    for (int i = 0; i < kCalls; ++i)
      if (!side.call()) state.SkipWithError("call failed");
}

void BM_BareCurl(benchmark::State& state) { run<Bare>(state); }
void BM_Client(benchmark::State& state) { run<Ours>(state); }

BENCHMARK(BM_BareCurl)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Client)->Iterations(5)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// CPU time of the calling thread: the caller's own cost, without the waits on the server.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The two sides in alternating rounds of 10 calls, the order turned round every round (bare
// first, then Client first) so that neither always follows the other; bursts of load on a shared
// machine fall on both. Blocks of 1,000 calls a side each give the ratio of their medians, and the
// medians over all rounds give the figure.
void interleaved() {
  Bare bare;
  Ours ours;
  bare.call();
  ours.call();
  constexpr int kRound = 10;
  constexpr int kBlocks = 5;
  std::vector<double> bare_us, ours_us, bare_cpu, ours_cpu, block_ratios;
  for (int block = 0; block < kBlocks; ++block) {
    std::vector<double> block_bare, block_ours;
    for (int round = 0; round < kCalls / kRound; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool bare_side = (turn == 0) == (round % 2 == 0);
        const double c0 = thread_cpu_us();
        const auto t0 = Clock::now();
        for (int i = 0; i < kRound; ++i) bare_side ? bare.call() : ours.call();
        const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kRound;
        const double cpu = (thread_cpu_us() - c0) / kRound;
        (bare_side ? block_bare : block_ours).push_back(wall);
        (bare_side ? bare_cpu : ours_cpu).push_back(cpu);
      }
    }
    block_ratios.push_back(median(block_ours) / median(block_bare));
    bare_us.insert(bare_us.end(), block_bare.begin(), block_bare.end());
    ours_us.insert(ours_us.end(), block_ours.begin(), block_ours.end());
  }
  const double o = median(ours_us), b = median(bare_us), oc = median(ours_cpu), bc = median(bare_cpu);
  std::printf("interleaved, %d calls each, median per call: Client %.1f us, bare libcurl %.1f us\n", kBlocks * kCalls,
              o, b);
  std::printf("  ratio of medians %.3f (goal <= 1.2); blocks of %d calls: ", o / b, kCalls);
  for (double r : block_ratios) std::printf("%.3f ", r);
  std::sort(block_ratios.begin(), block_ratios.end());
  std::printf("(spread %.3f-%.3f)\n", block_ratios.front(), block_ratios.back());
  std::printf("  CPU of the calling thread: Client %.1f us, bare libcurl %.1f us, ratio %.3f\n", oc, bc, oc / bc);
}

// The CPUs this process may run on.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

// The server's CPU and the client's: from CORVANE_BENCH_CPUS, else the last two allowed.
std::optional<std::pair<int, int>> chosen_cpus() {
  if (const char* env = std::getenv("CORVANE_BENCH_CPUS")) {
    int server = -1, client = -1;
    if (std::sscanf(env, "%d,%d", &server, &client) == 2 && server >= 0 && client >= 0) return std::pair{server, client};
    std::fprintf(stderr, "CORVANE_BENCH_CPUS must be \"server,client\", e.g. \"2,3\"\n");
    std::exit(2);
  }
  const auto cpus = allowed_cpus();
  if (cpus.empty()) return std::nullopt;
  if (cpus.size() == 1) return std::pair{cpus[0], cpus[0]};
  return std::pair{cpus[cpus.size() - 1], cpus[cpus.size() - 2]};
}

// Holds the calling thread, and the threads it starts from now on, on one CPU.
bool pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The stand-in's threads are started here, and keep the CPU of the thread that starts them.
  const auto cpus = chosen_cpus();
  if (cpus && pin_to(cpus->first)) {
    stand_in();
    if (pin_to(cpus->second)) {
      std::printf("stand-in on CPU %d, measured client on CPU %d\n", cpus->first, cpus->second);
    } else {
      std::printf("stand-in on CPU %d, measured client not pinned\n", cpus->first);
    }
  } else {
    std::printf("not pinned: the CPUs could not be chosen\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  interleaved();
  return 0;
}

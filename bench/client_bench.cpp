// 1,000 sequential small calls through `Client` against the stand-in service, side by side with
// the same calls made with bare libcurl on one reused easy handle. Goal: Client / bare <= 1.2.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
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

// The two sides in alternating rounds of 10 calls, so that bursts of load on a shared machine
// fall on both; the medians of the rounds are compared.
void interleaved() {
  Bare bare;
  Ours ours;
  bare.call();
  ours.call();
  constexpr int kRound = 10;
  std::vector<double> bare_us, ours_us, bare_cpu, ours_cpu;
  for (int round = 0; round < kCalls / kRound; ++round) {
    for (int side = 0; side < 2; ++side) {
      const double c0 = thread_cpu_us();
      const auto t0 = Clock::now();
      for (int i = 0; i < kRound; ++i) side == 0 ? bare.call() : ours.call();
      const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kRound;
      const double cpu = (thread_cpu_us() - c0) / kRound;
      (side == 0 ? bare_us : ours_us).push_back(wall);
      (side == 0 ? bare_cpu : ours_cpu).push_back(cpu);
    }
  }
  const double o = median(ours_us), b = median(bare_us), oc = median(ours_cpu), bc = median(bare_cpu);
  std::printf("interleaved, %d calls each, median per call: Client %.1f us, bare libcurl %.1f us, ratio %.3f "
              "(goal <= 1.2)\n",
              kCalls, o, b, o / b);
  std::printf("  CPU of the calling thread: Client %.1f us, bare libcurl %.1f us, ratio %.3f\n", oc, bc, oc / bc);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  interleaved();
  return 0;
}

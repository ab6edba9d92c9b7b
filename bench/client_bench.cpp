// 1,000 sequential small calls through `Client` against the stand-in service, side by side with
// the same calls made with bare libcurl on one reused easy handle. Goal: Client / bare <= 1.2.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/client.h"
#include "service/service.h"

namespace {

constexpr int kCalls = 1000;
const char* kMethod = "ai.corvane.home.get";

service::Service& stand_in() {
  static service::Service svc;
  return svc;
}

double client_ns = 0;
double bare_ns = 0;

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// CPU time of the calling thread: the client's own cost, without the waits on the server.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

size_t sink(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The bare handle speaks with the settings every service call has: the time-outs and the user
// agent.
void same_settings(CURL* h) {
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30'000L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, api::kUserAgent);
}

void BM_Client(benchmark::State& state) {
  api::Login login;
  login.url = stand_in().url();
  login.token = service::kToken;
  api::Client client(login);
  const api::QueryPairs query{{"agent", "scout"}, {"zone", "Europe/Paris"}};
  if (!api::get_json(client, kMethod, query)) state.SkipWithError("call failed");  // connect first
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto reply = api::get_json(client, kMethod, query);
      if (!reply) state.SkipWithError("call failed");
      benchmark::DoNotOptimize(reply);
    }
  }
  client_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
              (static_cast<double>(state.iterations()) * kCalls);
}

void BM_BareCurl(benchmark::State& state) {
  CURL* h = curl_easy_init();
  const std::string url = stand_in().url() + "/xrpc/" + kMethod + "?agent=scout&zone=Europe%2FParis";
  curl_slist* headers = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + service::kToken).c_str());
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  same_settings(h);
  if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("call failed");  // connect first
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      body.clear();
      if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("call failed");
      // The bare calls read the reply as JSON too, as every service call does.
      auto value = nlohmann::ordered_json::parse(body, nullptr, false);
      benchmark::DoNotOptimize(value);
    }
  }
  bare_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
            (static_cast<double>(state.iterations()) * kCalls);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

BENCHMARK(BM_BareCurl)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Client)->Iterations(5)->Unit(benchmark::kMillisecond);

// The two sides in alternating rounds of 100 calls, so that load on the machine falls on both.
void interleaved() {
  api::Login login;
  login.url = stand_in().url();
  login.token = service::kToken;
  api::Client client(login);
  const api::QueryPairs query{{"agent", "scout"}, {"zone", "Europe/Paris"}};
  CURL* h = curl_easy_init();
  const std::string url = stand_in().url() + "/xrpc/" + kMethod + "?agent=scout&zone=Europe%2FParis";
  curl_slist* headers = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + service::kToken).c_str());
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  same_settings(h);
  curl_easy_perform(h);
  (void)api::get_json(client, kMethod, query);
  // Rounds of 10 calls each, alternating; the medians of the rounds shrug off bursts of load.
  constexpr int kRound = 10;
  std::vector<double> ours, bare, ours_cpu, bare_cpu;
  for (int round = 0; round < kCalls / kRound; ++round) {
    const double c0 = thread_cpu_us();
    const auto t0 = Clock::now();
    for (int i = 0; i < kRound; ++i) {
      body.clear();
      curl_easy_perform(h);
      auto value = nlohmann::ordered_json::parse(body, nullptr, false);
      benchmark::DoNotOptimize(value);
    }
    const auto t1 = Clock::now();
    const double c1 = thread_cpu_us();
    for (int i = 0; i < kRound; ++i) {
      auto reply = api::get_json(client, kMethod, query);
      benchmark::DoNotOptimize(reply);
    }
    const auto t2 = Clock::now();
    const double c2 = thread_cpu_us();
    bare.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kRound);
    ours.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / kRound);
    bare_cpu.push_back((c1 - c0) / kRound);
    ours_cpu.push_back((c2 - c1) / kRound);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  const double o = median(ours), b = median(bare), oc = median(ours_cpu), bc = median(bare_cpu);
  std::printf("interleaved, %d calls each, median per call: Client %.1f us, bare libcurl %.1f us, ratio %.3f (goal <= 1.2)\n",
              kCalls, o, b, o / b);
  std::printf("  CPU of the calling thread: Client %.1f us, bare libcurl %.1f us, ratio %.3f\n", oc, bc, oc / bc);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (client_ns > 0 && bare_ns > 0)
    std::printf("per call: Client %.1f us, bare libcurl %.1f us, ratio %.3f (goal <= 1.2)\n", client_ns / 1000,
                bare_ns / 1000, client_ns / bare_ns);
  interleaved();
  return 0;
}

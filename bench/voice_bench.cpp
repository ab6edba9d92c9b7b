// The cost of dictation's two hot paths.
//
// - Delivery: one 480-frame delivery of 48 kHz stereo 32-bit float through the data callback
//   (downmix, rate reduction, append), beside a memcpy of the same 3,840 bytes. Counters: ns a frame
//   and the allocations made inside the loop. Goal: at most 20 times the copy, no allocation.
// - Finish240s: finishing a full 240 s recording (3,840,000 samples): the WAV and its Base64, as
//   they go to the service, beside a copy of the WAV's bytes. Goal: <= 30 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/base64.h"
#include "voice/capture.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::size_t kFrames = 480;

std::vector<float> delivery() {
  std::vector<float> v(kFrames * 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 37) % 200) / 100.0f - 1.0f;
  return v;
}

void Delivery(benchmark::State& state) {
  voice::CaptureBuffer buffer(2, 48000);
  const auto samples = delivery();
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    // Keeps the buffer from filling up (clear keeps its capacity).
    if (buffer.samples.size() + kFrames > buffer.capacity) buffer.samples.clear();
    voice::on_input_samples(buffer, samples.data(), samples.size());
    benchmark::DoNotOptimize(buffer.samples.data());
  }
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
  state.counters["s_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Delivery);

void DeliveryCopy(benchmark::State& state) {
  const auto samples = delivery();
  std::vector<float> out(samples.size());
  for (auto _ : state) {
    std::memcpy(out.data(), samples.data(), samples.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["s_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DeliveryCopy);

std::vector<std::int16_t> full_recording() {
  std::vector<std::int16_t> s(std::size_t{16000} * 240);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
  return s;
}

void Finish240s(benchmark::State& state) {
  const auto samples = full_recording();
  for (auto _ : state) {
    auto wav = voice::write_wav(samples, 16000);
    std::string audio = api::base64_encode(*wav);
    benchmark::DoNotOptimize(audio.data());
  }
}
BENCHMARK(Finish240s)->Unit(benchmark::kMillisecond);

// The two parts of Finish240s on their own.
void Finish240sWav(benchmark::State& state) {
  const auto samples = full_recording();
  for (auto _ : state) {
    auto wav = voice::write_wav(samples, 16000);
    benchmark::DoNotOptimize(wav->data());
  }
}
BENCHMARK(Finish240sWav)->Unit(benchmark::kMillisecond);

void Finish240sCopy(benchmark::State& state) {
  const std::string wav = *voice::write_wav(full_recording(), 16000);
  for (auto _ : state) {
    std::string copy = wav;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(Finish240sCopy)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

// Microphone capture: one recording from the default input device, on a thread of its own.
//
// The thread (`run_capture`) opens the device, says Started, and records until it is told to stop
// (a message on the stop channel), 240 seconds have passed or the stream fails; then it answers
// with Captured (a mono 16-bit WAV at min(device rate, 16 kHz) and its length in whole seconds) or
// Failed (a text for the user; the cause goes to standard error). When the window drops the stop
// channel it abandons the recording without a word. It never touches the screen.
//
// The data callback (`on_input_samples`) runs on the audio system's real-time thread: it only tries
// the buffer's lock, never allocates, and folds every frame into a box-filtered mean.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio.h"
#include "result.h"
#include "ui/channel.h"
#include "ui/clock.h"

namespace voice {

// The empty message of the stop channel.
struct Stop {};

struct CaptureMessage {
  struct Started {};
  struct Failed {
    std::string message;  // shown as it is
  };
  struct Captured {
    std::string wav;
    std::uint32_t seconds = 0;
  };
  std::variant<Started, Failed, Captured> value;
};

struct CaptureLimits {
  ui::Duration longest = std::chrono::seconds(240);
  ui::Duration poll = std::chrono::milliseconds(250);  // how often the stop channel is looked at
};

inline constexpr std::uint32_t kMaxRate = 16000;
inline constexpr std::uint32_t kLongestSeconds = 240;

// The recording, shared by the capture thread and the data callback.
struct CaptureBuffer {
  CaptureBuffer(std::uint32_t channels, std::uint32_t device_rate);

  std::mutex mutex;
  bool broken = false;  // a failure inside the callback left the buffer unreliable
  std::vector<std::int16_t> samples;
  std::size_t capacity = 0;  // target_rate x 240, reserved at once
  std::uint32_t channels;
  std::uint64_t pending_count = 0;
  std::uint32_t device_rate;
  std::uint32_t target_rate;
  std::uint32_t phase = 0;
  float pending_sum = 0.0f;
};

// One delivery of `count` interleaved samples (S: float, double, int32_t, int16_t or uint16_t).
// A busy lock drops the delivery; so does a full buffer the rest of it, and a partial frame at the
// end is cut.
template <class S>
void on_input_samples(CaptureBuffer& buffer, const S* samples, std::size_t count) noexcept;

// A PCM WAV of one channel, `rate` samples per second, 16 bits: the 44-byte header and the samples,
// little-endian.
corvane::Result<std::string, std::string> write_wav(std::span<const std::int16_t> samples, std::uint32_t rate);
// n samples at `rate` as whole seconds, rounded up.
std::uint32_t recorded_seconds(std::size_t n, std::uint32_t rate);

// The thread's body. `clock` times the limit; `stop` is looked at every `limits.poll` of real time.
void run_capture(ui::Receiver<Stop> stop, ui::Sender<CaptureMessage> messages, platform::AudioInput& input,
                 const ui::Clock& clock, CaptureLimits limits = {});

}  // namespace voice

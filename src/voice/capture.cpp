/*
 * Records from the default microphone and turns the sound into a mono WAV held in a string.
 * `run_capture` opens the device, picks the callback that fits its sample format, then polls until
 * a stop, the time limit, a lost stream or a closed channel ends the loop. Meanwhile the callback
 * feeds `on_input_samples`, which mixes and downsamples into the `CaptureBuffer` that both sides
 * share under its mutex. The stream is closed before the buffer is read; then the samples are
 * checked for silence, encoded and sent.
 */
#include "voice/capture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

namespace voice {
namespace {

constexpr const char* kNoDevice = "Connect a microphone to dictate.";
constexpr const char* kBadConfig = "Check your microphone in system settings.";
constexpr const char* kBadFormat = "Choose another microphone in system settings.";
constexpr const char* kNoStream = "Check microphone access in system settings.";
constexpr const char* kNoStart = "Couldn’t start the microphone.";
constexpr const char* kLost = "The microphone disconnected. Try again.";
constexpr const char* kUnreadable = "Couldn’t read the recording.";
constexpr const char* kSilent =
    "No sound came through. Check your microphone and allow microphone access in system settings.";

// Brings each format to a nominal −1 to 1 so that one averaging loop serves them all. Unsigned
// samples are first shifted to put their midpoint at 0: 0 gives −1 and 49152 gives 0.5.
// Floating-point input passes unscaled and may exceed the range; `to_pcm` clamps after the
// averaging.
template <class S>
float sample_value(S x) {
  if constexpr (std::is_same_v<S, float>) {
    return x;
  } else if constexpr (std::is_same_v<S, double>) {
    return static_cast<float>(x);
  } else if constexpr (std::is_same_v<S, std::int32_t>) {
    return static_cast<float>(x) * 0x1p-31f;
  } else if constexpr (std::is_same_v<S, std::int16_t>) {
    return static_cast<float>(x) * 0x1p-15f;
  } else {
    static_assert(std::is_same_v<S, std::uint16_t>);
    return (static_cast<float>(x) - 32768.0f) * 0x1p-15f;
  }
}

// round(mean x 32767), half away from zero, clamped; not a number gives 0. Without a call into
// the maths library: within the clamp, v + 0.5 is exact in double, and truncation finishes it.
std::int16_t to_pcm(float mean) {
  // A mean of 0.5 gives 16383.5 here and 16384 at the end. A mean of −1 gives −32767, so −32768
  // comes only from input beyond full scale.
  const float v = mean * 32767.0f;
  // Only NaN differs from itself. It must leave before the cast to int, which is undefined for it.
  if (v != v) return 0;
  if (v >= 32766.5f) return 32767;
  if (v <= -32767.5f) return -32768;
  const double d = v;
  return static_cast<std::int16_t>(static_cast<int>(d + (d < 0 ? -0.5 : 0.5)));
}

// Shifting gives little-endian bytes whatever the host's order: 16000 (0x3E80) becomes 80 3E 00
// 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

// The user gets only `text`; `cause` goes to the report. Returning void lets `run_capture` leave
// with `return failed(...)`.
void failed(ui::Sender<CaptureMessage>& messages, const char* text, const std::string& cause = {}) {
  if (!cause.empty()) corvane::report("microphone: " + cause);
  messages.send(CaptureMessage{CaptureMessage::Failed{text}});
}

template <class S>
platform::InputData data_callback(std::shared_ptr<CaptureBuffer> buffer) {
  // The callback owns a share of the buffer, so the buffer lives as long as the callback does.
  return [buffer = std::move(buffer)](const void* samples, std::size_t count) {
    on_input_samples(*buffer, static_cast<const S*>(samples), count);
  };
}

}  // namespace

CaptureBuffer::CaptureBuffer(std::uint32_t channels_, std::uint32_t device_rate_)
    : channels(channels_), device_rate(device_rate_), target_rate(std::min(device_rate_, kMaxRate)) {
  // A 48000 Hz device gets 16000 × 240 = 3,840,000 samples; an 8000 Hz one keeps its rate and gets
  // 1,920,000. Reserving here lets the callback append without reallocating.
  capacity = static_cast<std::size_t>(target_rate) * kLongestSeconds;
  samples.reserve(capacity);
}

template <class S>
void on_input_samples(CaptureBuffer& b, const S* samples, std::size_t count) noexcept {
  // Waiting for the lock could stall the audio thread, so a lost race costs this delivery instead.
  std::unique_lock lock(b.mutex, std::try_to_lock);
  if (!lock.owns_lock() || b.broken) return;
  try {
    // The running values live in registers for the delivery and go back into the buffer after it.
    const std::uint32_t channels = b.channels;
    const std::uint32_t device_rate = b.device_rate;
    const std::uint32_t target_rate = b.target_rate;
    float sum = b.pending_sum;
    std::uint64_t pending = b.pending_count;
    std::uint32_t phase = b.phase;
    const std::size_t frames = channels ? count / channels : 0;
    for (std::size_t f = 0; f < frames; ++f) {
      if (b.samples.size() >= b.capacity) break;
      const S* frame = samples + f * channels;
      for (std::uint32_t c = 0; c < channels; ++c) sum += sample_value(frame[c]);
      pending += channels;
      // The phase gains `target_rate` per frame and yields a sample on reaching `device_rate`,
      // keeping the remainder. From 48000 to 16000 Hz that is every third frame. From 44100 Hz the
      // first sample comes at 48000 and leaves 3900, so groups vary between three and two frames
      // and the rate does not drift.
      phase += target_rate;
      if (phase >= device_rate) {
        // `pending` counts samples, not frames, so one division mixes the channels and filters
        // over time: stereo at 48000 Hz divides by 6.
        b.samples.push_back(to_pcm(sum / static_cast<float>(pending)));
        phase -= device_rate;
        sum = 0.0f;
        pending = 0;
      }
    }
    // A group of frames can span two deliveries, so its partial sum and phase carry over to the
    // next call.
    b.pending_sum = sum;
    b.pending_count = pending;
    b.phase = phase;
  } catch (...) {
    // The function is noexcept, so an escaping exception would end the process. The flag stops
    // later deliveries and makes `run_capture` report the recording as unreadable.
    b.broken = true;
  }
}

template void on_input_samples<float>(CaptureBuffer&, const float*, std::size_t) noexcept;
template void on_input_samples<double>(CaptureBuffer&, const double*, std::size_t) noexcept;
template void on_input_samples<std::int32_t>(CaptureBuffer&, const std::int32_t*, std::size_t) noexcept;
template void on_input_samples<std::int16_t>(CaptureBuffer&, const std::int16_t*, std::size_t) noexcept;
template void on_input_samples<std::uint16_t>(CaptureBuffer&, const std::uint16_t*, std::size_t) noexcept;

corvane::Result<std::string, std::string> write_wav(std::span<const std::int16_t> samples, std::uint32_t rate) {
  const std::uint64_t data_bytes = 2 * static_cast<std::uint64_t>(samples.size());
  // The RIFF size field has 32 bits and counts all that follows its own first 8 bytes: 36 header
  // bytes plus the data.
  if (data_bytes + 36 > std::numeric_limits<std::uint32_t>::max())
    return corvane::err(std::string("The recording is too long to save."));
  std::string out;
  try {
    // With the full size reserved, the appends and the resize below need no further allocation, so
    // this is the one place that catches a shortage.
    out.reserve(44 + data_bytes);
  } catch (const std::bad_alloc&) {
    return corvane::err(std::string("There is no memory left to save the recording."));
  }
  out.append("RIFF");
  put_u32(out, static_cast<std::uint32_t>(36 + data_bytes));
  out.append("WAVEfmt ");
  put_u32(out, 16);       // size of the format chunk
  put_u16(out, 1);        // integer PCM
  put_u16(out, 1);        // channels
  put_u32(out, rate);
  put_u32(out, rate * 2);  // bytes per second
  put_u16(out, 2);        // bytes per frame
  put_u16(out, 16);       // bits per sample
  out.append("data");
  put_u32(out, static_cast<std::uint32_t>(data_bytes));
  out.resize(44 + data_bytes);
  char* at = out.data() + 44;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    *at++ = static_cast<char>(u & 0xff);
    *at++ = static_cast<char>(u >> 8);
  }
  return out;
}

std::uint32_t recorded_seconds(std::size_t n, std::uint32_t rate) {
  if (rate == 0) return 0;
  // Adding rate − 1 rounds up: 16001 samples at 16000 Hz count as 2 seconds, and none as 0.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) + rate - 1) / rate);
}

void run_capture(ui::Receiver<Stop> stop, ui::Sender<CaptureMessage> messages, platform::AudioInput& input,
                 const ui::Clock& clock, CaptureLimits limits) {
  using platform::SampleFormat;
  auto device = input.default_device();
  if (!device) return failed(messages, kNoDevice);
  auto config = device->default_config();
  if (!config) return failed(messages, kBadConfig, "no default input configuration: " + config.error());
  if (config->sample_rate == 0 || config->channels == 0) {
    return failed(messages, kBadConfig,
                  "the input configuration has " + std::to_string(config->sample_rate) + " Hz and " +
                      std::to_string(config->channels) + " channels");
  }
  auto buffer = std::make_shared<CaptureBuffer>(config->channels, config->sample_rate);
  auto stream_failed = std::make_shared<std::atomic<bool>>(false);

  platform::InputData data;
  switch (config->format) {
    case SampleFormat::F32: data = data_callback<float>(buffer); break;
    case SampleFormat::F64: data = data_callback<double>(buffer); break;
    case SampleFormat::I32: data = data_callback<std::int32_t>(buffer); break;
    case SampleFormat::I16: data = data_callback<std::int16_t>(buffer); break;
    case SampleFormat::U16: data = data_callback<std::uint16_t>(buffer); break;
    default: return failed(messages, kBadFormat);
  }
  auto opened = device->open(*config, std::move(data),
                             [stream_failed] { stream_failed->store(true, std::memory_order_relaxed); });
  if (!opened) return failed(messages, kNoStream, opened.error());
  std::unique_ptr<platform::InputStream> stream = std::move(*opened);
  if (auto started = stream->start(); !started) return failed(messages, kNoStart, started.error());

  if (!messages.send(CaptureMessage{CaptureMessage::Started{}})) return;  // the stream closes with `stream`

  const ui::Instant start = clock.now();
  for (;;) {
    if (stream_failed->load(std::memory_order_relaxed)) break;
    // A stream that stopped without calling the error callback counts as lost too; setting the
    // flag leaves one check for both cases after the loop.
    if (!stream->running()) {
      stream_failed->store(true, std::memory_order_relaxed);
      break;
    }
    // Checked once per round, so the loop can overrun by about one `poll`; the buffer's own
    // capacity bounds what is stored.
    if (clock.now() - start >= limits.longest) break;
    auto got = stop.recv_for(limits.poll);
    if (got.status == ui::RecvStatus::Value) break;
    if (got.status == ui::RecvStatus::Closed) return;  // abandoned: nothing is sent
  }

  stream->close();
  stream.reset();
  // Read again after the close, so a failure that coincides with a stop or the limit still
  // discards the recording.
  if (stream_failed->load(std::memory_order_relaxed)) return failed(messages, kLost);
  std::unique_lock lock(buffer->mutex);
  if (buffer->broken) return failed(messages, kUnreadable);
  const auto& samples = buffer->samples;
  // `none_of` is also true for an empty range, so a recording without samples is reported as
  // silent. One nonzero sample is enough to pass.
  if (std::none_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }))
    return failed(messages, kSilent);
  auto wav = write_wav(samples, buffer->target_rate);
  if (!wav) return failed(messages, wav.error().c_str());
  const std::uint32_t seconds = recorded_seconds(samples.size(), buffer->target_rate);
  lock.unlock();
  messages.send(CaptureMessage{CaptureMessage::Captured{std::move(*wav), seconds}});
}

}  // namespace voice

/*
 * Turns the default microphone into a PortAudio input stream of 32-bit float samples. Taking a
 * device starts a library session, and the device shares it with each stream it opens, so
 * PortAudio stays initialised until the last of them is gone, in whatever order they are dropped.
 * A stream comes back opened but silent and delivers nothing before start(). From then on samples
 * go from PortAudio's callback straight to the caller's data function, and an end of the stream
 * goes to the error function unless close() has begun.
 */
#include "platform/audio.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// PortAudio's initialisation count is not thread-safe: every Pa_Initialize and Pa_Terminate of
// the process goes through this lock.
std::mutex& pa_lock() {
  static std::mutex m;
  return m;
}

std::string pa_text(const char* what, PaError e) { return std::string(what) + ": " + Pa_GetErrorText(e); }

// One initialisation of PortAudio, held by the device and its stream; the last to go terminates.
class PaSession {
 public:
  // Gives null and fills `cause` on failure. On success the handle owns one count of the
  // initialisation, which its destructor gives back under the same lock.
  static std::shared_ptr<PaSession> open(std::string& cause) {
    std::lock_guard lock(pa_lock());
    PaError e = Pa_Initialize();
    if (e != paNoError) {
      cause = pa_text("couldn't initialise audio", e);
      Pa_Terminate();  // a failed Pa_Initialize may leave a count behind
      return nullptr;
    }
    return std::shared_ptr<PaSession>(new PaSession);
  }
  ~PaSession() {
    std::lock_guard lock(pa_lock());
    Pa_Terminate();
  }
  PaSession(const PaSession&) = delete;
  PaSession& operator=(const PaSession&) = delete;

 private:
  PaSession() = default;
};

class PaStreamImpl final : public InputStream {
 public:
  PaStreamImpl(std::shared_ptr<PaSession> session, InputData data, InputError error)
      : session_(std::move(session)), data_(std::move(data)), error_(std::move(error)) {}
  // The body runs before the members are destroyed, so the stream is closed while `session_` still
  // keeps PortAudio initialised.
  ~PaStreamImpl() override { close(); }

  corvane::Result<void, std::string> open(PaDeviceIndex device, const InputConfig& config) {
    PaStreamParameters in{};
    in.device = device;
    in.channelCount = config.channels;
    in.sampleFormat = paFloat32;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    in.suggestedLatency = info ? info->defaultLowInputLatency : 0.0;
    // on_data multiplies by this, so it is set before the stream can run.
    channels_ = config.channels;
    PaError e = Pa_OpenStream(&stream_, &in, nullptr, config.sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                              &PaStreamImpl::on_data, this);
    if (e != paNoError) {
      // Makes close(), and with it the destructor, do nothing for a stream that never opened.
      stream_ = nullptr;
      return corvane::err(pa_text("couldn't open the input stream", e));
    }
    Pa_SetStreamFinishedCallback(stream_, &PaStreamImpl::on_finished);
    return {};
  }

  corvane::Result<void, std::string> start() override {
    PaError e = Pa_StartStream(stream_);
    if (e != paNoError) return corvane::err(pa_text("couldn't start the input stream", e));
    return {};
  }
  bool running() override { return stream_ && Pa_IsStreamActive(stream_) == 1; }
  void close() override {
    if (!stream_) return;
    // Raised before the abort because stopping the stream also leads to on_finished, which would
    // otherwise report this requested end as an error.
    closing_.store(true, std::memory_order_release);
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);  // no callback runs once it has returned
    stream_ = nullptr;
  }

 private:
  static int on_data(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaStreamImpl*>(user);
    // PortAudio counts frames while `data_` takes samples: 480 frames of 2 channels are passed on
    // as 960. A delivery without a buffer is skipped, and the stream goes on.
    if (input) self->data_(input, static_cast<std::size_t>(frames) * self->channels_);
    return paContinue;
  }
  // An end that nobody asked for is an error of the stream.
  static void on_finished(void* user) {
    auto* self = static_cast<PaStreamImpl*>(user);
    if (!self->closing_.load(std::memory_order_acquire)) self->error_();
  }

  std::shared_ptr<PaSession> session_;
  InputData data_;
  InputError error_;
  PaStream* stream_ = nullptr;
  std::size_t channels_ = 0;
  // Atomic because the closing thread writes it while on_finished may read it on a thread of the
  // audio system.
  std::atomic<bool> closing_{false};
};

class PaDevice final : public InputDevice {
 public:
  PaDevice(std::shared_ptr<PaSession> session, PaDeviceIndex index) : session_(std::move(session)), index_(index) {}

  corvane::Result<InputConfig, std::string> default_config() override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return corvane::err(std::string("no information on the input device"));
    InputConfig c;
    // The fraction of a hertz is cut off; a device that states no positive rate gives 0.
    c.sample_rate = info->defaultSampleRate > 0 ? static_cast<std::uint32_t>(info->defaultSampleRate) : 0;
    // ALSA's default device claims 128 channels; two carry all a voice needs.
    c.channels = static_cast<std::uint16_t>(std::clamp(info->maxInputChannels, 0, 2));
    c.format = SampleFormat::F32;  // PortAudio converts whatever the device delivers
    return c;
  }

  corvane::Result<std::unique_ptr<InputStream>, std::string> open(const InputConfig& config, InputData data,
                                                                  InputError error) override {
    auto stream = std::make_unique<PaStreamImpl>(session_, std::move(data), std::move(error));
    auto opened = stream->open(index_, config);
    // Returning here destroys the stream object and drops its share of the session; the device
    // keeps its own.
    if (!opened) return corvane::err(opened.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<PaSession> session_;
  PaDeviceIndex index_;
};

class PortAudioInput final : public AudioInput {
 public:
  std::unique_ptr<InputDevice> default_device() override {
    std::string cause;
    auto session = PaSession::open(cause);
    if (!session) {
      corvane::report("microphone: " + cause);
      return nullptr;
    }
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    // The local handle is the only one at this point, so returning without a device also
    // terminates PortAudio, and the next call starts it afresh.
    if (index == paNoDevice) return nullptr;
    return std::make_unique<PaDevice>(std::move(session), index);
  }
};

}  // namespace

std::shared_ptr<AudioInput> portaudio_input() { return std::make_shared<PortAudioInput>(); }

}  // namespace platform

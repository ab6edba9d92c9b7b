// Audio input: the system's default microphone as a stream of interleaved samples.
//
// `AudioInput` is the facility (PortAudio in the program, a fake in tests); a device gives its
// default configuration and opens one input stream. The stream calls its data callback on a thread
// of the audio system with each delivery; the error callback says the stream ended without being
// asked to. Closing (or dropping) a stream stops it, and once close() has returned no callback runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "result.h"

namespace platform {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// One delivery: `count` samples of the stream's format, interleaved by channel.
using InputData = std::function<void(const void* samples, std::size_t count)>;
using InputError = std::function<void()>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // The cause of a failure, for diagnostics.
  virtual corvane::Result<void, std::string> start() = 0;
  // False once the stream has stopped by itself (a device gone, a driver failure).
  virtual bool running() = 0;
  // Stops the stream; no callback runs once it has returned. Idempotent.
  virtual void close() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual corvane::Result<InputConfig, std::string> default_config() = 0;
  virtual corvane::Result<std::unique_ptr<InputStream>, std::string> open(const InputConfig& config, InputData data,
                                                                          InputError error) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The default input device; none when the system has no microphone (the cause, if any, is
  // reported on standard error).
  virtual std::unique_ptr<InputDevice> default_device() = 0;
};

// PortAudio, initialised per device taken (so a microphone plugged in later is found next time):
// a 32-bit float stream of the device's default rate and at most two channels.
std::shared_ptr<AudioInput> portaudio_input();

}  // namespace platform

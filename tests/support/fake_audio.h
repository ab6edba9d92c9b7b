// A microphone for tests: the default device, its configuration and its stream as the test says,
// and deliveries made by the test thread in place of the audio system's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace test_support {

// Plays the default microphone, its device and its stream through one shared state, so the code
// under test runs its own recording path while the test decides what each step meets. The code
// asks for the device, reads its configuration, opens a stream, which stores the two callbacks
// here, and starts it; from then until the close, deliver() and report_error() call those
// callbacks on the test's thread. Create it with std::make_shared, because default_device() calls
// shared_from_this(), which throws std::bad_weak_ptr otherwise.
class FakeAudio final : public platform::AudioInput, public std::enable_shared_from_this<FakeAudio> {
 public:
  // What the next recordings meet.
  bool has_device = true;
  // None makes default_config() fail while the device itself is still handed out, a different case
  // from has_device being false.
  std::optional<platform::InputConfig> config = platform::InputConfig{16000, 1, platform::SampleFormat::F32};
  // A refused open stores no callbacks and counts no stream, so wait_closed() does not see it.
  bool open_fails = false;
  // A refused start comes after a successful open: the stream counts as open until it is closed.
  bool start_fails = false;

  std::unique_ptr<platform::InputDevice> default_device() override {
    std::lock_guard lock(mutex_);
    if (!has_device) return nullptr;
    return std::make_unique<Device>(shared_from_this());
  }

  // Hands `samples` to the open stream's data callback; false when no stream is running.
  template <class S>
  bool deliver(const std::vector<S>& samples) {
    // The count is in samples, not bytes, and the type is lost here, so S has to match the format
    // in `config`.
    return deliver_raw(samples.data(), samples.size());
  }
  bool deliver_raw(const void* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (!live_) return false;
    // The callback runs with mutex_ held, so a close from another thread waits for it to finish. A
    // callback that calls back into this fake or its stream would deadlock.
    data_(samples, count);
    return true;
  }
  // The stream's error callback, as a driver reports a lost device.
  bool report_error() {
    std::lock_guard lock(mutex_);
    if (!live_) return false;
    error_();
    return true;
  }
  // The stream stops by itself, without a word.
  void stop_running() {
    std::lock_guard lock(mutex_);
    // live_ stays true, so deliveries still go through; only the stream's running() tells of the
    // stop.
    running_ = false;
  }

  // Waits (real time) until a stream has started / the started stream has closed.
  bool wait_started(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return live_; });
  }
  bool wait_closed(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // Without the test of opened_ this would hold at once, before the code under test has opened
    // anything.
    return changed_.wait_for(lock, within, [&] { return opened_ > 0 && open_streams_ == 0; });
  }
  int streams_opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  int streams_open() {
    std::lock_guard lock(mutex_);
    return open_streams_;
  }

 private:
  class Stream final : public platform::InputStream {
   public:
    explicit Stream(std::shared_ptr<FakeAudio> fake) : fake_(std::move(fake)) {}
    ~Stream() override { close(); }
    corvane::Result<void, std::string> start() override {
      std::lock_guard lock(fake_->mutex_);
      if (fake_->start_fails) return corvane::err(std::string("the fake refuses to start"));
      fake_->live_ = true;
      fake_->running_ = true;
      fake_->changed_.notify_all();
      return {};
    }
    bool running() override {
      std::lock_guard lock(fake_->mutex_);
      return fake_->running_;
    }
    void close() override {
      // The destructor closes as well; without this an explicit close would count the stream down
      // twice.
      if (closed_) return;
      closed_ = true;
      std::lock_guard lock(fake_->mutex_);
      fake_->live_ = false;
      fake_->data_ = nullptr;
      fake_->error_ = nullptr;
      --fake_->open_streams_;
      fake_->changed_.notify_all();
    }

   private:
    std::shared_ptr<FakeAudio> fake_;
    bool closed_ = false;
  };

  class Device final : public platform::InputDevice {
   public:
    explicit Device(std::shared_ptr<FakeAudio> fake) : fake_(std::move(fake)) {}
    corvane::Result<platform::InputConfig, std::string> default_config() override {
      std::lock_guard lock(fake_->mutex_);
      if (!fake_->config) return corvane::err(std::string("the fake has no configuration"));
      return *fake_->config;
    }
    corvane::Result<std::unique_ptr<platform::InputStream>, std::string> open(const platform::InputConfig&,
                                                                              platform::InputData data,
                                                                              platform::InputError error) override {
      std::lock_guard lock(fake_->mutex_);
      if (fake_->open_fails) return corvane::err(std::string("the fake refuses the stream"));
      // The fake keeps one pair of callbacks: a second open replaces the first stream's, and
      // closing either stream clears them.
      fake_->data_ = std::move(data);
      fake_->error_ = std::move(error);
      ++fake_->opened_;
      ++fake_->open_streams_;
      return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>(fake_));
    }

   private:
    std::shared_ptr<FakeAudio> fake_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  platform::InputData data_;
  platform::InputError error_;
  // Between a successful start() and the close; deliveries and error reports need it.
  bool live_ = false;
  bool running_ = true;
  // Grows with each successful open and never falls, unlike open_streams_, which close() counts
  // down.
  int opened_ = 0;
  int open_streams_ = 0;
};

}  // namespace test_support

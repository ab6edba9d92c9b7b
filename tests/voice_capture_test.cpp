// The capture thread on a fake microphone: opening failures, sample formats, downmix and rate
// reduction, the limit, a lost device, cancelling, silence; and the WAV it writes.
#include "voice/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_audio.h"

namespace {

using platform::InputConfig;
using platform::SampleFormat;
using test_support::FakeAudio;
using voice::CaptureMessage;

// Limits one blocking wait in real time, so a capture thread that hangs fails the test instead of
// stalling it; a message or a close ends the wait sooner.
constexpr auto kWait = std::chrono::seconds(10);

// Reads four bytes, low byte first, by walking down from the highest: 80 3e 00 00 gives 0x3e80 =
// 16000. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
// result. The caller must leave four bytes from the given offset.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Skips the fixed 44-byte header and copies the rest as samples. The size is unsigned, so the
// input must hold at least the header. The copy keeps the host's byte order, which matches the WAV
// data on a little-endian machine.
std::vector<std::int16_t> wav_samples(const std::string& wav) {
  std::vector<std::int16_t> out((wav.size() - 44) / 2);
  std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
  return out;
}

// One capture thread with its two channel ends on the test side.
class Capture {
 public:
  // The thread starts opening the microphone before this returns, so a fake must be fully set up
  // first. The second limit is the poll interval. The message channel has room for two, which fits
  // Started and one final answer.
  Capture(std::shared_ptr<FakeAudio> fake, voice::CaptureLimits limits = {std::chrono::seconds(240),
                                                                            std::chrono::milliseconds(2)})
      : fake_(std::move(fake)) {
    auto [stop_tx, stop_rx] = ui::channel<voice::Stop>();
    auto [msg_tx, msg_rx] = ui::channel<CaptureMessage>(2);
    stop = std::move(stop_tx);
    messages = std::move(msg_rx);
    // The lambda owns the thread's channel ends and shares the fake and the clock. It is mutable
    // because run_capture takes both ends by move.
    thread_ = std::thread([stop_rx = std::move(stop_rx), msg_tx = std::move(msg_tx), fake = fake_, clock = clock_,
                           limits]() mutable { voice::run_capture(std::move(stop_rx), std::move(msg_tx), *fake, *clock, limits); });
  }
  ~Capture() {
    // Both ends close before the join. A test that leaves early may still have a recording
    // running, and since the test clock stands still, the limit would not end it; the closed stop
    // channel does.
    stop.close();
    messages.close();
    thread_.join();
  }

  ui::Received<CaptureMessage> next() { return messages.recv_for(kWait); }
  // Started, then the samples delivered one delivery each, then Done: what came back.
  CaptureMessage record(const std::function<void()>& deliveries) {
    auto started = next();
    // Waits for the open stream before delivering. This is an EXPECT because gtest's ASSERT macros
    // return without a value and so cannot be used in a function that returns one.
    EXPECT_TRUE(started.value && std::holds_alternative<CaptureMessage::Started>(started.value->value));
    deliveries();
    stop.send(voice::Stop{});
    auto last = next();
    EXPECT_EQ(last.status, ui::RecvStatus::Value);
    EXPECT_EQ(next().status, ui::RecvStatus::Closed) << "nothing after the answer";
    // After a timeout or an early close the expectations above have already failed, and the caller
    // gets a default message to carry on with.
    return last.value ? std::move(*last.value) : CaptureMessage{};
  }

  std::shared_ptr<ui::TestClock> clock_ = std::make_shared<ui::TestClock>();
  ui::Sender<voice::Stop> stop;
  ui::Receiver<CaptureMessage> messages;

 private:
  std::shared_ptr<FakeAudio> fake_;
  std::thread thread_;
};

// Other kinds of message give a placeholder text, so a wrong outcome shows up as a readable text
// mismatch rather than a null dereference.
std::string failure_of(const CaptureMessage& m) {
  auto* f = std::get_if<CaptureMessage::Failed>(&m.value);
  return f ? f->message : "(no failure)";
}
// Null when the message is of another kind. The pointer leads into the message passed in, so that
// message must outlive it.
const CaptureMessage::Captured* captured(const CaptureMessage& m) { return std::get_if<CaptureMessage::Captured>(&m.value); }

std::shared_ptr<FakeAudio> fake_with(InputConfig config) {
  auto fake = std::make_shared<FakeAudio>();
  fake->config = config;
  return fake;
}

TEST(Capture, OpeningFailuresSayWhatToCheckAndEndTheThread) {
  struct Case {
    const char* name;
    std::function<void(FakeAudio&)> set;
    const char* text;
  };
  // Each case spoils one thing in a fake that otherwise works, so the text that comes back belongs
  // to that step of opening.
  const Case cases[] = {
      {"no device", [](FakeAudio& f) { f.has_device = false; }, "Connect a microphone to dictate."},
      {"unreadable config", [](FakeAudio& f) { f.config.reset(); }, "Check your microphone in system settings."},
      {"rate 0", [](FakeAudio& f) { f.config->sample_rate = 0; }, "Check your microphone in system settings."},
      {"0 channels", [](FakeAudio& f) { f.config->channels = 0; }, "Check your microphone in system settings."},
      {"u8", [](FakeAudio& f) { f.config->format = SampleFormat::U8; }, "Choose another microphone in system settings."},
      {"i24", [](FakeAudio& f) { f.config->format = SampleFormat::I24; }, "Choose another microphone in system settings."},
      {"stream refused", [](FakeAudio& f) { f.open_fails = true; }, "Check microphone access in system settings."},
      {"start refused", [](FakeAudio& f) { f.start_fails = true; }, "Couldn’t start the microphone."},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeAudio>();
    // Must come before the Capture is built: its thread reads the fake at once, and a later change
    // would race with it.
    c.set(*fake);
    Capture capture(fake);
    // The failure has to be the first message, with no Started ahead of it.
    auto m = capture.next();
    ASSERT_TRUE(m.value) << c.name;
    EXPECT_EQ(failure_of(*m.value), c.text) << c.name;
    EXPECT_EQ(capture.next().status, ui::RecvStatus::Closed) << c.name;
    // Checked without waiting: once the channel reads as closed, the stream must already be gone,
    // even when it was opened and then refused to start.
    EXPECT_EQ(fake->streams_open(), 0) << c.name;
  }
}

TEST(Capture, EachAcceptedFormatBecomesRoundedSixteenBitSamples) {
  struct Case {
    const char* name;
    SampleFormat format;
    std::function<void(FakeAudio&)> deliver;
    std::vector<std::int16_t> want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Input is scaled to -1..1 and then by 32767, so i16 -32768 becomes -32767 and 32767 becomes
  // 32766. Halves round away from zero: 0.5 gives 16383.5, then 16384. Clamping follows scaling:
  // -2.0 gives -65534, which stops at -32768 and not at -32767. NaN becomes 0. For u16 the
  // midpoint 32768 is silence.
  const Case cases[] = {
      {"i16", SampleFormat::I16, [](FakeAudio& f) { f.deliver(std::vector<std::int16_t>{-32768, 32767, 1}); },
       {-32767, 32766, 1}},
      {"f32", SampleFormat::F32, [nan](FakeAudio& f) { f.deliver(std::vector<float>{0.5f, 1.5f, -2.0f, nan}); },
       {16384, 32767, -32768, 0}},
      {"u16", SampleFormat::U16, [](FakeAudio& f) { f.deliver(std::vector<std::uint16_t>{32768, 0}); }, {0, -32767}},
      {"f64", SampleFormat::F64, [](FakeAudio& f) { f.deliver(std::vector<double>{0.5, -0.25}); }, {16384, -8192}},
      {"i32", SampleFormat::I32, [](FakeAudio& f) { f.deliver(std::vector<std::int32_t>{1 << 30, -(1 << 29)}); },
       {16384, -8192}},
  };
  for (const auto& c : cases) {
    // One channel at 16 kHz maps each input value to one output sample, so neither averaging nor
    // rate reduction can hide a conversion error.
    auto fake = fake_with({16000, 1, c.format});
    Capture capture(fake);
    auto m = capture.record([&] { c.deliver(*fake); });
    auto* got = captured(m);
    ASSERT_TRUE(got) << c.name << ": " << failure_of(m);
    EXPECT_EQ(wav_samples(got->wav), c.want) << c.name;
    EXPECT_EQ(got->seconds, 1u) << c.name;
  }
}

TEST(Capture, ChannelsAreAveragedAndTheRateReducedToSixteenKilohertz) {
  // 48 kHz stereo: one output sample per 3 frames, the mean of 6 values.
  auto fake = fake_with({48000, 2, SampleFormat::F32});
  Capture capture(fake);
  auto m = capture.record([&] {
    // The first three frames average 0.35, and 0.35 * 32767 = 11468.45 gives 11468. The fourth
    // frame opens a group that the next delivery completes with two more frames at -0.5, giving
    // -16384. The final 0.9 frame starts a third group that stays incomplete and yields no sample.
    fake->deliver(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, -0.5f, -0.5f});
    fake->deliver(std::vector<float>{-0.5f, -0.5f, -0.5f, -0.5f, 0.9f, 0.9f});  // the sums carry over
  });
  auto* got = captured(m);
  ASSERT_TRUE(got) << failure_of(m);
  EXPECT_EQ(wav_samples(got->wav), (std::vector<std::int16_t>{11468, -16384}));
  EXPECT_EQ(u32_at(got->wav, 24), 16000u);
  // The channel count is the 16-bit field at offset 22. The upper half of this read already
  // belongs to the sample rate at 24, hence the mask.
  EXPECT_EQ(u32_at(got->wav, 22) & 0xffff, 1u);
}

TEST(Capture, FractionalRatesAndLowRatesKeepTheirPace) {
  {
    // 44.1 kHz mono: frames per output sample go 3, 3, 3, 3, 2, ...; each output is its group's mean.
    voice::CaptureBuffer b(1, 44100);
    std::vector<float> frames;
    // The values all differ, so a frame counted in the wrong group changes a mean. Thirty-seconds
    // are exact in float, and the largest, 14/32, stays clear of clamping.
    for (int i = 0; i < 14; ++i) frames.push_back(static_cast<float>(i + 1) / 32.0f);
    // The split falls inside the third group, after 3 + 3 + 1 frames, so both the running sum and
    // the rate position must survive between calls.
    voice::on_input_samples(b, frames.data(), 7);
    voice::on_input_samples(b, frames.data() + 7, 7);
    std::vector<std::int16_t> want;
    // 44100 / 16000 is 2.75625 frames per sample. The groups end at its multiples rounded up:
    // 2.76, 5.51, 8.27, 11.03 and 13.78 become 3, 6, 9, 12 and 14.
    const int groups[] = {3, 3, 3, 3, 2};
    int at = 0;
    for (int g : groups) {
      float sum = 0;
      for (int k = 0; k < g; ++k) sum += frames[at + k];
      // Repeats the conversion by hand: the first group has the mean 2/32 = 0.0625, which scales
      // to 2047.94 and rounds to 2048.
      want.push_back(static_cast<std::int16_t>(std::round(sum / static_cast<float>(g) * 32767.0f)));
      at += g;
    }
    EXPECT_EQ(b.samples, want);
    EXPECT_EQ(b.target_rate, 16000u);
  }
  {
    // 12 kHz: no rate change, every frame one sample.
    auto fake = fake_with({12000, 1, SampleFormat::F32});
    Capture capture(fake);
    // One frame more than a second at 12 kHz, so the length rounds up to 2 seconds. The header
    // must carry 12000, or playback would run at the wrong speed.
    auto m = capture.record([&] { fake->deliver(std::vector<float>(12001, 0.25f)); });
    auto* got = captured(m);
    ASSERT_TRUE(got) << failure_of(m);
    EXPECT_EQ(u32_at(got->wav, 24), 12000u);
    EXPECT_EQ(wav_samples(got->wav).size(), 12001u);
    EXPECT_EQ(got->seconds, 2u);
  }
}

TEST(Capture, APartialFrameIsDroppedNotCarried) {
  voice::CaptureBuffer b(2, 16000);
  const std::int16_t first[] = {16384, 16384, 8192, 8192, 32767};  // two frames and a stray sample
  const std::int16_t second[] = {-16384, -16384};
  // The count is in samples, not frames. If the stray 32767 were carried over, it would pair with
  // the next -16384 and give about 8191, and the channels would stay swapped from then on.
  voice::on_input_samples(b, first, 5);
  voice::on_input_samples(b, second, 2);
  EXPECT_EQ(b.samples, (std::vector<std::int16_t>{16384, 8192, -16384}));
}

TEST(Capture, BusyOrBrokenBuffersDropTheDelivery) {
  voice::CaptureBuffer b(1, 16000);
  const float x[] = {0.5f};
  {
    // The call runs on another thread because a thread may not try to lock a std::mutex it already
    // holds. That the join returns at all shows that the callback gives up on a busy lock instead
    // of waiting for it.
    std::lock_guard held(b.mutex);
    std::thread([&] { voice::on_input_samples(b, x, 1); }).join();
  }
  EXPECT_TRUE(b.samples.empty());
  // The mutex is free again here, so the flag alone has to make the call drop its samples.
  b.broken = true;
  voice::on_input_samples(b, x, 1);
  EXPECT_TRUE(b.samples.empty());
}

TEST(Capture, SecondsAreRoundedUp) {
  struct Case {
    std::size_t n;
    // Whole multiples stay as they are and one sample more adds a second: 36000 at 12000 gives 3,
    // 36001 gives 4.
    std::uint32_t rate, seconds;
  } cases[] = {{1, 16000, 1}, {16000, 16000, 1}, {16001, 16000, 2}, {32000, 16000, 2},
               {16000 * 240, 16000, 240}, {12000 * 3, 12000, 3}, {12000 * 3 + 1, 12000, 4}};
  for (auto c : cases) EXPECT_EQ(voice::recorded_seconds(c.n, c.rate), c.seconds) << c.n << " at " << c.rate;
}

TEST(Capture, ARecordingNeverStoppedEndsAtTheLimitWithAtMost240Seconds) {
  auto fake = fake_with({16000, 1, SampleFormat::F32});
  Capture capture(fake);
  ASSERT_TRUE(capture.next().value);
  // More than the buffer holds: the rest is dropped.
  ASSERT_TRUE(fake->deliver(std::vector<float>(16000 * 240 + 500, 0.5f)));
  // Stops one millisecond short of the limit. The short real wait that follows gives the thread
  // time to end too early, if it were going to.
  capture.clock_->advance(std::chrono::seconds(239) + std::chrono::milliseconds(999));
  EXPECT_EQ(capture.messages.recv_for(std::chrono::milliseconds(50)).status, ui::RecvStatus::Timeout);
  capture.clock_->advance(std::chrono::milliseconds(1));
  auto m = capture.next();
  ASSERT_TRUE(m.value);
  auto* got = captured(*m.value);
  ASSERT_TRUE(got) << failure_of(*m.value);
  EXPECT_EQ(got->seconds, 240u);
  // 7,680,000 bytes of samples plus the header, so none of the 500 extra samples got in.
  EXPECT_EQ(got->wav.size(), 44u + 2u * 16000u * 240u);
  // The answer can arrive while the thread is still closing the stream, so this waits instead of
  // reading the count.
  EXPECT_TRUE(fake->wait_closed());
}

TEST(Capture, ALostDeviceEndsTheRecordingAndWinsOverAStop) {
  // Variant 0 reports an error, variant 1 reports one and then sends Stop during a 30-second poll,
  // and variant 2 lets the stream stop with no error reported.
  for (int variant = 0; variant < 3; ++variant) {
    auto fake = fake_with({16000, 1, SampleFormat::F32});
    // A long poll keeps the thread waiting on the stop channel while the error comes in.
    Capture capture(fake, {std::chrono::seconds(240), variant == 1 ? std::chrono::seconds(30) : std::chrono::milliseconds(2)});
    ASSERT_TRUE(capture.next().value) << variant;
    // A sample that is not 0 means a plain stop would have produced a recording, so the failure
    // text proves that the lost device took precedence.
    fake->deliver(std::vector<float>{0.5f});
    if (variant == 2) {
      fake->stop_running();  // stopped without a word
    } else {
      ASSERT_TRUE(fake->report_error());
    }
    // The stop wakes the thread from its long wait with the error already reported, so the thread
    // has to look at the error before it treats the stop as Done.
    if (variant == 1) capture.stop.send(voice::Stop{});
    auto m = capture.next();
    ASSERT_TRUE(m.value) << variant;
    EXPECT_EQ(failure_of(*m.value), "The microphone disconnected. Try again.") << variant;
    EXPECT_TRUE(fake->wait_closed()) << variant;
  }
}

TEST(Capture, CancellingSendsNothingAndClosesTheStream) {
  {
    // While recording: the window drops the stop channel.
    auto fake = fake_with({16000, 1, SampleFormat::F32});
    Capture capture(fake);
    ASSERT_TRUE(capture.next().value);
    fake->deliver(std::vector<float>{0.5f});
    // Closing the channel without sending a Stop means cancel; a Stop sent means Done. The sample
    // already delivered must not come back as a recording.
    capture.stop.close();
    EXPECT_EQ(capture.next().status, ui::RecvStatus::Closed);
    EXPECT_TRUE(fake->wait_closed());
  }
  {
    // While opening: both ends are gone before Started.
    auto fake = fake_with({16000, 1, SampleFormat::F32});
    auto [stop_tx, stop_rx] = ui::channel<voice::Stop>();
    auto [msg_tx, msg_rx] = ui::channel<CaptureMessage>(2);
    stop_tx.close();
    msg_rx.close();
    ui::TestClock clock;
    // Runs on the test's own thread, so everything is finished when it returns and the counts need
    // no waiting. The stream is still opened once, then closed.
    voice::run_capture(std::move(stop_rx), std::move(msg_tx), *fake, clock);
    EXPECT_EQ(fake->streams_opened(), 1);
    EXPECT_EQ(fake->streams_open(), 0);
  }
}

TEST(Capture, SilenceIsNoRecording) {
  const char* silent = "No sound came through. Check your microphone and allow microphone access in system settings.";
  {
    auto fake = fake_with({16000, 1, SampleFormat::I16});
    Capture capture(fake);
    auto m = capture.record([&] { fake->deliver(std::vector<std::int16_t>(4000, 0)); });
    EXPECT_EQ(failure_of(m), silent);
  }
  {
    auto fake = fake_with({16000, 1, SampleFormat::I16});
    Capture capture(fake);
    auto m = capture.record([] {});  // stopped before the first delivery
    EXPECT_EQ(failure_of(m), silent);
  }
  {
    auto fake = fake_with({16000, 1, SampleFormat::I16});
    Capture capture(fake);
    auto m = capture.record([&] {
      std::vector<std::int16_t> one(4000, 0);
      // The test for silence is exactly 0, not a loudness threshold: 3 is still 3 after
      // conversion.
      one[1234] = 3;
      fake->deliver(one);
    });
    EXPECT_TRUE(captured(m)) << "one sample that is not 0 is a recording";
  }
}

TEST(Wav, TheHeaderIsAStandardMonoSixteenBitPcmHeader) {
  // The shortest recording and the longest one the limit allows, to check the size fields at both
  // ends.
  for (std::size_t n : {std::size_t{1}, std::size_t{16000} * 240}) {
    std::vector<std::int16_t> samples(n, 0);
    // In two's complement -2 is 0xfffe, whose two bytes differ, so a swapped byte order would
    // show.
    samples[0] = -2;
    auto wav = voice::write_wav(samples, 16000);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->size(), 44 + 2 * n);
    std::string want = "RIFF";
    auto put32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) want.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
      want.push_back(static_cast<char>(v));
      want.push_back(static_cast<char>(v >> 8));
    };
    // The RIFF size leaves out its own eight leading bytes: 44 - 8 = 36, plus the samples, so 38
    // for one sample.
    put32(static_cast<std::uint32_t>(36 + 2 * n));
    want += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // one channel
    put32(16000);
    // Bytes per second: 16000 samples of 2 bytes in one channel. The next two fields are the bytes
    // per frame and the bits per sample.
    put32(32000);
    put16(2);
    put16(16);
    want += "data";
    put32(static_cast<std::uint32_t>(2 * n));
    EXPECT_EQ(wav->substr(0, 44), want) << n;
    EXPECT_EQ(wav->substr(44, 2), std::string("\xfe\xff", 2)) << "little-endian";
  }
}

}  // namespace

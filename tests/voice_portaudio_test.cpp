// Recording through PortAudio from ALSA's file plugin: the default device reads a raw file, so the
// test needs no sound card. One ALSA configuration per process (PortAudio's device list once broke
// on a changed one), set before the first initialisation.
//
// The null slave has no clock: the stream runs as fast as the machine, and past the file's end the
// plugin repeats stale buffer contents. So the file is one stereo float frame (0.5, 0.25) over and
// over: whatever the count, every sample reads round(0.375 x 32767) = 12288.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "corvane.h"
#include "input.h"
#include "platform/audio.h"
#include "service/service.h"
#include "support/qt_app.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "voice.h"
#include "voice/capture.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kAlsaConf = "/usr/share/alsa/alsa.conf";

// Why the file device cannot be used here, or "".
std::string& skip_reason() {
  static std::string reason;
  return reason;
}

class FileDevice : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!fs::exists(kAlsaConf)) {
      skip_reason() = std::string("alsa-lib's configuration is not at ") + kAlsaConf;
      return;
    }
    dir_ = fs::temp_directory_path() / ("corvane-voice-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const fs::path raw = dir_ / "speech.raw";
    {
      std::ofstream out(raw, std::ios::binary);
      const float frame[2] = {0.5f, 0.25f};
      for (int i = 0; i < 48000 * 4; ++i) out.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
    const fs::path conf = dir_ / "asound.conf";
    std::ofstream(conf) << "pcm.!default { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \""
                        << raw.string() << "\"; format \"raw\" }\n";
    ::setenv("ALSA_CONFIG_PATH", (std::string(kAlsaConf) + ":" + conf.string()).c_str(), 1);
    if (!platform::portaudio_input()->default_device()) skip_reason() = "PortAudio offers no default input device";
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FileDevice);

std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The header byte for byte against the n its data size states; every sample 12288.
void expect_file_recording(const std::string& wav, std::uint32_t seconds) {
  ASSERT_GE(wav.size(), 46u);
  const std::uint32_t n = u32_at(wav, 40) / 2;
  ASSERT_EQ(wav.size(), 44u + 2u * n);
  auto written = voice::write_wav(std::vector<std::int16_t>(n, 12288), 16000);
  ASSERT_TRUE(written);
  EXPECT_EQ(wav.substr(0, 44), written->substr(0, 44));
  EXPECT_TRUE(wav == *written) << "every sample reads 12288";
  EXPECT_LE(n, 16000u * 240u);
  EXPECT_EQ(seconds, (n + 15999) / 16000);
  EXPECT_EQ(service::check_wav(wav, seconds), "");
}

TEST(PortAudioCapture, TheFileDeviceIsRecordedAsItsBytes) {
  if (!skip_reason().empty()) GTEST_SKIP() << skip_reason();
  auto input = platform::portaudio_input();
  auto [stop_tx, stop_rx] = ui::channel<voice::Stop>();
  auto [msg_tx, msg_rx] = ui::channel<voice::CaptureMessage>(2);
  ui::RealClock clock;
  std::thread thread([&, stop_rx = std::move(stop_rx), msg_tx = std::move(msg_tx)]() mutable {
    voice::run_capture(std::move(stop_rx), std::move(msg_tx), *input, clock);
  });
  auto started = msg_rx.recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(started.value);
  ASSERT_TRUE(std::holds_alternative<voice::CaptureMessage::Started>(started.value->value));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop_tx.send(voice::Stop{});
  auto last = msg_rx.recv_for(std::chrono::seconds(10));
  thread.join();
  ASSERT_TRUE(last.value);
  auto* captured = std::get_if<voice::CaptureMessage::Captured>(&last.value->value);
  ASSERT_TRUE(captured) << std::get<voice::CaptureMessage::Failed>(last.value->value).message;
  expect_file_recording(captured->wav, captured->seconds);
}

// The composer's dictation buttons, as the composer hangs the handlers on them.
ui::AnyElement buttons(ui::Entity<Corvane> root) {
  auto button = [root](const char* id, void (*handler)(Corvane&, ui::Window&, Corvane::Cx&)) {
    return ui::div().id(id).w(60.0f).h(30.0f).on_click([root, handler](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
      app.update(root, [&](Corvane& r, Corvane::Cx& cx) { handler(r, w, cx); });
    });
  };
  return ui::AnyElement(ui::div()
      .flex()
      .child(button("dictate", voice::start_dictation))
      .child(button("finish-voice", voice::finish_dictation))
      .child(button("cancel-voice", voice::cancel_dictation)));
}

TEST(PortAudioDictation, SoundReachesTheServiceAndItsTextTheComposer) {
  if (!skip_reason().empty()) GTEST_SKIP() << skip_reason();
  test_support::qt_app();
  service::Service svc;
  ui::TestApp app;
  app->set_global(voice::CaptureSetup{platform::portaudio_input(), std::make_shared<ui::RealClock>(), {}});
  ui::Entity<Corvane> root;
  ui::WindowOptions o;
  o.size = {300, 60};
  o.show = false;
  auto handle = app->extension<ui::Windows>().open_element(o, [&root](ui::Window&, ui::App&) { return buttons(root); });
  root = Corvane::create(handle, app);
  app->update(root, [&](Corvane& r, Corvane::Cx& cx) {
    r.client = api::Client(service::login_for(svc));
    r.outgoing.composer_key = ConversationKey{"scout", std::uint64_t{1}};
    cx.update(r.composer, [](TextInput& t, TextInput::Cx& tcx) { t.set_text("Dear diary,", tcx); });
  });
  ui::Window& window = *handle.get(app);
  auto until = [&](auto done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
      app->foreground().run_ready();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  ASSERT_TRUE(app.click(window, "dictate"));
  ASSERT_TRUE(until([&] { return app->read(root).microphone_started; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(app.click(window, "finish-voice"));
  ASSERT_TRUE(until([&] { return !app->read(root).dictation.recording(); }));
  app.run_until_parked();
  ASSERT_FALSE(app->read(root).dictation.failure()) << *app->read(root).dictation.failure();
  EXPECT_EQ(app->read(app->read(root).composer).text(), "Dear diary, Remind me to water the plants");
  auto kept = svc.with_world([](service::World& w) { return w.recordings; });
  ASSERT_EQ(kept.size(), 1u);
  const auto body = svc.log().back().json();
  EXPECT_EQ(body["mimeType"], "audio/wav");
  expect_file_recording(kept[0], body["seconds"].get<std::uint32_t>());

  // Cancel closes the stream: a new recording is abandoned and nothing more is sent.
  ASSERT_TRUE(app.click(window, "dictate"));
  ASSERT_TRUE(until([&] { return app->read(root).microphone_started; }));
  ASSERT_TRUE(app.click(window, "cancel-voice"));
  EXPECT_TRUE(app->read(root).dictation.idle());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  app.run_until_parked();
  EXPECT_EQ(svc.with_world([](service::World& w) { return w.recordings.size(); }), 1u);
  root = {};
  app.run_until_parked();
}

}  // namespace

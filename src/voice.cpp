#include "voice.h"

#include <system_error>
#include <thread>
#include <utility>

#include "api/methods_pages.h"
#include "corvane.h"
#include "input.h"

namespace voice {
namespace {

constexpr const char* kOtherPane = "Finish dictating in the other pane first.";
constexpr const char* kNoThread = "Couldn’t start the microphone.";

bool window_gone(ui::WindowHandle window, ui::App& app) { return window && !window.get(app); }

// The other pane of a split: the host of a second pane, or the second pane of a first one (also
// while the split is closed: a hidden second pane still counts).
const Corvane* other_pane(const Corvane& self, Cx& cx) {
  if (self.second_pane) return &cx.read(*self.second_pane);
  if (self.host)
    if (auto h = self.host->upgrade()) return &cx.read(*h);
  return nullptr;
}

// The background step: blocks its worker for the length of the call.
api::Call<std::string> transcribe(const api::Client& client, const std::string& agent, const std::string& wav,
                                  std::uint32_t seconds) {
  return api::transcribe(client, agent, wav, seconds);
}

void insert_transcript(Corvane& self, const std::string& snapshot, const std::string& transcript, Cx& cx) {
  cx.update(self.composer, [&](TextInput& t, TextInput::Cx& tcx) { t.insert_spaced(snapshot, transcript, tcx); });
}

void apply_transcript(Corvane& self, api::Call<std::string> result, const std::string& snapshot, Cx& cx) {
  self.dictation = DictationState{};
  if (!result) {
    if (api::is_signed_out(result.error())) {
      self.report_error(result.error(), cx);  // deals with the ended sign-in; no failure text here
    } else {
      self.dictation.value = DictationState::Failed{result.error().full_text()};
    }
  } else {
    insert_transcript(self, snapshot, *result, cx);
  }
  cx.notify();
}

ui::Task<void> await_transcript(ui::AsyncApp app, ui::Task<api::Call<std::string>> call, std::string snapshot,
                                ui::WeakEntity<Corvane> weak, ui::WindowHandle window) {
  auto result = co_await std::move(call);
  app.update(weak, [&](Corvane& self, Cx& cx) {
    if (!window_gone(window, cx.app())) apply_transcript(self, std::move(result), snapshot, cx);
  });
}

ui::Task<void> relay_capture(ui::AsyncApp app, ui::Receiver<CaptureMessage> messages, ui::WeakEntity<Corvane> weak,
                             ui::WindowHandle window) {
  for (;;) {
    std::optional<CaptureMessage> message = co_await messages.recv(app);
    if (!message) co_return;  // the capture thread has ended
    const bool last = !std::holds_alternative<CaptureMessage::Started>(message->value);
    bool applied = false;
    app.update(weak, [&](Corvane& self, Cx& cx) {
      if (window_gone(window, cx.app())) return;
      applied = true;
      // Failed and Captured replace the state that owns this task: it ends at its next suspension.
      apply_capture_message(self, std::move(*message), window, cx);
    });
    if (!applied || last) co_return;
  }
}

}  // namespace

CaptureSetup& capture_setup(ui::App& app) {
  if (!app.has_global<CaptureSetup>())
    app.set_global(CaptureSetup{platform::portaudio_input(), std::make_shared<ui::RealClock>(), {}});
  return app.global<CaptureSetup>();
}

void start_dictation(Corvane& self, ui::Window& window, Cx& cx) {
  if (self.dictation.busy()) return;
  if (!self.outgoing.composer_key || !self.client) return;
  if (const Corvane* other = other_pane(self, cx); other && other->dictation.recording()) {
    self.dictation.value = DictationState::Failed{kOtherPane};
    cx.notify();
    return;
  }
  window.focus(cx.read(self.composer).focus_handle());

  auto [stop_tx, stop_rx] = ui::channel<Stop>();
  auto [message_tx, message_rx] = ui::channel<CaptureMessage>(2);
  CaptureSetup setup = capture_setup(cx.app());
  try {
    std::thread([stop = std::move(stop_rx), messages = std::move(message_tx), setup]() mutable {
      run_capture(std::move(stop), std::move(messages), *setup.input, *setup.clock, setup.limits);
    }).detach();
  } catch (const std::system_error& e) {
    corvane::report(std::string("microphone: couldn't start the capture thread: ") + e.what());
    self.dictation.value = DictationState::Failed{kNoThread};
    cx.notify();
    return;
  }
  // None for a window the app does not keep: then only the root's existence is checked.
  const ui::WindowHandle handle = cx.app().extension<ui::Windows>().handle_of(window).value_or(ui::WindowHandle{});
  self.dictation.value = DictationState::Recording{
      std::move(stop_tx), relay_capture(cx.to_async(), std::move(message_rx), cx.weak_entity(), handle)};
  self.microphone_started = false;
  cx.notify();
}

void finish_dictation(Corvane& self, ui::Window&, Cx&) {
  auto* recording = std::get_if<DictationState::Recording>(&self.dictation.value);
  if (!recording || !self.microphone_started) return;
  recording->stop.send(Stop{});  // a capture thread already gone makes this a no-op
}

void cancel_dictation(Corvane& self, ui::Window&, Cx& cx) { end_dictation(self, cx); }

void end_dictation(Corvane& self, Cx& cx) {
  self.dictation = DictationState{};
  cx.notify();
}

void apply_capture_message(Corvane& self, CaptureMessage message, ui::WindowHandle window, Cx& cx) {
  if (std::holds_alternative<CaptureMessage::Started>(message.value)) {
    if (self.dictation.recording()) self.microphone_started = true;
    cx.notify();
    return;
  }
  if (auto* failed = std::get_if<CaptureMessage::Failed>(&message.value)) {
    self.dictation.value = DictationState::Failed{std::move(failed->message)};
    cx.notify();
    return;
  }
  auto& captured = std::get<CaptureMessage::Captured>(message.value);
  if (!self.client || !self.outgoing.composer_key) {
    // Every flow that leaves the session or the conversation ends the dictation first; a recording
    // that still arrives has nowhere to go.
    self.dictation = DictationState{};
    cx.notify();
    return;
  }
  api::Client client = *self.client;
  std::string agent = self.outgoing.composer_key->agent;
  std::string snapshot = cx.read(self.composer).text();
  auto call = cx.spawn([client = std::move(client), agent = std::move(agent), wav = std::move(captured.wav),
                        seconds = captured.seconds] { return voice::transcribe(client, agent, wav, seconds); });
  self.dictation.value = DictationState::Transcribing{
      await_transcript(cx.to_async(), std::move(call), std::move(snapshot), cx.weak_entity(), window)};
  cx.notify();
}

}  // namespace voice

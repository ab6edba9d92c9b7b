// Voice dictation: a recording on a capture thread, transcribed by the service, inserted into the
// composer. One dictation per pane; of the two panes of a split only one records at a time.
//
// The state owns everything a dictation has running (the stop channel's sending end, the relay and
// transcript tasks). Replacing it drops the old value and so ends what it held: that is the only
// cancellation there is.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/audio.h"
#include "ui/app.h"
#include "ui/channel.h"
#include "ui/clock.h"
#include "ui/task.h"
#include "ui/window.h"
#include "voice/capture.h"

class Corvane;

struct DictationState {
  struct Idle {};
  // The capture thread is opening the microphone or recording.
  struct Recording {
    ui::Sender<voice::Stop> stop;
    ui::Task<void> relay;
  };
  // The recording is with the service.
  struct Transcribing {
    ui::Task<void> task;
  };
  struct Failed {
    std::string message;  // shown
  };
  std::variant<Idle, Recording, Transcribing, Failed> value;

  // Recording or transcribing.
  bool busy() const {
    return std::holds_alternative<Recording>(value) || std::holds_alternative<Transcribing>(value);
  }
  bool idle() const { return std::holds_alternative<Idle>(value); }
  bool recording() const { return std::holds_alternative<Recording>(value); }
  const std::string* failure() const {
    auto* f = std::get_if<Failed>(&value);
    return f ? &f->message : nullptr;
  }
};

namespace voice {

using Cx = ui::Context<Corvane>;

// Where recordings come from: an app global, PortAudio on the real clock unless a test puts its
// own. The clock is shared because the capture thread may outlive the app.
struct CaptureSetup {
  std::shared_ptr<platform::AudioInput> input;
  std::shared_ptr<const ui::Clock> clock;
  CaptureLimits limits;
};
CaptureSetup& capture_setup(ui::App& app);

// The click handlers of the composer's "dictate", "finish-voice" and "cancel-voice" buttons.
void start_dictation(Corvane& self, ui::Window& window, Cx& cx);
void finish_dictation(Corvane& self, ui::Window& window, Cx& cx);
void cancel_dictation(Corvane& self, ui::Window& window, Cx& cx);

// Ends the dictation, whatever its state, and redraws. What every operation that leaves the
// composer's conversation or the session calls; Stop, Escape and the palette call it only while
// the dictation is busy(), so that a failure text stays.
void end_dictation(Corvane& self, Cx& cx);

// One capture message, applied to the root (the relay task's step).
void apply_capture_message(Corvane& self, CaptureMessage message, ui::WindowHandle window, Cx& cx);

}  // namespace voice

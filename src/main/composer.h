// What the composer shows that a draw works out from the root: the dictation line.
#pragma once

#include <optional>
#include <string>

#include "voice.h"

namespace corvane_desktop::main {

// The line over the composer while dictation is not idle: its text, whether it reports a failure
// (drawn in the accent colour), and the label of the button that ends it.
struct DictationLine {
  std::string text;
  bool failure = false;
  std::string button;
  bool operator==(const DictationLine&) const = default;
};
std::optional<DictationLine> dictation_line(const DictationState& state, bool microphone_started);

}  // namespace corvane_desktop::main

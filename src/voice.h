// Voice dictation as the root state holds it.
#pragma once

#include <string>
#include <variant>

struct DictationState {
  struct Idle {};
  struct Starting {};
  struct Listening {};
  struct Transcribing {};
  struct Failed {
    std::string message;  // shown
  };
  std::variant<Idle, Starting, Listening, Transcribing, Failed> value;

  // Starting, listening or transcribing.
  bool busy() const {
    return std::holds_alternative<Starting>(value) || std::holds_alternative<Listening>(value) ||
           std::holds_alternative<Transcribing>(value);
  }
  bool idle() const { return std::holds_alternative<Idle>(value); }
};

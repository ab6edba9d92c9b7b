// The tolerant words of the service: states and modes that read any unknown word as a fallback
// value instead of failing, so a service that learns a new word never breaks the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/read.h"

namespace api {

// What an agent, a thread or a run is doing. Any word but the three below is Quiet.
struct Activity {
  enum Value : std::uint8_t { Running, Waiting, Failed, Quiet };
  static constexpr std::string_view words[] = {"running", "waiting", "failed"};
  static constexpr Value other = Quiet;

  Value value = Quiet;
  constexpr Activity() = default;
  constexpr Activity(Value v) : value(v) {}  // NOLINT: a word is its value
  constexpr operator Value() const { return value; }

  // A string, or an object of one key (the word) whose value is null.
  static Read<Activity> from_json(Json value);
};

// The progress of one step of a run. Any word but the three below is Done.
struct StepState {
  enum Value : std::uint8_t { Running, Awaiting, Failed, Done };
  static constexpr std::string_view words[] = {"running", "awaiting", "failed"};
  static constexpr Value other = Done;

  Value value = Done;
  constexpr StepState() = default;
  constexpr StepState(Value v) : value(v) {}  // NOLINT
  constexpr operator Value() const { return value; }

  static Read<StepState> from_json(Json value);
};

// How an agent asks before it acts.
struct ApprovalMode {
  enum Value : std::uint8_t { Ask, Auto, Allow };

  Value value = Ask;
  constexpr ApprovalMode() = default;
  constexpr ApprovalMode(Value v) : value(v) {}  // NOLINT
  constexpr operator Value() const { return value; }

  // "auto" and "allow" as such; "ask", any other word and no word give Ask.
  static ApprovalMode from_word(std::optional<std::string_view> word);
  // The word the service takes for the mode: "ask", "auto" or "allow".
  std::string_view word() const;
};

}  // namespace api

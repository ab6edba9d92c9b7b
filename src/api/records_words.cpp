/*
 * Turns the service's words into enum values, and an approval mode back into its word.
 */
#include "api/records_words.h"

namespace api {

Read<Activity> Activity::from_json(Json value) { return read::whole<Activity>(value); }

Read<StepState> StepState::from_json(Json value) { return read::whole<StepState>(value); }

// An absent word equals neither text, so it reaches Ask without a test of its own. Case counts:
// "Auto" gives Ask.
ApprovalMode ApprovalMode::from_word(std::optional<std::string_view> word) {
  if (word == "auto") return Auto;
  if (word == "allow") return Allow;
  return Ask;
}

std::string_view ApprovalMode::word() const {
  switch (value) {
    case Auto: return "auto";
    case Allow: return "allow";
    case Ask: break;
  }
  // Stands after the switch so that each path returns a word.
  return "ask";
}

}  // namespace api

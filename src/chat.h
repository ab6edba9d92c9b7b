// The chat log: the list view state of the shown conversation.
#pragma once

#include <memory>

#include "markdown.h"

class ChatLogState {
 public:
  // The code-block and table states of the shown messages, shared with every markdown render of
  // this log for as long as the log lives.
  std::shared_ptr<markdown::BlockStates> block_states = std::make_shared<markdown::BlockStates>();
  bool follow_end = false;  // the list keeps its end in view
};

// Asking the user for files or folders, without blocking the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class App;
class Window;

struct PathPromptOptions {
  bool files = true;
  bool directories = false;
  bool multiple = true;
  std::string prompt;  // the title and the accept button's label ("Attach")
};

// The answer: the chosen paths, or none when the user cancelled or the prompt failed.
using PathPromptAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

class PathPrompt {
 public:
  virtual ~PathPrompt() = default;
  // Shows the prompt and returns; `answer` runs later on the UI thread, exactly once.
  virtual void prompt_for_paths(const PathPromptOptions& options, Window* parent, PathPromptAnswer answer) = 0;
};

// The platform's file dialog.
std::unique_ptr<PathPrompt> system_path_prompt();

// Keeps the requests for the test to answer.
class FakePathPrompt final : public PathPrompt {
 public:
  void prompt_for_paths(const PathPromptOptions& options, Window*, PathPromptAnswer answer) override {
    pending.push_back({options, std::move(answer)});
  }
  // Answers the oldest request.
  void answer(std::optional<std::vector<std::string>> paths) {
    if (pending.empty()) return;
    auto request = std::move(pending.front());
    pending.erase(pending.begin());
    request.answer(std::move(paths));
  }
  struct Request {
    PathPromptOptions options;
    PathPromptAnswer answer;
  };
  std::vector<Request> pending;
};

void prompt_for_paths(App& app, const PathPromptOptions& options, Window* parent, PathPromptAnswer answer);
void set_path_prompt(App& app, std::unique_ptr<PathPrompt> prompt);

}  // namespace ui

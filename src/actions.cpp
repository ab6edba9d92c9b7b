/*
 * Registers the program's action types in the registry passed in, then leaves the text-field
 * actions to the input module. The first refusal ends the work and is returned, with the types
 * before it still registered.
 */
#include "actions.h"

#include "input.h"
#include "markdown.h"

namespace actions {

namespace {

template <class... A>
corvane::Result<void, std::string> add_all(ui::ActionRegistry& registry) {
  corvane::Result<void, std::string> result{};
  // The fold below calls this for each type from left to right; once one fails the rest are
  // skipped, so `result` keeps the first error.
  auto add = [&]<class T>(T) {
    if (!result) return;
    result = registry.add<T>();
  };
  (add(A{}), ...);
  return result;
}

}  // namespace

corvane::Result<void, std::string> register_actions(ui::ActionRegistry& registry) {
  using namespace corvane;
  auto app = add_all<Quit, ZoomIn, ZoomOut, ResetZoom, NewThread, ToggleSplit, ToggleRailLabels, FocusPeer,
                     FindInThread, FindNext, FindPrevious, Escape, Palette, ClosePalette, CopySelection, Agent1,
                     Agent2, Agent3, Agent4, Agent5, Agent6, Agent7, Agent8, Agent9, GoHome, GoInbox, GoThreads,
                     GoMemory, GoRoutines, OpenSettings, Stop, quick_ask::Dismiss, markdown::ScrollLeft,
                     markdown::ScrollRight>(registry);
  if (!app) return app;
  return input::register_text_input_actions(registry);
}

}  // namespace actions

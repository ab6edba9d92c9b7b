// The program's actions: the application's `corvane::` commands and `quick_ask::Dismiss`.
//
// Every action is a value without fields; keys, menu items and views hand them to the `ui` layer,
// which dispatches them along the focus path. `register_actions` fills the process's registry with
// these and with the text-field and markdown actions, once, before the application is made.
#pragma once

#include <string>

#include "result.h"
#include "ui/actions.h"

namespace corvane {

// Handled application-wide (see launch).
UI_ACTION(Quit, "corvane::Quit");
UI_ACTION(ZoomIn, "corvane::ZoomIn");
UI_ACTION(ZoomOut, "corvane::ZoomOut");
UI_ACTION(ResetZoom, "corvane::ResetZoom");

// Handled by the account view, inside the element that declares "Corvane".
UI_ACTION(NewThread, "corvane::NewThread");
UI_ACTION(ToggleSplit, "corvane::ToggleSplit");
UI_ACTION(ToggleRailLabels, "corvane::ToggleRailLabels");
UI_ACTION(FocusPeer, "corvane::FocusPeer");
UI_ACTION(FindInThread, "corvane::FindInThread");
UI_ACTION(FindNext, "corvane::FindNext");
UI_ACTION(FindPrevious, "corvane::FindPrevious");
UI_ACTION(Escape, "corvane::Escape");
UI_ACTION(Palette, "corvane::Palette");
UI_ACTION(ClosePalette, "corvane::ClosePalette");
UI_ACTION(CopySelection, "corvane::CopySelection");
UI_ACTION(Agent1, "corvane::Agent1");
UI_ACTION(Agent2, "corvane::Agent2");
UI_ACTION(Agent3, "corvane::Agent3");
UI_ACTION(Agent4, "corvane::Agent4");
UI_ACTION(Agent5, "corvane::Agent5");
UI_ACTION(Agent6, "corvane::Agent6");
UI_ACTION(Agent7, "corvane::Agent7");
UI_ACTION(Agent8, "corvane::Agent8");
UI_ACTION(Agent9, "corvane::Agent9");

// Only from the menu bar: no key is bound to them.
UI_ACTION(GoHome, "corvane::GoHome");
UI_ACTION(GoInbox, "corvane::GoInbox");
UI_ACTION(GoThreads, "corvane::GoThreads");
UI_ACTION(GoMemory, "corvane::GoMemory");
UI_ACTION(GoRoutines, "corvane::GoRoutines");
UI_ACTION(OpenSettings, "corvane::OpenSettings");
UI_ACTION(Stop, "corvane::Stop");

}  // namespace corvane

namespace quick_ask {
UI_ACTION(Dismiss, "quick_ask::Dismiss");
}  // namespace quick_ask

namespace actions {

// Registers every action type of the program by name: the 31 `corvane::` ones, `quick_ask::Dismiss`,
// the text-field and the markdown actions. Types already registered are left as they are; a name
// taken by another type is refused.
corvane::Result<void, std::string> register_actions(ui::ActionRegistry& registry);

}  // namespace actions

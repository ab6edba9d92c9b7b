// The Home, Memory and Routines pages, and the drawing the main window's pages share.
//
// The pages draw what the root state holds and load nothing while drawing: their loads start in
// `Corvane::show_page` and come back through the root's appliers. Every text a page builds from a
// record has a function of its own here, so that it can be checked without drawing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records_pages.h"
#include "corvane.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/element.h"
#include "ui/list.h"

namespace pages {

using Cx = Corvane::Cx;

// The top bar of a page without the title bar: 64 high, its name as a heading, a window-move handle,
// and the offline mark at its end while the service can't be reached.
ui::Div top_bar(const char* id, const char* name, const Corvane& root, const Theme& theme);
// "Offline · trying again", the mark of an unreachable service.
ui::Div offline_badge(const Theme& theme);
// The loading placeholder: the spinner, then "Loading".
ui::AnyElement render_loading(const Theme& theme);
// The text of a page's failed load where the placeholder would stand, and "Try again", which
// loads the shown page again.
ui::AnyElement render_failure(const std::string& text, const ui::WeakEntity<Corvane>& root, const Theme& theme);
// The placeholder, or the failure when there is one.
ui::AnyElement render_loading_or_failure(const std::optional<std::string>& failure, const ui::WeakEntity<Corvane>& root,
                                         const Theme& theme);
// `content` with the error line of `page` first, when one was raised there.
ui::Div with_error_line(ui::Div content, const Corvane& root, Page page, const Theme& theme);
// `page` with the error line of `shown` in the 640 column above a list body, when one was raised there.
ui::Div with_error_strip(ui::Div page, const Corvane& root, Page shown, const Theme& theme);
// The scrolling page body: content at most 640 wide, centred, with 24 around it.
ui::AnyElement render_page_body(ui::ElementId id, ui::AnyElement content);
// The page body of a long list, laid out as `render_page_body` lays out a column of `count` rows
// with `gap` between them, of which only the rows near the viewport are built (`row` builds row i
// when it comes near).
ui::AnyElement render_page_rows(ui::ElementId id, const ui::ListState& state, std::size_t count, ui::Pixels gap,
                                std::function<ui::AnyElement(std::size_t, ui::App&)> row);

// ---- the click handlers of request rows, request cards and ideas ----
void open_request(const api::Approval& request, Corvane& root, ui::Window& window, Cx& cx);
void allow_request(const api::Approval& request, Corvane& root, ui::Window& window, Cx& cx);
void deny_request(const api::Approval& request, Corvane& root, ui::Window& window, Cx& cx);
// An idea with a thread opens it; else its text goes into the composer, below what is there.
void use_idea(const api::Idea& idea, Corvane& root, ui::Window& window, Cx& cx);

// ---- texts ----
// "Message {}" with the current agent's label, "Message " without an agent.
std::string composer_placeholder(const Corvane& root);
// "Approval request · 1", "Approval requests · 7".
std::string requests_header(std::size_t count);
// The use of a block ("1,204" or "1,204 / 2,000"), then "Pinned" and "Read-only", joined by " · ".
std::string memory_meta(const api::MemoryBlock& block);
// The value as shown: "Empty." for a value of white space only.
std::string memory_value(const api::MemoryBlock& block);
// A copy of the blocks with the pinned ones first, each group in the service's order.
std::vector<api::MemoryBlock> memory_order(const std::vector<api::MemoryBlock>& blocks);
// The name shown for a routine: "Routine" when it has none.
std::string routine_name(const api::Routine& routine);
// "Last ran {}" with the age of the last run against `now`.
std::string last_ran(const api::LastRun& run, std::chrono::system_clock::time_point now);

// ---- the pages ----
ui::AnyElement render_memory(Corvane& root, ui::Size viewport, const Theme& theme, Cx& cx);
ui::AnyElement render_routines(Corvane& root, ui::Size viewport, const Theme& theme, Cx& cx);

}  // namespace pages

// The agent's work as the chat log shows it; here the two helpers that shorten step texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records_thread.h"
#include "theme.h"
#include "ui/element.h"
#include "ui/entity.h"

class Corvane;

namespace work {

// What the strip's header says the run does now, and whether it waits for the user.
std::pair<std::string, bool> header_label(const std::vector<api::Step>& steps, bool live);

// The strip of the steps under strip key `key`: a header with the label and `count` steps, which
// folds open into the steps when there are any. `live` for the watched run.
ui::AnyElement render_strip(const Corvane& root, const ui::WeakEntity<Corvane>& handle, std::size_t key,
                            std::size_t count, const std::vector<api::Step>& steps, bool live, const Theme& theme);

// The words of `text` joined by single spaces; longer than n characters, its first n − 1 and "…".
std::string squeeze_text(std::string_view text, std::size_t n);
// Longer than n characters: its first n and "…"; else the text itself.
std::string cut_text(std::string_view text, std::size_t n);

}  // namespace work

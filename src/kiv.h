// The shown thread's jobs menu.
//
// The jobs menu lists the thread's jobs in Kiv and opens one: the service prepares the job and
// hands back the session text that the user picks in Kiv. Nothing is run or opened here; the text
// is only shown, with a copy button, after the client checked its form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/errors.h"
#include "api/records_thread.h"
#include "theme.h"
#include "ui/app.h"
#include "ui/element.h"

class Corvane;

// What the last open of a job came to, shown under that job's row.
struct JobOpenResult {
  struct Opened {
    std::string session;  // to be selected in Kiv
    bool operator==(const Opened&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  std::string job;
  std::variant<Opened, Failed> outcome;
  bool operator==(const JobOpenResult&) const = default;
};

// The shown thread's jobs in Kiv and their dropdown.
struct JobsMenu {
  bool open = false;
  std::vector<api::KivJob> jobs;          // running jobs first, otherwise in the service's order
  std::optional<std::string> opening_job;  // the job whose open is in flight; one at a time
  std::optional<JobOpenResult> result;

  // A new list from the thread's items. An empty list closes the dropdown; the result stays only
  // while its job is still listed.
  void set_jobs(std::vector<api::KivJob> list);
  std::size_t running() const;
};

namespace kiv {

// The line shown for a failed open: a refusal's own message below status 500, as sent, else a
// fixed text.
std::string open_error_text(const api::ClientError& error);

// The second line of a job's row: computer, kind and state; the job's id is added when another
// listed job has the same computer and label.
std::string detail_line(const api::KivJob& job, const std::vector<api::KivJob>& listed);

// The title bar's jobs button and, while open, its dropdown over the window; none when the shown
// thread has no jobs. The viewport bounds the dropdown's size.
std::optional<ui::AnyElement> render_jobs_menu(Corvane& root, ui::Pixels viewport_width, ui::Pixels viewport_height,
                                               const Theme& theme, ui::Context<Corvane>& cx);

}  // namespace kiv

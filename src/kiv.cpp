/*
 * Keeps the state of the jobs menu, sends the request that opens a job, and draws the title bar
 * button with its dropdown. A row's click goes to open_job, which marks the job as opening and
 * starts the request; the reply lands in apply_job_open, which clears the mark and stores a result
 * that the next render shows under that row. The mark admits one open at a time, and generation
 * numbers taken when the request starts make a reply from before a reset fall away.
 */
#include "kiv.h"

#include <algorithm>
#include <utility>

#include "api/texts.h"
#include "controls.h"
#include "corvane.h"
#include "markdown.h"
#include "request.h"
#include "shared.h"
#include "tooltip.h"
#include "ui/anchored.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "zoom.h"

using Cx = Corvane::Cx;

// ---- the jobs list --------------------------------------------------------------------------------

void JobsMenu::set_jobs(std::vector<api::KivJob> list) {
  // Stable, so the order within each group survives: A finished, B running, C finished, D running
  // becomes B, D, A, C.
  std::stable_partition(list.begin(), list.end(), [](const api::KivJob& j) { return j.running; });
  open = open && !list.empty();
  // A result whose job has left the list would have no row to stand under. An open in flight is
  // not touched here: opening_job stays until its reply arrives, even if its job is gone from the
  // new list.
  if (result && std::none_of(list.begin(), list.end(), [&](const api::KivJob& j) { return j.job == result->job; })) {
    result.reset();
  }
  // The move comes last because the checks above still read the list.
  jobs = std::move(list);
}

std::size_t JobsMenu::running() const {
  return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const api::KivJob& j) { return j.running; }));
}

// Trimming only decides whether the message is blank; the text is returned untrimmed. A 409 with
// "Job is gone" shows that message, while a 409 with only spaces, any 503 and an error that is no
// refusal give the fixed text.
std::string kiv::open_error_text(const api::ClientError& error) {
  if (const api::Refused* r = error.find<api::Refused>();
      r && r->status < 500 && !api::trim_white_space(r->message).empty()) {
    return r->message;
  }
  return "Couldn\u2019t confirm the job opened. Check Kiv.";
}

// ---- opening a job --------------------------------------------------------------------------------

void Corvane::open_job(const std::string& job, const ui::ClickEvent& click, Cx& cx) {
  // The later clicks of a double click would ask again for the same job.
  if (click.source == ui::ClickSource::Mouse && click.click_count() > 1) return;
  if (!client || !current_agent || !current_thread) return;
  // An open in flight turns away further ones, whichever job they name.
  if (page != Page::Conversation || !jobs.open || jobs.opening_job) return;
  // The click carries only an id from the list as it was drawn; a newer list may no longer have
  // that job.
  auto it = std::find_if(jobs.jobs.begin(), jobs.jobs.end(), [&](const api::KivJob& j) { return j.job == job; });
  if (it == jobs.jobs.end()) return;
  // Set before the request goes out, so a second click already meets the guard above. The old
  // result goes at the same time, so no row shows an outcome while a new one is pending.
  jobs.opening_job = job;
  jobs.result.reset();
  cx.notify();
  const auto gen = session_generation;
  const auto jobs_gen = jobs_generation;
  // Both closures hold their own copies of the job: set_jobs may replace the vector while the
  // request runs, which would leave the iterator dangling. The agent and thread are copied too, so
  // the request keeps the ones that were current at the click.
  request(
      cx,
      [agent = *current_agent, thread = *current_thread, job = *it](const api::Client& c) {
        return api::open_kiv(c, agent, thread, job);
      },
      [job = *it, gen, jobs_gen](Corvane& self, Cx& cx, api::Call<std::string> r) {
        self.apply_job_open(job, std::move(r), gen, jobs_gen, cx);
      });
}

void Corvane::apply_job_open(const api::KivJob& job, api::Call<std::string> outcome, std::uint64_t session_gen,
                             std::uint64_t jobs_gen, Cx& cx) {
  // A reset since has emptied the menu already.
  if (session_gen != session_generation || jobs_gen != jobs_generation) return;
  // Cleared ahead of the checks below. If a return for another page or a vanished job came first,
  // the menu would stay marked as opening and refuse later clicks.
  jobs.opening_job.reset();
  cx.notify();
  if (page != Page::Conversation) return;
  // The id alone is not enough: a job now on another computer or of another kind is not the one
  // that was asked for. The label and the running state are left out, so a job that finished
  // during the request still gets its result.
  const bool still_listed = std::any_of(jobs.jobs.begin(), jobs.jobs.end(), [&](const api::KivJob& j) {
    return j.job == job.job && j.computer == job.computer && j.interactive == job.interactive;
  });
  if (!still_listed) return;
  if (!outcome) {
    // Being signed out concerns the whole session, so it goes to the general error path and leaves
    // no line under the row.
    if (outcome.error().has<api::SignedOut>()) return report_error(outcome.error(), cx);
    jobs.result = JobOpenResult{job.job, JobOpenResult::Failed{kiv::open_error_text(outcome.error())}};
    return;
  }
  jobs.result = JobOpenResult{job.job, JobOpenResult::Opened{std::move(*outcome)}};
}

// ---- the view -------------------------------------------------------------------------------------

namespace {

using zoom::scale;
namespace shell = corvane_desktop::main;

}  // namespace

// For a running interactive job on "studio" this gives "studio · Interactive · Running". If
// another job there has the same label, both rows gain their id, since each finds the other in the
// list.
std::string kiv::detail_line(const api::KivJob& job, const std::vector<api::KivJob>& all) {
  std::string line = job.computer + " \u00b7 " + (job.interactive ? "Interactive" : "Log only") + " \u00b7 " +
                     (job.running ? "Running" : "Finished");
  const bool twin = std::any_of(all.begin(), all.end(), [&](const api::KivJob& other) {
    return other.job != job.job && other.computer == job.computer && other.label == job.label;
  });
  if (twin) line += " \u00b7 " + job.job;
  return line;
}

namespace {

ui::AnyElement result_block(const JobOpenResult& result, const markdown::MarkdownContext& md, const Theme& theme) {
  // The zero minimum width lets the block shrink below the natural width of a long text in the
  // flex column.
  ui::Div block = ui::div().px(scale(12)).pb(scale(8)).min_w(0.0f).text_size(scale(14));
  if (const auto* failed = std::get_if<JobOpenResult::Failed>(&result.outcome)) {
    return std::move(block).text_color(theme.accent).child(failed->text);
  }
  // Failed was handled above, so the variant holds Opened here.
  const std::string& session = std::get<JobOpenResult::Opened>(result.outcome).session;
  return std::move(block).child(
      ui::div()
          .flex()
          .flex_row()
          .flex_wrap()
          .items_center()
          .gap(scale(4))
          .text_color(theme.text_muted)
          .child("Select in Kiv:")
          .child(ui::div().min_w(0.0f).text_color(theme.text_soft).child(session))
          .child(markdown::render_copy_button(md, "kiv:" + result.job + ":" + session, session, theme)));
}

// Builds one row in three looks: plain and clickable when nothing is opening, with "Opening…" in
// place of the arrow for the job in flight, and faded for the rest meanwhile.
ui::AnyElement job_row(const JobsMenu& menu, const api::KivJob& job, const ui::WeakEntity<Corvane>& root,
                       const Theme& theme) {
  // An empty opening_job equals no id, so this is false for each row when nothing is in flight.
  const bool opening_this = menu.opening_job == job.job;
  ui::Div row = ui::div()
                    .id(ui::ElementId("kiv-" + job.job))
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(scale(12))
                    .rounded(scale(12))
                    .px(scale(12))
                    .py(scale(8))
                    .child(ui::div()
                               .flex()
                               .flex_col()
                               .flex_auto()
                               .min_w(0.0f)
                               .overflow_hidden()
                               .whitespace_nowrap()
                               .child(ui::div().text_size(scale(14)).text_color(theme.text_soft).child(job.label))
                               .child(ui::div().text_size(scale(12)).text_color(theme.text_muted).child(
                                   kiv::detail_line(job, menu.jobs))))
                    .child(opening_this
                               ? ui::div().flex_none().text_color(theme.text_muted).text_size(scale(12)).child("Opening\u2026")
                               : ui::div().flex_none().text_color(theme.text_muted).text_size(scale(16)).child("\u2197"));
  // Returning here leaves out the pointer cursor, the hover colour and the click handler, which
  // are added only below.
  if (menu.opening_job) {
    // While one job opens, no row takes a click; the others step back.
    if (!opening_this) row = std::move(row).opacity(0.5f);
    return row;
  }
  return std::move(row)
      .cursor_pointer()
      .hover([c = theme.overlay](ui::Style& s) { s.background = c; })
      .on_click([root, id = job.job](const ui::ClickEvent& e, ui::Window& window, ui::App& app) {
        // The click ends at the row and does not go on to the dropdown's own handler. The view is
        // held weakly, so a click after it has gone does nothing.
        window.stop_propagation();
        if (auto r = root.upgrade()) app.update(*r, [&](Corvane& self, Cx& cx) { self.open_job(id, e, cx); });
      });
}

}  // namespace

std::optional<ui::AnyElement> kiv::render_jobs_menu(Corvane& root, ui::Pixels viewport_width,
                                                    ui::Pixels viewport_height, const Theme& theme, Cx& cx) {
  const JobsMenu& menu = root.jobs;
  if (menu.jobs.empty()) return std::nullopt;
  const std::size_t running = menu.running();
  // Running jobs or an open dropdown give the icon and the count the full text colour; a closed
  // menu with only finished jobs stays muted.
  const ui::Rgba fg = running > 0 || menu.open ? theme.text : theme.text_muted;
  const auto weak = cx.weak_entity();

  ui::Div button = ui::div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .h(scale(32))
                       .min_w(scale(32))
                       .gap(scale(4))
                       .rounded_full()
                       .cursor_pointer()
                       .block_mouse()
                       .hover([c = theme.overlay](ui::Style& s) { s.background = c; })
                       .on_click([](const ui::ClickEvent&, ui::Window& window, ui::App&) { window.stop_propagation(); })
                       .child(ui::svg("jobs.svg").size(scale(20)).flex_none().color(fg));
  if (menu.open) button = std::move(button).bg(theme.overlay);
  // The count appears only above zero, with side padding that lets the round button widen into a
  // pill.
  if (running > 0) {
    button = std::move(button).px(scale(8)).child(
        ui::div().text_size(scale(12)).text_color(fg).child(std::to_string(running)));
  }
  if (!menu.open) button = std::move(button).tooltip(ComposerTip::jobs_builder(running > 0));
  button = shell::jobs_button(std::move(button), weak, menu.open);

  ui::Div wrapper = ui::div().relative().flex_none().child(std::move(button));
  if (!menu.open) return ui::AnyElement(std::move(wrapper));

  std::vector<ui::AnyElement> entries;
  const markdown::MarkdownContext md = root.markdown_context(cx);
  for (const auto& job : menu.jobs) {
    ui::Div entry = ui::div().flex_none().min_w(0.0f).flex().flex_col().child(job_row(menu, job, weak, theme));
    // At most one row carries a result, as the menu stores a single one and matches it by job id.
    if (menu.result && menu.result->job == job.job) entry = std::move(entry).child(result_block(*menu.result, md, theme));
    entries.emplace_back(std::move(entry));
  }
  // Both limits leave a margin in a small window. With scale at 1, a viewport 1100 wide gives a
  // width of 384 and one 400 wide gives 368; a height of 420 caps the dropdown at 340 instead of
  // 360, and longer lists scroll.
  ui::Div dropdown = ui::div()
                         .id("kiv-menu")
                         .flex()
                         .flex_col()
                         .w(std::min<ui::Pixels>(scale(384), viewport_width - scale(32)))
                         .max_h(std::min<ui::Pixels>(scale(360), viewport_height - scale(80)))
                         .overflow_y_scroll()
                         .bg(theme.background)
                         .rounded(scale(18))
                         .border_1()
                         .border_color(theme.border)
                         .p(scale(4))
                         .block_mouse()
                         .on_click([](const ui::ClickEvent&, ui::Window& window, ui::App&) { window.stop_propagation(); })
                         .child(ui::div().px(scale(12)).py(scale(8)).child(controls::label("Open in Kiv", theme)))
                         .child(ui::div().flex().flex_col().min_w(0.0f).children(std::move(entries)));
  dropdown = shell::jobs_menu(std::move(dropdown), weak);
  // A point at the wrapper's lower right corner carries the overlay, whose top right sits 8 lower.
  ui::Div corner = ui::div().absolute().right(0.0f).bottom(0.0f).size(0.0f).child(ui::deferred(ui::AnyElement(
      ui::anchored().anchor(ui::Corner::TopRight).offset({0, scale(8)}).child(std::move(dropdown)))));
  // The corner is placed absolutely against the wrapper, which is why the wrapper was made
  // relative. Being deferred, the dropdown is drawn over later content and does not widen the
  // title bar.
  return ui::AnyElement(std::move(wrapper).child(std::move(corner)));
}

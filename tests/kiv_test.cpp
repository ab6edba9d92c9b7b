// The jobs menu of the shown thread: its list, the button and dropdown drawn offscreen, and opening
// a job in Kiv against the stand-in over loopback HTTP.
//
// Set CORVANE_VIEW_SHOTS to a folder to keep the renders.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane.h"
#include "icons.h"
#include "kiv.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "support/view_shots.h"
#include "theme.h"
#include "ui/clipboard.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;
using service::Json;
using namespace std::chrono_literals;

// The path for injected faults, replaced routes and the count of logged requests, so it has to
// equal the path the client posts to.
const std::string kOpen = "/xrpc/ai.corvane.thread.openKiv";
// Shown for each failure in these tests except a 400 with a message that is not blank, whose own
// text is shown.
const char* const kFixed = "Couldn\u2019t confirm the job opened. Check Kiv.";

api::KivJob job(std::string id, std::string computer, std::string label, bool interactive, bool running) {
  return api::KivJob{std::move(id), std::move(computer), std::move(label), interactive, running};
}

// The job in the form the service's world stores it, with the id under "job".
Json job_json(const api::KivJob& j) {
  return Json{{"job", j.job}, {"computer", j.computer}, {"label", j.label}, {"interactive", j.interactive},
              {"running", j.running}};
}

// ---- the list -------------------------------------------------------------------------------------

TEST(JobsList, RunningJobsComeFirstAndANewListKeepsOnlyWhatStillApplies) {
  JobsMenu menu;
  menu.open = true;
  // The running job moves to the front and the others keep their order: a, b, c with only c
  // running becomes c, a, b.
  menu.set_jobs({job("a", "desk", "A", true, false), job("b", "desk", "B", false, false), job("c", "lap", "C", true, true)});
  ASSERT_EQ(menu.jobs.size(), 3u);
  EXPECT_EQ(menu.jobs[0].job, "c");
  EXPECT_EQ(menu.jobs[1].job, "a");
  EXPECT_EQ(menu.jobs[2].job, "b");
  EXPECT_EQ(menu.running(), 1u);
  EXPECT_TRUE(menu.open);

  menu.result = JobOpenResult{"a", JobOpenResult::Opened{"corvane-a"}};
  // Job b is missing from the next list, which shows that set_jobs leaves an open in flight alone;
  // only the finished result depends on its job being listed.
  menu.opening_job = "b";
  menu.set_jobs({job("a", "desk", "A", true, false)});
  EXPECT_TRUE(menu.result) << "the result's job is still listed";
  EXPECT_EQ(menu.opening_job, std::optional<std::string>("b")) << "the open in flight is not the list's business";
  menu.set_jobs({job("b", "desk", "B", false, false)});
  EXPECT_FALSE(menu.result);
  EXPECT_TRUE(menu.open);
  menu.set_jobs({});
  EXPECT_FALSE(menu.open) << "an empty list keeps the dropdown open";
}

TEST(JobsList, TheDetailLineNamesTheIdOnlyForTwins) {
  // Twins share both computer and label. The first two do, so their lines end in the id; the third
  // has the same label on another computer, which already tells it apart.
  const std::vector<api::KivJob> jobs = {job("j1", "desk", "Build", true, true), job("j2", "desk", "Build", false, false),
                                         job("j3", "lap", "Build", true, false)};
  EXPECT_EQ(kiv::detail_line(jobs[0], jobs), "desk \u00b7 Interactive \u00b7 Running \u00b7 j1");
  EXPECT_EQ(kiv::detail_line(jobs[1], jobs), "desk \u00b7 Log only \u00b7 Finished \u00b7 j2");
  EXPECT_EQ(kiv::detail_line(jobs[2], jobs), "lap \u00b7 Interactive \u00b7 Finished");
}

// ---- the view and opening -------------------------------------------------------------------------

struct JobsMenuTest : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  test_support::OwnSettings settings;
  service::Service svc;
  ui::TestApp t;
  ui::Entity<Corvane> root;
  std::unique_ptr<ui::Window> window;
  Theme theme = Theme::dark();

  JobsMenuTest() {
    t->set_global(Theme::dark());
    t->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    root = Corvane::create(ui::WindowHandle{}, t);
    // Two twins and one running job. With running jobs first, the menu lists job-3, job-1, job-2.
    const std::vector<api::KivJob> jobs = {job("job-1", "desk", "Build", true, false),
                                           job("job-2", "desk", "Build", false, false),
                                           job("job-3", "lap", "Deploy the website to production", true, true)};
    // The service and the root get the same jobs, so that an open the menu sends is for a job the
    // service knows.
    svc.with_world([&](service::World& w) {
      w.threads[0].kiv_jobs.clear();
      for (const auto& j : jobs) w.threads[0].kiv_jobs.push_back(job_json(j));
    });
    with_root([&](Corvane& r, Cx&) {
      r.client.emplace(service::login_for(svc));
      r.agent_names = {"scout", "quill"};
      r.current_agent = "scout";
      r.current_thread = "t1";
      r.jobs.set_jobs(jobs);
    });
  }
  // Closes the window while the root it draws from still exists, then puts the zoom back for the
  // tests that follow.
  ~JobsMenuTest() override {
    window.reset();
    zoom::set_factor(1.0f);
  }

  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }
  const JobsMenu& menu() { return state().jobs; }

  // A title bar with the jobs button at its right end, in a window of `size`.
  ui::Window& open(ui::Size size = {900, 600}) {
    window.reset();
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    window = std::make_unique<ui::Window>(t.app(), o, [this](ui::Window& w, ui::App& app) {
      // Filled inside the update, where the Cx for the menu's handlers is available, and moved
      // into the bar afterwards. It stays empty when there are no jobs, and then the bar has no
      // child.
      std::optional<ui::AnyElement> jobs;
      const Theme th = Theme::global(app);
      app.update(root, [&](Corvane& r, Cx& cx) {
        jobs = kiv::render_jobs_menu(r, w.viewport_size().width, w.viewport_size().height, th, cx);
      });
      ui::Div bar = ui::div().flex().flex_row().justify_end().items_center().px(zoom::scale(12)).py(zoom::scale(8));
      if (jobs) bar = std::move(bar).child(std::move(*jobs));
      return ui::AnyElement(ui::div().size_full().bg(th.background).text_color(th.text).child(std::move(bar)));
    });
    window->set_rem_size(zoom::text_size());
    window->render_image();
    return *window;
  }
  // A whole press: down and up, then all pending work including replies, then a render, so that
  // the next lookup of bounds sees the result. Tests that need to look before the reply must not
  // use it.
  void press(ui::Point p) {
    t.mouse_down(*window, p);
    t.mouse_up(*window, p);
    t.run_until_parked();
    window->render_image();
  }
  void press_on(const char* id) {
    auto b = window->bounds_of(id);
    // The assertion leaves only this helper. The calling test records the failure and goes on.
    ASSERT_TRUE(b) << id;
    press(b->center());
  }
  void open_menu() {
    open();
    press_on("kiv-jobs");
    ASSERT_TRUE(menu().open);
  }
  std::size_t opens() {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == kOpen;
    return n;
  }
  void shot(const std::string& name) { test_support::keep_render(*window, name); }
};

TEST_F(JobsMenuTest, AThreadWithoutJobsDrawsNoButton) {
  with_root([](Corvane& r, Cx&) { r.jobs.set_jobs({}); });
  open();
  EXPECT_FALSE(window->bounds_of("kiv-jobs"));
}

TEST_F(JobsMenuTest, TheButtonCountsTheRunningJobs) {
  open();
  const auto badged = window->bounds_of("kiv-jobs");
  // With its only job finished the running count is 0, so the button drops its number.
  with_root([](Corvane& r, Cx&) { r.jobs.set_jobs({job("job-1", "desk", "Build", true, false)}); });
  open();
  const auto plain = window->bounds_of("kiv-jobs");
  ASSERT_TRUE(badged && plain);
  EXPECT_FLOAT_EQ(plain->size.width, 32) << "the icon alone, in the round button";
  EXPECT_FLOAT_EQ(plain->size.height, 32);
  // The sum is 40, already past the 32 of the plain button, so the count must take up room of its
  // own.
  EXPECT_GT(badged->size.width, 8 + 20 + 4 + 8) << "no padding and count beside the icon";
}

TEST_F(JobsMenuTest, APressOnTheButtonTogglesAndAPressOutsideCloses) {
  open();
  press_on("kiv-jobs");
  EXPECT_TRUE(menu().open);
  ASSERT_TRUE(window->bounds_of("kiv-menu"));
  // The button lies outside the dropdown, so this press could count both as an outside press that
  // closes and as a button press that toggles. Together they must end in one close.
  press_on("kiv-jobs");
  EXPECT_FALSE(menu().open) << "a press on the button while open closed and reopened it";
  press_on("kiv-jobs");
  // Far to the left, while the dropdown hangs at the right end of the 900 wide window.
  press({20, 400});
  EXPECT_FALSE(menu().open);
  EXPECT_FALSE(window->bounds_of("kiv-menu"));

  // A press inside the dropdown keeps it open.
  press_on("kiv-jobs");
  press_on("kiv-menu");
  EXPECT_TRUE(menu().open);
}

TEST_F(JobsMenuTest, TheDropdownHangsBelowTheButtonWithinTheViewport) {
  struct Case {
    ui::Size viewport;
    ui::Pixels width, max_height;
  };
  // Many jobs, so that the height limit applies.
  std::vector<api::KivJob> many;
  for (int i = 0; i < 12; ++i) many.push_back(job("m" + std::to_string(i), "desk", "Job " + std::to_string(i), true, false));
  with_root([&](Corvane& r, Cx&) { r.jobs.set_jobs(many); });
  // The expected width is the smaller of 384 and the viewport width less 32, so 360 gives 328. The
  // expected height is the smaller of 360 and the viewport height less 80, so 420 gives 340 and
  // 300 gives 220.
  for (const Case c : {Case{{1100, 760}, 384, 360}, Case{{360, 420}, 328, 340}, Case{{600, 300}, 384, 220}}) {
    SCOPED_TRACE(std::to_string(c.viewport.width) + "x" + std::to_string(c.viewport.height));
    // Set in the state, not by a press, so the first render in each new window already has the
    // dropdown.
    with_root([](Corvane& r, Cx&) { r.jobs.open = true; });
    open(c.viewport);
    auto button = window->bounds_of("kiv-jobs");
    auto drop = window->bounds_of("kiv-menu");
    ASSERT_TRUE(button && drop);
    EXPECT_FLOAT_EQ(drop->size.width, c.width);
    EXPECT_FLOAT_EQ(drop->size.height, c.max_height);
    EXPECT_FLOAT_EQ(drop->origin.y, button->origin.y + button->size.height + 8);
    EXPECT_LE(drop->origin.x + drop->size.width, c.viewport.width);
  }
}

TEST_F(JobsMenuTest, OneOpenAtATimeAndADoubleClickSendsOneRequest) {
  open_menu();
  // A row's element id is "kiv-" followed by the job's id, here "job-1".
  auto row = window->bounds_of("kiv-job-1");
  auto other = window->bounds_of("kiv-job-3");
  ASSERT_TRUE(row && other);
  // Presses dispatched straight to the window, so that no reply arrives in between.
  auto click = [&](ui::Point p) {
    window->dispatch_mouse_down({ui::MouseButton::Left, p, {}});
    window->dispatch_mouse_up({ui::MouseButton::Left, p, {}});
    // Renders after each click, so the next one meets the menu as the click before left it.
    window->render_image();
  };
  click(row->center());
  click(row->center());  // the second click of a double click
  // Set as soon as the click is handled, before any reply, which is what holds the later clicks
  // back.
  EXPECT_EQ(menu().opening_job, std::optional<std::string>("job-1"));
  click(other->center());  // another row while one opens
  EXPECT_EQ(menu().opening_job, std::optional<std::string>("job-1"));
  t.run_until_parked();
  EXPECT_EQ(opens(), 1u);
  ASSERT_TRUE(menu().result);
  // The session is "corvane-" followed by the job's id. The result names the first job clicked, so
  // the click on the other row left no trace.
  EXPECT_EQ(*menu().result, (JobOpenResult{"job-1", JobOpenResult::Opened{"corvane-job-1"}}));
  EXPECT_FALSE(menu().opening_job);
}

TEST_F(JobsMenuTest, AFailedOpenShowsItsTextUnderTheJob) {
  struct Case {
    const char* name;
    std::function<void(service::Service&)> fault;
    std::string text;
  };
  // Makes a fault that answers the open with the given body instead of an error status. The body
  // is captured by value at both levels, because the route is called long after reply() has
  // returned.
  auto reply = [](Json body) {
    return [body](service::Service& s) {
      s.route("POST", kOpen, [body](const service::Request&, service::World&) { return service::Reply::json(body); });
    };
  };
  // A 400 message is shown exactly as sent, spaces included, unless it is blank. The last two
  // replies arrive as successes but count as failures: one session has characters outside the
  // expected form, the other names "lap" for a job on "desk".
  const Case cases[] = {
      {"400 as sent",
       [](service::Service& s) { s.inject(kOpen, service::Fault::status(400, "InvalidRequest", "  kiv is  off ")); },
       "  kiv is  off "},
      {"503", [](service::Service& s) { s.inject(kOpen, service::Fault::status(503, "Busy", "later")); }, kFixed},
      {"unreachable", [](service::Service& s) { s.inject(kOpen, service::Fault::dropped(), 4); }, kFixed},
      {"blank message", [](service::Service& s) { s.inject(kOpen, service::Fault::status(400, "Bad", "   ")); }, kFixed},
      {"a malformed session", reply(Json{{"session", "corvane-x; rm -rf ~"}, {"computer", "desk"}}), kFixed},
      {"another computer", reply(Json{{"session", "corvane-job-1"}, {"computer", "lap"}}), kFixed},
  };
  open_menu();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault left over from the case before would otherwise answer this one.
    svc.clear_faults();
    c.fault(svc);
    t.advance_clock(std::chrono::seconds(1));  // no double click
    ASSERT_TRUE(t.click(*window, "kiv-job-1"));
    t.run_until_parked();
    ASSERT_TRUE(menu().result);
    EXPECT_EQ(*menu().result, (JobOpenResult{"job-1", JobOpenResult::Failed{c.text}}));
    // A failed open, even with the connection dropped, is the menu's matter and must not mark the
    // whole app as offline.
    EXPECT_FALSE(state().offline);
    // The failure text can move the rows below it, so the next click needs fresh bounds.
    window->render_image();
  }
}

TEST_F(JobsMenuTest, AnOutcomeIsDroppedWhenThePageOrTheJobChangedMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(Corvane&, Cx&)> meanwhile;
  };
  // Each case defeats a different check. The second still lists job-1, so its id alone is not
  // enough and the computer has to match too. The third raises the generation and replaces the
  // menu, so the late reply belongs to a conversation that is gone.
  const Case cases[] = {
      {"another page", [](Corvane& r, Cx&) { r.page = Page::Home; }},
      {"the job moved to another computer",
       [](Corvane& r, Cx&) { r.jobs.set_jobs({job("job-1", "lap", "Build", true, false)}); }},
      {"the conversation was reset", [](Corvane& r, Cx&) {
         ++r.jobs_generation;
         r.jobs = JobsMenu{};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The delay keeps the open in flight while the state changes under it.
    svc.inject(kOpen, service::Fault::wait(100ms));
    with_root([&](Corvane& r, Cx& cx) {
      // Undoes what the case before left behind, such as the home page or the job on the other
      // computer.
      r.page = Page::Conversation;
      r.jobs.set_jobs({job("job-1", "desk", "Build", true, false)});
      r.jobs.open = true;
      r.jobs.result.reset();
      ui::ClickEvent key;
      key.source = ui::ClickSource::Keyboard;
      // Called directly with a keyboard click, so this test needs no window. The open and the
      // change happen in one update, leaving no gap for the reply.
      r.open_job("job-1", key, cx);
      ASSERT_TRUE(r.jobs.opening_job);
      c.meanwhile(r, cx);
    });
    t.run_until_parked();
    EXPECT_FALSE(menu().result);
    // Cleared although the outcome is dropped; a leftover value would block later opens, as only
    // one runs at a time.
    EXPECT_FALSE(menu().opening_job);
  }
}

TEST_F(JobsMenuTest, ASignOutGoesToTheShellAndCopyTakesTheSession) {
  open_menu();
  ASSERT_TRUE(t.click(*window, "kiv-job-1"));
  t.run_until_parked();
  window->render_image();
  shot("jobs-opened");
  // The id is "copy:" followed by the block's key, and that key is what copied_block holds after
  // the click.
  ASSERT_TRUE(t.click(*window, "copy:kiv:job-1:corvane-job-1"));
  t.run_until_parked();
  ASSERT_TRUE(t.clipboard().read());
  EXPECT_EQ(t.clipboard().read()->text(), "corvane-job-1");
  EXPECT_EQ(state().copied_block, std::optional<std::string>("kiv:job-1:corvane-job-1"));

  svc.inject(kOpen, service::Fault::status(401, "AuthRequired", "expired"));
  window->render_image();
  ASSERT_TRUE(t.click(*window, "kiv-job-2"));
  t.run_until_parked();
  // A 401 drops the client instead of becoming a failure text under the job. The earlier result
  // for job-1 has to be gone as well.
  EXPECT_FALSE(state().client) << "the sign-out did not reach the shell";
  EXPECT_FALSE(menu().result);
}

TEST_F(JobsMenuTest, RendersAtBothZoomsInBothPalettes) {
  for (float z : {1.0f, 2.0f}) {
    for (bool dark : {true, false}) {
      const std::string name = std::string("jobs-") + (dark ? "dark" : "light") + "-" + std::to_string(int(z));
      SCOPED_TRACE(name);
      zoom::set_factor(z);
      const Theme theme = dark ? Theme::dark() : Theme::light();
      t->set_global(theme);
      // The root lives through all four rounds, so the dropdown left open by the round before is
      // closed first.
      with_root([](Corvane& r, Cx&) {
        r.jobs.open = false;
        r.jobs.result = JobOpenResult{"job-2", JobOpenResult::Failed{kFixed}};
      });
      open({1000, 700});
      shot(name + "-closed");
      {
        const QImage image = window->render_image();
        EXPECT_FALSE(window->bounds_of("kiv-menu"));
        const auto opener = window->bounds_of("kiv-jobs");
        ASSERT_TRUE(opener);
        EXPECT_NEAR(opener->size.height, 32 * z, 0.5f);
        EXPECT_GT(test_support::ink_in(image, *opener, theme.background), 20) << "no icon on the jobs button";
      }
      press_on("kiv-jobs");
      // Draws job-3 as being opened without sending a request, so the picture holds an open in
      // flight and a failed one together.
      with_root([](Corvane& r, Cx&) { r.jobs.opening_job = "job-3"; });
      const QImage image = window->render_image();
      shot(name + "-open");
      auto drop = window->bounds_of("kiv-menu");
      ASSERT_TRUE(drop);
      // At zoom 2 this is the smaller of 768 and 936, so the 1000 wide window never narrows the
      // dropdown here.
      EXPECT_FLOAT_EQ(drop->size.width, std::min(384 * z, 1000 - 32 * z));
      // On the page's background, inside its border: the label, the three jobs, and the failed
      // open's text in the accent colour, the only text in it.
      const ui::Bounds edge{{drop->left(), drop->top() + 24 * z}, {1, drop->size.height - 48 * z}};
      // The strip leaves out 24 at each end, scaled by the zoom, to keep clear of the corners. For
      // a dropdown 240 high at zoom 1 it has 192 pixels, and over 80 must have the border colour.
      EXPECT_GT(test_support::pixels_in(image, edge, theme.border), drop->size.height / 3) << "no border";
      EXPECT_TRUE(test_support::color_is(image, {drop->right() - 6 * z, drop->top() + 24 * z}, theme.background));
      for (const char* job : {"kiv-job-1", "kiv-job-2", "kiv-job-3"}) {
        const auto row = window->bounds_of(job);
        ASSERT_TRUE(row) << job;
        EXPECT_GE(row->top(), drop->top());
        EXPECT_LE(row->bottom(), drop->bottom());
        EXPECT_GT(test_support::ink_in(image, *row, theme.background), 100) << job << " is blank";
      }
      EXPECT_GT(test_support::pixels_in(image, *drop, theme.accent), 30) << "no failure text";
      with_root([](Corvane& r, Cx&) { r.jobs.opening_job.reset(); });
    }
  }
}

}  // namespace

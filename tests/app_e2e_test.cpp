// The program itself, end to end: built corvane-desktop started as a child on an X server of the
// test's own, against the stand-in service, driven by real X input. What a user sees of the main
// window (title, minimum size, palette), the zoom keys reaching the settings file, the ways it ends,
// and a hot key that another program holds already.
//
// Set CORVANE_E2E_SHOTS to a folder to keep a screenshot of each window checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "api/records_login.h"
#include "platform/hotkey.h"
#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

constexpr const char* kTitle = "Corvane";
constexpr const char* kTakenLine = "corvane-desktop: quick ask shortcut taken: ";

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
  }

  // Starts the program and waits for its main window, given the focus as a window manager would.
  std::uint32_t open(const app_test::Options& options = {}) {
    auto& program = h_->start(options);
    EXPECT_TRUE(program.started());
    auto window = h_->wait_window(kTitle, 20s);
    if (!window) {
      ADD_FAILURE() << "no window \"" << kTitle << "\"; standard error:\n" << program.stderr_text();
      return 0;
    }
    EXPECT_TRUE(h_->focus(window->id));
    return window->id;
  }

  void expect_exit_zero() {
    auto status = h_->process().wait_exit(10s);
    ASSERT_TRUE(status) << "still running; standard error:\n" << h_->process().stderr_text();
    EXPECT_EQ(*status, 0) << h_->process().stderr_text();
  }

  void keep_shot(const QImage& image, const std::string& name) {
    if (const char* dir = std::getenv("CORVANE_E2E_SHOTS")) {
      std::filesystem::create_directories(dir);
      image.save(QString::fromStdString((std::filesystem::path(dir) / (name + ".png")).string()));
    }
  }

  std::unique_ptr<Harness> h_;
};

TEST_F(AppEndToEnd, OpensItsMainWindowWithTheMinimumSizeAndThePaletteChosen) {
  struct Row {
    const char* theme;
    std::uint32_t background;
  };
  for (const Row row : {Row{"dark", 0x131210}, Row{"light", 0xfaf9f6}}) {
    SCOPED_TRACE(row.theme);
    const std::uint32_t window = open({.env = {{"CORVANE_THEME", row.theme}}});
    ASSERT_NE(window, 0u);
    EXPECT_EQ(h_->min_size_hint(window), (std::pair{580, 480}));

    // The background covers most of the window once the first frame reaches the screen.
    QImage shot;
    std::pair<std::uint32_t, double> seen;
    const bool painted = Harness::wait_until(
        [&] {
          shot = h_->screenshot(window);
          seen = app_test::dominant_colour(shot);
          return seen.first == row.background && seen.second > 0.5;
        },
        10s);
    keep_shot(shot, std::string("main-window-") + row.theme);
    EXPECT_TRUE(painted) << std::hex << "mostly 0x" << seen.first << " (" << std::dec << seen.second * 100
                         << "%), not 0x" << std::hex << row.background;
    EXPECT_EQ(shot.size(), QSize(1100, 760));

    ASSERT_TRUE(h_->key("ctrl+q"));
    expect_exit_zero();
  }
}

TEST_F(AppEndToEnd, TheZoomKeyStepsTheFactorAndSavesIt) {
  const std::uint32_t window = open();
  ASSERT_NE(window, 0u);

  ASSERT_TRUE(h_->key("ctrl+equal"));
  double zoom = 0;
  EXPECT_TRUE(Harness::wait_until([&] {
    auto settings = h_->settings();
    if (!settings || !settings->contains("zoom") || !(*settings)["zoom"].is_number()) return false;
    zoom = (*settings)["zoom"].get<double>();
    return true;
  })) << "no zoom in the settings file; standard error:\n" << h_->process().stderr_text();
  EXPECT_NEAR(zoom, 1.1, 1e-6);

  ASSERT_TRUE(h_->key("ctrl+q"));
  expect_exit_zero();
}

// The menu bar's first menu ("Corvane") ends in "Quit Corvane": opened with a click on its title,
// the last item is one Up away.
bool quit_from_menu(Harness& h, std::uint32_t window) {
  // The menu bar is the band at the top that is not the dark background; it may come a little after
  // the first frame.
  int band = 0;
  Harness::wait_until(
      [&] {
        const QImage shot = h.screenshot(window);
        for (band = 0; band < shot.height() / 4 && (shot.pixel(2, band) & 0xffffffu) != 0x131210; ++band) {
        }
        return band > 4 && band < shot.height() / 4;
      },
      5s);
  if (band <= 4) {
    ADD_FAILURE() << "no menu bar";
    return false;
  }
  if (!h.click(window, 12, band / 2)) return false;
  if (!h.wait_popup(5s)) {
    ADD_FAILURE() << "the menu did not open";
    return false;
  }
  return h.key("Up Return");
}

TEST_F(AppEndToEnd, QuitsWithStatusZero) {
  struct Row {
    const char* how;
    std::function<bool(Harness&, std::uint32_t)> quit;
  };
  const Row rows[] = {
      {"ctrl+q", [](Harness& h, std::uint32_t) { return h.key("ctrl+q"); }},
      {"Quit Corvane in the menu bar", quit_from_menu},
      {"the window manager's close request", [](Harness& h, std::uint32_t w) { return h.request_close(w); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    const std::uint32_t window = open({.env = {{"CORVANE_THEME", "dark"}}});
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(row.quit(*h_, window));
    expect_exit_zero();
  }
}

TEST_F(AppEndToEnd, WithoutADisplayItSaysSoAndEnds) {
  struct Row {
    const char* name;
    std::optional<std::string> display;
  };
  for (const Row& row : {Row{"no DISPLAY", std::nullopt}, Row{"a display that does not answer", ":9999"}}) {
    SCOPED_TRACE(row.name);
    auto& program = h_->start({.env = {{"DISPLAY", row.display}}});
    auto status = program.wait_exit(10s);
    ASSERT_TRUE(status) << "still running without a window";
    EXPECT_NE(*status, 0);
    const auto lines = program.stderr_lines();
    ASSERT_EQ(lines.size(), 1u) << program.stderr_text();
    EXPECT_EQ(lines[0].text.rfind("corvane-desktop: couldn't open the main window: ", 0), 0u) << lines[0].text;
  }
}

TEST_F(AppEndToEnd, AHotKeyHeldByAnotherProgramIsReportedOnceAndTheProgramRunsOn) {
  // The test is the other program: it grabs the combination on the same X server first.
  ::setenv("DISPLAY", h_->display().name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  auto owner = platform::system_hotkeys();
  ASSERT_TRUE(owner) << owner.error();
  ASSERT_TRUE((*owner)->register_hotkey(platform::kQuickAskHotKey));

  const std::uint32_t window = open();
  ASSERT_NE(window, 0u);
  auto& program = h_->process();
  EXPECT_TRUE(program.wait_stderr(kTakenLine, 10s, true)) << program.stderr_text();
  // The combination still reaches its owner, not the program.
  ASSERT_TRUE(h_->key("ctrl+shift+space"));
  EXPECT_TRUE(Harness::wait_until([&] { return (*owner)->next_event().has_value(); }, 5s));

  ASSERT_TRUE(h_->key("ctrl+q"));
  expect_exit_zero();
  EXPECT_EQ(program.count_stderr(kTakenLine, true), 1) << program.stderr_text();
}

}  // namespace

namespace {

// The saved sign-ins come from the system's keyring: the program starts on them and quits cleanly
// whatever the keyring holds, or when there is none, and never prints a token.
TEST_F(AppEndToEnd, StartsAndQuitsWhateverTheKeyringHolds) {
  if (!platform_test::have_program("gnome-keyring-daemon") || !platform_test::have_program("secret-tool")) {
    GTEST_SKIP() << "no keyring daemon";
  }
  const auto a = service::login_for(h_->service()), b = service::second_login_for(h_->service());
  struct Row {
    const char* name;
    bool keyring;
    std::optional<std::string> entry;
  };
  const Row rows[] = {
      {"sign-ins", true, api::Saved::to_text({a, b})},
      {"an unreadable entry", true, std::string("not a sign-in list")},
      {"an empty keyring", true, std::nullopt},
      {"no keyring at all", false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform_test::SessionBus bus;
    ASSERT_TRUE(bus.ok());
    std::optional<platform_test::Keyring> keyring;
    if (row.keyring) {
      keyring.emplace(bus.address());
      ASSERT_TRUE(keyring->ok());
    }
    auto lookup = [&] {
      std::string out;
      platform_test::run({"secret-tool", "lookup", "server", "ai.corvane.desktop", "user", "login"}, keyring->env(),
                         &out);
      if (!out.empty() && out.back() == '\n') out.pop_back();
      return out;
    };
    if (row.entry) {
      platform_test::Child store({"secret-tool", "store", "--label=Corvane", "server", "ai.corvane.desktop", "user",
                                  "login"},
                                 keyring->env(), *row.entry);
      ASSERT_EQ(store.wait(), 0);
      ASSERT_EQ(lookup(), *row.entry);
    }
    const std::uint32_t window = open({.env = {{"CORVANE_URL", h_->service().url()},
                                              {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                       .use_service = false});
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(h_->key("ctrl+q"));
    expect_exit_zero();
    const std::string err = h_->process().stderr_text();
    EXPECT_EQ(err.find(a.token), std::string::npos);
    EXPECT_EQ(err.find(b.token), std::string::npos);
    if (row.entry) {
      EXPECT_EQ(lookup(), *row.entry) << "a start writes nothing";
    }
  }
}

}  // namespace

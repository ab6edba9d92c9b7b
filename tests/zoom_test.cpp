/*
 * Checks the zoom factor at three levels: pure conversions (reading a setting, picking the next
 * step, rounding for saving), the settings file, and window redraws. Loaded numbers are clamped to
 * 0.5 through 2.0 but may lie between steps, while stepping moves along tenths. The factor is
 * global to the process, so the fixture resets it around each test that loads or steps and points
 * APPDATA at a private directory. In those tests a step goes from the current factor to a target
 * and, when it moves, on to the file and the windows.
 */
#include "zoom.h"

#include <QImage>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "api/settings.h"
#include "support/qt_app.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

TEST(ZoomSetting, LoadedValuesAreClampedOrIgnored) {
  struct Case {
    const char* json;
    // Empty means the value is ignored, which differs from 1.0, the result for numbers that
    // overflow a float, such as 1e300.
    std::optional<float> factor;
  };
  const Case cases[] = {
      {"1.3", 1.3f},   {"3", 2.0f},       {"0.1", 0.5f},         {"1e300", 1.0f},  {"-1e300", 1.0f},
      {"-2", 0.5f},    {"1", 1.0f},       {"18446744073709551615", 2.0f},          {"1.04", 1.04f},
      {"\"1.3\"", {}}, {"null", {}},      {"true", {}},          {"[1.2]", {}},    {"{}", {}},
      // Above FLT_MAX but below the overflow threshold a value still rounds to FLT_MAX, then clamps;
      // at the threshold it becomes infinite.
      {"3.4028235e38", 2.0f}, {"3.4028235677973366e38", 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zoom::from_setting(json::parse(c.json)), c.factor) << c.json;
  }
}

// A factor within 0.001 of a step counts as being on it: 1.0004 goes down to 0.9, while 1.04 goes
// down only to 1.0. Direction 0 gives 1.0 from anywhere, and the ends hold at 0.5 and 2.0.
TEST(ZoomLadder, StepTargets) {
  struct Case {
    float z;
    int direction;
    float target;
  };
  const Case cases[] = {
      {1.0f, +1, 1.1f},    {1.1f, +1, 1.2f},  {1.0f, -1, 0.9f},  {0.6f, -1, 0.5f},
      {2.0f, +1, 2.0f},    {0.5f, -1, 0.5f},  {1.9f, +1, 2.0f},  {1.7f, 0, 1.0f},
      {1.04f, +1, 1.1f},   {1.04f, -1, 1.0f}, {1.0004f, +1, 1.1f}, {1.0004f, -1, 0.9f},
      {1.96f, +1, 2.0f},   {0.54f, -1, 0.5f}, {1.0995f, +1, 1.2f},  // within 0.001 of 1.1
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(zoom::step_target(c.z, c.direction), c.target) << c.z << " " << c.direction;
  }
}

TEST(ZoomLadder, SavedValuesAreTwoDecimalFloatsWidened) {
  EXPECT_EQ(zoom::saved_value(1.1f), static_cast<double>(1.1f));
  // Widening the float keeps its rounding error, so the saved double is not the double 1.1;
  // narrowing it again returns exactly 1.1f.
  EXPECT_DOUBLE_EQ(zoom::saved_value(1.1f), 1.100000023841858);
  EXPECT_EQ(zoom::saved_value(1.0f), 1.0);
  EXPECT_EQ(zoom::saved_value(0.7f), static_cast<double>(0.7f));
  EXPECT_EQ(static_cast<float>(zoom::saved_value(1.1f)), 1.1f);  // reads back as 1.1
}

// The factor and the settings file together, in a private APPDATA.
class ZoomStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the later setenv may invalidate getenv's pointer. An empty
    // optional records that the variable was unset, so TearDown can unset it again.
    if (const char* v = std::getenv("APPDATA")) old_appdata_ = v;
    root_ = fs::temp_directory_path() / ("corvane-zoom-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // An ofstream creates no directories, so put() needs this one to exist.
    fs::create_directories(root_ / "Corvane");
    ::setenv("APPDATA", root_.c_str(), 1);
    zoom::set_factor(1.0f);
  }
  void TearDown() override {
    zoom::set_factor(1.0f);
    if (old_appdata_) ::setenv("APPDATA", old_appdata_->c_str(), 1);
    else ::unsetenv("APPDATA");
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "Corvane" / "desktop.json"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next load.
  void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  std::optional<json> saved() const { return api::load_setting("zoom"); }
  bool file_exists() const { return fs::exists(file()); }

  fs::path root_;
  std::optional<std::string> old_appdata_;
};

TEST_F(ZoomStore, LoadKeepsTheFactorWithoutAUsableValue) {
  zoom::load();  // no file
  EXPECT_EQ(zoom::factor(), 1.0f);
  put(R"({"zoom": "1.3"})");
  zoom::load();
  EXPECT_EQ(zoom::factor(), 1.0f);
  put("not json");
  zoom::load();
  EXPECT_EQ(zoom::factor(), 1.0f);
  put(R"({"zoom": 3})");
  zoom::load();
  EXPECT_EQ(zoom::factor(), 2.0f);
  EXPECT_EQ(zoom::text_size(), 32.0f);
  EXPECT_EQ(zoom::scale(36), 72.0f);
}

TEST_F(ZoomStore, StepsSaveTheirValue) {
  EXPECT_TRUE(zoom::step(+1));
  EXPECT_FLOAT_EQ(zoom::factor(), 1.1f);
  // Stops the test here if nothing was saved, since the next line dereferences the optional.
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->get<double>(), static_cast<double>(1.1f));
  EXPECT_TRUE(zoom::step(+1));
  EXPECT_FLOAT_EQ(zoom::factor(), 1.2f);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(zoom::step(+1));
  EXPECT_FLOAT_EQ(zoom::factor(), 1.7f);
  EXPECT_TRUE(zoom::step(0));
  EXPECT_EQ(zoom::factor(), 1.0f);
  ASSERT_TRUE(saved());
  EXPECT_TRUE(saved()->is_number());
  EXPECT_EQ(saved()->get<double>(), 1.0);
}

TEST_F(ZoomStore, OffLadderFactorSnapsToTheNeighbouringStep) {
  put(R"({"zoom": 1.04})");
  zoom::load();
  EXPECT_TRUE(zoom::step(-1));
  EXPECT_EQ(zoom::factor(), 1.0f);
  zoom::load();
  EXPECT_TRUE(zoom::step(+1));
  EXPECT_FLOAT_EQ(zoom::factor(), 1.1f);
}

TEST_F(ZoomStore, StepsThatDoNotMoveSaveNothing) {
  struct Case {
    float from;
    int direction;
  };
  // From 1.0004, direction 0 targets 1.0, which is within the tolerance, so the factor stays
  // exactly 1.0004.
  for (Case c : {Case{2.0f, +1}, Case{0.5f, -1}, Case{1.0f, 0}, Case{1.0004f, 0}}) {
    zoom::set_factor(c.from);
    EXPECT_FALSE(zoom::step(c.direction)) << c.from << " " << c.direction;
    EXPECT_EQ(zoom::factor(), c.from);
    EXPECT_FALSE(file_exists()) << c.from << " " << c.direction;
  }
}

TEST_F(ZoomStore, FailedSaveStillZooms) {
  put("[1, 2]");  // not an object: the store refuses to overwrite it
  // The result reports that the factor moved, not that it was saved.
  EXPECT_TRUE(zoom::step(+1));
  EXPECT_FLOAT_EQ(zoom::factor(), 1.1f);
}

TEST_F(ZoomStore, OnlyAMovingStepRedrawsTheWindows) {
  test_support::qt_app();
  ui::TestApp app;
  ui::WindowOptions o;
  o.show = false;
  o.size = {100, 100};
  ui::WindowHandle h =
      app->extension<ui::Windows>().open_element(o, [](ui::Window&, ui::App&) -> ui::AnyElement { return ui::div(); });
  ui::Window* w = h.get(app);
  ASSERT_NE(w, nullptr);
  w->render_image();
  // The window must start out not dirty, or the later checks could not tie a redraw to a step.
  ASSERT_FALSE(w->is_dirty());
  // Puts the factor at the upper end without marking the window, so the step up cannot move and
  // the step down to 1.9 can.
  zoom::set_factor(2.0f);
  zoom::step(+1, app);
  EXPECT_FALSE(w->is_dirty());
  zoom::step(-1, app);
  EXPECT_FLOAT_EQ(zoom::factor(), 1.9f);
  EXPECT_TRUE(w->is_dirty());
}

}  // namespace

// The Theme follows the main window's appearance, unless CORVANE_THEME names a palette.
#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

// What the platform does when the user switches between light and dark: a new application palette,
// whose change events reach the windows through the event loop.
void set_window_colour(QColor c) {
  QPalette p = QApplication::palette();
  p.setColor(QPalette::Window, c);
  QApplication::setPalette(p);
  QCoreApplication::sendPostedEvents();
}

class ThemeWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::qt_app(); }
  void SetUp() override {
    set_window_colour(QColor(0xf0, 0xf0, 0xf0));
    ui::WindowOptions o;
    o.size = {100, 100};
    o.show = false;
    window_ = std::make_unique<ui::Window>(app_.app(), o, [](ui::Window&, ui::App&) -> ui::AnyElement { return ui::div(); });
    theme::install(app_, window_->appearance());
    theme::follow_appearance(*window_);
    app_.run_until_parked();
    window_->render_image();
  }
  void TearDown() override {
    window_.reset();
    ::unsetenv("CORVANE_THEME");
  }

  ui::TestApp app_;
  std::unique_ptr<ui::Window> window_;
};

TEST_F(ThemeWindow, AppearanceChangesReinstallAndRedraw) {
  ::unsetenv("CORVANE_THEME");
  EXPECT_EQ(Theme::global(app_), Theme::light());
  set_window_colour(QColor(0x20, 0x20, 0x20));
  EXPECT_EQ(Theme::global(app_), Theme::dark());
  EXPECT_TRUE(window_->is_dirty());
  window_->render_image();
  set_window_colour(QColor(0xf0, 0xf0, 0xf0));
  EXPECT_EQ(Theme::global(app_), Theme::light());
  EXPECT_TRUE(window_->is_dirty());
}

TEST_F(ThemeWindow, TheVariableKeepsItsPaletteThroughChanges) {
  ::setenv("CORVANE_THEME", "light", 1);
  set_window_colour(QColor(0x20, 0x20, 0x20));
  EXPECT_EQ(window_->appearance(), ui::Appearance::Dark);
  EXPECT_EQ(Theme::global(app_), Theme::light());
}

}  // namespace

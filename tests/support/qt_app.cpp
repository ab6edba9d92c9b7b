#include "support/qt_app.h"

#include <QApplication>
#include <cerrno>
#include <cstdlib>

#include "fonts.h"

namespace test_support {

QApplication& qt_app() {
  static int argc = 1;
  static char* argv[] = {program_invocation_short_name, nullptr};
  // CTest sets the tests' font configuration; a suite run by hand takes it too.
  ::setenv("FONTCONFIG_FILE", CORVANE_TEST_FONTCONFIG, 0);
  static auto* app = QApplication::instance() ? qApp : new QApplication(argc, argv);
  return *app;
}

QApplication& qt_app_with_fonts() {
  static QApplication& app = (qt_app(), fonts::load_fonts(), qt_app());
  return app;
}

}  // namespace test_support

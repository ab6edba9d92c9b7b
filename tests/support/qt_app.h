// The Qt application of a test or benchmark process.
//
// Made on first use and kept until the process ends, never remade: the text system's cache of
// shaped lines outlives any suite, and fonts belong to the application that registered them.
// Windows need widgets, so it is a QApplication, named after the running program.
#pragma once

class QApplication;

namespace test_support {

QApplication& qt_app();
// The same, with the embedded fonts registered (once).
QApplication& qt_app_with_fonts();

}  // namespace test_support

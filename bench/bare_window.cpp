// The least a Qt program does to show a window: one QWidget of the main window's size that fills
// itself with the dark background. The start-up benchmark measures it beside the real program, so
// the figures read as "what Qt costs" and "what the program adds".
//
// With CORVANE_REPORT_FIRST_FRAME=1 it writes "bare-window: first frame painted" on standard error
// once its first frame is painted, as the program does.
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Bare : public QWidget {
 public:
  Bare() : report_(report_wanted()) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(0x13, 0x12, 0x10));
    painter.end();
    if (report_) {
      report_ = false;
      std::fputs("bare-window: first frame painted\n", stderr);
      std::fflush(stderr);
    }
  }

 private:
  static bool report_wanted() {
    const char* v = std::getenv("CORVANE_REPORT_FIRST_FRAME");
    return v && std::strcmp(v, "1") == 0;
  }
  bool report_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Bare window;
  window.setWindowTitle("Bare window");
  window.setMinimumSize(580, 480);
  window.resize(1100, 760);
  window.show();
  return app.exec();
}

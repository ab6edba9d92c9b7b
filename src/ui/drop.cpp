// External files dragged onto a window: the topmost element with a drop listener under the pointer
// takes them.
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "ui/dispatch.h"
#include "ui/window.h"

namespace ui {

namespace {

std::vector<std::string> local_paths(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

Point point_of(const QPointF& p) { return {static_cast<Pixels>(p.x()), static_cast<Pixels>(p.y())}; }

}  // namespace

bool Window::dispatch_drop(Point p, const std::vector<std::string>& paths) {
  WindowInput& in = *input_;
  if (paths.empty()) return false;
  const std::vector<std::size_t> hits = hit_test(p);  // the drop listener may hit-test elsewhere
  for (std::size_t i : hits) {
    auto it = in.element_nodes.find(hitboxes_[i].key);
    if (it == in.element_nodes.end()) continue;
    std::shared_ptr<const DivKeys> keys = in.nodes[it->second].keys;
    if (keys && keys->drop) {
      keys->drop(paths, *this, app_);
      return true;
    }
  }
  return false;
}

bool Window::qt_drop_event(QEvent* e) {
  switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* d = static_cast<QDragMoveEvent*>(e);
      WindowInput& in = *input_;
      bool target = false;
      if (!local_paths(d->mimeData()).empty()) {
        for (std::size_t i : hit_test(point_of(d->position()))) {
          auto it = in.element_nodes.find(hitboxes_[i].key);
          if (it != in.element_nodes.end() && in.nodes[it->second].keys->drop) {
            target = true;
            break;
          }
        }
      }
      // Entering is accepted for the whole window, so that moves over a target are reported.
      if (target || e->type() == QEvent::DragEnter) d->acceptProposedAction();
      else d->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      if (dispatch_drop(point_of(d->position()), local_paths(d->mimeData()))) d->acceptProposedAction();
      else d->ignore();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace ui

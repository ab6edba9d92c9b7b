#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

#include "ui/qstring.h"
#include "ui/window.h"

namespace ui {

namespace {

// The canvases with a tree, for the factory: Qt asks it about every object it meets.
std::unordered_map<const QObject*, Accessibility*>& canvases() {
  static std::unordered_map<const QObject*, Accessibility*> map;
  return map;
}

Accessibility* tree_of(const QObject* canvas) {
  auto it = canvases().find(canvas);
  return it == canvases().end() ? nullptr : it->second;
}

QAccessible::Role qt_role(Role r) {
  switch (r) {
    case Role::Button: return QAccessible::Button;
    case Role::EditableText: return QAccessible::EditableText;
    case Role::None: break;
  }
  return QAccessible::NoRole;
}

int utf16(std::string_view text, std::size_t byte) { return static_cast<int>(utf8_to_utf16_offset(text, byte)); }

void announce(QAccessibleInterface* iface, QAccessible::Event type) {
  QAccessibleEvent event(iface, type);
  QAccessible::updateAccessibility(&event);
}

// One node of the tree, by element id. It reads the window's last frame each time it is asked; it
// lives while its element keeps appearing.
class NodeInterface final : public QAccessibleInterface, public QAccessibleTextInterface {
 public:
  NodeInterface(Accessibility& tree, std::uint64_t id) : tree_(tree), id_(id) {}

  bool isValid() const override { return true; }  // deleted when its element stops appearing
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return tree_.canvas()->window()->windowHandle(); }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(tree_.canvas()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    const AccessibleNode* n = node();
    if (!n) return {};
    if (t == QAccessible::Name) return to_qstring(n->name);
    if (t == QAccessible::Value && n->role == Role::EditableText) return full_text(*n);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const AccessibleNode* n = node();
    if (!n) return {};
    const Bounds& b = n->bounds;
    QPoint origin = tree_.canvas()->mapToGlobal(QPoint(0, 0));
    return QRect(origin.x() + qRound(b.left()), origin.y() + qRound(b.top()), qRound(b.size.width),
                 qRound(b.size.height));
  }
  QAccessible::Role role() const override {
    const AccessibleNode* n = node();
    return n ? qt_role(n->role) : QAccessible::NoRole;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const AccessibleNode* n = node();
    if (!n) {
      s.invalid = true;
      return s;
    }
    if (n->focus) {
      s.focusable = true;
      std::optional<FocusHandle> focused = tree_.window().focused();
      s.focused = focused && focused->id() == *n->focus;
    }
    s.disabled = n->disabled;
    if (n->role == Role::EditableText) {
      s.editable = true;
      s.multiLine = n->multi_line;
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    const AccessibleNode* n = node();
    if (t == QAccessible::TextInterface && n && n->role == Role::EditableText)
      return static_cast<QAccessibleTextInterface*>(this);
    return nullptr;
  }

  // ---- text, in UTF-16 offsets ----
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    const AccessibleNode* n = node();
    if (index != 0 || !n || n->selection_start == n->selection_end) return;
    *start = utf16(n->text.view(), n->selection_start);
    *end = utf16(n->text.view(), n->selection_end);
  }
  int selectionCount() const override {
    const AccessibleNode* n = node();
    return n && n->selection_start != n->selection_end ? 1 : 0;
  }
  // The field's own editing moves the caret and the selection; a reader's requests are ignored.
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  void setCursorPosition(int) override {}
  int cursorPosition() const override {
    const AccessibleNode* n = node();
    return n ? utf16(n->text.view(), n->caret) : 0;
  }
  QString text(int start, int end) const override {
    const AccessibleNode* n = node();
    if (!n || start < 0) return {};
    const QString all = full_text(*n);
    if (end == -1) end = static_cast<int>(all.size());  // to the end, as readers ask
    if (end < start) return {};
    return all.mid(start, end - start);
  }
  int characterCount() const override {
    const AccessibleNode* n = node();
    return n ? static_cast<int>(utf16_len(n->text.view())) : 0;
  }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

 private:
  const AccessibleNode* node() const { return tree_.find(id_); }
  static QString full_text(const AccessibleNode& n) {
    return to_qstring(n.text);
  }

  Accessibility& tree_;
  std::uint64_t id_;
};

}  // namespace

// The canvas as a reader sees it: a Client named by the window's title, holding the nodes.
struct Accessibility::CanvasInterface final : public QAccessibleWidget {
  explicit CanvasInterface(QWidget* canvas) : QAccessibleWidget(canvas, QAccessible::Client) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return widget()->window()->windowTitle();
    return QAccessibleWidget::text(t);
  }
  int childCount() const override {
    Accessibility* a = tree_of(object());
    return a ? static_cast<int>(a->nodes().size()) : 0;
  }
  QAccessibleInterface* child(int index) const override {
    Accessibility* a = tree_of(object());
    if (!a || index < 0 || static_cast<std::size_t>(index) >= a->nodes().size()) return nullptr;
    return static_cast<QAccessibleInterface*>(a->node_interface(a->nodes()[static_cast<std::size_t>(index)]));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    Accessibility* a = tree_of(object());
    if (!a || !child) return -1;
    for (const auto& [id, qt_id] : a->interfaces_) {
      if (QAccessible::accessibleInterface(qt_id) != child) continue;
      auto index = a->index_of(id);
      return index ? static_cast<int>(*index) : -1;
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    Accessibility* a = tree_of(object());
    if (!a) return nullptr;
    QPoint p = widget()->mapFromGlobal(QPoint(x, y));
    const Point at{static_cast<Pixels>(p.x()), static_cast<Pixels>(p.y())};
    const auto& nodes = a->nodes();
    // Topmost first: later nodes were painted over earlier ones.
    for (std::size_t i = nodes.size(); i-- > 0;)
      if (nodes[i].bounds.contains(at)) return static_cast<QAccessibleInterface*>(a->node_interface(nodes[i]));
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    Accessibility* a = tree_of(object());
    if (!a) return nullptr;
    std::optional<FocusHandle> focused = a->window().focused();
    if (!focused) return nullptr;
    for (const AccessibleNode& n : a->nodes())
      if (n.focus == focused->id()) return static_cast<QAccessibleInterface*>(a->node_interface(n));
    return nullptr;
  }
};

namespace {

QAccessibleInterface* factory(const QString&, QObject* object) {
  Accessibility* a = tree_of(object);
  if (!a) return nullptr;
  a->reader_asked();
  return new Accessibility::CanvasInterface(a->canvas());
}

// Qt installs its own widget factory while the QApplication is built and asks the last installed
// first: installed before that, ours would never be asked. Qt forgets the factories with its
// application, so each window puts ours back at the end, in case the application is a new one.
void install_factory() {
  if (!QCoreApplication::instance()) return;
  QAccessible::removeFactory(factory);
  QAccessible::installFactory(factory);
}

}  // namespace

Accessibility::Accessibility(Window& window, QWidget* canvas) : window_(window), canvas_(canvas) {
  install_factory();
  canvases()[canvas_] = this;
}

Accessibility::~Accessibility() {
  canvases().erase(canvas_);
  for (const auto& [id, qt_id] : interfaces_) QAccessible::deleteAccessibleInterface(qt_id);
}

void Accessibility::index() const {
  if (indexed_) return;
  by_id_.clear();
  // A repeated id would give two children one interface; the first one drawn keeps it.
  std::size_t out = 0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!by_id_.emplace(nodes_[i].id, out).second) continue;
    if (out != i) nodes_[out] = std::move(nodes_[i]);
    ++out;
  }
  nodes_.resize(out);
  indexed_ = true;
}

const AccessibleNode* Accessibility::find(std::uint64_t id) const {
  index();
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &nodes_[it->second];
}

std::optional<std::size_t> Accessibility::index_of(std::uint64_t id) const {
  index();
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

void* Accessibility::node_interface(const AccessibleNode& node) {
  auto it = interfaces_.find(node.id);
  if (it != interfaces_.end()) {
    if (QAccessibleInterface* iface = QAccessible::accessibleInterface(it->second)) return iface;
    interfaces_.erase(it);  // Qt let go of it (its cache goes with the application)
  }
  auto* iface = new NodeInterface(*this, node.id);
  interfaces_.emplace(node.id, QAccessible::registerAccessibleInterface(iface));
  return iface;
}

void Accessibility::end_frame() {
  nodes_.swap(next_);
  indexed_ = false;
  // Nobody has read the tree: nothing of Qt's to keep true.
  if (interfaces_.empty() && !reader_) return;
  index();
  const bool listening = QAccessible::isActive();
  for (auto it = interfaces_.begin(); it != interfaces_.end();) {
    if (by_id_.count(it->first)) {
      ++it;
      continue;
    }
    if (QAccessibleInterface* iface = QAccessible::accessibleInterface(it->second)) {
      if (listening) announce(iface, QAccessible::ObjectDestroyed);
      QAccessible::deleteAccessibleInterface(it->second);
    }
    it = interfaces_.erase(it);
  }
  if (listening && reader_) {
    for (const AccessibleNode& n : nodes_) {
      if (interfaces_.count(n.id)) continue;
      announce(static_cast<QAccessibleInterface*>(node_interface(n)), QAccessible::ObjectCreated);
    }
  }
  announce_focus();
}

void Accessibility::focus_changed() {
  if (interfaces_.empty() && !reader_) return;
  announce_focus();
}

// Once per move of the focus, as soon as a drawn node tracks the focused handle (a field focused
// before it first appears is announced after the frame that draws it).
void Accessibility::announce_focus() {
  std::optional<FocusHandle> focused = window_.focused();
  const FocusId id = focused ? focused->id() : 0;
  if (id == announced_focus_) return;
  if (!id) {
    announced_focus_ = 0;
    return;
  }
  for (const AccessibleNode& n : nodes()) {
    if (n.focus != id) continue;
    announced_focus_ = id;
    if (QAccessible::isActive()) announce(static_cast<QAccessibleInterface*>(node_interface(n)), QAccessible::Focus);
    return;
  }
}

}  // namespace ui

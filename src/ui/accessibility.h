// The accessibility tree of a window: what a screen reader learns of the elements drawn.
//
// Elements with a role add a node while they paint (`FrameContext::add_accessible_node`), so a
// frame's nodes come in paint order and only for what is drawn: invisible boxes, boxes clipped away
// and list rows not built have none. Nodes are plain values, kept for every frame whether or not a
// reader listens. Qt's accessibility (AT-SPI on Linux, UI Automation on Windows) sees the window's
// canvas as a Client whose children are the nodes; the Qt interfaces behind them are made only
// once a reader asks, and live per element id across frames, so a reader's object path stays while
// the element keeps appearing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ui/focus.h"
#include "ui/geometry.h"
#include "ui/text.h"

class QWidget;

namespace ui {

class Window;

enum class Role : std::uint8_t {
  None,          // no node
  Button,
  EditableText,  // a text field; custom elements give its text and caret
};

struct AccessibleNode {
  std::uint64_t id = 0;  // the element's global id (or its place in the tree): stable across frames
  Role role = Role::None;
  SharedString name;
  Bounds bounds;  // window coordinates, logical pixels
  bool disabled = false;
  std::optional<FocusId> focus;  // the handle the element tracks
  // Editable text: UTF-8, with the caret and the selection as byte offsets.
  SharedString text;
  std::size_t caret = 0;
  std::size_t selection_start = 0;
  std::size_t selection_end = 0;
  bool multi_line = false;
};

// One window's tree (the window owns it), and its Qt side.
class Accessibility {
 public:
  Accessibility(Window& window, QWidget* canvas);
  ~Accessibility();
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;

  void begin_frame() { next_.clear(); }
  void add(AccessibleNode node) { next_.push_back(std::move(node)); }
  // The frame's nodes replace the last ones; interfaces of elements gone are announced and deleted,
  // those of new ones announced while a reader listens.
  void end_frame();
  // The window's focused handle moved: a node that tracks it is announced as focused.
  void focus_changed();

  // The last frame's nodes, in paint order (one per id: a repeated id keeps its first node).
  const std::vector<AccessibleNode>& nodes() const {
    index();
    return nodes_;
  }
  const AccessibleNode* find(std::uint64_t id) const;

  // ---- for the Qt interfaces (accessibility.cpp) ----
  struct CanvasInterface;
  Window& window() const { return window_; }
  QWidget* canvas() const { return canvas_; }
  void reader_asked() { reader_ = true; }
  // The node's interface, made on first use.
  void* node_interface(const AccessibleNode& node);
  std::optional<std::size_t> index_of(std::uint64_t id) const;

 private:
  void index() const;
  void announce_focus();

  Window& window_;
  QWidget* canvas_;
  mutable std::vector<AccessibleNode> nodes_;  // duplicates dropped by index()
  std::vector<AccessibleNode> next_;
  // Built on demand: nodes by id; nodes_ holds no repeated ids once it is built.
  mutable std::unordered_map<std::uint64_t, std::size_t> by_id_;
  mutable bool indexed_ = false;
  // Qt's ids of the interfaces made, by node id.
  std::unordered_map<std::uint64_t, unsigned> interfaces_;
  bool reader_ = false;  // Qt made the canvas's interface: someone reads the tree
  FocusId announced_focus_ = 0;
};

}  // namespace ui

// A window of the test app whose tree the test sets, and a small text field model behind the
// input-method interface.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/qt_app.h"
#include "ui/div.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/test_app.h"
#include "ui/text.h"
#include "ui/window.h"

namespace ui_test {

// A text and a selection, in UTF-8 bytes, kept the way a text field keeps them: every operation
// leaves start <= end <= size.
class FakeField : public ui::InputHandler {
 public:
  // Offsets in this class count UTF-8 bytes, while the input-method interface counts UTF-16 units,
  // so ranges are converted on the way in and out. After "é" the caret is at byte 2 but at UTF-16
  // offset 1.
  std::string text;
  std::size_t sel_start = 0, sel_end = 0;
  bool reversed = false;
  // The text still being composed by the input method; none when there is no composition.
  std::optional<ui::ByteRange> marked;
  std::optional<ui::Bounds> bounds{ui::Bounds{{10, 20}, {4, 18}}};
  // The editing calls in order, with their text where they have one: "replace:a", "mark:a",
  // "unmark", "select". Queries and set() leave no entry.
  std::vector<std::string> calls;

  // Takes byte offsets unchecked and leaves `marked` and `reversed` as they were, so an earlier
  // mark can end up past the end of a shorter text.
  void set(std::string t, std::size_t start, std::size_t end) {
    text = std::move(t);
    sel_start = start;
    sel_end = end;
  }
  bool invariant() const {
    return sel_start <= sel_end && sel_end <= text.size() &&
           (!marked || (marked->start <= marked->end && marked->end <= text.size()));
  }

  std::optional<ui::SelectedRange> selected_text_range(ui::Window&, ui::App&) override {
    return ui::SelectedRange{ui::range_to_utf16(text, {sel_start, sel_end}), reversed};
  }
  std::optional<ui::Utf16Range> marked_text_range(ui::Window&, ui::App&) override {
    if (!marked) return std::nullopt;
    return ui::range_to_utf16(text, *marked);
  }
  std::optional<std::pair<std::string, ui::Utf16Range>> text_for_range(ui::Utf16Range r, ui::Window&, ui::App&) override {
    ui::ByteRange b = ui::range_from_utf16(text, r);
    // The range is converted back from the bytes used, so it describes the text actually returned.
    return std::pair{text.substr(b.start, b.end - b.start), ui::range_to_utf16(text, b)};
  }
  std::size_t text_length_utf16(ui::Window&, ui::App&) override { return ui::utf8_to_utf16_offset(text, text.size()); }

  // What an edit replaces: the range given, else the composition, else the selection. With "ni"
  // marked at bytes 0 to 2, committing "你" without a range replaces both letters and leaves the
  // caret at byte 3.
  ui::ByteRange target(std::optional<ui::Utf16Range> r) const {
    if (r) return ui::range_from_utf16(text, *r);
    if (marked) return *marked;
    return {sel_start, sel_end};
  }
  void replace_text_in_range(std::optional<ui::Utf16Range> r, std::string_view t, ui::Window&, ui::App&) override {
    calls.push_back("replace:" + std::string(t));
    ui::ByteRange b = target(r);
    text.replace(b.start, b.end - b.start, t);
    sel_start = sel_end = b.start + t.size();
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> r, std::string_view t,
                                      std::optional<ui::Utf16Range> selected, ui::Window&, ui::App&) override {
    calls.push_back("mark:" + std::string(t));
    ui::ByteRange b = target(r);
    text.replace(b.start, b.end - b.start, t);
    // Empty text cancels the composition, so no mark is left rather than one of zero length.
    if (t.empty()) marked.reset();
    else marked = ui::ByteRange{b.start, b.start + t.size()};
    sel_start = sel_end = b.start + t.size();
    if (selected) {
      // `selected` counts from the start of the new text, not of the field, so it is converted
      // against `t` and then shifted. Marking "né" at byte 3 with `selected` 2 to 2 gives byte 3
      // within `t`, and a caret at 6.
      ui::ByteRange s = ui::range_from_utf16(t, *selected);
      sel_start = b.start + s.start;
      sel_end = b.start + s.end;
    }
  }
  void unmark_text(ui::Window&, ui::App&) override {
    calls.push_back("unmark");
    marked.reset();
  }
  void select_text_in_range(ui::Utf16Range r, ui::Window&, ui::App&) override {
    calls.push_back("select");
    // Deliberately raw: the bridge must hand over a range that is the right way round.
    sel_start = ui::utf16_to_utf8_offset(text, r.start);
    sel_end = ui::utf16_to_utf8_offset(text, r.end);
    reversed = false;
  }
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range, ui::Window&, ui::App&) override { return bounds; }
  std::optional<std::size_t> character_index_for_point(ui::Point p, ui::Window&, ui::App&) override {
    // Characters are taken as 10 wide on one line: x = 37 gives 3, x = 100 gives none. Neither y
    // nor the length of the text counts.
    if (p.x < 0 || p.x >= 100) return std::nullopt;
    return static_cast<std::size_t>(p.x / 10);
  }
};

// Registers `field` as the input handler of `handle` at every paint, as a text element does.
class InputFor final : public ui::Element {
 public:
  InputFor(ui::FocusHandle handle, std::shared_ptr<FakeField> field) : handle_(std::move(handle)), field_(std::move(field)) {}
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App&) override { return w.layout().add(style_); }
  void prepaint(ui::Bounds, ui::FrameContext&, ui::App&) override {}
  void paint(ui::Bounds, ui::FrameContext& w, ui::App&) override { w.handle_input(handle_, field_); }

 private:
  ui::FocusHandle handle_;
  std::shared_ptr<FakeField> field_;
  ui::Style style_;
};

class WindowTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, so the Qt application exists by the time app_
  // is constructed.
  static void SetUpTestSuite() { test_support::qt_app(); }

  // Opens the window; `tree` builds its content at every frame.
  ui::Window& open(std::function<ui::AnyElement()> tree, ui::Size size = {400, 300}) {
    tree_ = std::move(tree);
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    // The callback reads tree_ through `this` each time it runs, so tree_ is set first, and a test
    // may assign another tree and call redraw(). The first frame is drawn before the window is
    // handed out.
    window_ = std::make_unique<ui::Window>(app_.app(), o, [this](ui::Window&, ui::App&) { return tree_(); });
    app_.draw(*window_);
    return *window_;
  }
  void redraw() {
    window_->refresh();
    app_.draw(*window_);
  }

  // TearDown runs before a derived fixture's members are destroyed, so the window goes while
  // anything its tree refers to there still exists.
  void TearDown() override { window_.reset(); }

  // Members are destroyed in reverse order, so app_ has to stay declared before the window that
  // was made from it.
  ui::TestApp app_;
  std::function<ui::AnyElement()> tree_;
  std::unique_ptr<ui::Window> window_;
  std::vector<std::string> log_;
};

}  // namespace ui_test

// TextInputElement: the text field's own element. It shapes the text into wrapped lines, grows with
// them up to `kMaxVisibleLines` and scrolls beyond, keeps the cursor in view, draws selection, composition
// underline and cursor, serves the window's input method, and leaves the shaped lines in the field
// for hit testing. The field's view (`TextInput::render`: its listeners around this element) is
// defined with it, so that the field's model (input.cpp) never reaches its element.
#pragma once

#include <optional>
#include <vector>

#include "input/layout.h"
#include "ui/element.h"
#include "ui/entity.h"
#include "ui/style.h"
#include "ui/text.h"

class TextInput;

class TextInputElement final : public ui::Element {
 public:
  static constexpr std::size_t kMaxVisibleLines = 5;

  explicit TextInputElement(ui::Entity<TextInput> input) : input_(std::move(input)) {}

  // The displayed text (the text, or the placeholder while the text is empty) and its runs.
  static ui::StyledText display_runs(const TextInput& input, const ui::TextStyle& style, ui::Rgba placeholder_color);

  ui::LayoutId request_layout(ui::FrameContext& frame, ui::App& app) override;
  void prepaint(ui::Bounds bounds, ui::FrameContext& frame, ui::App& app) override;
  void paint(ui::Bounds bounds, ui::FrameContext& frame, ui::App& app) override;

 private:
  InputLayout shape(const TextInput& input, ui::App& app, ui::Pixels width) const;

  ui::Entity<TextInput> input_;
  ui::TextStyle style_;
  ui::Style node_style_;  // read by the layout engine until the frame's layout is computed
  // From prepaint to paint.
  std::optional<InputLayout> layout_;
  std::vector<ui::Bounds> selection_;
  std::optional<ui::Bounds> cursor_;
  ui::Pixels scroll_ = 0;
  ui::Point origin_;
  bool placeholder_ = false;
};

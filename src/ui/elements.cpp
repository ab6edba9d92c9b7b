#include "ui/elements.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "result.h"
#include "ui/app.h"
#include "ui/asset.h"
#include "ui/font.h"
#include "ui/frame.h"

namespace ui {

Font font_of(const TextStyle& s) {
  // Every text of a frame asks with one of a few families: they share one string each (UI thread).
  static std::string last;
  static SharedString shared;
  if (shared.empty() || last != s.family) {
    last = s.family;
    shared = SharedString(s.family);
  }
  return Font{shared, FontWeight{s.weight}, s.italic ? FontStyle::Italic : FontStyle::Normal};
}

Text text(SharedString s) { return Text(std::move(s)); }
Text styled_text(SharedString s, std::vector<TextRun> runs) { return Text(std::move(s), runs); }
Text styled_text(SharedString s, SharedRuns runs) { return Text(std::move(s), std::move(runs)); }

AnyElement::AnyElement(const char* s) : AnyElement(Text(SharedString(s))) {}
AnyElement::AnyElement(std::string s) : AnyElement(Text(SharedString(std::move(s)))) {}
AnyElement::AnyElement(SharedString s) : AnyElement(Text(std::move(s))) {}

// ---- text -------------------------------------------------------------------------------------

namespace {

// The length of the line break at s[i] (CR LF counts as one), or 0.
std::size_t line_break_at(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;  // U+0085
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return 3;  // U+2028, U+2029
  return 0;
}

}  // namespace

void Text::join_lines() {
  const std::string_view s = text_.view();
  std::size_t i = 0;
  while (i < s.size() && !line_break_at(s, i)) ++i;
  if (i == s.size()) return;
  std::string out(s.substr(0, i));
  out.reserve(s.size());
  // Each run keeps the bytes it covered, less what the joins took out.
  std::vector<TextRun> runs = styled_ ? runs_->unpacked() : std::vector<TextRun>();
  std::size_t run = 0, run_end = runs.empty() ? s.size() : runs[0].len;
  auto removed = [&](std::size_t at, std::size_t n) {
    while (n > 0 && !runs.empty()) {
      while (run + 1 < runs.size() && at >= run_end) run_end += runs[++run].len;
      if (at >= run_end) return;  // runs short of the text: the shaping reports them
      const std::size_t here = std::min(n, run_end - at);
      runs[run].len -= here;
      at += here;
      n -= here;
    }
  };
  while (i < s.size()) {
    if (const std::size_t n = line_break_at(s, i)) {
      out.push_back(' ');
      if (styled_) removed(i + 1, n - 1);
      i += n;
    } else {
      out.push_back(s[i++]);
    }
  }
  text_ = SharedString(std::move(out));
  if (styled_) runs_ = std::make_shared<const PackedRuns>(runs);
}

LayoutId Text::request_layout(FrameContext& frame, App&) {
  text_style_ = frame.text_style();
  options_.font_size = text_style_.size;
  options_.line_height = text_style_.line_height_px();
  // A text cut to one line is one line whatever it holds: its line breaks show as spaces.
  if (text_style_.white_space == WhiteSpace::NoWrap && text_style_.overflow == TextOverflow::Ellipsis) join_lines();
  if (!styled_) {
    run_.len = text_.size();
    run_.font = font_of(text_style_);
    run_.color = text_style_.color;
  }
  laid_out_.reset();
  min_content_.reset();
  for (std::size_t i = 0; i < shapes_; ++i) shaped_[i] = Shape{};
  shapes_ = 0;
  next_shape_ = 0;
  // Text has no box style of its own: every text shares one default style.
  static const Style kTextBox;
  return frame.layout().add_measured(kTextBox, [this](const MeasureRequest& r) { return measure(r); });
}

Size Text::Shape::size() const {
  if (layout) return layout->size();
  return line->size();
}

Pixels Text::Shape::baseline() const { return layout ? layout->baseline() : line->baseline(0); }

std::optional<std::string> Text::shape_into(Shape& slot, const ShapeOptions& o) {
  if (styled_) {
    // Runs kept between frames: found by identity, a text of one line or of many alike.
    auto shaped = text_system().shape_text(text_, runs_, o);
    if (!shaped) return std::move(shaped).error();
    if (shaped->lines().size() == 1) {
      slot.line = shaped->lines().front().shaped;
    } else {
      slot.layout = std::move(*shaped);
    }
    return std::nullopt;
  }
  if (text_.view().find('\n') == std::string_view::npos) {
    auto line = text_system().shape_line(text_, std::span<const TextRun>(&run_, 1), o);
    if (!line) return std::move(line).error();
    slot.line = std::move(*line);
    return std::nullopt;
  }
  auto shaped = text_system().shape_text(text_, std::span<const TextRun>(&run_, 1), o);
  if (!shaped) return std::move(shaped).error();
  slot.layout = std::move(*shaped);
  return std::nullopt;
}

const Text::Shape* Text::shape(std::optional<Pixels> wrap_width) {
  ShapeOptions o = options_;
  if (text_style_.white_space == WhiteSpace::NoWrap) wrap_width.reset();
  for (std::size_t i = 0; i < shapes_; ++i)
    if (shaped_[i].wrap == wrap_width) return shaped_[i].empty() ? nullptr : &shaped_[i];
  o.wrap_width = wrap_width;
  // A few widths a frame at most; past that the oldest gives way (the slots never move, so the
  // shapes handed out stay valid until the next shape).
  Shape* slot = nullptr;
  if (shapes_ < kShapes) {
    slot = &shaped_[shapes_++];
  } else {
    slot = &shaped_[next_shape_];
    next_shape_ = (next_shape_ + 1) % kShapes;
  }
  *slot = Shape{wrap_width, nullptr, std::nullopt};
  if (auto error = shape_into(*slot, o)) {
    // Runs that don't fit the text are a bug of the caller; show the text plainly rather than nothing.
    corvane::report("text runs rejected: " + *error);
    styled_ = false;
    runs_.reset();
    run_.len = text_.size();
    run_.font = font_of(text_style_);
    run_.color = text_style_.color;
    if (shape_into(*slot, o)) return nullptr;
  }
  return slot;
}

namespace {

// The min-content widths of the last few long texts: measuring one shapes each of its words, which
// a frame need not repeat for a text it drew before.
struct KeptWidth {
  SharedString text;
  SharedRuns runs;
  Pixels font_size = 0;
  Pixels width = 0;
};
std::vector<KeptWidth>& kept_widths() {
  static std::vector<KeptWidth> kept;  // UI thread; newest last
  return kept;
}

}  // namespace

Pixels Text::min_content_width() {
  if (min_content_) return *min_content_;
  constexpr std::size_t kLongText = 4096, kKeptTexts = 16, kKeptBytes = 16u << 20;
  std::string_view t = text_.view();
  const RunsView rs = runs();
  auto& kept = kept_widths();
  const auto same = [&](const KeptWidth& k) {
    return k.font_size == options_.font_size && k.text.size() == t.size() && k.text == text_ &&
           ((styled_ && k.runs == runs_) || RunsView(*k.runs) == rs);
  };
  if (t.size() > kLongText) {
    if (auto it = std::find_if(kept.begin(), kept.end(), same); it != kept.end()) return *(min_content_ = it->width);
  }
  // The widest word: where the text may not wrap, nowhere narrower fits it. A word longer than
  // kLongWord has no break a reader could miss and breaks anywhere: only its start counts.
  constexpr std::size_t kLongWord = 256;
  Pixels widest = 0;
  std::size_t run = 0, run_end = rs.empty() ? t.size() : rs.len(0);
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < t.size() && t[i] != ' ' && t[i] != '\n' && t[i] != '\t') ++i;
    if (i == start) break;
    while (run + 1 < rs.size() && start >= run_end) run_end += rs.len(++run);
    const Font font = rs.empty() ? font_of(text_style_) : rs.style(run).font;
    // Shaped as the lines are (font metrics alone can come out a pixel short, and the word then
    // breaks inside at this width).
    const std::size_t end = i - start > kLongWord ? floor_char_boundary(t, start + kLongWord) : i;
    const std::string_view word = t.substr(start, end - start);
    ShapeOptions o = options_;
    o.wrap_width.reset();
    auto shaped = text_system().shape_line(SharedString(std::string(word)), single_run(word, font, text_style_.color), o);
    if (shaped) widest = std::max(widest, (*shaped)->width());
  }
  min_content_ = widest;
  if (t.size() > kLongText) {
    kept.push_back({text_, styled_ ? runs_ : std::make_shared<const PackedRuns>(std::span<const TextRun>(&run_, 1)),
                    options_.font_size, widest});
    std::size_t bytes = 0;
    for (const KeptWidth& k : kept) bytes += k.text.size() + k.runs->bytes();
    for (auto it = kept.begin(); kept.size() > 1 && (kept.size() > kKeptTexts || bytes > kKeptBytes);) {
      bytes -= it->text.size() + it->runs->bytes();
      it = kept.erase(it);
    }
  }
  return widest;
}

Measured Text::measure(const MeasureRequest& r) {
  std::optional<Pixels> wrap;
  if (r.known_width) {
    wrap = r.known_width;
  } else {
    switch (r.available_width.kind) {
      case AvailableSpace::Kind::Definite: wrap = r.available_width.value; break;
      case AvailableSpace::Kind::MaxContent: break;
      case AvailableSpace::Kind::MinContent:
        if (text_style_.white_space == WhiteSpace::NoWrap) break;
        wrap = min_content_width();
        break;
    }
  }
  const Shape* l = shape(wrap);
  if (!l) return {{r.known_width.value_or(0), options_.line_height}, std::nullopt};
  Size size = l->size();
  // Rounded up to Qt's 1/64 px, so that shaping again at this width keeps every line whole.
  size.width = std::ceil(size.width * 64.0f) / 64.0f;
  // Text that may not wrap still fits the space it is given: the box clips or cuts it.
  if (!r.known_width && text_style_.white_space == WhiteSpace::NoWrap && r.available_width.is_definite() &&
      text_style_.overflow == TextOverflow::Ellipsis)
    size.width = std::min(size.width, r.available_width.value);
  if (r.known_width) size.width = *r.known_width;
  if (r.known_height) size.height = *r.known_height;
  return {size, l->baseline()};
}

void Text::prepaint(Bounds bounds, FrameContext&, App&) {
  // The width of the last measure, so the shaped lines come from the cache.
  if (const Shape* l = shape(bounds.size.width)) {
    if (l->layout) laid_out_ = *l->layout;
    else laid_out_ = TextLayout(text_, {{0, l->line}}, options_.line_height);
  } else {
    laid_out_.reset();
  }
  if (!laid_out_ || text_style_.overflow != TextOverflow::Ellipsis || text_style_.white_space != WhiteSpace::NoWrap)
    return;
  if (laid_out_->size().width <= bounds.size.width + 0.5f) return;
  ShapeOptions o = options_;
  auto cut = text_system().truncate(StyledText{text_, styled_ ? runs_->unpacked() : std::vector<TextRun>{run_}},
                                    bounds.size.width, o);
  if (!cut) return;
  auto shaped = text_system().shape_text(cut->text, cut->runs, o);
  if (shaped) laid_out_ = std::move(*shaped);
}

// Lines that may not wrap run past the box they are measured into.
std::optional<Bounds> Text::paint_extent(Bounds bounds) const {
  if (!laid_out_) return bounds;
  const Size size = laid_out_->size();
  return Bounds::from_ltrb(bounds.left(), bounds.top(), std::max(bounds.right(), bounds.left() + size.width),
                           std::max(bounds.bottom(), bounds.top() + size.height));
}

void Text::paint(Bounds bounds, FrameContext& frame, App&) {
  if (!laid_out_) return;
  Painter& p = frame.painter();
  const bool centred = text_style_.align == TextAlign::Center;
  p.text(*laid_out_, bounds.origin, frame.content_mask(), centred ? std::optional(bounds.size.width) : std::nullopt);
}

// ---- svg --------------------------------------------------------------------------------------

LayoutId Svg::request_layout(FrameContext& frame, App&) {
  inherited_ = frame.text_style().color;
  return frame.layout().add(style_);
}

// A rotated icon sweeps the circle around its box.
std::optional<Bounds> Svg::paint_extent(Bounds bounds) const {
  if (rotation_ == 0) return bounds;
  const Pixels r = std::max(bounds.size.width, bounds.size.height) / 2;
  return Bounds::from_ltrb(bounds.left() - r, bounds.top() - r, bounds.right() + r, bounds.bottom() + r);
}

void Svg::paint(Bounds bounds, FrameContext& frame, App& app) {
  auto* icons = app.try_global<SvgIcons>();
  if (!icons || !icons->rasterizer) {
    app.set_global(SvgIcons{std::make_shared<SvgRasterizer>(std::make_shared<QtFileAssets>(":/assets/icons/"))});
    icons = app.try_global<SvgIcons>();
  }
  Painter& p = frame.painter();
  const bool rotates = rotation_ != 0;
  if (rotates) p.push_rotation(bounds.center(), rotation_);
  p.icon(*icons->rasterizer, path_, bounds, color_.value_or(inherited_));
  if (rotates) p.pop_rotation();
}

// ---- images -----------------------------------------------------------------------------------

LayoutId Img::request_layout(FrameContext& frame, App&) { return frame.layout().add(style_); }

void Img::paint(Bounds bounds, FrameContext& frame, App&) {
  // A picture outside the visible part of its scrolling parent costs a scaled draw for nothing.
  if (image_ && bounds.intersects(frame.content_mask())) frame.painter().image(*image_, bounds, radii_, cover_);
}

}  // namespace ui

// The control builders and the tooltip view, checked on the element tree they build (bounds and
// styles after layout) and on the pixels they paint offscreen.
#include "controls.h"

#include <QImage>
#include <QMainWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "api/utf8.h"
#include "icons.h"
#include "support/qt_app.h"
#include "theme.h"
#include "tooltip.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/frame.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "ui/window.h"
#include "zoom.h"

namespace {

using namespace std::chrono_literals;
using controls::ButtonKind;

// What a probed element looked like in the last frame.
struct Captured {
  ui::Bounds bounds;
  ui::Div* div = nullptr;  // lives until the next frame
  // Valid only after a frame and until the next one, which builds new elements and points div at
  // the new control. A test that compares styles across frames must copy the style and not keep
  // the reference.
  const ui::Style& style() const { return div->computed_style(); }
};

// Passes a built control through unchanged and records its bounds and computed style.
class Probe final : public ui::Element {
 public:
  // Takes over the control but only borrows out, which is written on every frame and so must
  // outlive the drawing.
  Probe(ui::Div control, Captured* out) : child_(std::move(control)), out_(out) {}
  ui::LayoutId request_layout(ui::FrameContext& w, ui::App& app) override {
    // The cast holds because the constructor accepts nothing but a Div. The pointer is taken again
    // at each layout, as each frame has its own element.
    out_->div = static_cast<ui::Div*>(child_.get());
    // Hands on the child's own layout id, so the probe adds no box and the bounds recorded in
    // prepaint are the control's.
    return child_.request_layout(w, app);
  }
  void prepaint(ui::Bounds bounds, ui::FrameContext& w, ui::App& app) override {
    out_->bounds = bounds;
    child_.prepaint_at(bounds, w, app);
  }
  void paint(ui::Bounds, ui::FrameContext& w, ui::App& app) override { child_.paint(w, app); }

 private:
  ui::AnyElement child_;
  Captured* out_;
};

// to_u32 keeps red in the top byte and alpha in the lowest, which is dropped: 0x11223344 becomes
// the colour (0x11, 0x22, 0x33).
QColor qcolor(ui::Rgba c) {
  auto v = c.to_u32();
  return QColor((v >> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff);
}

class Controls : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object and its members are built, so the Qt application is
  // there for them.
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  // Icons and theme are globals of the app and must be in place before open(), whose page reads
  // the theme on its first frame.
  void SetUp() override {
    app_->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    app_->set_global(Theme::dark());
  }
  void TearDown() override {
    window_.reset();
    // The zoom factor is not part of the fixture and would carry over into the next test.
    zoom::set_factor(1.0f);
  }

  // A page in the theme's background with `control` at (10, 10), keeping its own size.
  ui::Window& open(std::function<ui::AnyElement(ui::Window&, ui::App&)> control, ui::Size size = {240, 120}) {
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    // The window calls this on later frames too, so the control is captured by value. Opening
    // replaces the former window, and references to that one must not be used afterwards.
    window_ = std::make_unique<ui::Window>(app_.app(), o, [control](ui::Window& w, ui::App& app) -> ui::AnyElement {
      // Without items_start the row would stretch the control to its full height, and the recorded
      // bounds would not be its own.
      return ui::div().size_full().bg(Theme::global(app).background).p(10).flex().flex_row().items_start()
          .child(control(w, app));
    });
    // Draws once, so that bounds and styles can be read as soon as the window is returned.
    frame();
    return *window_;
  }
  // The control is built from the theme current at each frame. The result goes into out, held by
  // reference, so out must stay alive while the window draws.
  ui::Window& probe(std::function<ui::Div(const Theme&)> build, Captured& out) {
    return open([build, &out](ui::Window&, ui::App& app) -> ui::AnyElement {
      return Probe(build(Theme::global(app)), &out);
    });
  }
  // Also refreshes what a probe has captured, so some tests call it without using the picture.
  QImage frame() { return window_->render_image(); }
  // Moves with no button held. Hover styles show up in the frame drawn after it.
  void move(ui::Point p) { window_->dispatch_mouse_move({p, std::nullopt, {}}); }

  ui::TestApp app_;
  // Declared after app_, so it is destroyed before the app it belongs to.
  std::unique_ptr<ui::Window> window_;
};

TEST_F(Controls, PillButtonsBySizeKindAndZoom) {
  const Theme t = Theme::dark();
  // The numbers are already multiplied by the zoom, apart from the border. An empty fill means
  // that no background is set at all, not a transparent one.
  struct Case {
    ButtonKind kind;
    float zoom;
    float padding;
    float border;
    bool rounded;
    std::optional<ui::Rgba> fill;
    ui::Rgba label;
    std::optional<std::uint16_t> weight;
  };
  const Case cases[] = {
      {ButtonKind::Primary, 1.0f, 16, 0, true, t.text, t.background, 500},
      {ButtonKind::Outline, 1.0f, 16, 1, true, std::nullopt, t.text, std::nullopt},
      {ButtonKind::Ghost, 1.0f, 12, 0, false, std::nullopt, t.text_muted, std::nullopt},
      {ButtonKind::Primary, 2.0f, 32, 0, true, t.text, t.background, 500},
      {ButtonKind::Outline, 2.0f, 32, 1, true, std::nullopt, t.text, std::nullopt},  // the border stays 1 px
      {ButtonKind::Ghost, 2.0f, 24, 0, false, std::nullopt, t.text_muted, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " at zoom " + std::to_string(c.zoom));
    zoom::set_factor(c.zoom);
    Captured b;
    probe([&](const Theme& theme) { return controls::pill_button(c.kind, "send", "Send", false, theme); }, b);
    const ui::Style& s = b.style();
    EXPECT_EQ(b.bounds.size.height, 32 * c.zoom);
    // Wider than its padding and borders, so the label has taken up room.
    EXPECT_GT(b.bounds.size.width, 2 * c.padding + 2 * c.border);
    // Only the left and right carry padding; the height comes from the fixed 32 and not from space
    // around the text.
    EXPECT_EQ(s.padding, (ui::Edges{0, c.padding, 0, c.padding}));
    EXPECT_EQ(s.border_widths, ui::Edges::all(c.border));
    if (c.border > 0) {
      EXPECT_EQ(s.border_color, t.text_muted);
    }
    EXPECT_EQ(s.corner_radii, ui::Corners::all(c.rounded ? ui::kFullRadius : 0));
    EXPECT_EQ(s.background, c.fill);
    EXPECT_EQ(s.text.color, c.label);
    EXPECT_EQ(s.text.weight, c.weight);
    EXPECT_EQ(s.text.size, 14 * c.zoom);
    EXPECT_EQ(s.flex_direction, ui::FlexDirection::Row);
    EXPECT_EQ(s.align_items, ui::AlignItems::Center);
    EXPECT_EQ(s.cursor, ui::Cursor::PointingHand);
    EXPECT_EQ(s.opacity, 1.0f);
  }
}

// A pill holds one line: its label never wraps, whatever the zoom makes of the sizes around it.
TEST_F(Controls, PillLabelsStayOnOneLineAtEveryZoomStep) {
  // Counts in whole tenths to avoid adding up rounding errors: 5 to 20 is zoom 0.5 to 2.0, with
  // three kinds at each of the 16 steps.
  for (int step = 5; step <= 20; ++step) {
    const float z = static_cast<float>(step) / 10;
    for (ButtonKind kind : {ButtonKind::Primary, ButtonKind::Outline, ButtonKind::Ghost}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " at zoom " + std::to_string(z));
      zoom::set_factor(z);
      Captured b;
      probe([kind](const Theme& t) { return controls::pill_button(kind, "b", "Sign in", false, t); }, b);
      const Theme t = Theme::dark();
      // What lies behind the label: the primary pill is filled with the text colour, while the
      // other two let the page show through.
      const QColor fill = qcolor(kind == ButtonKind::Primary ? t.text : t.background);
      QImage img = frame();
      // Label ink, looked for between the rounded ends.
      int top = img.height(), bottom = -1;
      const int x0 = static_cast<int>(b.bounds.left() + 16 * z), x1 = static_cast<int>(b.bounds.right() - 16 * z);
      // Two rows at the top and bottom are left out, so that the outline's border is not taken for
      // ink.
      for (int y = static_cast<int>(b.bounds.top()) + 2; y < static_cast<int>(b.bounds.bottom()) - 2; ++y)
        for (int x = x0; x < x1; ++x)
          if (img.pixelColor(x, y) != fill) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
      // With no ink found bottom would still be -1, and the height check below would pass on an
      // empty pill.
      ASSERT_GE(bottom, top);
      // One line of 14 × zoom: cap top to descender bottom is well under one and a half of the size.
      EXPECT_LT(bottom - top + 1, 14 * z * 1.5f);
    }
  }
}

TEST_F(Controls, EnabledButtonsHoverByKindDisabledOnesNever) {
  const Theme t = Theme::dark();
  struct Case {
    ButtonKind kind;
    // Each kind shows hovering in a trait of its own, so each brings its own check.
    std::function<void(const ui::Style&)> hovered;
  };
  const Case cases[] = {
      {ButtonKind::Primary, [](const ui::Style& s) { EXPECT_EQ(s.opacity, 0.86f); }},
      {ButtonKind::Outline, [&](const ui::Style& s) { EXPECT_EQ(s.border_color, t.text); }},
      {ButtonKind::Ghost, [&](const ui::Style& s) { EXPECT_EQ(s.text.color, t.text); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Captured enabled;
    ui::Window& w = probe([&](const Theme& theme) { return controls::pill_button(c.kind, "b", "Retry", false, theme); },
                          enabled);
    move(enabled.bounds.center());
    // The computed style is made during a frame, so the move must be followed by one before the
    // style is read.
    frame();
    c.hovered(enabled.style());
    EXPECT_EQ(w.cursor(), ui::Cursor::PointingHand);

    // This second probe replaces the window, after which w may no longer be used.
    Captured disabled;
    ui::Window& d = probe([&](const Theme& theme) { return controls::pill_button(c.kind, "b", "Retry", true, theme); },
                          disabled);
    // A copy on purpose, since the next frame discards the element that style() refers to.
    ui::Style before = disabled.style();
    move(disabled.bounds.center());
    frame();
    const ui::Style& s = disabled.style();
    EXPECT_EQ(s.opacity, 0.4f);
    // A disabled button sets no cursor of its own, neither the hand nor another one.
    EXPECT_EQ(s.cursor, std::nullopt);
    EXPECT_EQ(s.border_color, before.border_color);
    EXPECT_EQ(s.text.color, before.text.color);
    EXPECT_EQ(s.background, before.background);
    EXPECT_EQ(d.cursor(), std::nullopt);
  }
}

TEST_F(Controls, DisabledPrimaryPaintsItsColoursAtFortyPercent) {
  const Theme t = Theme::dark();
  Captured b;
  probe([](const Theme& theme) { return controls::pill_button(ButtonKind::Primary, "go", "Go", true, theme); }, b);
  ui::Point inside{b.bounds.left() + 8, b.bounds.top() + 4};  // inside the pill, clear of the label
  // The fill is the theme's text colour at 40% over the page: with a page channel of 0 and a text
  // channel of 255 this gives about 102. The checks allow 2 for rounding.
  ui::Rgba expected = t.background.blend(t.text.opacity(0.4f));
  QImage before = frame();
  QColor seen = before.pixelColor(static_cast<int>(inside.x), static_cast<int>(b.bounds.center().y));
  EXPECT_NEAR(seen.red(), qcolor(expected).red(), 2);
  EXPECT_NEAR(seen.blue(), qcolor(expected).blue(), 2);
  move(b.bounds.center());
  // Compares whole pictures, so a change anywhere in the window would show.
  EXPECT_EQ(frame(), before);  // hovering changes nothing
}

TEST_F(Controls, LabelsAreFullyUpperCased) {
  struct Case {
    const char* text;
    const char* upper;
  };
  // The ß and the ﬁ ligature each become two letters, so upper-casing one character at a time
  // could not pass these rows.
  const Case cases[] = {
      {"Agents", "AGENTS"}, {"straße", "STRASSE"}, {"ﬁle", "FILE"}, {"déjà vu", "DÉJÀ VU"},
      {"ALREADY", "ALREADY"}, {"", ""}, {"2 runs · 3 jobs", "2 RUNS · 3 JOBS"},
  };
  for (const Case& c : cases) EXPECT_EQ(api::upper_case(c.text), c.upper) << c.text;

  zoom::set_factor(1.5f);
  Captured l;
  probe([](const Theme& theme) { return controls::label("Straße", theme); }, l);
  // Labels are 12 at zoom one: 12 × 1.5 = 18.
  EXPECT_EQ(l.style().text.size, 18.0f);
  EXPECT_EQ(l.style().text.weight, std::uint16_t{500});
  EXPECT_EQ(l.style().text.color, Theme::dark().text_muted);
  // The label shows the upper-cased text: as wide as the text written in capitals.
  Captured capitals;
  probe([](const Theme& theme) { return controls::label("STRASSE", theme); }, capitals);
  EXPECT_EQ(l.bounds.size, capitals.bounds.size);
}

TEST_F(Controls, HeadingsUseComfortaaAtTheZoomedSizeAndInheritTheRest) {
  zoom::set_factor(2.0f);
  Captured h;
  probe([](const Theme&) { return controls::heading("Corvane", 22); }, h);
  EXPECT_EQ(h.style().text.family, "Comfortaa");
  EXPECT_EQ(h.style().text.size, 44.0f);
  // Left unset, so colour and weight come from the surrounding element.
  EXPECT_EQ(h.style().text.color, std::nullopt);
  EXPECT_EQ(h.style().text.weight, std::nullopt);
}

TEST_F(Controls, SwitchTrackAndKnobAtEveryZoom) {
  const Theme t = Theme::dark();
  for (float z : {1.0f, 2.0f}) {
    for (bool on : {false, true}) {
      SCOPED_TRACE(std::string(on ? "on" : "off") + " at zoom " + std::to_string(z));
      zoom::set_factor(z);
      Captured sw;
      probe([on](const Theme& theme) { return controls::switch_("notify", on, theme); }, sw);
      const ui::Style& s = sw.style();
      EXPECT_EQ(sw.bounds.size, (ui::Size{36 * z, 20 * z}));
      EXPECT_EQ(s.padding, ui::Edges::all(2 * z));
      EXPECT_EQ(s.border_widths, ui::Edges::all(1));
      EXPECT_EQ(s.corner_radii, ui::Corners::all(ui::kFullRadius));
      EXPECT_EQ(s.border_color, on ? t.text : t.text_muted);
      EXPECT_EQ(s.background, on ? std::optional(t.text) : std::nullopt);
      EXPECT_EQ(s.cursor, ui::Cursor::PointingHand);
      EXPECT_EQ(s.flex_shrink, 0.0f);

      // The knob: 14 × z across, inside border and padding, at the start when off and the end when on.
      QImage img = frame();
      // At zoom 1 the knob is 14 wide and 3 from the track's edge, so when off it covers 3 to 17
      // of the 36. At zoom 2 it is 28 wide with an inset of 5, since the border does not scale.
      float knob = 14 * z, inset = 1 + 2 * z;
      float left = on ? sw.bounds.right() - inset - knob : sw.bounds.left() + inset;
      int cy = static_cast<int>(sw.bounds.center().y);
      auto px = [&](float x) { return img.pixelColor(static_cast<int>(x), cy); };
      // Sampled in the middle and near both ends, which fixes the knob's width and place as well
      // as its colour.
      EXPECT_EQ(px(left + knob / 2), qcolor(on ? t.background : t.text_muted));
      EXPECT_EQ(px(left + 2), qcolor(on ? t.background : t.text_muted));
      EXPECT_EQ(px(left + knob - 3), qcolor(on ? t.background : t.text_muted));
      // Beside the knob the track shows: filled when on, the page when off.
      float beside = on ? left - 3 : left + knob + 3;
      EXPECT_EQ(px(beside), qcolor(on ? t.text : t.background));
    }
  }
}

TEST_F(Controls, SpinnerTurnsOnceEvery1400MsAtThirtyFramesASecond) {
  ui::Window& w = open([](ui::Window&, ui::App& app) -> ui::AnyElement {
    return controls::text_spinner(Theme::global(app));
  });
  QImage start = frame();
  // 20 ms is short of a thirtieth of a second, and the 14 ms that follow make 34, just past it.
  // With 316 more the clock stands at 350 ms, a quarter of 1400.
  app_.advance_clock(20ms);
  EXPECT_FALSE(w.is_dirty());  // not before 1/30 s
  app_.advance_clock(14ms);
  EXPECT_TRUE(w.is_dirty());
  app_.advance_clock(316ms);  // a quarter turn
  QImage quarter = frame();
  EXPECT_NE(quarter, start);
  // 350 + 1050 = 1400, where the angle is back at its start and the pictures must match pixel for
  // pixel.
  app_.advance_clock(1050ms);  // one full turn: the same picture
  EXPECT_EQ(frame(), start);
  app_.advance_clock(34ms);
  EXPECT_TRUE(w.is_dirty());  // and it goes on turning
  // 16 × 16 and fixed in a row (the turned raster may spill half a pixel).
  QImage img = frame();
  int inked = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) != qcolor(Theme::dark().background)) {
        // The spinner starts at 10 and covers 16 px, up to 26; one more pixel is allowed before it
        // for the spill.
        EXPECT_TRUE(x >= 9 && x <= 26 && y >= 9 && y <= 26) << x << "," << y;
        ++inked;
      }
  // Rules out an empty picture, which would pass the position check above.
  EXPECT_GT(inked, 20);
}

TEST_F(Controls, DragAreaPassesOnlyMouseDoubleClicksToTheWindow) {
  ui::Window& w = open([](ui::Window&, ui::App&) -> ui::AnyElement {
    return controls::window_drag_area(ui::div().id("title-bar").w(200).h(30));
  });
  bool drag_region = false;
  // The area covers (10, 10) to (210, 40), so the point lies well inside it. At least one hitbox
  // has to contain it for the window to notice presses there.
  for (const ui::Hitbox& h : w.hitboxes()) drag_region |= h.bounds.contains({50, 20});
  EXPECT_TRUE(drag_region);
  QMainWindow* host = w.qt_window();
  ASSERT_NE(host, nullptr);
  w.simulate_click({50, 20});
  EXPECT_FALSE(host->isMaximized());
  // The clock does not advance between the clicks, so they count as one series.
  w.simulate_click({50, 20});  // the double click
  EXPECT_TRUE(host->isMaximized());
  w.simulate_click({50, 20});  // a triple click does nothing
  EXPECT_TRUE(host->isMaximized());
}

// ---- the tooltip view ----

class Tooltip : public Controls {
 protected:
  // Hovers an element carrying `builder` until its tooltip opens; returns the tip's picture.
  QImage show(ui::TooltipBuilder builder) {
    ui::Window& w = open([builder](ui::Window&, ui::App&) -> ui::AnyElement {
      return ui::div().id("target").w(40).h(40).tooltip(builder);
    });
    // The target starts at (10, 10) and is 40 across, so this point is on it and the one used at
    // the end is clear of it.
    move({20, 20});
    app_.advance_clock(500ms);
    ui::Window* tip = w.tooltip_window();
    // A fatal assertion cannot be used in a function that returns a value. A null picture is
    // returned instead, and callers check for it.
    if (!tip) {
      ADD_FAILURE() << "no tooltip";
      return {};
    }
    tip->render_image();  // the first frame fits the window to its content
    QImage img = tip->render_image();
    // Leaves the target, so the pointer no longer rests on it when the picture is returned.
    move({200, 100});
    return img;
  }
};

TEST_F(Tooltip, BoxAtZoomTwoKeepsAOnePixelBorder) {
  const Theme t = Theme::dark();
  for (float z : {1.0f, 2.0f}) {
    SCOPED_TRACE(z);
    zoom::set_factor(z);
    QImage img = show(ComposerTip::builder("Copy"));
    ASSERT_FALSE(img.isNull());
    float line = ui::TextStyle{}.line_height.resolve(12 * z);
    // Two border lines of 1 px, 4 × zoom of padding above and below, and one line of text. At zoom
    // 2 that is 2 + 16 + the line height.
    EXPECT_NEAR(img.height(), 2 + 8 * z + line, 1.0);
    int mid = img.height() / 2;
    EXPECT_EQ(img.pixelColor(0, mid), qcolor(t.border));
    // The second column is already background at zoom 2 as well, so the border did not grow.
    EXPECT_EQ(img.pixelColor(1, mid), qcolor(t.background));
    EXPECT_EQ(img.pixelColor(img.width() - 1, mid), qcolor(t.border));
    // The text's ink keeps 12 × zoom of padding inside the border on both sides (looked for in the
    // middle rows, clear of the rounded ends).
    int first = img.width(), last = -1;
    for (int x = 2; x < img.width() - 2; ++x)
      for (int y = mid - 2; y <= mid + 2; ++y)
        if (img.pixelColor(x, y) != qcolor(t.background)) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
    EXPECT_GE(first, 1 + 12 * z);
    // The first letter may start a little inside its own advance, hence the slack of 3 × zoom. At
    // zoom 2 the ink must begin between columns 25 and 31.
    EXPECT_LE(first, 1 + 12 * z + 3 * z);
    EXPECT_LE(last, img.width() - 2 - 12 * z);
  }
}

TEST_F(Tooltip, FollowsTheThemeInstalledWhenShown) {
  // Replaced before show() opens its window, so both the page and the tip are built with the light
  // theme.
  app_->set_global(Theme::light());
  QImage light = show(ComposerTip::builder("Copied"));
  ASSERT_FALSE(light.isNull());
  EXPECT_EQ(light.pixelColor(1, light.height() / 2), qcolor(Theme::light().background));
  app_->set_global(Theme::dark());
  QImage dark = show(ComposerTip::builder("Copied"));
  ASSERT_FALSE(dark.isNull());
  EXPECT_EQ(dark.pixelColor(1, dark.height() / 2), qcolor(Theme::dark().background));
}

TEST_F(Tooltip, JobsWordingFollowsTheRunningMark) {
  QImage running = show(ComposerTip::jobs_builder(true));
  QImage idle = show(ComposerTip::jobs_builder(false));
  ASSERT_FALSE(running.isNull() || idle.isNull());
  // The wording is checked by comparing pictures: the jobs tip must look exactly like a plain tip
  // with the expected text.
  EXPECT_EQ(running, show(ComposerTip::builder("Running jobs in this thread")));
  EXPECT_EQ(idle, show(ComposerTip::builder("Jobs in this thread")));
  // Shows that the comparison can tell two wordings apart.
  EXPECT_NE(running, idle);
}

// ---- every control in both themes, for the eye ----

TEST_F(Controls, ShowcaseInBothThemes) {
  // The checks here are few, because the pictures are mainly written out to be looked at.
  for (const Theme& theme : {Theme::dark(), Theme::light()}) {
    app_->set_global(theme);
    bool dark = theme == Theme::dark();
    auto tip = app_->make<ComposerTip>(ui::SharedString("Running jobs in this thread"));
    ui::Window& w = open(
        [tip](ui::Window&, ui::App& app) -> ui::AnyElement {
          // Read from the app when the page is built, so the controls follow the theme set for
          // this round.
          Theme t = Theme::global(app);
          auto row = [] { return ui::div().flex().flex_row().items_center().gap(zoom::scale(12)); };
          return ui::div().flex().flex_col().gap(zoom::scale(14)).text_color(t.text)
              .child(controls::heading("Corvane", 22))
              .child(controls::label("Straße · agents", t))
              .child(row()
                         .child(controls::pill_button(ButtonKind::Primary, "p", "Sign in", false, t))
                         .child(controls::outline_button("o", "Retry", t))
                         .child(controls::ghost_button("g", "Edit", t)))
              .child(row()
                         .child(controls::pill_button(ButtonKind::Primary, "pd", "Sign in", true, t))
                         .child(controls::pill_button(ButtonKind::Outline, "od", "Retry", true, t))
                         .child(controls::pill_button(ButtonKind::Ghost, "gd", "Edit", true, t)))
              .child(row()
                         .child(controls::switch_("off", false, t))
                         .child(controls::switch_("on", true, t))
                         .child(controls::text_spinner(t))
                         .child(controls::spinner(t.accent)))
              .child(row().child(ui::ViewElement(ui::AnyView(tip))));
        },
        {420, 300});
    QImage img = frame();
    ASSERT_FALSE(img.isNull());
    img.save(QString(CORVANE_BINARY_DIR) + (dark ? "/controls_dark.png" : "/controls_light.png"));
    // The page has 10 px of padding, so this corner pixel shows nothing but the theme's
    // background.
    EXPECT_EQ(img.pixelColor(2, 2), qcolor(theme.background));
    (void)w;
  }
}

}  // namespace

// Text in a box sized to fit it stays on one line at every zoom step, while text given a width truly
// narrower than itself still wraps. Every size is scaled by the zoom the way the views scale theirs,
// so paddings, gaps and text sizes land on fractional pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/qt_app.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/frame.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

using namespace ui;

// Passes a text element through unchanged and remembers it, so its shaped lines can be read after
// the frame (the element lives until the next one).
class TextProbe final : public Element {
 public:
  TextProbe(SharedString s, Text** out) : child_(Text(std::move(s))), out_(out) {}
  LayoutId request_layout(FrameContext& w, App& app) override {
    *out_ = static_cast<Text*>(child_.get());
    return child_.request_layout(w, app);
  }
  void prepaint(Bounds bounds, FrameContext& w, App& app) override { child_.prepaint_at(bounds, w, app); }
  void paint(Bounds, FrameContext& w, App& app) override { child_.paint(w, app); }

 private:
  AnyElement child_;
  Text** out_;
};

struct Face {
  const char* family;
  float size;
  std::uint16_t weight;
};
struct Pad {
  float x, y, border;  // border in device pixels: 1 px borders never scale
};

const Face kFaces[] = {{"Libre Franklin", 12, 400}, {"Libre Franklin", 12, 500}, {"Libre Franklin", 14, 400},
                       {"Libre Franklin", 14, 500}, {"Libre Franklin", 16, 400}, {"Libre Franklin", 16, 500},
                       {"Comfortaa", 14, 400}};
const Pad kPads[] = {{16, 0, 0}, {16, 0, 1}, {12, 6, 0}, {10, 4, 0}, {7, 3, 1}};
const char* const kTexts[] = {"Sign in", "Threads", "Memory & routines", "Retry", "Quick Ask…"};

class TextWrap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  void render(Size size, RenderFn root) {
    WindowOptions o;
    o.size = size;
    o.show = false;
    window_ = std::make_unique<Window>(app_.app(), o, std::move(root));
    window_->render_image();
  }

  static Div box(const Face& f, const Pad& p, float z) {
    Div d = div().flex().flex_row().items_center().px(p.x * z).py(p.y * z).font_family(f.family)
                .text_size(f.size * z).font_weight(f.weight);
    if (p.border > 0) return std::move(d).border(p.border);
    return d;
  }

  TestApp app_;
  std::unique_ptr<Window> window_;
};

std::size_t lines_of(const Text* t) { return t && t->layout() ? t->layout()->visual_lines() : 0; }

// Every face, padding and text, a row of boxes for each face and padding (so the boxes also sit at
// fractional positions), at each step of the zoom ladder.
TEST_F(TextWrap, ShrinkToFitBoxesKeepTheirTextOnOneLineAtEveryZoom) {
  constexpr std::size_t kPerFace = std::size(kPads) * std::size(kTexts);
  for (int step = 5; step <= 20; ++step) {
    const float z = static_cast<float>(step) / 10;
    std::vector<Text*> probes(std::size(kFaces) * kPerFace, nullptr);
    render({2000, 3000}, [&](Window&, App&) -> AnyElement {
      std::vector<AnyElement> rows;
      for (std::size_t fi = 0; fi < std::size(kFaces); ++fi)
        for (std::size_t pi = 0; pi < std::size(kPads); ++pi) {
          std::vector<AnyElement> boxes;
          for (std::size_t ti = 0; ti < std::size(kTexts); ++ti)
            boxes.emplace_back(box(kFaces[fi], kPads[pi], z)
                                   .child(TextProbe(kTexts[ti], &probes[fi * kPerFace + pi * std::size(kTexts) + ti])));
          rows.emplace_back(div().flex().flex_row().items_start().gap(7 * z).children(std::move(boxes)));
        }
      return div().size_full().flex().flex_col().items_start().p(10 * z).gap(5 * z).children(std::move(rows));
    });
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const Face& f = kFaces[i / kPerFace];
      const Pad& p = kPads[i % kPerFace / std::size(kTexts)];
      EXPECT_EQ(lines_of(probes[i]), 1u)
          << '"' << kTexts[i % std::size(kTexts)] << "\" in " << f.family << ' ' << f.size << '/' << f.weight
          << ", padding " << p.x << " × " << p.y << " border " << p.border << ", zoom " << step / 10.0;
    }
  }
}

// A box a pixel narrower than its text's natural width wraps it; at exactly that width it does not.
TEST_F(TextWrap, TextGivenLessThanItsWidthStillWraps) {
  const Face f{"Libre Franklin", 14, 500};
  const Pad p{16, 0, 0};
  for (int step = 5; step <= 20; ++step) {
    const float z = static_cast<float>(step) / 10;
    SCOPED_TRACE("zoom " + std::to_string(z));
    Text* t = nullptr;
    render({800, 400}, [&](Window&, App&) -> AnyElement {
      return div().size_full().flex().flex_row().items_start().child(box(f, p, z).child(TextProbe("Sign in", &t)));
    });
    ASSERT_EQ(lines_of(t), 1u);
    const Pixels natural = t->layout()->size().width;
    for (auto [inner, lines] : {std::pair{natural - 1, 2u}, std::pair{natural, 1u}}) {
      render({800, 400}, [&](Window&, App&) -> AnyElement {
        return div().size_full().flex().flex_row().items_start().child(
            box(f, p, z).w(inner + 2 * p.x * z).child(TextProbe("Sign in", &t)));
      });
      EXPECT_EQ(lines_of(t), lines) << "inner width " << inner << " of natural " << natural;
    }
  }
}

// A box squeezed below its text shrinks to the text's widest word and no further: one word then
// still fits on its line, never broken inside.
TEST_F(TextWrap, SqueezedBoxesNeverBreakAWord) {
  for (int step = 5; step <= 20; ++step) {
    const float z = static_cast<float>(step) / 10;
    std::vector<Text*> probes(std::size(kFaces) * std::size(kTexts), nullptr);
    render({2000, 3000}, [&](Window&, App&) -> AnyElement {
      std::vector<AnyElement> rows;
      for (std::size_t fi = 0; fi < std::size(kFaces); ++fi)
        for (std::size_t ti = 0; ti < std::size(kTexts); ++ti)
          rows.emplace_back(div().w(1).flex().flex_row().child(
              box(kFaces[fi], kPads[2], z).child(TextProbe(kTexts[ti], &probes[fi * std::size(kTexts) + ti]))));
      return div().size_full().flex().flex_col().items_start().p(10 * z).gap(5 * z).children(std::move(rows));
    });
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const Face& f = kFaces[i / std::size(kTexts)];
      const std::string_view text = kTexts[i % std::size(kTexts)];
      SCOPED_TRACE('"' + std::string(text) + "\" in " + f.family + ' ' + std::to_string(f.size) + '/' +
                   std::to_string(f.weight) + ", zoom " + std::to_string(step / 10.0));
      ASSERT_TRUE(probes[i] && probes[i]->layout());
      const auto& breaks = probes[i]->layout()->lines().at(0).shaped->wrap_boundaries();
      for (std::size_t b : breaks) EXPECT_EQ(text.at(b - 1), ' ') << "broken at byte " << b;
      EXPECT_EQ(breaks.size(), static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')));
    }
  }
}

// Texts without a break opportunity, each far over the shaped-text cache's budget, are shaped once
// for each width they are asked at, then come from the cache at every frame; and they break
// anywhere to fit their box.
TEST_F(TextWrap, LongWordsAreShapedOncePerWidthAcrossFrames) {
  std::vector<std::string> words;
  for (char first : {'a', 'b', 'c'}) {
    std::string w(100'000, first);
    for (std::size_t i = 0; i < w.size(); i += 7) w[i] = 'm';
    words.push_back(std::move(w));
  }
  std::vector<Text*> probes(words.size(), nullptr);
  render({400, 300}, [&](Window&, App&) -> AnyElement {
    std::vector<AnyElement> rows;
    for (std::size_t i = 0; i < words.size(); ++i)
      rows.emplace_back(div().flex().flex_row().child(div().min_w(0.0f).child(TextProbe(words[i], &probes[i]))));
    return div().size_full().flex().flex_col().overflow_hidden().children(std::move(rows));
  });
  const std::size_t misses = text_system().cache_stats().misses;
  for (int frame = 0; frame < 3; ++frame) window_->render_image();
  EXPECT_EQ(text_system().cache_stats().misses, misses);
  for (const Text* t : probes) EXPECT_GT(lines_of(t), 100u);
}

}  // namespace

// The flexbox engine, checked by small trees with the rectangles each box must get.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/layout.h"

namespace {

using namespace ui;

// A tree under construction: named boxes, styles kept alive for the engine, parents tracked so the
// test can compare window coordinates.
struct Tree {
  LayoutEngine engine;
  // A deque, since push_back leaves existing elements where they are: a style handed to the engine
  // by reference stays valid while later boxes are added. A vector could move them all when it
  // grows.
  std::deque<Style> styles;
  // Unnamed boxes are left out, and a name used twice in one tree points to the box added last.
  std::map<std::string, LayoutId> named;
  // Keyed by the child's index. The topmost box has no entry, which is what ends the walk in
  // absolute().
  std::map<std::uint32_t, LayoutId> parent;

  // Trees grow from the leaves up: the children must already have ids when their container is
  // added, which nested calls in the braces of `children` ensure.
  LayoutId box(const std::string& name, Style s, std::vector<LayoutId> children = {}) {
    styles.push_back(std::move(s));
    LayoutId id = engine.add(styles.back(), children);
    for (LayoutId c : children) parent[c.index] = id;
    if (!name.empty()) named[name] = id;
    return id;
  }
  // Text stand-in: `words` words of `word` px each, lines of `line` px; wraps between words.
  LayoutId text(const std::string& name, int words, Pixels word, Pixels line = 20, Style s = {}) {
    styles.push_back(std::move(s));
    // Captures by value, because the engine calls this during compute(), long after the arguments
    // of text() are gone.
    LayoutId id = engine.add_measured(styles.back(), [=](const MeasureRequest& r) {
      Pixels max_w = words * word;
      std::optional<Pixels> width = r.known_width;
      // A width the engine has already settled wins; the available space matters only when the
      // text may choose its own.
      if (!width) {
        switch (r.available_width.kind) {
          case AvailableSpace::Kind::MinContent: width = word; break;
          case AvailableSpace::Kind::MaxContent: width = max_w; break;
          // Definite space is a cap and not a target: 3 words of 40 in 200 px ask for 120, in 100
          // px for 100.
          case AvailableSpace::Kind::Definite: width = std::min(max_w, r.available_width.value); break;
        }
      }
      // The 0.001 keeps an exact fit from losing a word to float rounding, as when 200 / 50 comes
      // out just under 4. At least one word goes on each line, so a word wider than the box
      // overflows instead of dividing by zero below.
      int per_line = std::max(1, static_cast<int>(*width / word + 0.001f));
      // Division rounded up: 7 words at 3 per line give (7 + 2) / 3 = 3 lines.
      int lines = (words + per_line - 1) / per_line;
      // Width of the fullest line, which can be less than the space: 3 words of 40 in 100 px go 2
      // to a line and use 80.
      Pixels used = std::min(words, per_line) * word;
      // A known width is handed back unchanged even if the words fill less of it. The baseline is
      // that of the first line, however many lines follow.
      return Measured{{r.known_width ? *r.known_width : used, lines * line}, line * 0.75f};
    });
    if (!name.empty()) named[name] = id;
    return id;
  }
  // Bounds from the engine are relative to the parent, so the origins of all ancestors are added
  // up; the size stays as it is. Meaningful only after compute() has run on the tree.
  Bounds absolute(LayoutId id) const {
    Bounds b = engine.bounds(id);
    auto it = parent.find(id.index);
    while (it != parent.end()) {
      b.origin = b.origin + engine.bounds(it->second).origin;
      it = parent.find(it->second.index);
    }
    return b;
  }
};

Style sized(Pixels w, Pixels h) {
  Style s;
  s.width = px(w);
  s.height = px(h);
  return s;
}
// A negative argument leaves that side at the style's default, so that content or container
// decides it; 0 is a real size and is set.
Style row(Pixels w = -1, Pixels h = -1) {
  Style s;
  s.display = Display::Flex;
  if (w >= 0) s.width = px(w);
  if (h >= 0) s.height = px(h);
  return s;
}
// Built on row(), so negative sizes mean the same here.
Style column(Pixels w = -1, Pixels h = -1) {
  Style s = row(w, h);
  s.flex_direction = FlexDirection::Column;
  return s;
}
// Adjusts a copy and returns it, so a style can be written inline as an argument and a shared base
// style is not changed by its users.
template <class F>
Style with(Style s, F f) {
  f(s);
  return s;
}

// One row of the table. `build` runs on a fresh Tree each time, and `expect` needs to list only
// the boxes the case is about; the others go unchecked.
struct Case {
  const char* name;
  Size window;
  std::function<LayoutId(Tree&)> build;
  // Rectangles in window coordinates, by the name given to box() or text(). A name that the tree
  // lacks fails the test.
  std::map<std::string, Bounds> expect;
};

Bounds B(Pixels x, Pixels y, Pixels w, Pixels h) { return {{x, y}, {w, h}}; }

// The table is a local static because the suite's instantiation below asks for its size during
// static initialization; building it on first use avoids depending on initialization order. Tests
// refer to cases by position, so inserting one renumbers those after it.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"row with padding and gap places fixed boxes in order", {400, 300},
       [](Tree& t) {
         // b starts at 10 padding + 50 for a + 5 gap = 65. Start alignment leaves the heights at
         // 20 and 30.
         return t.box("root", with(row(300, 100), [](Style& s) {
                        s.padding = Edges::all(10);
                        s.gap = {5, 5};
                        s.align_items = AlignItems::Start;
                      }),
                      {t.box("a", sized(50, 20)), t.box("b", sized(60, 30))});
       },
       {{"root", B(0, 0, 300, 100)}, {"a", B(10, 10, 50, 20)}, {"b", B(65, 10, 60, 30)}}},
      {"column stretches auto widths and stacks with gap", {400, 300},
       [](Tree& t) {
         return t.box("root", with(column(200), [](Style& s) {
                        // Edges go top, right, bottom, left: the children get 200 - 6 - 6 = 188
                        // px. The root's height is 4 + 20 + 8 + 10 + 4 = 46.
                        s.padding = {4, 6, 4, 6};
                        s.gap = {0, 8};
                      }),
                      {t.box("a", with(Style{}, [](Style& s) { s.height = px(20); })),
                       t.box("b", with(Style{}, [](Style& s) { s.height = px(10); }))});
       },
       {{"root", B(0, 0, 200, 46)}, {"a", B(6, 4, 188, 20)}, {"b", B(6, 32, 188, 10)}}},
      {"grow shares free space by factor from basis zero", {400, 300},
       [](Tree& t) {
         // With a basis of zero the whole 300 px is free, so factors 1 and 2 give exactly 100 and
         // 200.
         auto grow = [](float g) {
           return with(Style{}, [g](Style& s) {
             s.flex_grow = g;
             s.flex_basis = px(0);
             s.height = px(10);
           });
         };
         return t.box("root", with(row(300, 50), [](Style& s) { s.align_items = AlignItems::Start; }),
                      {t.box("a", grow(1)), t.box("b", grow(2))});
       },
       {{"a", B(0, 0, 100, 10)}, {"b", B(100, 0, 200, 10)}}},
      {"grow adds to the basis; max width stops an item and the rest goes on", {400, 300},
       [](Tree& t) {
         // 200 px are free, and an equal split would make both 150. a stops at 80, so b gets what
         // is left: 300 - 80 = 220, not 150.
         return t.box("root", with(row(300, 10), [](Style&) {}),
                      {t.box("a", with(sized(50, 10), [](Style& s) {
                               s.flex_grow = 1;
                               s.max_width = px(80);
                             })),
                       t.box("b", with(sized(50, 10), [](Style& s) { s.flex_grow = 1; }))});
       },
       {{"a", B(0, 0, 80, 10)}, {"b", B(80, 0, 220, 10)}}},
      {"shrink is weighted by basis and respects min width", {400, 300},
       [](Tree& t) {
         // The items are 60 px too wide together. Equal bases would bring both to 50, but a may
         // not go below 70, so the rest of the loss falls on b: 100 - 70 = 30.
         return t.box("root", row(100, 10),
                      {t.box("a", with(sized(80, 10), [](Style& s) { s.min_width = px(70); })),
                       t.box("b", sized(80, 10))});
       },
       {{"a", B(0, 0, 70, 10)}, {"b", B(70, 0, 30, 10)}}},
      {"flex-none keeps its size while its neighbour shrinks", {400, 300},
       [](Tree& t) {
         // a takes no part in shrinking, so b alone gives up the 60 px of overflow: 80 - 60 = 20.
         return t.box("root", row(100, 10),
                      {t.box("a", with(sized(80, 10), [](Style& s) { s.flex_shrink = 0; })),
                       t.box("b", sized(80, 10))});
       },
       {{"a", B(0, 0, 80, 10)}, {"b", B(80, 0, 20, 10)}}},
      {"text shrinks to its longest word at most, and wraps there", {400, 300},
       [](Tree& t) {
         // The text wants 120 px beside an unshrinkable 50, so it is cut to 50. That is still
         // above its longest word, 40, and holds one word per line: 3 lines of 20 make the height
         // 60.
         return t.box("root", with(row(100), [](Style& s) { s.align_items = AlignItems::Start; }),
                      {t.text("text", 3, 40), t.box("fixed", with(sized(50, 10), [](Style& s) { s.flex_shrink = 0; }))});
       },
       {{"text", B(0, 0, 50, 60)}, {"fixed", B(50, 0, 50, 10)}}},
      {"the automatic minimum keeps a long word; overflow hidden or min width 0 lets it go", {400, 300},
       [](Tree& t) {
         // Hidden overflow lifts the automatic minimum just as an explicit zero does, so both
         // variants must give the same width.
         auto clip = with(Style{}, [](Style& s) { s.overflow_x = Overflow::Hidden; });
         auto zero = with(Style{}, [](Style& s) { s.min_width = px(0); });
         // A function and not one shared box, because a node can have only one parent and each row
         // needs its own.
         auto fixed = [&t] { return t.box("", with(sized(20, 10), [](Style& s) { s.flex_shrink = 0; })); };
         // In r1 the 150 px word stays whole and sticks out of the 100 px row. In r2 and r3 the
         // text gives way to the fixed 20 and ends at 80, still one line high, since a single word
         // cannot wrap.
         return t.box("root", column(100),
                      {t.box("r1", row(100), {t.text("keeps", 1, 150), fixed()}),
                       t.box("r2", row(100), {t.text("clipped", 1, 150, 20, clip), fixed()}),
                       t.box("r3", row(100), {t.text("zero", 1, 150, 20, zero), fixed()})});
       },
       {{"keeps", B(0, 0, 150, 20)}, {"clipped", B(0, 20, 80, 20)}, {"zero", B(0, 40, 80, 20)}}},
      {"wrap breaks lines at the container width, with row and column gaps", {400, 300},
       [](Tree& t) {
         // Two boxes and the gap take 40 + 10 + 40 = 90; a third would need 140, so it starts a
         // new line at 20 + 6 = 26. That line is as high as d, 30, which makes the root 56.
         return t.box("root", with(row(100), [](Style& s) {
                        s.flex_wrap = FlexWrap::Wrap;
                        s.gap = {10, 6};
                      }),
                      {t.box("a", sized(40, 20)), t.box("b", sized(40, 20)), t.box("c", sized(40, 20)),
                       t.box("d", sized(40, 30))});
       },
       {{"root", B(0, 0, 100, 56)}, {"a", B(0, 0, 40, 20)}, {"b", B(50, 0, 40, 20)}, {"c", B(0, 26, 40, 20)},
        {"d", B(50, 26, 40, 30)}}},
      {"justify: end, center, space-between", {400, 300},
       [](Tree& t) {
         // One 20 px box leaves 80 px: all of it goes before the box for End, half for Center.
         // Three boxes leave 40 px, split over two gaps of 20, hence 0, 40 and 80. The y values
         // only reflect the stacked 10 px rows.
         auto j = [](JustifyContent v) { return with(row(100, 10), [v](Style& s) { s.justify_content = v; }); };
         return t.box("root", column(100),
                      {t.box("", j(JustifyContent::End), {t.box("end", sized(20, 10))}),
                       t.box("", j(JustifyContent::Center), {t.box("center", sized(20, 10))}),
                       t.box("", j(JustifyContent::SpaceBetween),
                             {t.box("sb1", sized(20, 10)), t.box("sb2", sized(20, 10)), t.box("sb3", sized(20, 10))})});
       },
       {{"end", B(80, 0, 20, 10)}, {"center", B(40, 10, 20, 10)}, {"sb1", B(0, 20, 20, 10)},
        {"sb2", B(40, 20, 20, 10)}, {"sb3", B(80, 20, 20, 10)}}},
      {"align-items center and end, align-self overriding them", {400, 300},
       [](Tree& t) {
         // Centred: (50 - 10) / 2 = 20. At the end: 50 - 10 = 40.
         return t.box("root", with(row(200, 50), [](Style& s) { s.align_items = AlignItems::Center; }),
                      {t.box("center", sized(10, 10)),
                       t.box("end", with(sized(10, 10), [](Style& s) { s.align_self = AlignItems::End; })),
                       t.box("stretch", with(Style{}, [](Style& s) {
                               // Only the width is fixed. Stretching fills the row's 50 px because
                               // the height is left open; a set height would win.
                               s.width = px(10);
                               s.align_self = AlignItems::Stretch;
                             }))});
       },
       {{"center", B(0, 20, 10, 10)}, {"end", B(10, 40, 10, 10)}, {"stretch", B(20, 0, 10, 50)}}},
      {"baseline alignment lines up the first baselines of different sizes", {400, 300},
       [](Tree& t) {
         // The lowered small text ends at 15 + 20 = 35, still inside the 40 of the big one, so the
         // row does not grow.
         return t.box("root", with(row(300), [](Style& s) { s.align_items = AlignItems::Baseline; }),
                      {t.text("big", 1, 50, 40), t.text("small", 1, 30, 20)});
       },
       // baselines at 0.75 of the line: 30 and 15, so the small text starts 15 lower.
       {{"root", B(0, 0, 300, 40)}, {"big", B(0, 0, 50, 40)}, {"small", B(50, 15, 30, 20)}}},
      {"absolute children are placed by insets against the padding box", {400, 300},
       [](Tree& t) {
         auto abs = [](auto f) {
           return with(Style{}, [f](Style& s) {
             s.position = Position::Absolute;
             f(s);
           });
         };
         // The border leaves a padding box from 1 to 199 across and 1 to 99 down. Insets count
         // from those edges and ignore the padding, while the in-flow box starts after both, at
         // 11.
         return t.box("root", with(row(200, 100), [](Style& s) {
                        s.padding = Edges::all(10);
                        s.border_widths = Edges::all(1);
                      }),
                      {t.box("flow", sized(30, 30)),
                       t.box("tr", abs([](Style& s) {
                               // From the right edge: 199 - 20 - 30 = 149. From the top edge: 1 +
                               // 10 = 11.
                               s.inset.top = px(10);
                               s.inset.right = px(20);
                               s.width = px(30);
                               s.height = px(40);
                             })),
                       t.box("span", abs([](Style& s) {
                               // Left and right together, with no width given, determine it: the
                               // full 198 px of the padding box. The bottom inset sets y to 99 - 8
                               // = 91.
                               s.inset.left = px(0);
                               s.inset.right = px(0);
                               s.inset.bottom = px(0);
                               s.height = px(8);
                             }))});
       },
       {{"flow", B(11, 11, 30, 30)}, {"tr", B(149, 11, 30, 40)}, {"span", B(1, 91, 198, 8)}}},
      {"relative offsets shift a box without moving its neighbours", {400, 300},
       [](Tree& t) {
         // The shift is applied after placement: `next` still starts at 20, as if `moved` had
         // stayed at 0. A negative offset may take a box outside its container.
         return t.box("root", with(row(200, 50), [](Style& s) { s.align_items = AlignItems::Start; }),
                      {t.box("moved", with(sized(20, 20), [](Style& s) {
                               s.inset.top = px(4);
                               s.inset.left = px(-3);
                             })),
                       t.box("next", sized(20, 20))});
       },
       {{"moved", B(-3, 4, 20, 20)}, {"next", B(20, 0, 20, 20)}}},
      {"relative widths, relative max width and a centred column capped at 640", {1000, 300},
       [](Tree& t) {
         // Percentages are of the 1000 px column: half is 500, and 900 is cut to 0.6 * 1000 = 600.
         return t.box("root", with(column(1000), [](Style& s) { s.align_items = AlignItems::Start; }),
                      {t.box("half", with(Style{}, [](Style& s) {
                               s.width = relative(0.5f);
                               s.height = px(10);
                             })),
                       t.box("capped", with(Style{}, [](Style& s) {
                               s.width = px(900);
                               s.max_width = relative(0.6f);
                               s.height = px(10);
                             })),
                       t.box("outer", with(row(), [](Style& s) {
                               // The outer row must span the full width, or there would be no free
                               // space to centre in. The content asks for 1000, is capped at 640,
                               // and the 360 px left over put it at 180.
                               s.width = Length::full();
                               s.justify_content = JustifyContent::Center;
                             }),
                             {t.box("content", with(Style{}, [](Style& s) {
                                s.width = Length::full();
                                s.max_width = px(640);
                                s.min_width = px(0);
                                s.height = px(10);
                              }))})});
       },
       {{"half", B(0, 0, 500, 10)}, {"capped", B(0, 10, 600, 10)}, {"content", B(180, 20, 640, 10)}}},
      {"margins per side, negative ones pull a box out", {400, 300},
       [](Tree& t) {
         // The inner width is 80. A left margin of -8 moves a from 10 to 2 and widens it to 88, as
         // stretching fills the space less the margins. Vertically: 10 + 5 = 15 for a, 15 + 10 + 3
         // = 28 for b, and 28 + 10 + 10 = 48 for the root.
         return t.box("root", with(column(100), [](Style& s) { s.padding = Edges::all(10); }),
                      {t.box("a", with(Style{}, [](Style& s) {
                               s.height = px(10);
                               s.margin = {5, 0, 3, -8};
                             })),
                       t.box("b", with(Style{}, [](Style& s) { s.height = px(10); }))});
       },
       {{"root", B(0, 0, 100, 48)}, {"a", B(2, 15, 88, 10)}, {"b", B(10, 28, 80, 10)}}},
      {"min and max heights clamp content and fixed sizes", {400, 300},
       [](Tree& t) {
         // The minimum lifts a fixed height of 5 to 12, which is also where the next box starts.
         return t.box("root", with(column(100), [](Style& s) { s.align_items = AlignItems::Start; }),
                      {t.box("min", with(sized(10, 5), [](Style& s) { s.min_height = px(12); })),
                       t.box("max", with(column(), [](Style& s) {
                               // The content is 50 high and refuses to shrink, so the box is cut
                               // to 30 while its width still comes from the content, 10.
                               s.max_height = px(30);
                               s.overflow_y = Overflow::Scroll;
                             }),
                             {t.box("", with(sized(10, 50), [](Style& s) { s.flex_shrink = 0; }))})});
       },
       {{"min", B(0, 0, 10, 12)}, {"max", B(0, 12, 10, 30)}}},
      {"text in a column wraps at the stretched width", {400, 300},
       [](Tree& t) { return t.box("root", column(200), {t.text("text", 7, 60)}); },
       {{"root", B(0, 0, 200, 60)}, {"text", B(0, 0, 200, 60)}}},
      {"align-content center and space-between distribute the lines", {400, 300},
       [](Tree& t) {
         // Two boxes of 60 do not fit in 100, so each wrapper has two lines of 20 and 60 px to
         // spare. Center puts 30 above them; SpaceBetween puts all 60 between them. The second
         // wrapper starts at y = 100, hence 100 and 180.
         auto wrap = [](AlignContent ac) {
           return with(row(100, 100), [ac](Style& s) {
             s.flex_wrap = FlexWrap::Wrap;
             s.align_content = ac;
             s.align_items = AlignItems::Start;
           });
         };
         return t.box("root", column(100),
                      {t.box("", wrap(AlignContent::Center), {t.box("c1", sized(60, 20)), t.box("c2", sized(60, 20))}),
                       t.box("", wrap(AlignContent::SpaceBetween),
                             {t.box("s1", sized(60, 20)), t.box("s2", sized(60, 20))})});
       },
       {{"c1", B(0, 30, 60, 20)}, {"c2", B(0, 50, 60, 20)}, {"s1", B(0, 100, 60, 20)}, {"s2", B(0, 180, 60, 20)}}},
      {"block boxes stack children at full width, borders count like padding", {400, 300},
       [](Tree& t) {
         // A style that sets no display is a block box. With borders of top 1, right 2, bottom 3
         // and left 4 the children get 120 - 4 - 2 = 114 px at (4, 1), and the height is 1 + 10 +
         // 20 + 3 = 34.
         return t.box("root", with(Style{}, [](Style& s) {
                        s.width = px(120);
                        s.border_widths = {1, 2, 3, 4};
                      }),
                      {t.box("a", with(Style{}, [](Style& s) { s.height = px(10); })), t.text("t", 2, 30)});
       },
       {{"root", B(0, 0, 120, 34)}, {"a", B(4, 1, 114, 10)}, {"t", B(4, 11, 114, 20)}}},
      {"block boxes never shrink their children: they overflow (and scroll)", {400, 300},
       [](Tree& t) {
         // The children need 80 px in a box of 50. A flex column could squeeze them; here both
         // keep 40 and the second ends at 80, past the box's edge.
         return t.box("root", with(Style{}, [](Style& s) {
                        s.width = px(100);
                        s.height = px(50);
                        s.overflow_y = Overflow::Scroll;
                      }),
                      {t.box("a", with(Style{}, [](Style& s) { s.height = px(40); })),
                       t.box("b", with(Style{}, [](Style& s) {
                               s.height = px(40);
                               // The growth factor makes no difference: b keeps its 40 px.
                               s.flex_grow = 1;
                             }))});
       },
       {{"root", B(0, 0, 100, 50)}, {"a", B(0, 0, 100, 40)}, {"b", B(0, 40, 100, 40)}}},
      {"a row without a width fits its content, capped by its container", {400, 300},
       [](Tree& t) {
         // `fit` needs 20 + 4 + 30 = 54 px, and `rest` grows into the other 96. Being empty and
         // not stretched, `rest` has height 0.
         return t.box("root", with(row(150), [](Style& s) { s.align_items = AlignItems::Start; }),
                      {t.box("fit", with(row(), [](Style& s) { s.gap = {4, 0}; }),
                             {t.box("", sized(20, 10)), t.box("", sized(30, 10))}),
                       t.box("rest", with(row(), [](Style& s) { s.flex_grow = 1; }))});
       },
       {{"fit", B(0, 0, 54, 10)}, {"rest", B(54, 0, 96, 0)}}},
      {"a relative max width resolves once the containing block's width is known", {400, 300},
       [](Tree& t) {
         // The column is first probed without a width, then laid out at 400: the text is asked the
         // same question twice, under two containing blocks, and must be sized anew the second time.
         return t.box("col", with(column(), [](Style& s) { s.align_items = AlignItems::Start; }),
                      {t.text("x", 10, 50, 20, with(Style{}, [](Style& s) { s.max_width = relative(0.5f); }))});
       },
       {{"x", B(0, 0, 200, 60)}}},
      {"wrapping rows inside a wrapping row keep their own lines", {400, 300},
       [](Tree& t) {
         // A width of -1 leaves the inner rows to be sized by their content, which is where line
         // breaks of an outer and an inner row could get mixed up.
         auto wrap = [](Pixels w) {
           return with(row(w), [](Style& s) {
             s.flex_wrap = FlexWrap::Wrap;
             s.align_items = AlignItems::Start;
           });
         };
         auto three = [&](const std::string& p) {
           return std::vector<LayoutId>{t.box(p + "1", sized(50, 10)), t.box(p + "2", sized(50, 10)),
                                        t.box(p + "3", sized(50, 10))};
         };
         // An inner row is 150 wide, so no two fit side by side in 200 and each starts a new line.
         // Only k, capped at 100, breaks inside: its third box goes to a second line, giving
         // height 20 and c3 at y = 30.
         return t.box("outer", wrap(200),
                      {t.box("i", wrap(-1), three("a")), t.box("j", wrap(-1), three("b")),
                       t.box("k", with(wrap(-1), [](Style& s) { s.max_width = px(100); }), three("c"))});
       },
       {{"i", B(0, 0, 150, 10)}, {"j", B(0, 10, 150, 10)}, {"b3", B(100, 10, 50, 10)},
        {"k", B(0, 20, 100, 20)}, {"c3", B(0, 30, 50, 10)}}},
      {"a column's baseline is its first item's, also where items need no measuring", {400, 300},
       [](Tree& t) {
         // The big text has its baseline at 30 and the column's first text at 15, so the whole
         // column moves down by 15. The later items add to its height, 20 + 20 + 10 = 50, but not
         // to its baseline.
         return t.box("", with(row(300), [](Style& s) { s.align_items = AlignItems::Baseline; }),
                      {t.text("big", 1, 40, 40),
                       t.box("col", column(100), {t.text("small", 1, 40, 20), t.text("second", 1, 40, 20),
                                                  t.box("fixed", sized(10, 10))})});
       },
       {{"big", B(0, 0, 40, 40)}, {"col", B(40, 15, 100, 50)}, {"small", B(40, 15, 100, 20)},
        {"second", B(40, 35, 100, 20)}, {"fixed", B(40, 55, 10, 10)}}},
  };
  return all;
}

class LayoutTable : public ::testing::TestWithParam<std::size_t> {};

// The parameter is an index into cases().
TEST_P(LayoutTable, BoxesGetTheirRectangles) {
  const Case& c = cases()[GetParam()];
  // Test names carry only the index, so this puts the case's description into each failure
  // message.
  SCOPED_TRACE(c.name);
  Tree t;
  // The window's root fills the window; the case's tree sits in it at its own size.
  LayoutId tree = c.build(t);
  // Start alignment matters: with stretching, a case whose root has no width would be widened to
  // the window and its expectation would no longer show its own size.
  LayoutId root = t.box("", with(column(), [](Style& s) { s.align_items = AlignItems::Start; }), {tree});
  t.engine.compute(root, c.window);
  for (const auto& [name, want] : c.expect) {
    // Stops here for a misspelt name; at() below would throw instead of naming the box.
    ASSERT_TRUE(t.named.count(name)) << name;
    Bounds got = t.absolute(t.named.at(name));
    // Float comparison tolerates rounding in the last places. EXPECT goes on after a mismatch, so
    // one run shows every wrong coordinate of every listed box.
    EXPECT_FLOAT_EQ(got.origin.x, want.origin.x) << name;
    EXPECT_FLOAT_EQ(got.origin.y, want.origin.y) << name;
    EXPECT_FLOAT_EQ(got.size.width, want.size.width) << name;
    EXPECT_FLOAT_EQ(got.size.height, want.size.height) << name;
  }
}

// The range excludes its end, so it covers the indices 0 to size - 1 and picks up a new case
// without a change here.
INSTANTIATE_TEST_SUITE_P(Flex, LayoutTable, ::testing::Range<std::size_t>(0, cases().size()));

TEST(Layout, ScrollingBoxReportsTheExtentOfItsContent) {
  Tree t;
  Style list = column(100, 100);
  list.overflow_y = Overflow::Scroll;
  list.padding = Edges::all(5);
  std::vector<LayoutId> rows;
  // The rows refuse to shrink; otherwise the column could squeeze them into its 90 inner pixels
  // and nothing would be left to scroll.
  for (int i = 0; i < 5; ++i) rows.push_back(t.box("", with(Style{}, [](Style& s) {
                                                      s.height = px(50);
                                                      s.flex_shrink = 0;
                                                    })));
  LayoutId root = t.box("list", list, rows);
  t.engine.compute(root, {400, 400});
  // The box keeps its own size, while the content extent is 5 rows of 50 plus 5 px padding at each
  // end, 260. Across, nothing overflows and the extent equals the box.
  EXPECT_EQ(t.engine.bounds(root).size, (Size{100, 100}));
  EXPECT_EQ(t.engine.content_size(root), (Size{100, 260}));
}

TEST(Layout, RootFillsTheWindowAndRelayoutAfterClearIsFresh) {
  Tree t;
  LayoutId root = t.box("root", column(), {t.text("t", 4, 50)});
  // The root has no size of its own and takes the window's. At 120 px two words of 50 fit on a
  // line, so four words make 2 lines, 40 high.
  t.engine.compute(root, {120, 90});
  EXPECT_EQ(t.engine.bounds(root), B(0, 0, 120, 90));
  EXPECT_EQ(t.absolute(t.named["t"]).size, (Size{120, 40}));
  // The engine goes first, so that it lets go of its nodes before the styles they were added with
  // are destroyed. The parent links must go too, as a stale one would send absolute() up the old
  // tree; names are simply overwritten by the rebuild.
  t.engine.clear();
  t.styles.clear();
  t.parent.clear();
  root = t.box("root", column(), {t.text("t", 4, 50)});
  // At 300 px all four words fit on one line. A height of 40 here would mean that a measurement
  // from the first layout had survived.
  t.engine.compute(root, {300, 90});
  EXPECT_EQ(t.absolute(t.named["t"]).size, (Size{300, 20}));
}

// Deep trees of rows and columns, as chat messages and markdown build: every node is asked a few
// distinct questions a frame (probes at min- and max-content, final sizes), each answered once,
// so the work stays linear in the tree's size rather than multiplying at every level.
TEST(Layout, EachNodeIsComputedABoundedNumberOfTimes) {
  Tree t;
  // A std::function held by reference, because the lambda has to call itself.
  std::function<LayoutId(int)> nest = [&](int depth) -> LayoutId {
    if (depth == 0) return t.text("", 12, 30);
    // Rows and columns alternate, so width and height questions cross at every level.
    Style s = depth % 2 ? column() : row();
    s.gap = {4, 4};
    s.padding = Edges::all(2);
    Style grow;
    grow.display = Display::Flex;
    grow.flex_grow = 1;
    grow.flex_shrink = 1;
    grow.flex_basis = px(0);
    // Each level adds four nodes, so 16 levels with the innermost text and the root make 66. The
    // bound is then 660 computations, whereas work that merely doubled per level would reach 2^16
    // = 65536.
    return t.box("", s, {t.box("", sized(16, 16)), t.box("", grow, {nest(depth - 1)}), t.text("", 3, 30)});
  };
  LayoutId root = t.box("", column(), {nest(16)});
  t.engine.compute(root, {800, 600});
  // Copied before the second compute() can change the statistics.
  const std::size_t once = t.engine.stats().computations;
  EXPECT_LE(once, 10 * t.engine.node_count()) << t.engine.node_count() << " nodes";
  EXPECT_LE(t.engine.stats().measures, 10 * t.engine.node_count());
  // A second frame of the same tree costs the same, and lays it out the same.
  const Bounds leaf = t.engine.bounds(LayoutId{0});
  // Run again without clear(), on the same nodes, so results kept from the first frame must not
  // disturb the second.
  t.engine.compute(root, {800, 600});
  EXPECT_EQ(t.engine.bounds(LayoutId{0}), leaf);
}

TEST(LayoutDeathTest, PreconditionsAreEnforcedWithAMessage) {
  // The statement runs in a child process, so its death does not end the test run. Adding `a` to a
  // first container is legal; the second container claiming the same child is what must die, with
  // a message that matches the pattern.
  EXPECT_DEATH(
      {
        LayoutEngine e;
        Style s;
        LayoutId a = e.add(s);
        e.add(s, std::vector<LayoutId>{a});
        e.add(s, std::vector<LayoutId>{a});
      },
      "already has a parent");
  // Nothing has been added to this engine, so index 7 refers to no node.
  EXPECT_DEATH(
      {
        LayoutEngine e;
        e.bounds(LayoutId{7});
      },
      "bounds: unknown layout id");
}

}  // namespace

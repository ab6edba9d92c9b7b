/*
 * Checks the two palettes colour by colour and the rules that pick one of them: an exact override
 * wins, otherwise the window's appearance decides. The choice is tested first with values passed
 * in directly, then through the environment, and last as the theme installed in an app. The
 * environment is shared by the whole process, so these tests change it through a guard object that
 * puts the earlier value back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "theme.h"
#include "ui/test_app.h"

namespace {

std::uint32_t hex(ui::Rgba c) { return c.to_u32(); }

// CORVANE_THEME set (or unset) for one test, restored afterwards.
class ThemeVariable {
 public:
  explicit ThemeVariable(const char* value) {
    // The old value is copied before the variable changes, because the pointer from getenv may no
    // longer be valid after setenv or unsetenv.
    if (const char* old = std::getenv(kName)) old_ = old;
    set(value);
  }
  ~ThemeVariable() { set(old_ ? old_->c_str() : nullptr); }
  void set(const char* value) {
    if (value) ::setenv(kName, value, 1);
    else ::unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "CORVANE_THEME";
  // Empty means that the variable was not set, which the destructor restores by unsetting it, not
  // by storing an empty string.
  std::optional<std::string> old_;
};

TEST(ThemePalette, FieldsInOrderMatchTheDesign) {
  struct Row {
    // A pointer to member lets one row check the same field in both palettes. The overlays repeat
    // their palette's text colour and differ only in the last byte, the alpha: 0x33 is 51 of 255,
    // a fifth.
    ui::Rgba Theme::*field;
    std::uint32_t dark, light;  // 0xRRGGBBAA
  };
  const Row rows[] = {
      {&Theme::background, 0x131210ff, 0xfaf9f6ff},    {&Theme::text, 0xece8e1ff, 0x1c1a17ff},
      {&Theme::text_soft, 0xece8e1ff, 0x2f2c28ff},     {&Theme::text_muted, 0xaba59bff, 0x59544dff},
      {&Theme::text_faint, 0x706b64ff, 0x7a746bff},    {&Theme::border, 0x3a3631ff, 0xd6d0c5ff},
      {&Theme::border_soft, 0x2a2724ff, 0xe9e5deff},   {&Theme::surface, 0x1d1b18ff, 0xf1eee8ff},
      {&Theme::overlay_faint, 0xece8e10d, 0x1c1a170a}, {&Theme::overlay, 0xece8e117, 0x1c1a1712},
      {&Theme::accent, 0xd98b7aff, 0x8f2d1fff},        {&Theme::overlay_strong, 0xece8e133, 0x1c1a1726},
  };
  Theme dark = Theme::dark(), light = Theme::light();
  for (const Row& r : rows) {
    EXPECT_EQ(hex(dark.*r.field), r.dark) << std::hex << r.dark;
    EXPECT_EQ(hex(light.*r.field), r.light) << std::hex << r.light;
  }
}

TEST(ThemePalette, SoftTextIsSeparateOnlyInTheLightPalette) {
  EXPECT_EQ(Theme::dark().text_soft, Theme::dark().text);
  EXPECT_NE(Theme::light().text_soft, Theme::light().text);
}

TEST(ThemePalette, OverlaysLightenInDarkAndDarkenInLight) {
  for (Theme t : {Theme::dark(), Theme::light()}) {
    for (ui::Rgba overlay : {t.overlay_faint, t.overlay, t.overlay_strong}) {
      ui::Rgba over = t.background.blend(overlay);
      // The plain sum of the channels is enough as a measure of brightness, since only its
      // direction of change is checked.
      float before = t.background.r + t.background.g + t.background.b;
      float after = over.r + over.g + over.b;
      if (t == Theme::dark()) {
        EXPECT_GT(after, before);
      } else {
        EXPECT_LT(after, before);
      }
    }
  }
}

TEST(ThemeChoice, OverrideThenAppearance) {
  struct Case {
    // In the rows with a misspelt value the appearance is the opposite of the palette that the
    // value resembles. "LIGHT" with a dark appearance must give dark, so accepting it by mistake
    // would fail the row.
    std::optional<std::string> value;
    ui::Appearance appearance;
    bool dark;
  };
  const Case cases[] = {
      {"light", ui::Appearance::Dark, false},
      {"dark", ui::Appearance::Light, true},
      {"LIGHT", ui::Appearance::Dark, true},     // case-sensitive
      {"Dark", ui::Appearance::Light, false},
      {"", ui::Appearance::Dark, true},          // empty counts as unset
      {" light", ui::Appearance::Dark, true},    // nothing is trimmed
      {"dark\n", ui::Appearance::Light, false},
      {"solarized", ui::Appearance::Light, false},
      {std::nullopt, ui::Appearance::Dark, true},
      {std::nullopt, ui::Appearance::Light, false},
  };
  for (const Case& c : cases) {
    // The view points into the table's own string, which outlives the call.
    auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(theme::choose_with(value, c.appearance), c.dark ? Theme::dark() : Theme::light())
        << (c.value ? "'" + *c.value + "'" : "unset") << " appearance " << static_cast<int>(c.appearance);
  }
}

TEST(ThemeChoice, ReadsTheEnvironmentEachTime) {
  ThemeVariable variable("light");
  EXPECT_EQ(theme::choose(ui::Appearance::Dark), Theme::light());
  // A result remembered from the first call would still be light here.
  variable.set(nullptr);
  EXPECT_EQ(theme::choose(ui::Appearance::Dark), Theme::dark());
}

TEST(ThemeGlobal, InstalledWholeAndReadAsACopy) {
  ui::TestApp app(1);
  // With the variable unset, only the appearance passed to install decides.
  ThemeVariable variable(nullptr);
  theme::install(app, ui::Appearance::Dark);
  Theme copy = Theme::global(app);
  EXPECT_EQ(copy, Theme::dark());
  theme::install(app, ui::Appearance::Light);  // the appearance changed
  EXPECT_EQ(Theme::global(app), Theme::light());
  EXPECT_EQ(copy, Theme::dark());
}

TEST(ThemeGlobalDeathTest, ReadingBeforeInstallEndsTheProgram) {
  // In this style the child process starts the test program afresh and runs just this test,
  // instead of continuing from a bare fork. The last argument of EXPECT_DEATH is a pattern looked
  // for in the child's error output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ui::TestApp app(1);
        (void)Theme::global(app);
      },
      "Theme");
}

}  // namespace

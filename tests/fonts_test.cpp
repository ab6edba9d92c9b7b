/*
 * Checks that the font faces built into the program come in a fixed order with plausible sizes,
 * and that Qt resolves each family, weight and slant to a matching face. The suite setup starts
 * the Qt application with its fonts before the tests run, as font lookups need both. The lookup
 * test then goes from a ui::Font through ui::to_qfont to Qt's own view of the match.
 */
#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <gtest/gtest.h>

#include <memory>

#include "support/qt_app.h"
#include "ui/font.h"

namespace {

class Fonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }
};

TEST_F(Fonts, EmbeddedFacesAreTheFiveInOrder) {
  const auto& faces = fonts::embedded();
  const char* files[] = {"Comfortaa-Regular.ttf", "LibreFranklin-Regular.ttf", "LibreFranklin-Medium.ttf",
                         "LibreFranklin-Italic.ttf", "LibreFranklin-MediumItalic.ttf"};
  for (std::size_t i = 0; i < faces.size(); ++i) {
    EXPECT_EQ(faces[i].file, files[i]);
    // The size floor catches an empty or cut-off face, which would still pass the name comparison.
    EXPECT_GT(faces[i].bytes.size(), 50'000u) << files[i];
  }
}

// The text system finds the embedded faces by family, weight and slant, not a synthesised look-alike.
TEST_F(Fonts, FamiliesResolveAtTheirWeightsAndSlants) {
  struct Case {
    const char* family;
    int weight;
    bool italic;
    const char* style;
  };
  const Case cases[] = {
      {"Libre Franklin", 400, false, "Regular"},      {"Libre Franklin", 500, false, "Medium"},
      {"Libre Franklin", 400, true, "Italic"},        {"Libre Franklin", 500, true, "Medium Italic"},
      {"Comfortaa", 400, false, "Regular"},
  };
  for (const Case& c : cases) {
    ui::Font wanted{ui::SharedString(c.family), ui::FontWeight{c.weight},
                  c.italic ? ui::FontStyle::Italic : ui::FontStyle::Normal};
    QFont font = ui::to_qfont(wanted, 16);
    QFontInfo info(font);
    EXPECT_EQ(info.family().toStdString(), c.family);
    EXPECT_EQ(info.weight(), c.weight) << c.family << " " << c.weight << " " << c.italic;
    EXPECT_EQ(info.italic(), c.italic) << c.family << " " << c.weight;
    // QFontInfo reports the match for the request, while QRawFont describes the physical face
    // behind it, so both have to agree with the case.
    QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    EXPECT_EQ(raw.familyName().toStdString(), c.family);
    EXPECT_EQ(raw.style() == QFont::StyleItalic, c.italic) << c.family << " " << c.weight;
    EXPECT_EQ(raw.weight(), c.weight) << c.family << " " << c.weight << " " << c.italic;
  }
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Libre Franklin")));
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Comfortaa")));
}

}  // namespace

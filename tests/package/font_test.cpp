// The picture's font: found by its family name among the folders of the
// package that brings it, its upright regular face, and drawn in that face
// rather than a fallback.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

#include <tolvar/Graphics.h>

namespace tolvar {
namespace {

TEST(PictureFont, TahomaRegularIsFoundByName) {
    EnsurePictureFonts();
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Tahoma")));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(info.weight(), QFont::Normal);
    EXPECT_EQ(info.style(), QFont::StyleNormal);
    // The face itself, not one with the family's name put on another font.
    const QRawFont raw = QRawFont::fromFont(font);
    EXPECT_EQ(raw.familyName(), QStringLiteral("Tahoma"));
    EXPECT_EQ(raw.styleName(), QStringLiteral("Regular"));
}

}  // namespace
}  // namespace tolvar

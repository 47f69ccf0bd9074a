// On a screen scaled by two (QT_SCALE_FACTOR=2, set for this program) the
// picture is shown at twice its size with sharp pixels, each picture pixel a
// uniform 2 x 2 block, and a click at a logical position still selects the bar
// under the pointer.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWindow>

#include "TestSupport.h"
#include <tolvar/TolvarWidget.h>

namespace tolvar {

namespace {

using namespace test;

// A 600 x 400 widget gives a 596 x 360 picture: baseline 324, plot height
// 264, bars at x = 72 + 16 i, 8 columns wide.
class HighDpi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "the program runs with QT_SCALE_FACTOR=2";
        widget.resize(600, 400);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        ASSERT_TRUE(WaitUntil([&] { return !probe.ResizeTimer()->Enabled() && image()->isVisible(); }, 10000ms));
        ASSERT_EQ(image()->size(), QSize(596, 360));
        TTolvar* t = widget.indicator();
        t->SetFullScale(200);
        t->SetValues({100, 190, 50});
        t->Redraw();
    }
    QWidget* image() { return probe.Image()->Widget(); }

    TolvarWidget widget;
    TTolvarProbe probe{widget.indicator()};
};

TEST_F(HighDpi, PictureIsDoubledWithSharpPixels) {
    const QPixmap grabbed = image()->grab();
    EXPECT_EQ(grabbed.devicePixelRatio(), 2.0);
    const QImage shown = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(1192, 720));

    // Bar 1 (value 190): columns 88..95, rows 324 - trunc(190 * 264 / 200) =
    // 74 down to 323; in device pixels columns 176..191 and rows 148..647.
    const QRgb lime = qRgb(0, 255, 0), black = qRgb(0, 0, 0);
    EXPECT_EQ(shown.pixel(176, 148), lime);
    EXPECT_EQ(shown.pixel(191, 647), lime);
    EXPECT_EQ(shown.pixel(175, 400), black);  // the edges are one device pixel apart:
    EXPECT_EQ(shown.pixel(192, 400), black);  // no blended column beside the bar
    EXPECT_EQ(shown.pixel(180, 147), black);
    EXPECT_EQ(shown.pixel(180, 648), black);

    // Every picture pixel, text included, is a uniform block of its colour.
    const QImage* picture = probe.Image()->Picture()->Image();
    ASSERT_NE(picture, nullptr);
    int wrong = 0;
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width(); ++x) {
            const QRgb p = picture->pixel(x, y) | 0xFF000000u;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (shown.pixel(2 * x + dx, 2 * y + dy) != p && ++wrong <= 5)
                        ADD_FAILURE() << "device pixel (" << 2 * x + dx << ", " << 2 * y + dy
                                      << ") differs from picture pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(wrong, 0);
}

// A click goes through the window system at device resolution and comes back
// to the image in logical coordinates, the picture's own pixels.
TEST_F(HighDpi, ClickSelectsTheBarUnderThePointer) {
    struct Click {
        int x, selected;
    };
    // x = 88 is bar 1, 104 is bar 2 (64 + 16 i round to bar i); at device
    // coordinates the same clicks would fall right of the last bar.
    for (const Click c : {Click{88, 1}, Click{104, 2}, Click{72, 0}}) {
        const QPoint at = image()->mapTo(&widget, QPoint(c.x, 200));
        QTest::mouseClick(widget.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(probe.Selected(), c.selected) << "click at x " << c.x;
    }
}

}  // namespace

}  // namespace tolvar

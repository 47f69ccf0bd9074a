// On a screen scaled by two (QT_SCALE_FACTOR=2, set for this program) the
// widget is shown at twice its size with sharp pixels, each pixel of what it
// paints a uniform 2 x 2 block, and a click at a logical position still
// selects the bar under the pointer.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "TestSupport.h"
#include <tolvar/TolvarWidget.h>

namespace tolvar {

namespace {

using namespace test;

// A 600 x 400 widget gives a 596 x 360 picture at (2, 20): baseline 324,
// plot height 264, bars at x = 72 + 16 i, 8 columns wide.
class HighDpi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "the program runs with QT_SCALE_FACTOR=2";
        widget.resize(600, 400);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        widget.setFullScale(200);
        widget.setValues(QList<double>{100, 190, 50});
        widget.redraw();
    }

    TolvarWidget widget;
};

TEST_F(HighDpi, PictureIsDoubledWithSharpPixels) {
    const QPixmap grabbed = widget.grab();
    EXPECT_EQ(grabbed.devicePixelRatio(), 2.0);
    const QImage shown = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(1200, 800));

    // Bar 1 (value 190): picture columns 88..95, rows 324 - trunc(190 * 264 /
    // 200) = 74 down to 323; in the widget 2 columns and 20 rows further, and
    // in device pixels columns 180..195 and rows 188..687.
    const QRgb lime = qRgb(0, 255, 0), black = qRgb(0, 0, 0);
    EXPECT_EQ(shown.pixel(180, 188), lime);
    EXPECT_EQ(shown.pixel(195, 687), lime);
    EXPECT_EQ(shown.pixel(179, 400), black);  // the edges are one device pixel apart:
    EXPECT_EQ(shown.pixel(196, 400), black);  // no blended column beside the bar
    EXPECT_EQ(shown.pixel(184, 187), black);
    EXPECT_EQ(shown.pixel(184, 688), black);

    // Every pixel the widget paints, text included, is a uniform block of its colour.
    const QImage face = widget.render(widget.size());
    ASSERT_EQ(face.size(), QSize(600, 400));
    int wrong = 0;
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) {
            const QRgb p = face.pixel(x, y) | 0xFF000000u;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (shown.pixel(2 * x + dx, 2 * y + dy) != p && ++wrong <= 5)
                        ADD_FAILURE() << "device pixel (" << 2 * x + dx << ", " << 2 * y + dy
                                      << ") differs from pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(wrong, 0);
}

// A click goes through the window system at device resolution and comes back
// to the widget in logical coordinates.
TEST_F(HighDpi, ClickSelectsTheBarUnderThePointer) {
    struct Click {
        int x, selected;
    };
    QSignalSpy selections(&widget, &TolvarWidget::barSelected);
    // Picture x = 88 is bar 1, 104 is bar 2 (64 + 16 i round to bar i); at
    // device coordinates the same clicks would fall right of the last bar.
    for (const Click c : {Click{88, 1}, Click{104, 2}, Click{72, 0}}) {
        const int before = int(selections.count());
        QTest::mouseClick(widget.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(2 + c.x, 20 + 200));
        ASSERT_EQ(selections.count(), before + 1) << "click at x " << c.x;
        EXPECT_EQ(selections.last().first().toInt(), c.selected) << "click at x " << c.x;
    }
}

}  // namespace

}  // namespace tolvar

// The widget from a build with nothing but the widget: a picture rendered
// headless shows the bar where the geometry puts it.
#include <QApplication>

#include <cstdio>

#include <tolvar/TolvarWidget.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tolvar::TolvarWidget widget;
    widget.setMuted(true);
    widget.setFullScale(200);
    widget.setValues(QList<double>{100});
    widget.redraw();
    // 600 x 400: the picture at (2, 20), baseline 324, bar 0 from column 72,
    // 324 - trunc(100 * 264 / 200) = 192 its top row.
    const QImage face = widget.render(QSize(600, 400));
    const bool ok = face.pixel(2 + 72, 20 + 192) == qRgb(0, 255, 0) && face.pixel(2 + 72, 20 + 191) == qRgb(0, 0, 0) &&
                    widget.normalCount() == 1;
    std::printf("widget alone %s\n", ok ? "as expected" : "wrong");
    return ok ? 0 : 1;
}

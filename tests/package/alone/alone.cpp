// The widget with nothing but the widget's headers and library: a picture
// rendered headless shows the bar where the geometry puts it. The tone
// output, the language and the version are a widget user's to choose and
// read, from headers that need nothing of the port.
#include <QApplication>

#include <cstdio>
#include <memory>

#include <tolvar/Language.h>
#include <tolvar/Sound.h>
#include <tolvar/TolvarWidget.h>
#include <tolvar/Version.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto tones = std::make_shared<tolvar::TSilentToneOutput>();
    tolvar::SetToneOutput(tones);
    const bool english = tolvar::setLanguage(tolvar::Language::English);
    tolvar::TolvarWidget widget;
    widget.setFullScale(200);
    widget.setValues(QList<double>{100});
    widget.redraw();
    // 600 x 400: the picture at (2, 20), baseline 324, bar 0 from column 72,
    // 324 - trunc(100 * 264 / 200) = 192 its top row.
    const QImage face = widget.render(QSize(600, 400));
    const bool ok = face.pixel(2 + 72, 20 + 192) == qRgb(0, 255, 0) && face.pixel(2 + 72, 20 + 191) == qRgb(0, 0, 0) &&
                    widget.normalCount() == 1 && english && tolvar::language() == tolvar::Language::English &&
                    tones->Count() == 0;
    std::printf("widget alone %s, version %s\n", ok ? "as expected" : "wrong", tolvar::kVersionString);
    return ok ? 0 : 1;
}

// A TolvarWidget in a layout follows the size the layout gives it.
#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <cstdio>

#include <tolvar/Sound.h>
#include <tolvar/Tolvar03.h>
#include <tolvar/TolvarWidget.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tolvar::SetToneOutput(std::make_shared<tolvar::TSilentToneOutput>());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* indicator = new tolvar::TolvarWidget;
    layout->addWidget(indicator);
    indicator->indicator()->SetFullScale(10);
    indicator->indicator()->SetValues({5});
    window.resize(700, 500);
    window.show();
    // The indicator redraws at the new size 400 ms after the change.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) app.processEvents(QEventLoop::AllEvents, 20);
    const QSize min = indicator->minimumSize();
    const QImage shot = indicator->grab().toImage();
    // Picture 696 x 460 at (2, 20): baseline 460 - 36 = 424, bar 0 at x 72.
    const bool ok = min == QSize(380, 300) && shot.pixel(2 + 72, 20 + 423) == qRgb(0, 255, 0);
    std::printf("widget %s\n", ok ? "as expected" : "wrong");
    return ok ? 0 : 1;
}

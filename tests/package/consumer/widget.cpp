// A TolvarWidget in a layout follows the size the layout gives it.
#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <cstdio>

#include <tolvar/Sound.h>
#include <tolvar/TolvarWidget.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tolvar::SetToneOutput(std::make_shared<tolvar::TSilentToneOutput>());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* indicator = new tolvar::TolvarWidget;
    layout->addWidget(indicator);
    indicator->setFullScale(10);
    indicator->setValues(QList<double>{5});
    indicator->redraw();
    window.resize(700, 500);
    window.show();
    // The widget paints at the size the layout gives it; a busy machine may
    // take a while to show the window.
    // Picture 696 x 460 at (2, 20): baseline 460 - 36 = 424, bar 0 at x 72.
    auto redrawn = [&] { return indicator->grab().toImage().pixel(2 + 72, 20 + 423) == qRgb(0, 255, 0); };
    QElapsedTimer clock;
    clock.start();
    bool drawn = false;
    while (!(drawn = redrawn()) && clock.elapsed() < 20000) app.processEvents(QEventLoop::AllEvents, 50);
    const QSize min = indicator->minimumSize();
    const bool ok = min == QSize(380, 300) && drawn;
    std::printf("widget %s\n", ok ? "as expected" : "wrong");
    return ok ? 0 : 1;
}

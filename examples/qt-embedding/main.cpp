// An ordinary Qt program with two indicators side by side in its main
// window's layout, fed with fresh values by a QTimer twice a second.
//
// The left indicator is a TolvarWidget, the shortest way: a QWidget that
// paints itself. The right one lives on a plain QWidget the program already
// has (as a layout or a Designer form gives it), hosted through a TPanel that
// adopts the widget. Both follow the layout when the window is resized.
#include <QApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QRandomGenerator>
#include <QTimer>

#include <memory>

#include <tolvar/Tolvar03.h>
#include <tolvar/TolvarWidget.h>

namespace tolvar {

namespace {

// Count values between low and high, uniformly spread.
TArrValue RandomValues(int count, double low, double high) {
    TArrValue values;
    values.SetLength(count);
    for (int i = 0; i < count; ++i) values[i] = low + QRandomGenerator::global()->bounded(high - low);
    return values;
}

QList<double> RandomWidgetValues(int count, double low, double high) {
    QList<double> values;
    for (int i = 0; i < count; ++i) values << low + QRandomGenerator::global()->bounded(high - low);
    return values;
}

}  // namespace

}  // namespace tolvar

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    QMainWindow window;
    window.setWindowTitle("Two indicators in a Qt layout");
    auto* central = new QWidget;
    auto* layout = new QHBoxLayout(central);
    auto* powerWidget = new tolvar::TolvarWidget;
    auto* voltageHost = new QWidget;
    layout->addWidget(powerWidget);
    layout->addWidget(voltageHost);
    window.setCentralWidget(central);

    tolvar::TolvarWidget* power = powerWidget;
    power->setGroupName("Мощность фидеров");
    power->setUnits("кВт");
    power->setFullScale(200);
    power->setLowerLimit(150);
    power->setUpperLimit(180);

    // The panel adopts the widget and never deletes it. The indicator and
    // then the panel are released below, before the window takes the widget.
    auto voltagePanel = std::make_unique<tolvar::TPanel>(voltageHost);
    tolvar::TTolvar* voltage = tolvar::TTolvar::CreateOnPanel(voltagePanel.get());
    voltage->SetGroupName("Напряжение шин");
    // GCC 12 takes this assignment of a literal for an overlapping copy
    // (-Wrestrict, a false positive of its string inlining).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    voltage->FUnits = "V";
#pragma GCC diagnostic pop
    voltage->FNormalColor = tolvar::clSkyBlue;
    voltage->SetFullScale(-250);
    voltage->SetLowerLimit(-200);
    voltage->SetUpperLimit(-230);
    voltage->Clear();

    QTimer feed;
    feed.setInterval(500);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        power->setValues(tolvar::RandomWidgetValues(32, 0, 200));
        power->redraw();
        voltage->SetValues(tolvar::RandomValues(24, -250, 0));
        voltage->Redraw();
    });
    feed.start();

    window.resize(1240, 460);
    window.show();
    const int result = app.exec();

    voltage->Release();
    voltagePanel.reset();
    return result;
}

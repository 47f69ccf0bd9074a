// The overview in the window: every channel of the panel a cell on the map,
// in panel order, coloured and shaped by its state, and the exceptions
// listed worst first.
//
// The map's geometry, as Overview.h documents it: cells on a 6-pixel pitch,
// as many to a row as the map's width holds; channel k at column k % C, row
// k / C, its cell the 5 x 5 square from (6 (k % C), 6 (k / C)), on dark grey
// (32, 32, 32). Normal: filled (0, 112, 0). Warning: filled yellow; alarm:
// filled red. Unacknowledged: its colour as a ring, a dark grey 3 x 3 inside
// with its middle pixel the colour. No data: a grey (128, 128, 128) ring,
// dark grey inside. Shelved: white top and bottom rows only.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "OverviewPanel.h"
#include "TestSupport.h"
#include "WindowOnModel.h"

namespace {

using namespace tolvar;
using namespace tolvar::view;
using namespace std::chrono_literals;

const QColor kGround(32, 32, 32), kNormal(0, 112, 0), kYellow(255, 255, 0), kRed(255, 0, 0), kGrey(128, 128, 128),
    kWhite(255, 255, 255);

// What each kind of cell has at its corner, its edge's middle, just inside
// the corner, and at its centre; and the gap column right of it.
struct Shape {
    const char* name;
    QColor corner, edge, inside, centre;
};
const Shape kFilled[] = {{"normal", kNormal, kNormal, kNormal, kNormal},
                         {"warning", kYellow, kYellow, kYellow, kYellow},
                         {"alarm", kRed, kRed, kRed, kRed}};
const Shape kAlarmUnacknowledged{"alarm, unacknowledged", kRed, kRed, kGround, kRed};
const Shape kWarningUnacknowledged{"warning, unacknowledged", kYellow, kYellow, kGround, kYellow};
const Shape kNoData{"no data", kGrey, kGrey, kGround, kGround};
const Shape kShelved{"shelved", kWhite, kGround, kGround, kGround};  // its left edge's middle is no part of it

void ExpectCell(const QImage& map, int k, const Shape& shape) {
    const int columns = map.width() / 6, x = 6 * (k % columns), y = 6 * (k / columns);
    SCOPED_TRACE(::testing::Message() << "channel " << k << " (" << shape.name << ") at " << x << "," << y);
    EXPECT_EQ(map.pixelColor(x, y), shape.corner) << "corner";
    EXPECT_EQ(map.pixelColor(x + 4, y + 4), shape.corner) << "far corner";
    EXPECT_EQ(map.pixelColor(x, y + 2), shape.edge) << "left edge";
    EXPECT_EQ(map.pixelColor(x + 1, y + 1), shape.inside) << "inside";
    EXPECT_EQ(map.pixelColor(x + 2, y + 2), shape.centre) << "centre";
    EXPECT_EQ(map.pixelColor(x + 5, y + 2), kGround) << "the gap right of it";
    EXPECT_EQ(map.pixelColor(x + 2, y + 5), kGround) << "the gap under it";
}

TEST(Overview, EveryChannelIsACellAndTheExceptionsComeWorstFirst) {
    tolvar::test::FakePanel panel({"Plant", "Pumps"});
    tolvar::test::WindowOnModel w(panel.options, std::move(panel.sources));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* dock = qobject_cast<QDockWidget*>(w.overview()->parentWidget());
    ASSERT_NE(dock, nullptr);
    dock->show();
    w.model().start();
    // 1,000 channels at 100 but a warning (7), an alarm (8) and one without data (9).
    QVector<double> plant(1000, 100);
    plant[7] = 160;
    plant[8] = 190;
    plant[9] = qQNaN();
    panel.fakes[0]->send(plant);
    panel.fakes[1]->send({100, 100, 100});
    const auto cells = [&] { return int(w.overview()->map()->cells().size()); };
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return cells() == 1003; }, 10s)) << cells();
    EXPECT_EQ(w.model().channelAt(999), std::pair(0, 999));
    EXPECT_EQ(w.model().channelAt(1000), std::pair(1, 0)) << "the next indicator's first";

    const auto map = [&] { return w.overview()->map()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    QImage image = map();
    ASSERT_GE(image.width(), 6 * 10);
    ExpectCell(image, 0, kFilled[0]);
    ExpectCell(image, 7, kWarningUnacknowledged);
    ExpectCell(image, 8, kAlarmUnacknowledged);
    ExpectCell(image, 9, kNoData);
    ExpectCell(image, 1002, kFilled[0]);

    // The exceptions, worst first: the alarm, the warning, the channel without data.
    QTableWidget* table = w.overview()->exceptions();
    const auto listed = [&] {
        QStringList out;
        for (int r = 0; r < table->rowCount(); ++r) out << table->item(r, 0)->text() + " " + table->item(r, 1)->text();
        return out;
    };
    const QStringList first{"Plant: 8 alarm, unacknowledged", "Plant: 7 warning, unacknowledged", "Plant: 9 no data"};
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return listed() == first; }, 10s)) << listed().join(" / ").toStdString();

    // Driven into alarm, another indicator's channel comes first, the newest of the worst.
    panel.fakes[1]->send({100, 190, 100});
    const QStringList second = QStringList{"Pumps: 1 alarm, unacknowledged"} + first;
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return listed() == second; }, 10s)) << listed().join(" / ").toStdString();

    // Acknowledged, the alarms are filled; shelved, a channel is two rows.
    w.model().acknowledgeAll();
    w.model().shelve(1, 2, 60000);
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return listed().contains("Pumps: 2 shelved"); }, 10s)) << listed().join(" / ").toStdString();
    image = map();
    ExpectCell(image, 7, kFilled[1]);
    ExpectCell(image, 8, kFilled[2]);
    ExpectCell(image, 1001, kFilled[2]);
    ExpectCell(image, 1002, kShelved);

    // A click on a cell reads its channel out.
    const int columns = image.width() / 6;
    QTest::mouseClick(w.overview()->map(), Qt::LeftButton, {}, QPoint(6 * (1001 % columns) + 2, 6 * (1001 / columns) + 2));
    EXPECT_TRUE(w.overview()->findChildren<QLabel*>().size() > 0);
    bool read = false;
    for (QLabel* l : w.overview()->findChildren<QLabel*>()) read = read || l->text() == "Pumps: 1 (alarm)";
    EXPECT_TRUE(read);
}

}  // namespace

// What a host adds to the widget for alarms and history, through the public
// API: the count of values without data and its signal, the tone left to
// the host, pictures of another selection, and the host's own items in a
// bar's context menu.
//
// Widget 600 x 400: picture at (2, 20), bar i from picture column 72 + 16 i,
// plot rows 60 to 323; a click at picture column x selects bar
// round((x - 72) / 16) (see widget_api_test.cpp).
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include <tolvar/TolvarWidget.h>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;
using namespace std::chrono_literals;
using Mode = TolvarWidget::Mode;

constexpr int kLeft = 2, kTop = 20;  // the picture in the widget

class WidgetExtrasTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.resize(kPanelWidth, kPanelHeight);
        w.setFullScale(200);
        w.setLowerLimit(150);
        w.setUpperLimit(180);
    }
    TolvarWidget w;
};

// No data counts in no mode's normal, warning or alarm, and has a count and
// a signal of its own.
TEST_F(WidgetExtrasTest, NoDataIsCountedOnItsOwnInEveryMode) {
    const double values[] = {100, 160, 0, 190, 0};
    const Quality qualities[] = {Quality::Good, Quality::Uncertain, Quality::NoData, Quality::Good,
                                 Quality::NoData};
    QSignalSpy noData(&w, &TolvarWidget::noDataCountChanged);
    w.setValues(values, qualities);
    w.redraw();
    ASSERT_EQ(noData.count(), 1);
    EXPECT_EQ(noData.takeFirst(), QList<QVariant>{2});
    struct Case {
        Mode mode;
        int normal, warning, alarm;
    };
    // The uncertain 160 is a measurement like any other.
    for (const Case c : {Case{Mode::Off, 3, 0, 0}, Case{Mode::Threshold, 1, 1, 1}, Case{Mode::Tolerance, 1, 0, 2}}) {
        SCOPED_TRACE(ModeName(c.mode));
        w.setMode(c.mode);
        EXPECT_EQ(w.normalCount(), c.normal);
        EXPECT_EQ(w.warningCount(), c.warning);
        EXPECT_EQ(w.alarmCount(), c.alarm);
        EXPECT_EQ(w.noDataCount(), 2);
    }
    EXPECT_EQ(noData.count(), 0) << "a mode does not change the count of no data";
    w.clear();
    ASSERT_EQ(noData.count(), 1);
    EXPECT_EQ(noData.takeFirst(), QList<QVariant>{0});
}

TEST_F(WidgetExtrasTest, TheHostSoundsTheToneWhenRedrawDoesNot) {
    RecordedTones tones;
    QSignalSpy toneOnRedraw(&w, &TolvarWidget::toneOnRedrawChanged);
    EXPECT_TRUE(w.toneOnRedraw());
    w.setToneOnRedraw(false);
    w.setToneOnRedraw(false);
    EXPECT_EQ(toneOnRedraw.count(), 1);
    w.setMode(Mode::Threshold);
    w.setValues(QList<double>{190});
    w.redraw();
    RunEventsFor(300ms);
    EXPECT_EQ(tones->Count(), 0) << "an alarm found by a redraw is the host's to sound";
    w.soundTone();
    EXPECT_TRUE(tones->WaitForCount(1));
    w.setMuted(true);
    w.soundTone();
    RunEventsFor(300ms);
    EXPECT_EQ(tones->Count(), 1) << "muted";
}

// A picture of another selection is the picture the widget shows with that
// bar clicked, and the widget's own selection stays.
TEST_F(WidgetExtrasTest, RenderOfAnotherSelectionLeavesTheWidgetsOwn) {
    const double values[] = {120, 165, 185, 90};
    const Quality qualities[] = {Quality::Good, Quality::NoData, Quality::Uncertain, Quality::Good};
    w.setUnits("кВт");
    w.setMode(Mode::Threshold);
    w.setValues(values, qualities);
    const BarExtras extras[] = {{}, {"Фидер 2", "нет ответа, 12 с", false, {}, {}, {}}, {"Фидер 3", {}, true, 100, 190, 195}};
    w.setExtras(extras);
    w.redraw();
    const QSize size(600, 400);
    QSignalSpy selected(&w, &TolvarWidget::barSelected);
    for (int bar : {1, 2}) {
        SCOPED_TRACE(bar);
        const QImage before = w.render(size);
        const QImage other = w.render(size, bar);
        EXPECT_NE(other, before);
        EXPECT_EQ(w.render(size), before) << "the widget's own selection stays";
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(kLeft + 72 + 16 * bar, kTop + 200));
        ASSERT_EQ(selected.count(), 1);
        const QList<QVariant> reported = selected.takeFirst();
        EXPECT_EQ(reported.first().toInt(), bar);
        // Bar 1 has no data: no number is reported for it.
        EXPECT_EQ(std::isnan(reported.last().toDouble()), bar == 1);
        EXPECT_EQ(w.render(size), other);
        EXPECT_EQ(w.grab().toImage().convertToFormat(other.format()), other);
    }
    EXPECT_NE(w.render(size, -1), w.render(size));
}

TEST_F(WidgetExtrasTest, TheHostAddsItsItemsToABarsContextMenu) {
    w.setValues(QList<double>{10, 20, 30, 40});
    w.redraw();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    int asked = -1;
    QObject::connect(&w, &TolvarWidget::barContextMenu, &w, [&](int index, QMenu* menu) {
        asked = index;
        menu->addAction(QStringLiteral("Квитировать"));
    });
    const QPoint overBar2(kLeft + 72 + 16 * 2, kTop + 200), besideTheBars(kLeft + 10, kTop + 200);
    QContextMenuEvent event(QContextMenuEvent::Mouse, overBar2, w.mapToGlobal(overBar2));
    QCoreApplication::sendEvent(&w, &event);
    QMenu* menu = w.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(asked, 2);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_TRUE(items[3]->isSeparator());
    EXPECT_EQ(items[4]->text(), QStringLiteral("Квитировать"));
    menu->close();
    delete menu;

    asked = -1;
    QContextMenuEvent beside(QContextMenuEvent::Mouse, besideTheBars, w.mapToGlobal(besideTheBars));
    QCoreApplication::sendEvent(&w, &beside);
    menu = w.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(asked, -1) << "no bar there";
    EXPECT_EQ(menu->actions().size(), 3);
    menu->close();
}

}  // namespace

}  // namespace tolvar

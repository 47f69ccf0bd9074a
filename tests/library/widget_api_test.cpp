// The Qt interface of TolvarWidget: its signals, its mode against the
// context menu's pick, its properties through Qt's property system, and
// clicks that report the bar.
//
// Widget 600 x 400: picture 596 x 360 at (2, 20), bar i from column 72 + 16 i,
// baseline 324; full scale 200, so a bar of v rises trunc(v * 264 / 200) rows.
// A click selects bar round((x - 64) / 16) when its row lies from the plot's
// top (row 12) to 16 rows below the baseline.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

#include <tolvar/TolvarWidget.h>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;
using Mode = TolvarWidget::Mode;

// A shown widget of 600 x 400 with full scale 200 and limits 170 / 190.
class WidgetApiTest : public ::testing::Test {
protected:
    void SetUp() override { Prepare(w); }

    static void Prepare(TolvarWidget& widget) {
        widget.resize(kPanelWidth, kPanelHeight);
        widget.show();
        // The picture follows the new size 400 ms later.
        ASSERT_TRUE(WaitUntil([&] { return !TTolvarProbe(widget.indicator()).ResizeTimer()->Enabled(); }, 3000ms));
        widget.setFullScale(200);
        widget.setLowerLimit(170);
        widget.setUpperLimit(190);
    }

    QWidget* Picture(TolvarWidget& widget) { return TTolvarProbe(widget.indicator()).Image()->Widget(); }

    TolvarWidget w;
};

TEST_F(WidgetApiTest, CountsChangedAfterEveryRedrawAndClearButNotBeforeValues) {
    QSignalSpy counts(&w, &TolvarWidget::countsChanged);
    w.redraw();  // no values yet: nothing is drawn
    EXPECT_EQ(counts.count(), 0);

    w.setMode(Mode::Threshold);
    w.setValues(QList<double>{100, 180, 195, std::numeric_limits<double>::quiet_NaN()});
    w.redraw();
    ASSERT_EQ(counts.count(), 1);
    // 100 below the lower limit, 180 between, 195 and NaN in the top zone.
    EXPECT_EQ(counts.takeFirst(), (QList<QVariant>{1, 1, 2}));
    EXPECT_EQ(w.normalCount(), 1);
    EXPECT_EQ(w.warningCount(), 1);
    EXPECT_EQ(w.alarmCount(), 2);

    w.clear();
    ASSERT_EQ(counts.count(), 1);
    EXPECT_EQ(counts.takeFirst(), (QList<QVariant>{0, 0, 0}));
}

TEST_F(WidgetApiTest, EmptyValuesChangeNothing) {
    const double values[] = {50, 60};
    w.setValues(std::span<const double>(values));
    w.setValues(QList<double>{});
    w.redraw();
    EXPECT_EQ(w.normalCount(), 2);
}

// Each mode set in code against the same mode picked from the menu of a
// second widget: same mode, checked item, status line, counts and picture.
struct ModeCase {
    const char* name;
    Mode mode;
    int tag;
    const String& status;
};

class ModeAsMenuPick : public WidgetApiTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeAsMenuPick, SettingTheModeIsPickingItsMenuItem) {
    const ModeCase& c = GetParam();
    TolvarWidget picked;
    Prepare(picked);
    const QList<double> values{100, 180, 195, 0};
    w.setValues(values);
    picked.setValues(values);
    w.redraw();
    picked.redraw();
    QSignalSpy setSpy(&w, &TolvarWidget::modeChanged), pickSpy(&picked, &TolvarWidget::modeChanged);

    w.setMode(c.mode);
    TTolvarProbe pickedProbe(picked.indicator());
    for (int i = 0; i < pickedProbe.Menu()->Count(); ++i)
        if (pickedProbe.Menu()->Items(i)->Tag == c.tag) pickedProbe.Menu()->Items(i)->Click();

    const int expectedSignals = c.mode == Mode::Off ? 0 : 1;  // a new widget is off already
    for (QSignalSpy* spy : {&setSpy, &pickSpy}) {
        ASSERT_EQ(spy->count(), expectedSignals);
        if (expectedSignals) EXPECT_EQ(spy->first().first().value<Mode>(), c.mode);
    }
    EXPECT_EQ(w.mode(), c.mode);
    EXPECT_EQ(picked.mode(), c.mode);
    EXPECT_EQ(w.statusText().toStdString(), c.status);
    TTolvarProbe probe(w.indicator());
    for (int i = 0; i < probe.Menu()->Count(); ++i)
        EXPECT_EQ(probe.Menu()->Items(i)->Checked(), probe.Menu()->Items(i)->Tag == c.tag) << "item " << i;
    EXPECT_EQ(w.warningCount(), picked.warningCount());
    EXPECT_EQ(w.alarmCount(), picked.alarmCount());
    EXPECT_EQ(*probe.Image()->Picture()->Image(), *pickedProbe.Image()->Picture()->Image());
}

const ModeCase kModeCases[] = {
    {"Off", Mode::Off, kTagOff, kOffText},
    {"Threshold", Mode::Threshold, kTagDam, kDamText},
    {"Tolerance", Mode::Tolerance, kTagLimit, kLimitText},
};

INSTANTIATE_TEST_SUITE_P(Modes, ModeAsMenuPick, ::testing::ValuesIn(kModeCases), ByName());

TEST_F(WidgetApiTest, ARedrawThatSwitchesControlOffReportsTheMode) {
    w.setValues(QList<double>{100});
    w.setMode(Mode::Tolerance);
    QSignalSpy modes(&w, &TolvarWidget::modeChanged);
    w.setUpperLimit(0);  // an upper limit of zero switches control off at the next redraw
    w.redraw();
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(modes.first().first().value<Mode>(), Mode::Off);
    EXPECT_EQ(w.statusText().toStdString(), kOffText);
}

TEST_F(WidgetApiTest, ALeftClickOnABarReportsItsIndexAndValue) {
    w.setValues(QList<double>{10, 20, 30, 40});
    w.redraw();
    QSignalSpy selected(&w, &TolvarWidget::barSelected);
    QWidget* picture = Picture(w);
    // Ignored: the right button, and a row above the plot.
    QTest::mouseClick(picture, Qt::RightButton, Qt::NoModifier, QPoint(96, 200));
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, QPoint(96, 11));
    EXPECT_EQ(selected.count(), 0);

    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, QPoint(96, 200));  // (96 - 64) / 16 = bar 2
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.first(), (QList<QVariant>{2, 30.0}));
    // Clicking the selected bar again reports it again.
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, QPoint(72 + 16 * 3, 340));
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected.last(), (QList<QVariant>{3, 40.0}));
}

// What a Designer form or a QML-style binding does: everything by name.
TEST_F(WidgetApiTest, PropertiesWorkThroughQtsPropertySystem) {
    ASSERT_TRUE(w.setProperty("groupName", "Фидеры"));
    ASSERT_TRUE(w.setProperty("units", "кВт"));
    ASSERT_TRUE(w.setProperty("fullScale", -250.0));
    ASSERT_TRUE(w.setProperty("upperLimit", -230.0));
    ASSERT_TRUE(w.setProperty("normalColor", QColor(166, 202, 240)));
    ASSERT_TRUE(w.setProperty("mode", QVariant::fromValue(Mode::Tolerance)));
    TTolvarProbe probe(w.indicator());
    EXPECT_EQ(probe.GroupName(), "  Фидеры");  // the caption keeps its two leading blanks
    EXPECT_EQ(w.indicator()->FUnits, "кВт");
    EXPECT_EQ(probe.FullScale(), -250);
    EXPECT_EQ(probe.UpperLimit(), 230);  // stored as a magnitude
    EXPECT_EQ(w.indicator()->FNormalColor, clSkyBlue);
    EXPECT_EQ(probe.Mode(), cmLimit);
    EXPECT_EQ(w.property("mode").value<Mode>(), Mode::Tolerance);
    EXPECT_EQ(w.property("upperLimit").toDouble(), 230.0);
    EXPECT_EQ(w.property("normalColor").value<QColor>(), QColor(166, 202, 240));
}

}  // namespace

}  // namespace tolvar

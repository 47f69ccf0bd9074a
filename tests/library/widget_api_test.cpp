// The Qt interface of TolvarWidget, through its public API alone: setters
// that reconcile at once and signal only real changes, the counts of a
// redraw, the tone and muting, clicks that report the bar, the property
// system, and the picture it paints against render(), the geometry and the
// port.
//
// Widget 600 x 400: picture 596 x 360 at (2, 20), bar i from picture column
// 72 + 16 i, baseline row 324; full scale 200, so a bar of v rises
// trunc(v * 264 / 200) rows. A click selects bar round((x - 64) / 16) of the
// picture when its row lies from the plot's top (row 60) to 16 rows below
// the baseline.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <tolvar/TolvarCore.h>
#include <tolvar/TolvarWidget.h>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;
using Mode = TolvarWidget::Mode;

constexpr double kNaND = std::numeric_limits<double>::quiet_NaN();
constexpr int kLeft = 2, kTop = 20;  // the picture in the widget
constexpr QRgb kLime = qRgb(0, 255, 0), kBlack = qRgb(0, 0, 0), kYellow = qRgb(255, 255, 0), kRed = qRgb(255, 0, 0);

// A widget of 600 x 400 (never shown unless a check shows it) with full
// scale 200 and limits 170 / 190.
class WidgetApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.resize(kPanelWidth, kPanelHeight);
        w.setFullScale(200);
        w.setLowerLimit(170);
        w.setUpperLimit(190);
    }
    QRgb Pixel(const QImage& face, int pictureX, int pictureY) {
        return face.pixel(kLeft + pictureX, kTop + pictureY) | 0xFF000000u;
    }

    TolvarWidget w;
};

TEST_F(WidgetApiTest, CountsChangedOnlyWhenTheCountsChange) {
    QSignalSpy counts(&w, &TolvarWidget::countsChanged);
    w.redraw();  // no values yet: nothing is drawn
    EXPECT_EQ(counts.count(), 0);

    w.setMode(Mode::Threshold);
    w.setValues(QList<double>{100, 180, 195, kNaND});
    EXPECT_EQ(counts.count(), 0) << "values are only stored";
    w.redraw();
    ASSERT_EQ(counts.count(), 1);
    // 100 below the lower limit, 180 between, 195 and NaN in the top zone.
    EXPECT_EQ(counts.takeFirst(), (QList<QVariant>{1, 1, 2}));
    w.redraw();
    EXPECT_EQ(counts.count(), 0) << "the same counts again";

    // A setting that moves a value to another zone counts at once.
    w.setLowerLimit(190);  // 180 is below it now
    ASSERT_EQ(counts.count(), 1);
    EXPECT_EQ(counts.takeFirst(), (QList<QVariant>{2, 0, 2}));

    w.clear();
    ASSERT_EQ(counts.count(), 1);
    EXPECT_EQ(counts.takeFirst(), (QList<QVariant>{0, 0, 0}));
    w.clear();
    w.setMode(Mode::Tolerance);  // nothing drawn: the counts stay zero
    EXPECT_EQ(counts.count(), 0);
}

TEST_F(WidgetApiTest, EmptyValuesChangeNothing) {
    const double values[] = {50, 60};
    w.setValues(std::span<const double>(values));
    w.setValues(QList<double>{});
    w.redraw();
    EXPECT_EQ(w.normalCount(), 2);
}

// One setter on the fixture's widget (full scale 200, limits 170 / 190,
// control by threshold): the values in force afterwards and the signals.
struct SetterCase {
    const char* name;
    void (*set)(TolvarWidget&);
    double fullScale, lower, upper;
    Mode mode;
    int fullScaleSignals, lowerSignals, upperSignals, modeSignals;
};

class SetterReconciles : public WidgetApiTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SetterReconciles, AtOnceAndSignalsOnlyRealChanges) {
    const SetterCase& c = GetParam();
    w.setMode(Mode::Threshold);
    QSignalSpy full(&w, &TolvarWidget::fullScaleChanged), lower(&w, &TolvarWidget::lowerLimitChanged),
        upper(&w, &TolvarWidget::upperLimitChanged), mode(&w, &TolvarWidget::modeChanged);
    c.set(w);
    EXPECT_EQ(w.fullScale(), c.fullScale);
    EXPECT_EQ(w.lowerLimit(), c.lower);
    EXPECT_EQ(w.upperLimit(), c.upper);
    EXPECT_EQ(w.mode(), c.mode);
    EXPECT_EQ(full.count(), c.fullScaleSignals);
    EXPECT_EQ(lower.count(), c.lowerSignals);
    EXPECT_EQ(upper.count(), c.upperSignals);
    EXPECT_EQ(mode.count(), c.modeSignals);
    if (c.lowerSignals) {
        EXPECT_EQ(lower.last().first().toDouble(), c.lower);
    }
    if (c.upperSignals) {
        EXPECT_EQ(upper.last().first().toDouble(), c.upper);
    }
}

const SetterCase kSetterCases[] = {
    {"SameLowerAgain", [](TolvarWidget& w) { w.setLowerLimit(170); }, 200, 170, 190, Mode::Threshold, 0, 0, 0, 0},
    {"NegativeLowerIsItsMagnitude", [](TolvarWidget& w) { w.setLowerLimit(-170); }, 200, 170, 190, Mode::Threshold,
     0, 0, 0, 0},
    {"UpperHeldToFullScale", [](TolvarWidget& w) { w.setUpperLimit(250); }, 200, 170, 200, Mode::Threshold, 0, 0, 1,
     0},
    {"LowerHeldToUpper", [](TolvarWidget& w) { w.setLowerLimit(195); }, 200, 190, 190, Mode::Threshold, 0, 1, 0, 0},
    {"SmallerFullScaleHoldsBoth", [](TolvarWidget& w) { w.setFullScale(-100); }, -100, 100, 100, Mode::Threshold, 1,
     1, 1, 0},
    {"LargerFullScaleGivesTheLimitsBack",
     [](TolvarWidget& w) {
         w.setFullScale(100);
         w.setFullScale(300);
     },
     300, 170, 190, Mode::Threshold, 2, 2, 2, 0},
    {"NaNFullScaleIsZero", [](TolvarWidget& w) { w.setFullScale(kNaND); }, 0, 0, 0, Mode::Threshold, 1, 1, 1, 0},
    {"ZeroUpperSwitchesControlOff", [](TolvarWidget& w) { w.setUpperLimit(0); }, 200, 0, 0, Mode::Off, 0, 1, 1, 1},
    {"NaNUpperSwitchesControlOff", [](TolvarWidget& w) { w.setUpperLimit(kNaND); }, 200, 0, 0, Mode::Off, 0, 1, 1,
     1},
    {"NoControlWithoutAnUpperLimit",
     [](TolvarWidget& w) {
         w.setUpperLimit(0);
         w.setMode(Mode::Tolerance);
     },
     200, 0, 0, Mode::Off, 0, 1, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Setters, SetterReconciles, ::testing::ValuesIn(kSetterCases), ByName());

TEST_F(WidgetApiTest, SettingTheCurrentModeDoesNothing) {
    RecordedTones tones;
    w.setValues(QList<double>{180});
    w.setMode(Mode::Threshold);
    w.redraw();  // a warning: one tone
    ASSERT_TRUE(tones->WaitForEnded(1));
    const QImage before = w.render(w.size());
    QSignalSpy modes(&w, &TolvarWidget::modeChanged), counts(&w, &TolvarWidget::countsChanged);
    w.setMode(Mode::Threshold);
    w.setProperty("mode", QVariant::fromValue(Mode::Threshold));
    RunEventsFor(300ms);  // a tone would start within this
    EXPECT_EQ(modes.count(), 0);
    EXPECT_EQ(counts.count(), 0);
    EXPECT_EQ(tones->Count(), 1);
    EXPECT_EQ(w.render(w.size()), before);
}

TEST_F(WidgetApiTest, ARedrawWithAWarningSoundsUnlessMuted) {
    RecordedTones tones;
    w.setMode(Mode::Threshold);
    w.setValues(QList<double>{100});
    w.redraw();  // normal only: silent
    w.setValues(QList<double>{180});
    QSignalSpy muted(&w, &TolvarWidget::mutedChanged);
    w.setMuted(true);
    w.setMuted(true);
    EXPECT_EQ(muted.count(), 1);
    w.redraw();
    RunEventsFor(300ms);
    EXPECT_EQ(tones->Count(), 0);
    w.setMuted(false);
    w.redraw();
    EXPECT_TRUE(tones->WaitForCount(1));
    EXPECT_EQ(muted.count(), 2);
}

TEST_F(WidgetApiTest, ALeftClickOnABarReportsItsIndexAndValue) {
    w.setValues(QList<double>{10, 20, 30, 40});
    w.redraw();
    QSignalSpy selected(&w, &TolvarWidget::barSelected);
    // Ignored: the right button, and a row above the plot.
    QTest::mouseClick(&w, Qt::RightButton, Qt::NoModifier, QPoint(kLeft + 96, kTop + 200));
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(kLeft + 96, kTop + 59));
    EXPECT_EQ(selected.count(), 0);

    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(kLeft + 96, kTop + 200));  // (96 - 64) / 16 = 2
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.first(), (QList<QVariant>{2, 30.0}));
    // Clicking the selected bar again reports it again; 16 rows below the
    // baseline still counts.
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(kLeft + 72 + 16 * 3, kTop + 340));
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected.last(), (QList<QVariant>{3, 40.0}));
    // The selected bar's marker: aqua under bar 3 in the strip 16..23 rows
    // below the footer's top (row 324).
    const QImage face = w.render(w.size());
    EXPECT_EQ(Pixel(face, 72 + 16 * 3, 324 + 16), qRgb(0, 255, 255));
    EXPECT_EQ(Pixel(face, 72 + 16 * 2, 324 + 16), kBlack);
}

// A bar the program selects is drawn selected as a clicked one is, without
// barSelected (nobody clicked); one outside the last redraw changes nothing.
TEST_F(WidgetApiTest, TheProgramSelectsABarWithoutTheClicksSignal) {
    QSignalSpy selected(&w, &TolvarWidget::barSelected);
    EXPECT_FALSE(w.selectBar(1)) << "nothing drawn yet";
    w.setValues(QList<double>{10, 20, 30, 40});
    w.redraw();
    EXPECT_EQ(w.selectedBar(), -1);
    EXPECT_TRUE(w.selectBar(3));
    EXPECT_EQ(w.selectedBar(), 3);
    EXPECT_FALSE(w.selectBar(4)) << "past the last bar";
    EXPECT_EQ(w.selectedBar(), 3);
    EXPECT_EQ(selected.count(), 0);
    // The marker under bar 3 in the strip 16..23 rows below the footer's top (row 324).
    const QImage face = w.render(w.size());
    EXPECT_EQ(Pixel(face, 72 + 16 * 3, 324 + 16), qRgb(0, 255, 255));
    EXPECT_EQ(Pixel(face, 72 + 16 * 2, 324 + 16), kBlack);
}

// barAt answers for a picture of any size, as the click there would, and selects nothing.
TEST_F(WidgetApiTest, BarAtNamesTheBarAClickWouldSelectAndSelectsNothing) {
    EXPECT_EQ(w.barAt(QPoint(kLeft + 96, kTop + 200), w.size()), std::nullopt) << "nothing drawn yet";
    w.setValues(QList<double>{10, 20, 30, 40});
    w.redraw();
    QSignalSpy selected(&w, &TolvarWidget::barSelected);
    const struct {
        QPoint at;
        QSize size;
        std::optional<int> bar;
    } cases[] = {
        {{kLeft + 96, kTop + 200}, {600, 400}, 2},          // (96 - 72) / 16 = 1.5, rounded
        {{kLeft + 72 + 16 * 3, kTop + 340}, {600, 400}, 3},  // 16 rows below the baseline (324)
        {{kLeft + 96, kTop + 59}, {600, 400}, std::nullopt}, // above the plot (row 60)
        {{kLeft + 72 + 16 * 4, kTop + 200}, {600, 400}, std::nullopt},  // past the last bar
        {{kLeft + 72 + 16 * 3, kTop + 500}, {800, 600}, 3},  // a larger picture: baseline 524
        {{kLeft + 72 + 16 * 3, kTop + 500}, {600, 400}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.barAt(c.at, c.size), c.bar) << c.at.x() << "," << c.at.y() << " of " << c.size.width() << "x"
                                                << c.size.height();
    EXPECT_EQ(selected.count(), 0);
    const QImage face = w.render(w.size());
    EXPECT_EQ(Pixel(face, 72 + 16 * 3, 324 + 16), kBlack) << "no marker: nothing selected";
}

// How many values a picture shows as whole bars: bar i covers the columns
// 72 + 16 i to 79 + 16 i of the picture, which is the whole less 4 columns
// (2 each side), so a picture W wide shows floor((W - 4 - 80) / 16) + 1 of
// them, or all there are, whichever is fewer.
TEST_F(WidgetApiTest, BarsShownAreTheWholeBarsThePictureHolds) {
    const std::vector<double> values(64, 10.0);
    const struct {
        int width;
        std::size_t values;
        int shown;
    } cases[] = {
        {600, 64, 33},     // (596 - 80) / 16 = 32.25: bars 0 to 32
        {600, 10, 10},
        {380, 64, 19},     // the widget's least size: (376 - 80) / 16 = 18.5
        {1124, 64, 64},    // (1120 - 80) / 16 + 1 = 66
        {84 + 16, 64, 2},  // bar 1 ends on the picture's last column
        {83 + 16, 64, 1},  // ... one column short
        {83, 64, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " wide, " << c.values << " values");
        TolvarCore core;
        core.setValues(std::span<const double>(values.data(), c.values));
        core.redraw();
        EXPECT_EQ(core.barsShownAt(QSize(c.width, 400)), c.shown);
    }
    w.setValues(QList<double>(64, 10.0));
    w.redraw();
    w.resize(600, 400);
    EXPECT_EQ(w.barsShown(), 33) << "the widget's own picture";
}

TEST_F(WidgetApiTest, TheContextMenuPicksTheMode) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QMenu* menu = OpenContextMenu(w, QPoint(100, 100));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0]->isChecked());
    QSignalSpy modes(&w, &TolvarWidget::modeChanged);
    items[2]->trigger();
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(modes.first().first().value<Mode>(), Mode::Tolerance);
    EXPECT_EQ(w.statusText().toStdString(), kLimitText);
    menu->close();
}

// What a Designer form or a QML-style binding does: everything by name.
TEST_F(WidgetApiTest, PropertiesWorkThroughQtsPropertySystem) {
    QSignalSpy names(&w, &TolvarWidget::groupNameChanged), units(&w, &TolvarWidget::unitsChanged),
        colours(&w, &TolvarWidget::normalColorChanged);
    ASSERT_TRUE(w.setProperty("groupName", "Фидеры"));
    ASSERT_TRUE(w.setProperty("units", "кВт"));
    ASSERT_TRUE(w.setProperty("fullScale", -250.0));
    ASSERT_TRUE(w.setProperty("upperLimit", -230.0));
    ASSERT_TRUE(w.setProperty("normalColor", QColor(166, 202, 240)));
    ASSERT_TRUE(w.setProperty("mode", QVariant::fromValue(Mode::Tolerance)));
    ASSERT_TRUE(w.setProperty("muted", true));
    ASSERT_TRUE(w.setProperty("units", "кВт"));  // unchanged: no second signal
    EXPECT_EQ(w.groupName(), QStringLiteral("  Фидеры"));  // the caption keeps its two leading blanks
    EXPECT_EQ(w.units(), QStringLiteral("кВт"));
    EXPECT_EQ(w.fullScale(), -250);
    EXPECT_EQ(w.property("upperLimit").toDouble(), 230.0);  // a magnitude
    EXPECT_EQ(w.property("mode").value<Mode>(), Mode::Tolerance);
    EXPECT_EQ(w.property("statusText").toString().toStdString(), kLimitText);
    EXPECT_EQ(w.property("normalColor").value<QColor>(), QColor(166, 202, 240));
    EXPECT_TRUE(w.isMuted());
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(units.count(), 1);
    EXPECT_EQ(colours.count(), 1);
    // Every property tells of its changes.
    const QMetaObject* meta = w.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        EXPECT_TRUE(meta->property(i).hasNotifySignal()) << meta->property(i).name();
}

// The picture of a widget never shown, against the documented geometry.
TEST_F(WidgetApiTest, RenderDrawsWithoutShowingOrAnEventLoop) {
    w.setMode(Mode::Threshold);
    w.setValues(QList<double>{100, 180, 195});
    w.redraw();
    ASSERT_FALSE(w.isVisible());
    const QImage face = w.render(QSize(600, 400));
    ASSERT_EQ(face.size(), QSize(600, 400));
    struct Bar {
        int index;
        double value;
        QRgb colour;
    };
    for (const Bar b : {Bar{0, 100, kLime}, Bar{1, 180, kYellow}, Bar{2, 195, kRed}}) {
        SCOPED_TRACE(b.index);
        const int left = 72 + 16 * b.index, top = 324 - int(std::trunc(b.value * 264 / 200));
        EXPECT_EQ(Pixel(face, left, top), b.colour);
        EXPECT_EQ(Pixel(face, left + 7, 323), b.colour);
        EXPECT_EQ(Pixel(face, left, top - 1), kBlack);
        EXPECT_EQ(Pixel(face, left + 8, 323), kBlack);
    }
    // Outside the picture: the widget's own background.
    EXPECT_EQ(face.pixel(0, 0), w.palette().color(QPalette::Window).rgb());
    EXPECT_EQ(face.pixel(1, 200), w.palette().color(QPalette::Window).rgb());
    // The picture alone is the same pixels.
    EXPECT_EQ(w.picture(), face.copy(kLeft, kTop, 596, 360));
    // Before the first redraw and after clear(): a blank picture.
    w.clear();
    const QImage blank = w.render(QSize(600, 400));
    EXPECT_EQ(Pixel(blank, 72, 323), kBlack);
    EXPECT_EQ(Pixel(blank, 8, 60), kBlack);  // no scale either
}

// A zero under control counts nowhere unless the host asks for zeros to be
// judged: then it is below a lower limit above zero (an alarm under tolerance
// control, normal under threshold control), and inside a lower limit of zero.
TEST_F(WidgetApiTest, TheZeroRuleDecidesHowAZeroCounts) {
    struct {
        Mode mode;
        double lower;
        ZeroRule rule;
        int normal, warning, alarm;
    } const cases[] = {
        {Mode::Tolerance, 50, ZeroRule::Uncounted, 1, 0, 0},
        {Mode::Tolerance, 50, ZeroRule::Judged, 1, 0, 2},
        {Mode::Tolerance, 0, ZeroRule::Judged, 3, 0, 0},
        {Mode::Threshold, 50, ZeroRule::Uncounted, 0, 1, 0},
        {Mode::Threshold, 50, ZeroRule::Judged, 2, 1, 0},
        {Mode::Off, 50, ZeroRule::Uncounted, 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << ", lower " << c.lower << ", rule " << int(c.rule));
        TolvarWidget widget;
        widget.setFullScale(200);
        widget.setUpperLimit(150);
        widget.setLowerLimit(c.lower);
        widget.setMode(c.mode);
        widget.setValues(QList<double>{0, -0.0, 100});
        widget.redraw();
        QSignalSpy counts(&widget, &TolvarWidget::countsChanged);
        widget.setZeroRule(c.rule);
        EXPECT_EQ(widget.zeroRule(), c.rule);
        EXPECT_EQ(widget.normalCount(), c.normal);
        EXPECT_EQ(widget.warningCount(), c.warning);
        EXPECT_EQ(widget.alarmCount(), c.alarm);
        EXPECT_EQ(counts.size(), c.rule == ZeroRule::Judged && c.mode != Mode::Off ? 1 : 0)
            << "counted again at once, signalled only on a change";
    }
}

// Signed limits: asked for with their signs, reconciled into the full
// scale's range on both sides (the lower held to the upper; control off only
// when both are zero) and compared with each value's sign; the magnitudes,
// the default, as they always were. A zero is judged (ZeroRule::Judged).
TEST_F(WidgetApiTest, SignedLimitsJudgeEachValueWithItsSign) {
    constexpr auto M = LimitRule::Magnitudes, S = LimitRule::Signed;
    const QList<double> kValues{-160, -60, -20, 0, 20, 60, 160};
    struct {
        LimitRule rule;
        Mode mode;
        double fullScale, lower, upper;
        double lowerInForce, upperInForce;
        Mode modeInForce;
        const char* classes;  // per value: N normal, W warning, A alarm
    } const cases[] = {
        {M, Mode::Tolerance, 200, 50, 150, 50, 150, Mode::Tolerance, "ANAAANA"},
        {S, Mode::Tolerance, 200, 50, 150, 50, 150, Mode::Tolerance, "AAAAANA"},
        {M, Mode::Tolerance, 200, -50, -150, 50, 150, Mode::Tolerance, "ANAAANA"},
        {S, Mode::Tolerance, 200, -150, -50, -150, -50, Mode::Tolerance, "ANAAAAA"},
        {S, Mode::Threshold, 200, -50, 0, -50, 0, Mode::Threshold, "NNWAAAA"},
        {S, Mode::Threshold, 200, 50, 150, 50, 150, Mode::Threshold, "NNNNNWA"},
        {S, Mode::Tolerance, 100, -150, 150, -100, 100, Mode::Tolerance, "ANNNNNA"},
        {S, Mode::Tolerance, 200, 60, -60, -60, -60, Mode::Tolerance, "AAAAAAA"},
        {S, Mode::Tolerance, 200, -50, 0, -50, 0, Mode::Tolerance, "AANAAAA"},
        {S, Mode::Tolerance, 200, 0, 0, 0, 0, Mode::Off, "NNNNNNN"},
        {M, Mode::Tolerance, 200, -50, 0, 0, 0, Mode::Off, "NNNNNNN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.rule == S ? "signed" : "magnitudes") << ", mode " << int(c.mode)
                                          << ", full scale " << c.fullScale << ", limits " << c.lower << " to "
                                          << c.upper);
        TolvarWidget widget;
        widget.setZeroRule(ZeroRule::Judged);
        widget.setLimitRule(c.rule);
        widget.setFullScale(c.fullScale);
        widget.setUpperLimit(c.upper);
        widget.setLowerLimit(c.lower);
        widget.setMode(c.mode);
        EXPECT_EQ(widget.limitRule(), c.rule);
        EXPECT_EQ(widget.lowerLimit(), c.lowerInForce);
        EXPECT_EQ(widget.upperLimit(), c.upperInForce);
        EXPECT_EQ(widget.mode(), c.modeInForce);
        for (qsizetype k = 0; k < kValues.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "value " << kValues[k]);
            widget.setValues(QList<double>{kValues[k]});
            widget.redraw();
            const char want = c.classes[k];
            EXPECT_EQ(widget.normalCount(), want == 'N' ? 1 : 0);
            EXPECT_EQ(widget.warningCount(), want == 'W' ? 1 : 0);
            EXPECT_EQ(widget.alarmCount(), want == 'A' ? 1 : 0);
        }
    }

    // The rule can be changed later: the limits asked for kept their signs.
    TolvarWidget widget;
    widget.setFullScale(200);
    widget.setUpperLimit(-50);
    widget.setLowerLimit(-150);
    EXPECT_EQ(widget.lowerLimit(), 50);
    EXPECT_EQ(widget.upperLimit(), 50);
    QSignalSpy lower(&widget, &TolvarWidget::lowerLimitChanged);
    widget.setLimitRule(LimitRule::Signed);
    EXPECT_EQ(widget.lowerLimit(), -150);
    EXPECT_EQ(widget.upperLimit(), -50);
    EXPECT_EQ(lower.size(), 1);
}

// The picture of signed limits: a bar is its value's magnitude as ever, in
// the colour of its zone; a limit's line lies on the row of its magnitude.
// Picture 596 x 360: baseline b = 324, plot rows 60 to 323 (264 rows), full
// scale 200: Y(v) = 324 - trunc(v * 264 / 200), so Y(50) = 258, Y(150) = 126,
// Y(60) = 245. Bar 0 has columns 72 to 79; the lines run from column 72 to
// 87 with one value. Tolerance control: both lines red.
TEST_F(WidgetApiTest, SignedLimitsDrawTheirLinesAtTheirMagnitudes) {
    for (const LimitRule rule : {LimitRule::Magnitudes, LimitRule::Signed}) {
        SCOPED_TRACE(rule == LimitRule::Signed ? "signed" : "magnitudes");
        TolvarCore core;
        core.setLimitRule(rule);
        core.setFullScale(200);
        core.setUpperLimit(150);
        core.setLowerLimit(-50);
        core.setMode(Mode::Tolerance);
        core.setValues(std::vector<double>{-60});
        ASSERT_TRUE(core.redraw());
        const QImage p = core.picture(QSize(596, 360));
        EXPECT_EQ(p.pixel(84, 258), kRed) << "the lower line at |lower|";
        EXPECT_EQ(p.pixel(84, 126), kRed) << "the upper line";
        EXPECT_EQ(p.pixel(84, 257), kBlack);
        // -60: inside 50 to 150 as a magnitude, below -50 with its sign.
        const QRgb bar = rule == LimitRule::Signed ? kRed : kLime;
        EXPECT_EQ(p.pixel(75, 245), bar) << "the bar's top row";
        EXPECT_EQ(p.pixel(75, 323), bar);
        EXPECT_EQ(p.pixel(75, 244), kBlack);
    }
}

TEST_F(WidgetApiTest, RenderIsWhatTheWidgetPaintsAtEverySize) {
    w.setGroupName("Фидеры");
    w.setMode(Mode::Tolerance);
    w.setValues(QList<double>{100, 180, 195, kNaND, 0, 60});
    w.redraw();
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(kLeft + 72 + 16, kTop + 200));
    EXPECT_EQ(w.property("normalCount").toInt(), 1);  // 180
    EXPECT_EQ(w.alarmCount(), 4);                     // 100, 195, NaN, 60; zero counts nothing
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const QSize size : {QSize(600, 400), QSize(380, 300), QSize(817, 533)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << " x " << size.height());
        w.resize(size);
        ASSERT_TRUE(WaitUntil([&] { return w.size() == size; }));
        const QImage grabbed = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage rendered = w.render(size);
        ASSERT_EQ(grabbed.size(), size);
        EXPECT_EQ(grabbed, rendered);
    }
}

// The widget and the port draw with one core: the same settings and values
// (given exactly as double) give the same picture, pixel for pixel.
TEST_F(WidgetApiTest, RenderIsThePortsPictureForTheSameSettingsAndValues) {
    const double values[] = {100, 180.25, -195, kNaND, 0, 60.5, 1e9, -0.004, 170, 190};
    for (const QSize size : {QSize(600, 400), QSize(817, 533), QSize(380, 300)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << " x " << size.height());
        PanelIndicator port(size.width(), size.height());
        TolvarWidget widget;
        widget.resize(size);
        TArrValue portValues;
        portValues.SetLength(int(std::size(values)));
        for (std::size_t i = 0; i < std::size(values); ++i) portValues[int(i)] = values[i];

        port.t->SetGroupName("Фидеры");
        port.t->FUnits = "кВт";
        port.t->FNormalColor = clSkyBlue;
        port.t->SetFullScale(-250);
        port.t->SetLowerLimit(150);
        port.t->SetUpperLimit(-190);
        port.PickMode(kTagDam);
        port.Show(portValues);
        port.ClickImage(72 + 16 * 5, 200);

        widget.setGroupName("Фидеры");
        widget.setUnits("кВт");
        widget.setNormalColor(QColor(166, 202, 240));
        widget.setFullScale(-250);
        widget.setLowerLimit(150);
        widget.setUpperLimit(-190);
        widget.setMode(Mode::Threshold);
        widget.setValues(values);
        widget.redraw();
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(kLeft + 72 + 16 * 5, kTop + 200));

        EXPECT_EQ(widget.normalCount(), int(port.probe.NormalCount()));
        EXPECT_EQ(widget.warningCount(), int(port.probe.WarningCount()));
        EXPECT_EQ(widget.alarmCount(), int(port.probe.AlarmCount()));
        const QImage* portPicture = port.probe.Image()->Picture()->Image();
        ASSERT_NE(portPicture, nullptr);
        ASSERT_EQ(portPicture->size(), size - QSize(4, 40));
        EXPECT_EQ(widget.render(size).copy(kLeft, kTop, size.width() - 4, size.height() - 40), *portPicture);
        EXPECT_EQ(widget.picture(), *portPicture);
    }
}

// Values without a measurement and values with limits of their own.
TEST_F(WidgetApiTest, QualitiesAndLimitsOfSingleValues) {
    w.setMode(Mode::Threshold);
    const double values[] = {100, 150, 180, 150};
    const Quality qualities[] = {Quality::Good, Quality::NoData, Quality::Good, Quality::Good};
    const std::optional<ValueLimits> limits[] = {std::nullopt, std::nullopt, std::nullopt, ValueLimits{100, 140}};
    w.setValues(values, qualities, limits);
    w.redraw();
    // 100 normal, 150 no data (counted apart, drawn as a grey cell over the
    // plot's full height, never as a bar), 180 a warning, the last 150 an
    // alarm against its own upper limit of 140.
    EXPECT_EQ(w.normalCount(), 1);
    EXPECT_EQ(w.warningCount(), 1);
    EXPECT_EQ(w.alarmCount(), 1);
    EXPECT_EQ(w.noDataCount(), 1);
    const QImage face = w.render(w.size());
    EXPECT_EQ(Pixel(face, 72 + 16, 323), qRgb(128, 128, 128));
    EXPECT_EQ(Pixel(face, 72 + 16 + 3, 200), kBlack);  // inside, between the hatch lines
    EXPECT_EQ(Pixel(face, 72 + 48, 323), kRed);
    // Without qualities, NaN is a value like the documented rule says: flat,
    // and an alarm under control.
    w.setValues(QList<double>{kNaND});
    w.redraw();
    EXPECT_EQ(w.alarmCount(), 1);
    EXPECT_EQ(w.normalCount(), 0);
}

}  // namespace

}  // namespace tolvar

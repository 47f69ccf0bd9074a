// The history in the window: a click on a bar opens its trend, a second click
// or Esc closes it; R restarts the window, so the band goes.
#include <gtest/gtest.h>

#include <QTest>

#include <tolvar/TolvarCore.h>
#include <tolvar/TolvarWidget.h>

#include <limits>

#include "FakeSource.h"
#include "ModelOnFake.h"
#include "Pictures.h"
#include "TestSupport.h"
#include "TrendStrip.h"
#include "ViewWindow.h"
#include "WindowOnModel.h"

namespace {

using namespace tolvar;
using namespace tolvar::view;
using tolvar::Quality;
using namespace std::chrono_literals;

class HistoryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ViewOptions o;
        o.title = "test";
        o.mute = true;
        IndicatorSettings s;
        s.history.windowMs = 600000;
        s.names = {"inlet"};
        s.title = "tank";
        o.indicators.push_back(s);
        std::vector<std::unique_ptr<Source>> sources;
        auto fake = std::make_unique<tolvar::test::FakeSource>();
        source = fake.get();
        sources.push_back(std::move(fake));
        w = std::make_unique<tolvar::test::WindowOnModel>(o, std::move(sources));
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->model().start();
        QObject::connect(&w->model(), &PanelModel::redrawn, [this] { ++redraws; });
        for (double v : {80.0, 20.0, 50.0}) {
            const int before = redraws;
            source->send({v, 10});
            ASSERT_TRUE(tolvar::test::WaitUntil([&] { return redraws > before; }, 10s));
        }
        indicator = w->findChild<TolvarWidget*>();
        trend = w->findChild<TrendStrip*>();
        ASSERT_TRUE(indicator && trend);
    }
    // The widget's picture starts at (2, 20); bar i has columns 72 + 16 i to
    // 79 + 16 i of it, the band two more on each side.
    QPoint barPoint(int i) const { return {2 + 72 + 16 * i + 4, indicator->height() - 60}; }
    QColor bandPixel(int i, double value) {
        const QImage image = indicator->grab().toImage();
        const int b = indicator->height() - 40 - 36;
        const int row = b - int(value * (b - 60) / 100);
        return image.pixelColor(2 + 72 + 16 * i - 2, 20 + row);
    }
    std::unique_ptr<tolvar::test::WindowOnModel> w;
    tolvar::test::FakeSource* source = nullptr;
    TolvarWidget* indicator = nullptr;
    TrendStrip* trend = nullptr;
    int redraws = 0;
};

TEST_F(HistoryWindow, AClickOpensTheTrendASecondClickOrEscClosesIt) {
    EXPECT_FALSE(trend->isVisible());
    QTest::mouseClick(indicator, Qt::LeftButton, {}, barPoint(0));
    ASSERT_TRUE(trend->isVisible());
    EXPECT_EQ(trend->channel(), 0);
    EXPECT_EQ(trend->title(), "tank: inlet") << "the channel by its name";
    QTest::mouseClick(indicator, Qt::LeftButton, {}, barPoint(1));
    EXPECT_TRUE(trend->isVisible());
    EXPECT_EQ(trend->channel(), 1) << "another bar: its trend";
    EXPECT_EQ(trend->title(), "tank: 1") << "an unnamed channel by its index";
    QTest::mouseClick(indicator, Qt::LeftButton, {}, barPoint(1));
    EXPECT_FALSE(trend->isVisible()) << "the same bar again closes it";
    QTest::mouseClick(indicator, Qt::LeftButton, {}, barPoint(0));
    ASSERT_TRUE(trend->isVisible());
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_FALSE(trend->isVisible());
}

TEST_F(HistoryWindow, KeyRRestartsTheWindow) {
    // Bar 0 went 80, 20, 50: its band reaches up to 80 behind the bar at 50.
    EXPECT_EQ(bandPixel(0, 70), QColor(64, 64, 80));
    QTest::keyClick(w.get(), Qt::Key_R);
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return bandPixel(0, 70) == QColor(0, 0, 0); }, 10s))
        << "after R the band holds only what comes next";
}

// A bar's readout tells the window's figures and the value's age in its
// note, at (256, 38) of the picture: for the bar clicked, at once and with no
// new data, and for a bar a viewer elsewhere selected. Bar 2, without data
// from the start, has a note that does not age; the note's rows (38 to 51,
// columns 240 to W - 9) are compared with a picture whose note is written out.
TEST_F(HistoryWindow, TheClickedOrViewedBarsNoteShowsAtOnce) {
    constexpr double kNoData = std::numeric_limits<double>::quiet_NaN();
    const int before = redraws;
    source->send({50, 10, kNoData});
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return redraws > before; }, 10s));
    const QSize size(indicator->width() - 4, indicator->height() - 40);
    const QString note = "no data: no value; no good value yet; no data in the last 10 min; no good value yet";
    TolvarCore expected;
    const double values[] = {50, 10, kNoData};
    const Quality qualities[] = {Quality::Good, Quality::Good, Quality::NoData};
    const BarExtras extras[] = {{}, {}, {{}, note, false, {}, {}, {}}};
    expected.setValues(values, qualities);
    expected.setExtras(extras);
    expected.redraw();
    ASSERT_TRUE(expected.selectBar(2));
    const QRect noteRows(240, 38, size.width() - 9 - 240 + 1, 14);
    const QImage wanted = expected.picture(size).copy(noteRows).convertToFormat(QImage::Format_RGB32);
    const auto noteOf = [&](const QImage& picture) { return picture.copy(noteRows).convertToFormat(QImage::Format_RGB32); };

    QTest::mouseClick(indicator, Qt::LeftButton, {}, barPoint(0));
    w->model().setViewerSelections(0, {2});
    EXPECT_EQ(noteOf(w->picture(0, indicator->size(), 2).copy(QRect(QPoint(2, 20), size))), wanted)
        << "a viewer's bar, the window's selection elsewhere";

    w->model().setViewerSelections(0, {});
    QTest::mouseClick(indicator, Qt::LeftButton, {}, barPoint(2));
    EXPECT_EQ(noteOf(indicator->grab().toImage().copy(QRect(QPoint(2, 20), size))), wanted)
        << "the clicked bar, before anything else happens";
}

// Sorted worst first (threshold control at 150 and 180 on 200), the alarm's
// bar comes first; a click on it opens its channel's trend, and when a newer
// alarm takes the first place, the selection, the readout and the trend stay
// with the channel at its new bar. Bar i of the picture has columns 72 + 16 i
// to 79 + 16 i and stands on row b = H - 36; a value v reaches up to row
// b - trunc(v * (b - 60) / 200); the readout's first line is at (256, 6).
TEST(SortedWindow, TheSelectionTheReadoutAndTheTrendFollowTheChannel) {
    ViewOptions o;
    o.title = "sorted";
    o.mute = true;
    IndicatorSettings s = tolvar::test::SortedThreeChannels();
    s.title = "tank";
    s.history.windowMs = 600000;
    o.indicators.push_back(s);
    std::vector<std::unique_ptr<Source>> sources;
    auto fake = std::make_unique<tolvar::test::FakeSource>();
    tolvar::test::FakeSource* source = fake.get();
    sources.push_back(std::move(fake));
    tolvar::test::WindowOnModel w(o, std::move(sources));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    int redraws = 0;
    QObject::connect(&w.model(), &PanelModel::redrawn, [&] { ++redraws; });
    w.model().start();
    auto* indicator = w.findChild<TolvarWidget*>();
    auto* trend = w.findChild<TrendStrip*>();
    ASSERT_TRUE(indicator && trend);
    const auto sendAndWait = [&](QVector<double> values) {
        const int before = redraws;
        source->send(std::move(values));
        return tolvar::test::WaitUntil([&] { return redraws > before; }, 10s);
    };
    ASSERT_TRUE(sendAndWait({10, 190, 20}));

    const QImage picture = indicator->picture();
    const int b = picture.height() - 36;
    const auto top = [&](double v) { return b - int(v * (b - 60) / 200); };
    struct Bar {
        int bar;
        double value;
        QColor colour;
    };
    for (const Bar& bar : {Bar{0, 190, tolvar::test::kRed}, Bar{1, 10, tolvar::test::kLime}, Bar{2, 20, tolvar::test::kLime}}) {
        SCOPED_TRACE(bar.bar);
        for (const int x : {72 + 16 * bar.bar, 79 + 16 * bar.bar}) {
            EXPECT_EQ(picture.pixelColor(x, top(bar.value)), bar.colour) << "its top row, column " << x;
            EXPECT_EQ(picture.pixelColor(x, b - 1), bar.colour) << "its bottom row, column " << x;
            EXPECT_EQ(picture.pixelColor(x, top(bar.value) - 1), tolvar::test::kBlack) << "above it, column " << x;
        }
    }

    const QPoint firstBar(2 + 72 + 4, indicator->height() - 60);
    QTest::mouseClick(indicator, Qt::LeftButton, {}, firstBar);
    ASSERT_TRUE(trend->isVisible());
    EXPECT_EQ(trend->channel(), 1);
    EXPECT_EQ(trend->title(), "tank: pump");
    TBitmap face;
    const auto readout = [&](const String& text) {
        return tolvar::test::CopyPicture(indicator->grab().toImage().copy(QRect(QPoint(2, 20), picture.size())), face) &&
               bool(tolvar::test::TextAt(*face.Canvas(), 256, 6, text, clWhite));
    };
    EXPECT_TRUE(readout("Выбран индикатор : 0 — pump"));

    ASSERT_TRUE(sendAndWait({10, 190, 195}));  // the outlet's alarm is newer: it goes first
    EXPECT_EQ(indicator->selectedBar(), 1) << "the pump's bar, one place on";
    EXPECT_TRUE(readout("Выбран индикатор : 1 — pump"));
    EXPECT_EQ(trend->channel(), 1);
    QTest::mouseClick(indicator, Qt::LeftButton, {}, firstBar);
    EXPECT_EQ(trend->channel(), 2) << "the first bar is the outlet's now";
    EXPECT_EQ(trend->title(), "tank: outlet");
    EXPECT_EQ(w.barAt(0, firstBar, indicator->size()), 2) << "a viewer elsewhere clicks channels too";
}

}  // namespace

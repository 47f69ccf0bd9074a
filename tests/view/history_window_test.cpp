// The history in the window: a click on a bar opens its trend, a second click
// or Esc closes it; R restarts the window, so the band goes.
#include <gtest/gtest.h>

#include <QTest>

#include <tolvar/TolvarWidget.h>

#include "FakeSource.h"
#include "TestSupport.h"
#include "TrendStrip.h"
#include "ViewWindow.h"

namespace {

using namespace tolvar;
using namespace tolvar::view;
using namespace std::chrono_literals;

class HistoryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ViewOptions o;
        o.title = "test";
        o.mute = true;
        IndicatorSettings s;
        s.history.windowMs = 600000;
        // One name for two channels: bar 0 is titled by it, and bar 1 has to fall back to its
        // index.
        s.names = {"inlet"};
        s.title = "tank";
        o.indicators.push_back(s);
        std::vector<std::unique_ptr<Source>> sources;
        auto fake = std::make_unique<tolvar::test::FakeSource>();
        // The plain pointer is taken before the unique_ptr is moved away; from then on the fixture
        // only borrows the source, to send values through it.
        source = fake.get();
        sources.push_back(std::move(fake));
        w = std::make_unique<ViewWindow>(o, std::move(sources));
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->controller().start();
        QObject::connect(&w->controller(), &PanelController::redrawn, [this] { ++redraws; });
        for (double v : {80.0, 20.0, 50.0}) {
            // Waiting for a redraw after each value keeps 80, 20 and 50 from being taken up in a
            // single picture, which would leave no spread for a band. The counter is read before
            // the send, so a redraw that follows at once is not missed.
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
    // Samples the band's outermost column, two left of the bar, where the bar does not cover it.
    // Value 0 lies on row b and value 100 on row 60, counted from the picture's top. With a height
    // of 376, b is 300, and value 70 gives 300 - 168 = 132, so pixel y is 152.
    QColor bandPixel(int i, double value) {
        const QImage image = indicator->grab().toImage();
        const int b = indicator->height() - 40 - 36;
        const int row = b - int(value * (b - 60) / 100);
        return image.pixelColor(2 + 72 + 16 * i - 2, 20 + row);
    }
    std::unique_ptr<ViewWindow> w;
    // These three point to objects that w keeps alive, so they must not be used once w is gone.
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
    // The key goes to the window and not to the strip, so Esc has to work without the trend having
    // the focus.
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_FALSE(trend->isVisible());
}

TEST_F(HistoryWindow, KeyRRestartsTheWindow) {
    // Bar 0 went 80, 20, 50: its band reaches up to 80 behind the bar at 50.
    EXPECT_EQ(bandPixel(0, 70), QColor(64, 64, 80));
    QTest::keyClick(w.get(), Qt::Key_R);
    // Polls with a fresh grab each time, because the picture may change only at a later redraw.
    // The test sends no value after R, so the black pixel comes from the restart and not from new
    // data.
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return bandPixel(0, 70) == QColor(0, 0, 0); }, 10s))
        << "after R the band holds only what comes next";
}

}  // namespace

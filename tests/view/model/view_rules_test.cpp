// Between sources and pictures: staleness, pacing, rate-limited error lines,
// the status text, and the controller that applies them on the event loop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FakeSource.h"
#include "PanelModel.h"
#include "TestSupport.h"
#include "ViewRules.h"

namespace {

using namespace tolvar::view;
using tolvar::Quality;
using namespace std::chrono_literals;
using tolvar::test::FakeSource;
using tolvar::test::WaitUntil;

TEST(Staleness, AChannelOlderThanTheLimitOrNeverHeardFromIsNaN) {
    const Reading r{{1, 2, 3, 4}, {1000, 500, -1, 900}};
    const Shown s = showAt(r, 1400, 500);
    EXPECT_EQ(s.stale, (QVector<bool>{false, true, true, true}));
    EXPECT_EQ(s.values[0], 1);
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(std::isnan(s.values[i])) << i;
    EXPECT_EQ(nextStaleAt(r, 1400, 500), 1500);  // channel 0: 1000 + 500
    EXPECT_EQ(nextStaleAt(r, 1600, 500), -1);
    // Below 0 but -1: a time before the program started (a file written just before).
    const Reading early{{5}, {-200}};
    EXPECT_EQ(showAt(early, 100, 500).stale, QVector<bool>{false});
    EXPECT_EQ(nextStaleAt(early, 100, 500), 300);
}

// Each channel without a measurement has its reason; the names come from
// the user, then the source, then the index.
TEST(Frame, NoDataHasAReasonAndEveryChannelAName) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Reading r{{1, 2, nan, 4, 5}, {1000, 100, 1000, -1, 1000}};
    r.qualities = {Quality::Good, Quality::Good, Quality::Good, Quality::Good,
                   Quality::NoData};
    r.reasons = {"", "", "", "", "unit 1 answered with exception 2 (illegal data address)"};
    r.names = {"src0", "src1", "", "src3"};
    const Shown shown = showAt(r, 1400, 500);
    const Frame f = frameOf(r, shown, SourceState::Receiving, "", {"mine", ""});
    EXPECT_EQ(f.qualities, (QVector<Quality>{Quality::Good, Quality::NoData, Quality::NoData, Quality::NoData, Quality::NoData}));
    EXPECT_EQ(f.reasons, (QStringList{"", "stale", "no value", "never heard",
                                      "unit 1 answered with exception 2 (illegal data address)"}));
    EXPECT_EQ(f.names, (QStringList{"mine", "src1", "2", "src3", "4"}));

    // Gone silent because the source ended or failed: said so.
    EXPECT_EQ(frameOf(r, shown, SourceState::Ended, "end of input", {}).reasons[1], "source ended: end of input");
    EXPECT_EQ(frameOf(r, shown, SourceState::Failed, "lost the connection", {}).reasons[3],
              "source failed: lost the connection");
    EXPECT_EQ(noDataNote("stale", 1000, 13500), "no data: stale; last good value 12 s ago");
    EXPECT_EQ(noDataNote("never heard", -1, 13500), "no data: never heard; no good value yet");
    EXPECT_EQ(noDataNote("stale", -5000, 3000), "no data: stale; last good value 8 s ago")
        << "a value from before the start (a file's last line) is a good value all the same";
}

TEST(Pacer, TheNextRedrawWaitsForTheRestOfThePeriod) {
    RedrawPacer p(10);
    EXPECT_EQ(p.delayAt(5000), 0);
    p.redrawn(5000);
    EXPECT_EQ(p.delayAt(5000), 100);
    EXPECT_EQ(p.delayAt(5030), 70);
    EXPECT_EQ(p.delayAt(5100), 0);
    RedrawPacer third(3);  // 333.3 ms, rounded up so that never more than 3 a second
    third.redrawn(0);
    EXPECT_EQ(third.delayAt(0), 334);
}

// Redraws each a little late keep the periods where they were: 10 a second
// for ever, never one falling behind the data by more than a period.
TEST(Pacer, RedrawsALittleLateKeepThePeriods) {
    RedrawPacer p(10);
    p.redrawn(1000);
    qint64 now = 1000;
    for (int k = 1; k <= 50; ++k) {
        now += p.delayAt(now) + 1;  // each a millisecond after its time, as a timer may be
        p.redrawn(now);
        ASSERT_EQ(now, 1000 + 100 * k + 1) << "redraw " << k;
    }
    EXPECT_EQ(p.delayAt(now), 99);
    // Later than that, the periods move by the rest: never two redraws
    // closer than a period less a millisecond, one late and the next on time.
    p.redrawn(now += 99 + 30);  // 30 ms late
    EXPECT_EQ(p.delayAt(now), 99);
    p.redrawn(now += 99);  // on time
    EXPECT_EQ(p.delayAt(now), 100);
    // One later than a whole period starts anew from itself; one early too.
    p.redrawn(now + 250);
    EXPECT_EQ(p.delayAt(now + 250), 100);
    p.redrawn(now + 260);
    EXPECT_EQ(p.delayAt(now + 260), 100);
}

TEST(Limiter, OneLineAtOnceThenOneSummaryPerWindow) {
    ProblemLimiter l(1000);
    EXPECT_EQ(l.offer("a", 0), QStringLiteral("a"));
    EXPECT_EQ(l.offer("b", 10), std::nullopt);
    EXPECT_EQ(l.offer("c", 20), std::nullopt);
    EXPECT_EQ(l.flushAt(), 1000);
    EXPECT_EQ(l.flush(999), std::nullopt);
    EXPECT_EQ(l.flush(1000), QStringLiteral("2 more problems, the latest: c"));
    EXPECT_EQ(l.flushAt(), -1);
    EXPECT_EQ(l.offer("d", 1500), std::nullopt);  // the summary opened a window
    EXPECT_EQ(l.offer("e", 2100), QStringLiteral("1 more problem, the latest: d; now: e"));
    EXPECT_EQ(l.offer("f", 2500), std::nullopt);
    EXPECT_EQ(l.offer("g", 3200), QStringLiteral("1 more problem, the latest: f; now: g"));
}

TEST(StatusText, SaysTheStateTheLastUpdateAndTheRateOrSinceWhenNoData) {
    SourceStatus s;
    s.name = "file:load.csv";
    EXPECT_EQ(statusText(s, 0, 5000), "file:load.csv: waiting");
    const QDateTime t0(QDate(2026, 12, 16), QTime(12, 0, 1));
    s.state = SourceState::Receiving;
    s.updated(1000, t0.addSecs(-9));
    EXPECT_EQ(statusText(s, 1100, 5000), "file:load.csv: receiving, last 11:59:52") << "no rate from one update";
    s.updated(10000, t0);
    EXPECT_EQ(statusText(s, 11000, 5000), "file:load.csv: receiving, last 12:00:01, 0.1/s") << "a slow source";
    s.recent.clear();
    for (int i = 0; i < 5; ++i) s.updated(10000 + 500 * i, t0);
    EXPECT_EQ(statusText(s, 12000, 5000), "file:load.csv: receiving, last 12:00:01, 2.0/s");
    EXPECT_EQ(statusText(s, 17000, 5000), "file:load.csv: silent, last 12:00:01, no data since 12:00:06");
    s.state = SourceState::Failed;
    s.why = "file vanished";
    s.problem = "load.csv: file vanished";
    s.problemAt = 16000;
    // The failure, which the source also reported as a problem for standard error, is said once.
    EXPECT_EQ(statusText(s, 17000, 5000), "file:load.csv: failed: file vanished, last 12:00:01, no data since 12:00:06");
    s.problem = "load.csv: line 3: not a number: 'x'";
    EXPECT_EQ(statusText(s, 17000, 5000), "file:load.csv: failed: file vanished, last 12:00:01, no data since 12:00:06 | "
                                          "load.csv: line 3: not a number: 'x'")
        << "another problem is still shown";
    s.state = SourceState::Ended;
    s.why = "end of input";
    EXPECT_EQ(statusText(s, 30000, 5000), "file:load.csv: ended (end of input), last 12:00:01, no data since 12:00:06");
}

// The controller keeps the moment of the last update in UTC; the line says
// it on the local clock, here three hours east of UTC.
TEST(StatusText, AMomentKeptInUtcIsSaidInLocalTime) {
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "XYZ-3");
    SourceStatus s;
    s.name = "cpu";
    s.state = SourceState::Receiving;
    s.updated(1000, QDateTime(QDate(2026, 12, 16), QTime(9, 0, 1), Qt::UTC));
    const QString at1100 = statusText(s, 1100, 5000), at7000 = statusText(s, 7000, 5000);
    if (hadZone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    EXPECT_EQ(at1100, "cpu: receiving, last 12:00:01");
    EXPECT_EQ(at7000, "cpu: silent, last 12:00:01, no data since 12:00:06");
}

struct Redraw {
    int indicator;
    qint64 update;
    qint64 at;
    QVector<double> values;
};

class PanelModelTest : public ::testing::Test {
protected:
    void make(int n, double staleSeconds, double maxFps) {
        std::vector<std::unique_ptr<Source>> sources;
        for (int i = 0; i < n; ++i) {
            auto s = std::make_unique<FakeSource>();
            fakes.push_back(s.get());
            sources.push_back(std::move(s));
        }
        ViewOptions options;
        options.indicators.resize(std::size_t(n));
        options.staleSeconds = staleSeconds;
        options.maxFps = maxFps;
        controller = std::make_unique<PanelModel>(options, std::move(sources));
        QObject::connect(controller.get(), &PanelModel::frameReady, [this](int i, const IndicatorFrame& f) {
            draws.push_back({i, 0, nowMs(), f.frame.values});
        });
        QObject::connect(controller.get(), &PanelModel::redrawn,
                         [this](int, qint64 update, Counts) { draws.back().update = update; });
        QObject::connect(controller.get(), &PanelModel::problemLine, [this](const QString& l) { lines << l; });
        controller->start();
    }
    bool waitDraws(std::size_t n) { return WaitUntil([&] { return draws.size() >= n; }, 10s); }

    std::vector<FakeSource*> fakes;
    std::unique_ptr<PanelModel> controller;
    std::vector<Redraw> draws;
    QStringList lines;
};

TEST_F(PanelModelTest, ABurstOfUpdatesIsOneRedrawOfTheLatest) {
    make(2, 5, 10);
    EXPECT_TRUE(fakes[0]->started && fakes[1]->started);
    for (int k = 1; k <= 50; ++k) fakes[1]->send({double(k), 2.0 * k});
    ASSERT_TRUE(waitDraws(1));
    tolvar::test::RunEventsFor(150ms);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].indicator, 1);
    EXPECT_EQ(draws[0].update, 50);
    EXPECT_EQ(draws[0].values, (QVector<double>{50, 100}));
}

TEST_F(PanelModelTest, RedrawsNoMoreOftenThanMaxFpsAndEndWithTheLatest) {
    make(1, 5, 20);  // 50 ms apart at the least
    const qint64 end = nowMs() + 600;
    int k = 0;
    while (nowMs() < end) {
        fakes[0]->send({double(++k)});
        tolvar::test::RunEventsFor(2ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return !draws.empty() && draws.back().update == k; }, 10s));
    // Never closer than a period less the millisecond of lateness the pacer
    // forgives, and the callback reads the clock a moment after the
    // controller did: 2 ms of slack.
    for (std::size_t i = 1; i < draws.size(); ++i) EXPECT_GE(draws[i].at - draws[i - 1].at, 48) << "redraw " << i;
    EXPECT_EQ(draws.back().values, (QVector<double>{double(k)}));
}

// A redraw first asks the source for what it holds, and draws the newest;
// what the source hands over then is drawn then, not scheduled again, so a
// source that always has something new is still drawn only when it says so.
TEST_F(PanelModelTest, ARedrawTakesTheNewestTheSourceHoldsAndSchedulesNoOtherForIt) {
    make(1, 5, 20);  // 50 ms apart at the least
    fakes[0]->send({1});
    fakes[0]->held.push_back({2});
    ASSERT_TRUE(waitDraws(1));
    EXPECT_EQ(draws[0].values, (QVector<double>{2}));
    EXPECT_EQ(draws[0].update, 2);

    fakes[0]->streaming = true;
    fakes[0]->send({3});
    ASSERT_TRUE(waitDraws(2));
    EXPECT_EQ(draws[1].values, (QVector<double>{double(1000 + fakes[0]->asked)}));
    EXPECT_GE(draws[1].at - draws[0].at, 49);
    tolvar::test::RunEventsFor(300ms);
    EXPECT_EQ(draws.size(), 2u) << "a redraw was scheduled by what a redraw itself took";
}

TEST_F(PanelModelTest, SilenceTurnsTheBarsToNaNAndNewDataBringsThemBack) {
    // Stale counts from the values' stamp, not from their redraw, which may
    // come late on a busy machine: 1 s still leaves it showing the values.
    make(1, 1, 10);
    const qint64 sent = nowMs();
    fakes[0]->send({5, 6}, {sent, sent});
    ASSERT_TRUE(waitDraws(1));
    EXPECT_EQ(draws[0].values, (QVector<double>{5, 6}));
    ASSERT_TRUE(waitDraws(2));
    EXPECT_EQ(draws[1].update, 0);
    EXPECT_GE(draws[1].at - sent, 1000);
    EXPECT_TRUE(std::isnan(draws[1].values[0]) && std::isnan(draws[1].values[1]));
    tolvar::test::RunEventsFor(300ms);
    EXPECT_EQ(draws.size(), 2u) << "nothing changed, so nothing is redrawn";
    fakes[0]->send({7, 8});
    ASSERT_TRUE(waitDraws(3));
    EXPECT_EQ(draws[2].update, 2);
    EXPECT_EQ(draws[2].values, (QVector<double>{7, 8}));
}

TEST_F(PanelModelTest, ChannelsGoStaleOneByOne) {
    make(1, 2, 100);
    // A stamp of -1 means "never heard from": let the clock pass the second
    // the older channel needs (it starts at the first call, in a check run alone).
    ASSERT_TRUE(WaitUntil([] { return nowMs() >= 1000; }, 5s));
    const qint64 now = nowMs();
    fakes[0]->send({1, 2, 3}, {now, now - 1000, -1});
    ASSERT_TRUE(waitDraws(1));
    EXPECT_EQ(draws[0].values[0], 1);
    EXPECT_EQ(draws[0].values[1], 2);
    EXPECT_TRUE(std::isnan(draws[0].values[2]));
    ASSERT_TRUE(waitDraws(3));
    EXPECT_EQ(draws[1].values[0], 1);
    EXPECT_TRUE(std::isnan(draws[1].values[1]));
    EXPECT_GE(draws[1].at, now + 1000);
    EXPECT_TRUE(std::isnan(draws[2].values[0]));
    EXPECT_GE(draws[2].at, now + 2000);
}

TEST_F(PanelModelTest, AFloodOfProblemsIsOneLineThenASummary) {
    make(1, 5, 10);
    for (int k = 1; k <= 100; ++k) emit fakes[0]->problem(QStringLiteral("line %1: bad").arg(k));
    EXPECT_EQ(lines, QStringList{"fake: line 1: bad"});
    ASSERT_TRUE(WaitUntil([&] { return lines.size() == 2; }, 10s));
    EXPECT_EQ(lines[1], "fake: 99 more problems, the latest: line 100: bad");
    EXPECT_TRUE(controller->statusLine(0).endsWith(" | line 100: bad")) << controller->statusLine(0).toStdString();
    // A source that counted its problems itself.
    emit fakes[0]->problems(40, QStringLiteral("line 140: bad"));
    ASSERT_TRUE(WaitUntil([&] { return lines.size() == 3; }, 10s));
    EXPECT_EQ(lines[2], "fake: 40 more problems, the latest: line 140: bad");
}

TEST_F(PanelModelTest, TheEndOfInputIsSaidAtOnceAndIsNoProblem) {
    make(2, 5, 10);
    emit fakes[0]->problem(QStringLiteral("line 1: bad"));
    emit fakes[0]->stateChanged(SourceState::Ended, QStringLiteral("end of input"));
    EXPECT_EQ(lines, (QStringList{"fake: line 1: bad", "fake: ended: end of input"}));
    // Problems held back go out before it.
    emit fakes[1]->problem(QStringLiteral("line 1: bad"));
    emit fakes[1]->problem(QStringLiteral("line 2: bad"));
    emit fakes[1]->stateChanged(SourceState::Ended, QStringLiteral("end of input"));
    EXPECT_EQ(lines.mid(2), (QStringList{"fake: line 1: bad", "fake: 1 more problem, the latest: line 2: bad",
                                         "fake: ended: end of input"}));
    tolvar::test::RunEventsFor(1200ms);
    EXPECT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
}

TEST_F(PanelModelTest, TheStatusGivesTheTimeTheValuesAreFrom) {
    make(1, 5, 10);
    // A file's last line from an hour ago: silent at once, with its time.
    const qint64 old = nowMs() - 3600 * 1000;
    const QDateTime then = QDateTime::currentDateTime().addSecs(-3600);
    emit fakes[0]->stateChanged(SourceState::Receiving, {});
    fakes[0]->send({1, 2}, {old, old});
    ASSERT_TRUE(waitDraws(1));
    EXPECT_TRUE(std::isnan(draws[0].values[0]) && std::isnan(draws[0].values[1]));
    const QString status = controller->statusLine(0);
    const auto said = [&](const QDateTime& t) {
        return status.startsWith("fake: silent, last " + t.toString("HH:mm:ss") + ", no data since ");
    };
    EXPECT_TRUE(said(then) || said(then.addSecs(-1)) || said(then.addSecs(1))) << status.toStdString();
}

}  // namespace

// The panel's model without a window: every reading judged whatever the
// pace of the pictures, one rule for the counts and the alarms, the history's
// band and peak fed by every reading, and a mode chosen at run time followed.
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <map>

#include <tolvar/TolvarCore.h>

#include "FakeSource.h"
#include "ModelOnFake.h"
#include "PanelFile.h"
#include "PanelModel.h"
#include "TestSupport.h"

namespace tolvar::view {
namespace {

using namespace std::chrono_literals;
using tolvar::test::FakeSource;
using tolvar::test::WaitUntil;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One rule: a value's class as the alarms take it is the class the
// indicator's picture counts it in, whatever the settings.
struct RuleCase {
    const char* name;
    Mode mode;
    double fullScale;
    std::optional<double> lower, upper;
    std::vector<double> values;
    bool signedLimits = false;
};

class OneRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OneRule, TheAlarmsAndThePictureJudgeEveryValueAlike) {
    const RuleCase& c = GetParam();
    IndicatorSettings s;
    s.mode = c.mode;
    s.fullScale = c.fullScale;
    s.lower = c.lower;
    s.upper = c.upper;
    s.signedLimits = c.signedLimits;
    const AlarmSettings a = alarmSettingsOf(s);
    const LimitRule rule = c.signedLimits ? LimitRule::Signed : LimitRule::Magnitudes;
    EXPECT_EQ(a.limitRule, rule);
    for (double v : c.values) {
        SCOPED_TRACE(testing::Message() << "value " << v);
        TolvarCore core;
        core.setLimitRule(rule);
        core.setFullScale(c.fullScale);
        if (c.lower) core.setLowerLimit(*c.lower);
        if (c.upper) core.setUpperLimit(*c.upper);
        core.setMode(c.mode);
        core.setZeroRule(ZeroRule::Judged);
        core.setValues(std::vector<double>{v});
        ASSERT_TRUE(core.redraw());
        const Severity severity = classify(a.mode, a.limits, v, rule);
        EXPECT_EQ(core.alarmCount() == 1, severity == Severity::Alarm);
        EXPECT_EQ(core.warningCount() == 1, severity == Severity::Warning);
        // And the counts the model reports with every picture.
        Frame f;
        f.values = {v};
        f.qualities = {Quality::Good};
        const Counts counts = countsOf(f, a.mode, a.limits, {}, rule);
        EXPECT_EQ(counts.normal, core.normalCount());
        EXPECT_EQ(counts.warning, core.warningCount());
        EXPECT_EQ(counts.alarm, core.alarmCount());
    }
}

const std::vector<double> kProbes = {0, -0.0, 1e-300, -1e-7, 49.999, 50, 50.001, -60, 149.9, 150, 150.1, -150,
                                     199, 200, 201, 1e300, kInf, -kInf};

INSTANTIATE_TEST_SUITE_P(Settings, OneRule,
                         ::testing::Values(
                             RuleCase{"threshold", Mode::Threshold, 200, 50, 150, kProbes},
                             RuleCase{"tolerance", Mode::Tolerance, 200, 50, 150, kProbes},
                             RuleCase{"off", Mode::Off, 200, 50, 150, kProbes},
                             RuleCase{"negativeLimitsAreMagnitudes", Mode::Tolerance, -200, -50, -150, kProbes},
                             RuleCase{"upperHeldToTheFullScale", Mode::Threshold, 100, 50, 150, kProbes},
                             RuleCase{"lowerHeldToTheUpper", Mode::Tolerance, 200, 190, 150, kProbes},
                             RuleCase{"zeroFullScaleWithAnUpperLimit", Mode::Threshold, 0, 50, 150, kProbes},
                             RuleCase{"noUpperLimitIsNoControl", Mode::Threshold, 200, 50, std::nullopt, kProbes},
                             RuleCase{"infiniteUpper", Mode::Threshold, kInf, 50, kInf, kProbes},
                             RuleCase{"equalLimits", Mode::Tolerance, 200, 100, 100, {99.9, 100, 100.1, 0}},
                             RuleCase{"signedTolerance", Mode::Tolerance, 200, 50, 150, kProbes, true},
                             RuleCase{"signedThreshold", Mode::Threshold, 200, 50, 150, kProbes, true},
                             RuleCase{"signedBelowZero", Mode::Tolerance, 200, -150, -50, kProbes, true},
                             RuleCase{"signedAcrossZero", Mode::Threshold, 200, -50, 0, kProbes, true},
                             RuleCase{"signedHeldToTheScale", Mode::Tolerance, 100, -150, 150, kProbes, true},
                             RuleCase{"signedLowerHeldToTheUpper", Mode::Tolerance, 200, 60, -60, kProbes, true},
                             RuleCase{"signedBothZeroIsNoControl", Mode::Tolerance, 200, 0, 0, kProbes, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A panel of one indicator on a fake source, under threshold control
// (150 warns, 180 alarms on 200), with the events it gives.
class ModelTest : public ::testing::Test {
protected:
    void make(double maxFps, std::function<void(IndicatorSettings&)> adjust = {}, double staleSeconds = 5) {
        ViewOptions o;
        o.maxFps = maxFps;
        o.staleSeconds = staleSeconds;
        IndicatorSettings s;
        s.mode = Mode::Threshold;
        s.fullScale = 200;
        s.lower = 150;
        s.upper = 180;
        if (adjust) adjust(s);
        model = tolvar::test::ModelOnFake(o, s, &source);
        QObject::connect(model.get(), &PanelModel::alarmEvents, [this](const std::vector<AlarmEvent>& e) {
            for (const AlarmEvent& x : e)
                events << QStringLiteral("%1 %2").arg(QString::fromLatin1(alarmEventName(x.kind))).arg(x.value.value_or(kNaN));
        });
        QObject::connect(model.get(), &PanelModel::frameReady, [this](int, const IndicatorFrame& f) { frames.push_back(f); });
        model->start();
    }
    bool waitFrames(std::size_t n) { return WaitUntil([&] { return frames.size() >= n; }, 10s); }

    FakeSource* source = nullptr;
    std::unique_ptr<PanelModel> model;
    QStringList events;
    std::vector<IndicatorFrame> frames;
};

// At one picture a second, a spike that comes and goes between two pictures
// is drawn by neither, and still raised, and cleared, in its order.
TEST_F(ModelTest, ASpikeBetweenTwoPicturesRaisesItsAlarm) {
    make(1);
    source->send({100});
    ASSERT_TRUE(waitFrames(1));
    source->send({200});
    source->send({100});
    EXPECT_EQ(events, (QStringList{"raised 200", "cleared 100"}));
    ASSERT_TRUE(waitFrames(2));
    EXPECT_EQ(frames.back().frame.values, QVector<double>{100}) << "the picture shows the newest";
    EXPECT_EQ(model->alarms().unacknowledged(0), 1) << "cleared, but latched until acknowledged";
}

// A reading that stands for several updates carries their spread: what
// passed beyond the value given is raised, and the value given clears it.
TEST_F(ModelTest, TheSpreadOfAReadingIsJudged) {
    struct Case {
        const char* name;
        Spread spread;
        double value;
        QStringList events;
    } const cases[] = {
        {"a spike above", {100, 200, 100, 200}, 100, {"raised 200", "cleared 100"}},
        {"a warning in passing", {100, 160, 100, 160}, 100, {"raised 160", "cleared 100"}},
        {"negative values by magnitude", {-190, -100, 100, 190}, -100, {"raised -190", "cleared -100"}},
        {"nothing out", {0, 120, 0, 120}, 100, {}},
    };
    make(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        model->acknowledgeAll();
        events.clear();
        Reading r{{c.value}, {nowMs()}};
        r.groups = 3;
        r.spreads = {c.spread};
        emit source->reading(r);
        EXPECT_EQ(events, c.events);
    }
}

// With signed limits a spread's least and greatest are judged with their
// signs: under threshold control (150, 180) a dip to -190 is no excursion,
// and under tolerance control (50 to 150) a dip to -60 is a low one.
TEST_F(ModelTest, TheSpreadIsJudgedWithItsSignsUnderSignedLimits) {
    struct Case {
        const char* name;
        Mode mode;
        double lower, upper;
        Spread spread;
        double value;
        QStringList events;
    } const cases[] = {
        {"a dip is not high", Mode::Threshold, 150, 180, {-190, -100, 100, 190}, -100, {}},
        {"a rise still is", Mode::Threshold, 150, 180, {-190, 185, 185, 190}, -100, {"raised 185", "cleared -100"}},
        {"a dip is low", Mode::Tolerance, 50, 150, {-60, 100, 60, 100}, 100, {"raised -60", "cleared 100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        frames.clear();
        make(10, [&](IndicatorSettings& s) {
            s.signedLimits = true;
            s.mode = c.mode;
            s.lower = c.lower;
            s.upper = c.upper;
        });
        Reading r{{c.value}, {nowMs()}};
        r.groups = 3;
        r.spreads = {c.spread};
        emit source->reading(r);
        EXPECT_EQ(events, c.events);
        model.reset();
    }
}

// With priority shapes, an unacknowledged alarm's channel blinks: the model
// says so every half second, each time the other half; once acknowledged,
// once more with nothing unacknowledged and the shapes on, then nothing.
TEST_F(ModelTest, AnUnacknowledgedAlarmBlinksUntilAcknowledged) {
    make(10, [](IndicatorSettings& s) { s.theme = Theme::Isa101; });
    std::vector<std::pair<std::vector<bool>, bool>> said;
    QObject::connect(model.get(), &PanelModel::blink,
                     [&](int, const std::vector<bool>& unacknowledged, bool on) { said.emplace_back(unacknowledged, on); });
    source->send({100, 190});
    ASSERT_TRUE(waitFrames(1));
    ASSERT_TRUE(WaitUntil([&] { return said.size() >= 3; }, 10s));
    for (std::size_t n = 0; n < said.size(); ++n) {
        EXPECT_EQ(said[n].first, (std::vector<bool>{false, true})) << n;
        if (n > 0) {
            EXPECT_NE(said[n].second, said[n - 1].second) << "halves alternate, " << n;
        }
    }
    model->acknowledgeAll();
    const std::size_t before = said.size();
    ASSERT_TRUE(WaitUntil([&] { return said.size() > before && said.back().first == std::vector<bool>{false, false}; }, 10s));
    EXPECT_TRUE(said.back().second) << "steady, shown";
    const std::size_t steady = said.size();
    QTest::qWait(1200);  // two more ticks at least: nothing more to say
    EXPECT_EQ(said.size(), steady);
}

// Sorted worst first, a picture's bars stand as an operator needs them:
// unacknowledged alarms, acknowledged ones, warnings, no data, normal; of
// two alike the newer change first, then the source's order. The frame's
// channels stay the source's: only the order says where each is drawn.
TEST_F(ModelTest, WorstFirstOrdersTheBarsByStateThenNewestThenSource) {
    make(10, [](IndicatorSettings& s) { s.sort = BarSort::WorstFirst; });
    const QVector<double> first{100, 190, 160, kNaN, 100, 185};
    source->send(first);
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(frames.back().order, (std::vector<int>{1, 5, 2, 3, 0, 4})) << "one change for all: the source's order";
    EXPECT_EQ(frames.back().frame.values.mid(0, 3), first.mid(0, 3)) << "the frame is by channel";

    model->acknowledge(0, 1);
    ASSERT_TRUE(WaitUntil([&] { return frames.back().order == std::vector<int>{5, 1, 2, 3, 0, 4}; }, 10s))
        << "an acknowledgement moves the bar at once";

    frames.clear();
    source->send({100, 190, 160, kNaN, 195, 185});
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(frames.back().order, (std::vector<int>{4, 5, 1, 2, 3, 0})) << "the newest alarm first";
}

TEST_F(ModelTest, TheSourcesOrderUnlessSorted) {
    make(10);
    source->send({100, 190});
    ASSERT_TRUE(waitFrames(1));
    EXPECT_TRUE(frames.back().order.empty());
}

// Without shapes (the classic look) nothing blinks.
TEST_F(ModelTest, TheClassicLookNeverBlinks) {
    make(10);
    int said = 0;
    QObject::connect(model.get(), &PanelModel::blink, [&] { ++said; });
    source->send({190});
    ASSERT_TRUE(waitFrames(1));
    QTest::qWait(1200);
    EXPECT_EQ(said, 0);
}

// A source's range is the full scale where the user gave none, for the
// picture and the alarms alike: threshold control at 150 and 220 on the
// fixture's 200 holds the upper limit to 200, so 210 is an alarm; with the
// range 0 to 250 it is a warning. A user's full scale wins over the range.
TEST_F(ModelTest, TheSourcesRangeIsTheFullScaleUnlessTheUserGaveOne) {
    for (const bool userGaveOne : {false, true}) {
        SCOPED_TRACE(userGaveOne ? "--full-scale 200" : "no --full-scale");
        events.clear();
        frames.clear();
        QStringList severities;
        make(10, [&](IndicatorSettings& s) {
            s.upper = 220;
            s.fullScaleSet = userGaveOne;
        });
        QObject::connect(model.get(), &PanelModel::alarmEvents, [&](const std::vector<AlarmEvent>& e) {
            for (const AlarmEvent& x : e) severities << QStringLiteral("%1 %2").arg(severityName(x.severity)).arg(*x.limit);
        });
        Reading r{{210}, {nowMs()}};
        r.range = std::pair{0.0, 250.0};
        emit source->reading(r);
        ASSERT_TRUE(waitFrames(1));
        EXPECT_EQ(severities, QStringList{userGaveOne ? "alarm 200" : "warning 150"});
        EXPECT_EQ(frames.back().fullScale, userGaveOne ? std::nullopt : std::optional<double>(250));
        EXPECT_EQ(model->indicator(0).settings().fullScale, userGaveOne ? 200 : 250);
        model.reset();
    }
}

// An on-delay asks for time beyond the limit, which a spread cannot vouch for.
TEST_F(ModelTest, ASpreadRaisesNothingUnderAnOnDelay) {
    make(10, [](IndicatorSettings& s) { s.onDelay = {1, 1}; });
    Reading r{{100}, {nowMs()}};
    r.groups = 3;
    r.spreads = {Spread{100, 200, 100, 200}};
    emit source->reading(r);
    tolvar::test::RunEventsFor(100ms);
    EXPECT_EQ(events, QStringList());
}

// A reading carries every channel, the ones that did not change at their
// old values: one gone stale is no measurement, and its on-delay runs out
// on nothing.
TEST_F(ModelTest, AStaleChannelIsNotJudgedAgainWithTheOthersReadings) {
    make(0.5, [](IndicatorSettings& s) { s.onDelay = {1, 1}; }, 0.3);  // no picture between the first and the end
    const qint64 start = nowMs();
    source->send({200, 100}, {start, start});
    while (nowMs() - start < 1500) {
        source->send({200, 100}, {start, nowMs()});
        tolvar::test::RunEventsFor(100ms);
    }
    // Its limit is not judged on the old value; its lost data is an alarm of its own.
    EXPECT_EQ(events, QStringList{"raised nan"});
    const AlarmRecord* rec = model->alarms().record(0, 0, Condition::High);
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->measured);
    EXPECT_EQ(rec->state, AlarmState::Normal);
    EXPECT_EQ(model->alarms().record(0, 0, Condition::NoData)->state, AlarmState::Unacknowledged);
    EXPECT_EQ(model->alarms().record(0, 1, Condition::NoData)->state, AlarmState::Normal);
}

// The history's band and peak hold a spike no picture showed.
TEST_F(ModelTest, TheHistoryHoldsASpikeBetweenTwoPictures) {
    make(1, [](IndicatorSettings& s) { s.history.windowMs = 60000; });
    source->send({100});
    ASSERT_TRUE(waitFrames(1));
    source->send({200});
    source->send({90});
    ASSERT_TRUE(waitFrames(2));
    ASSERT_EQ(frames.back().extras.size(), 1u);
    const BarExtras& x = frames.back().extras[0];
    EXPECT_EQ(x.peak, 200);
    EXPECT_EQ(x.bandHigh, 200);
    EXPECT_EQ(x.bandLow, 90);
}

// Control switched off at run time: the counts and the alarms follow it.
TEST_F(ModelTest, AModeChosenAtRunTimeIsTheAlarmsModeToo) {
    make(10);
    std::vector<Counts> counts;
    QObject::connect(model.get(), &PanelModel::redrawn, [&](int, qint64, Counts c) { counts.push_back(c); });
    source->send({190});
    ASSERT_TRUE(WaitUntil([&] { return !counts.empty(); }, 10s));
    EXPECT_EQ(counts.back().alarm, 1);
    model->setMode(0, Mode::Off);
    EXPECT_EQ(events, (QStringList{"raised 190", "cleared 190", "out-of-service nan"}));
    source->send({195});
    ASSERT_TRUE(WaitUntil([&] { return counts.size() >= 2 && counts.back().normal == 1; }, 10s));
    EXPECT_EQ(counts.back().alarm, 0);
    EXPECT_EQ(events.size(), 3) << "nothing raised with control off";
}

// A split section (split=level:2 on mqtt://broker/plant/#): an indicator
// for each device, made as its first channel comes and named after it; a
// channel without the level stays on the section's own. Every channel is
// in some indicator and in the overview, and judged there.
class SplitModel : public ::testing::Test {
protected:
    static IndicatorSettings splitSection() {
        IndicatorSettings s;
        s.title = "Plant";
        s.source = "mqtt://broker/plant/#";
        s.splitLevel = 2;
        s.splitSkip = 1;
        s.mode = Mode::Threshold;
        s.fullScale = 200;
        s.lower = 150;
        s.upper = 180;
        return s;
    }
    void make(ViewOptions o, std::vector<std::unique_ptr<Source>> sources) {
        model = std::make_unique<PanelModel>(o, std::move(sources));
        QObject::connect(model.get(), &PanelModel::indicatorAdded, [this](int i) { added.push_back(i); });
        QObject::connect(model.get(), &PanelModel::frameReady,
                         [this](int i, const IndicatorFrame& f) { latest[i] = f.frame.values; });
        QObject::connect(model.get(), &PanelModel::problemLine, [this](const QString& line) { said << line; });
        model->start();
    }
    void send(FakeSource* source, const QVector<double>& values, const QStringList& names) {
        Reading r{values, QVector<qint64>(values.size(), nowMs())};
        r.names = names;
        emit source->reading(r);
    }
    std::unique_ptr<PanelModel> model;
    std::vector<int> added;
    std::map<int, QVector<double>> latest;
    QStringList said;
};

TEST_F(SplitModel, AnIndicatorPerDeviceAsItsFirstChannelComes) {
    ViewOptions o;
    o.indicators.push_back(splitSection());
    std::vector<std::unique_ptr<Source>> sources;
    auto fake = std::make_unique<FakeSource>();
    FakeSource* source = fake.get();
    sources.push_back(std::move(fake));
    make(o, std::move(sources));
    ASSERT_EQ(model->size(), 1) << "the section's own, before anything comes";

    send(source, {1, 2, 3, 4, 190}, {"pump1/flow", "pump1/temp", "tank/level", "/odd", "pump2/flow"});
    ASSERT_EQ(added, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(model->indicator(1).title(), "pump1");
    EXPECT_EQ(model->indicator(2).title(), "tank");
    EXPECT_EQ(model->indicator(3).title(), "pump2");
    ASSERT_TRUE(WaitUntil([&] { return latest.size() == 4; }, 10s));
    EXPECT_EQ(latest[0], QVector<double>({4})) << "the channel without a device";
    EXPECT_EQ(latest[1], QVector<double>({1, 2}));
    EXPECT_EQ(latest[2], QVector<double>({3}));
    EXPECT_EQ(latest[3], QVector<double>({190}));
    EXPECT_EQ(model->overview().size(), 5u) << "every channel in the overview";
    ASSERT_NE(model->alarms().record(3, 0), nullptr);
    EXPECT_EQ(model->alarms().record(3, 0)->state, AlarmState::Unacknowledged) << "judged on its device's indicator";
    EXPECT_TRUE(model->statusLine(3).startsWith("fake [pump2]: ")) << model->statusLine(3).toStdString();

    // A new topic of a known device joins its indicator, in the topics' order.
    send(source, {1, 2, 3, 5, 4, 190}, {"pump1/flow", "pump1/temp", "tank/level", "tank/temp", "/odd", "pump2/flow"});
    EXPECT_EQ(added.size(), 3u);
    ASSERT_TRUE(WaitUntil([&] { return latest[2].size() == 2; }, 10s));
    EXPECT_EQ(latest[2], QVector<double>({3, 5}));
    EXPECT_EQ(model->overview().size(), 6u);
    EXPECT_TRUE(said.isEmpty()) << said.join(" / ").toStdString();
}

// A panel that holds as many indicators as it may makes no more: the
// channels of the devices after that stay on the section's own, counted and
// in the overview, and one line says so.
TEST_F(SplitModel, APanelAtItsLimitKeepsFurtherDevicesOnTheSection) {
    ViewOptions o;
    std::vector<std::unique_ptr<Source>> sources;
    for (int i = 0; i < kMaxPanelSections - 2; ++i) {
        o.indicators.emplace_back();
        sources.push_back(std::make_unique<FakeSource>());
    }
    o.indicators.push_back(splitSection());
    auto fake = std::make_unique<FakeSource>();
    FakeSource* source = fake.get();
    sources.push_back(std::move(fake));
    make(o, std::move(sources));
    const int own = kMaxPanelSections - 2;

    send(source, {1, 2, 3, 4}, {"a/x", "b/x", "c/x", "c/y"});
    ASSERT_EQ(added, (std::vector<int>{own + 1}));
    EXPECT_EQ(model->size(), kMaxPanelSections);
    EXPECT_EQ(model->indicator(own + 1).title(), "a");
    ASSERT_TRUE(WaitUntil([&] { return latest.count(own) && latest.count(own + 1); }, 10s));
    EXPECT_EQ(latest[own], QVector<double>({2, 3, 4}));
    EXPECT_EQ(model->overview().size(), 4u);
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0], QStringLiteral("[Plant]: split: the panel holds 4096 indicators, as many as it may; the "
                                      "channels of 'b' and of every value after it are shown on [Plant]"));
    send(source, {1, 2, 3, 4, 5}, {"a/x", "b/x", "c/x", "c/y", "d/x"});
    EXPECT_EQ(said.size(), 1) << "said once";
}

}  // namespace
}  // namespace tolvar::view

// The alarm lifecycle of one channel, as timed sequences on a made-up clock:
// each step happens at its time, and gives the journal events and the state
// that follow it. The transitions follow the alarm-management model: normal
// -> unacknowledged (raised) -> acknowledged (by an operator) -> normal
// (cleared); unacknowledged -> returned-unacknowledged (cleared first) ->
// normal (acknowledged); with latching, acknowledged -> latched (cleared) ->
// normal (reset); shelved and out of service close what was raised.
#include <gtest/gtest.h>

#include <QStringList>

#include "Alarm.h"

namespace tolvar::view {
namespace {

enum class Do { Value, NoData, Tick, Ack, Shelve, Unshelve, SetMode };

struct Step {
    qint64 at;
    Do what;
    double arg;          // the value, the shelf's length in ms, or the mode (0 off, 1 threshold, 2 tolerance)
    const char* events;  // "raised alarm high 180", "cleared warning high 150", ... joined by "; "
    const char* state;   // as the list names the channel's most urgent alarm, or "shelved"
};

struct Case {
    const char* name;
    Mode mode;
    double deadband;
    qint64 onDelayMs;
    std::vector<Step> steps;
    void (*tune)(AlarmSettings&) = nullptr;  // anything else
};

// Threshold control with limits 150 and 180, tolerance with 20 and 80.
AlarmSettings settingsOf(const Case& c) {
    AlarmSettings s;
    s.mode = c.mode;
    s.limits = c.mode == Mode::Tolerance ? ChannelLimits{20, 80} : ChannelLimits{150, 180};
    s.lowerDeadband = s.upperDeadband = c.deadband;
    s.onDelay = {c.onDelayMs, c.onDelayMs};
    if (c.tune) c.tune(s);
    return s;
}

QString describe(const std::vector<AlarmEvent>& events) {
    QStringList out;
    for (const AlarmEvent& e : events) {
        QString line = QString::fromLatin1(alarmEventName(e.kind));
        if (e.severity != Severity::None) line += QStringLiteral(" ") + severityName(e.severity);
        if (e.condition && e.kind != AlarmEventKind::Shelved) line += QStringLiteral(" ") + conditionName(*e.condition);
        if (e.limit) line += QStringLiteral(" %1").arg(*e.limit);
        if (!e.user.isEmpty()) line += QStringLiteral(" by ") + e.user;
        if (!e.reason.isEmpty()) line += QStringLiteral(" (%1)").arg(e.reason);
        if (e.chattering) line += QStringLiteral(" chattering");
        out << line;
    }
    return out.join(QStringLiteral("; "));
}

QString stateOf(const AlarmBook& book) {
    const AlarmRecord* r = book.record(0, 0);
    if (!r) return QStringLiteral("normal");
    if (r->shelvedUntil >= 0) return QStringLiteral("shelved");
    return QString::fromLatin1(alarmStateName(r->state));
}

class Lifecycle : public ::testing::TestWithParam<Case> {};

TEST_P(Lifecycle, EventsAndStatesFollowTheSequence) {
    const Case& c = GetParam();
    AlarmBook book({settingsOf(c)});
    for (std::size_t n = 0; n < c.steps.size(); ++n) {
        const Step& s = c.steps[n];
        SCOPED_TRACE(testing::Message() << "step " << n << " at " << s.at << " ms");
        switch (s.what) {
            case Do::Value: book.update(0, {s.arg}, {Quality::Good}, {QStringLiteral("tank")}, s.at); break;
            case Do::NoData: book.update(0, {0}, {Quality::NoData}, {QStringLiteral("tank")}, s.at); break;
            case Do::Tick: book.tick(s.at); break;
            case Do::Ack: book.acknowledge(0, 0, QStringLiteral("ops"), s.at); break;
            case Do::Shelve: book.shelve(0, 0, qint64(s.arg), QStringLiteral("ops"), s.at); break;
            case Do::Unshelve: book.unshelve(0, 0, QStringLiteral("ops"), s.at); break;
            case Do::SetMode:
                book.setMode(0, s.arg == 0 ? Mode::Off : s.arg == 1 ? Mode::Threshold : Mode::Tolerance,
                             QStringLiteral("ops"), s.at);
                break;
        }
        EXPECT_EQ(describe(book.takeEvents()).toStdString(), s.events);
        EXPECT_EQ(stateOf(book).toStdString(), s.state);
        // Nothing left due in the past: the model's timer would spin on it.
        const qint64 due = book.nextDeadline();
        if (due >= 0 && s.what == Do::Tick) {
            EXPECT_GT(due, s.at) << "a deadline already passed";
        }
    }
}

using enum Do;
const Case kCases[] = {
    {"RaisedAtOnceWithoutOnDelay", Mode::Threshold, 0, 0,
     {{0, Value, 100, "", "normal"},
      {10, Value, 160, "raised warning high 150", "unacknowledged"},
      {20, Value, 140, "cleared warning high 150", "cleared-unacknowledged"},
      {30, Ack, 0, "acknowledged warning high 150 by ops", "normal"}}},
    // The limit itself is out, as the picture counts it: raised there, and
    // raised again there after a return, with nothing left due for the timer.
    {"TheLimitItselfIsOut", Mode::Threshold, 0, 0,
     {{0, Value, 150, "raised warning high 150", "unacknowledged"},
      {10, Value, 140, "cleared warning high 150", "cleared-unacknowledged"},
      {20, Value, 150, "raised warning high 150", "unacknowledged"},
      {30, Tick, 0, "", "unacknowledged"}}},
    {"AcknowledgedWhileOutThenCleared", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm high 180", "unacknowledged"},
      {10, Ack, 0, "acknowledged alarm high 180 by ops", "acknowledged"},
      {15, Ack, 0, "", "acknowledged"},
      {20, Value, 100, "cleared alarm high 180", "normal"},
      {30, Ack, 0, "", "normal"}}},
    {"OnDelayRaisesOnlyAValueOutThatLong", Mode::Threshold, 0, 1000,
     {{0, Value, 160, "", "normal"},
      {500, Value, 100, "", "normal"},  // back in: the delay starts again
      {600, Value, 160, "", "normal"},
      {1599, Tick, 0, "", "normal"},
      {1600, Tick, 0, "raised warning high 150", "unacknowledged"}}},
    // Each class waits its own on-delay: out at the warning class for 0.9 s
    // and at the alarm class for 0.1 s is a warning at 1 s, not an alarm.
    {"EachClassWaitsItsOwnOnDelay", Mode::Threshold, 0, 1000,
     {{0, Value, 160, "", "normal"},
      {900, Value, 190, "", "normal"},
      {1000, Tick, 0, "raised warning high 150", "unacknowledged"},
      {1899, Tick, 0, "", "unacknowledged"},
      {1900, Tick, 0, "severity-changed alarm high 180", "unacknowledged"}}},
    {"TheAlarmsOnDelayOfItsOwn", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised warning high 150", "unacknowledged"},
      {499, Tick, 0, "", "unacknowledged"},
      {500, Tick, 0, "severity-changed alarm high 180", "unacknowledged"}},
     [](AlarmSettings& s) { s.onDelay.alarmMs = 500; }},
    {"OnDelayIsCancelledByNoData", Mode::Threshold, 0, 1000,
     {{0, Value, 190, "", "normal"},
      {400, NoData, 0, "raised diagnostic no-data", "unacknowledged"},
      {500, Ack, 0, "acknowledged diagnostic no-data by ops", "acknowledged"},
      {1000, Tick, 0, "", "acknowledged"},
      {1100, Value, 190, "cleared diagnostic no-data", "normal"},
      {2100, Value, 190, "raised alarm high 180", "unacknowledged"}}},
    {"OffDelayHoldsTheAlarmUntilInThatLong", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm high 180", "unacknowledged"},
      {10, Value, 100, "", "unacknowledged"},
      {100, Value, 190, "", "unacknowledged"},  // out again: the off-delay starts again
      {200, Value, 100, "", "unacknowledged"},
      {699, Tick, 0, "", "unacknowledged"},
      {700, Tick, 0, "cleared alarm high 180", "cleared-unacknowledged"}},
     [](AlarmSettings& s) { s.offDelay = {100, 500}; }},
    {"DeadbandHoldsTheAlarmUntilInsideByIt", Mode::Threshold, 5, 0,
     {{0, Value, 185, "raised alarm high 180", "unacknowledged"},
      {10, Value, 176, "", "unacknowledged"},
      {20, Value, 174, "severity-changed warning high 150", "unacknowledged"},  // down to the warning class: stays, at its class
      {30, Value, 150, "", "unacknowledged"},
      {40, Value, 145.5, "", "unacknowledged"},
      {50, Value, 145, "cleared warning high 150", "cleared-unacknowledged"},
      {60, Value, 100, "", "cleared-unacknowledged"}}},
    {"EachLimitItsOwnDeadband", Mode::Threshold, 0, 0,
     {{0, Value, 185, "raised alarm high 180", "unacknowledged"},
      {10, Value, 179.9, "severity-changed warning high 150", "unacknowledged"},
      {20, Value, 140.1, "", "unacknowledged"},
      {30, Value, 140, "cleared warning high 150", "cleared-unacknowledged"}},
     [](AlarmSettings& s) { s.lowerDeadband = 10; }},
    {"ARiseFromWarningToAlarmIsAnnouncedAgain", Mode::Threshold, 0, 0,
     {{0, Value, 160, "raised warning high 150", "unacknowledged"},
      {10, Ack, 0, "acknowledged warning high 150 by ops", "acknowledged"},
      {20, Value, 185, "severity-changed alarm high 180", "unacknowledged"},
      {30, Value, 170, "severity-changed warning high 150", "unacknowledged"},
      {40, Value, 185, "severity-changed alarm high 180", "unacknowledged"}}},
    {"AReturnedAlarmIsRaisedAnew", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm high 180", "unacknowledged"},
      {10, Value, 0, "cleared alarm high 180", "cleared-unacknowledged"},
      {20, Value, 190, "raised alarm high 180", "unacknowledged"}}},
    {"LatchingHoldsAnAcknowledgedAlarmUntilReset", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm high 180", "unacknowledged"},
      {10, Ack, 0, "acknowledged alarm high 180 by ops", "acknowledged"},
      {20, Value, 100, "cleared alarm high 180", "latched"},
      {30, Value, 190, "raised alarm high 180", "unacknowledged"},
      {40, Value, 100, "cleared alarm high 180", "cleared-unacknowledged"},
      {50, Ack, 0, "acknowledged alarm high 180 by ops", "normal"},
      {60, Value, 190, "raised alarm high 180 chattering", "unacknowledged"},  // the third in a minute
      {70, Ack, 0, "acknowledged alarm high 180 by ops", "acknowledged"},
      {80, Value, 100, "cleared alarm high 180", "latched"},
      {90, Ack, 0, "reset alarm high 180 by ops", "normal"}},
     [](AlarmSettings& s) { s.latching = true; }},
    {"ToleranceHoldsEachSideByItsDeadband", Mode::Tolerance, 2, 0,
     {{0, Value, 50, "", "normal"},
      {10, Value, 15, "raised alarm low 20", "unacknowledged"},
      {20, Value, 21, "", "unacknowledged"},
      {30, Value, 22, "cleared alarm low 20", "cleared-unacknowledged"},
      {40, Value, 79, "", "cleared-unacknowledged"},
      {50, Value, 80, "raised alarm high 80", "unacknowledged"},
      {60, Value, 78.5, "", "unacknowledged"},
      {70, Value, 77, "cleared alarm high 80", "cleared-unacknowledged"}}},
    // Leaving one side for the other clears the first alarm and raises the
    // second, which is announced whatever the first's acknowledgement.
    {"EachSideItsOwnAlarm", Mode::Tolerance, 0, 0,
     {{0, Value, 90, "raised alarm high 80", "unacknowledged"},
      {10, Ack, 0, "acknowledged alarm high 80 by ops", "acknowledged"},
      {20, Value, 10, "cleared alarm high 80; raised alarm low 20", "unacknowledged"},
      {30, Value, 95, "cleared alarm low 20; raised alarm high 80", "unacknowledged"},
      {40, Ack, 0, "acknowledged alarm high 80 by ops; acknowledged alarm low 20 by ops", "acknowledged"}}},
    // An empty tank is below its lower limit: a zero is judged like any other value.
    {"AZeroIsALowAlarmUnderTolerance", Mode::Tolerance, 0, 0,
     {{0, Value, 50, "", "normal"},
      {10, Value, 10, "raised alarm low 20", "unacknowledged"},
      {20, Value, 0, "", "unacknowledged"},
      {30, Value, -0.0, "", "unacknowledged"},
      {40, Value, 50, "cleared alarm low 20", "cleared-unacknowledged"},
      {50, Ack, 0, "acknowledged alarm low 20 by ops", "normal"},
      {60, Value, 0, "raised alarm low 20", "unacknowledged"}}},
    {"NoDataRaisesItsOwnAlarmAndLeavesTheOthers", Mode::Threshold, 0, 0,
     {{0, NoData, 0, "", "normal"},  // never measured: nothing to have lost
      {10, Value, 190, "raised alarm high 180", "unacknowledged"},
      {20, NoData, 0, "raised diagnostic no-data", "unacknowledged"},
      {30, Ack, 0, "acknowledged alarm high 180 by ops; acknowledged diagnostic no-data by ops", "acknowledged"},
      {40, NoData, 0, "", "acknowledged"},
      {50, Value, 100, "cleared diagnostic no-data; cleared alarm high 180", "normal"},
      {60, Value, 190, "raised alarm high 180", "unacknowledged"},
      {70, Value, 100, "cleared alarm high 180", "cleared-unacknowledged"},
      {80, NoData, 0, "raised diagnostic no-data", "unacknowledged"},
      {90, Ack, 0, "acknowledged alarm high 180 by ops; acknowledged diagnostic no-data by ops", "acknowledged"}}},
    {"AShelfClosesWhatWasRaisedAndRunsOut", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm high 180", "unacknowledged"},
      {10, Shelve, 900000, "cleared alarm high 180 (shelved); shelved by ops", "shelved"},
      {20, Value, 100, "", "shelved"},
      {30, Value, 195, "", "shelved"},
      {40, Ack, 0, "", "shelved"},
      {40, NoData, 0, "", "shelved"},
      {900009, Tick, 0, "", "shelved"},
      {900010, Tick, 0, "unshelved; raised diagnostic no-data", "unacknowledged"},  // no data: nothing to judge the limits on
      {900020, Value, 195, "cleared diagnostic no-data; raised alarm high 180", "unacknowledged"}}},
    {"UnshelvedByHandAValueStillOutIsRaised", Mode::Threshold, 0, 500,
     {{0, Value, 160, "", "normal"},
      {10, Shelve, 3600000, "shelved by ops", "shelved"},
      {1000, Value, 160, "", "shelved"},
      {2000, Unshelve, 0, "unshelved by ops", "normal"},
      {2499, Tick, 0, "", "normal"},
      {2500, Tick, 0, "raised warning high 150", "unacknowledged"}}},
    // Control off by an operator's hand takes the alarms out of service;
    // control back judges the value at once.
    {"ControlOffIsOutOfService", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm high 180", "unacknowledged"},
      {10, SetMode, 0, "cleared alarm high 180 (out-of-service); out-of-service by ops", "normal"},
      {20, Value, 195, "", "normal"},
      {30, SetMode, 2, "in-service by ops; raised alarm high 180", "unacknowledged"},
      {40, SetMode, 1, "", "unacknowledged"},  // 195 is past 180 too: the same alarm
      {50, Value, 160, "severity-changed warning high 150", "unacknowledged"},
      {60, SetMode, 2, "cleared warning high 150", "cleared-unacknowledged"}}},
    {"ControlOffNeverAlarms", Mode::Off, 0, 0,
     {{0, Value, 1e9, "", "normal"}, {10, Value, -5, "", "normal"}}},
    {"SuppressedByDesignSaysNothing", Mode::Threshold, 0, 0,
     {{0, Value, 190, "", "normal"}, {10, NoData, 0, "", "normal"}, {20, Value, 100, "", "normal"}},
     [](AlarmSettings& s) { s.suppressed = {0}; }},
    // The four limits, signed (-180, -160, 160, 180), inside lower and upper
    // limits that never judge: each its own alarm, of its own class, hihi
    // after its own on-delay of 1 s, hi held by its deadband of 5 on the way
    // back, and the low side's the same below zero.
    {"FourLimitsHiThenHiHiThenBackThroughHi", Mode::Tolerance, 0, 0,
     {{0, Value, 100, "", "normal"},
      {10, Value, 170, "raised warning hi 160", "unacknowledged"},
      {20, Value, 190, "", "unacknowledged"},
      {1019, Tick, 0, "", "unacknowledged"},
      {1020, Tick, 0, "raised alarm hihi 180", "unacknowledged"},
      {1030, Value, 158, "cleared alarm hihi 180", "unacknowledged"},  // hi held: 158 > 160 - 5
      {1040, Value, 155, "cleared warning hi 160", "cleared-unacknowledged"},
      {1050, Value, -170, "raised warning lo -160", "unacknowledged"},
      {1060, Value, -180, "", "unacknowledged"},  // a low limit itself is in
      {1070, Value, -190, "raised alarm lolo -180", "unacknowledged"},
      {1080, Value, 0, "cleared warning lo -160; cleared alarm lolo -180", "cleared-unacknowledged"}},
     [](AlarmSettings& s) {
         s.limitRule = LimitRule::Signed;
         s.limits = {-1000, 1000};
         s.alarmLimits = {-180, -160, 160, 180, std::nullopt};
         s.limitTimes[int(Condition::HiHi)].onDelayMs = 1000;
         s.limitTimes[int(Condition::Hi)].deadband = 5;
     }},
    // By magnitudes -170 is past hi; under threshold control the four judge
    // as well; control off takes them out of service with the others.
    {"FourLimitsByMagnitudeAndOutOfService", Mode::Threshold, 0, 0,
     {{0, Value, -170, "raised warning hi 160", "unacknowledged"},
      // Below lo and lolo at once: two alarms of their own.
      {10, Value, -10, "cleared warning hi 160; raised warning lo 40; raised alarm lolo 20", "unacknowledged"},
      {20, SetMode, 0,
       "cleared warning hi 160 (out-of-service); cleared warning lo 40 (out-of-service); "
       "cleared alarm lolo 20 (out-of-service); out-of-service by ops",
       "normal"},
      {30, Value, 190, "", "normal"}},
     [](AlarmSettings& s) {
         s.limits = {900, 1000};
         s.alarmLimits = {20, 40, 160, 180, std::nullopt};
     }},
};

INSTANTIATE_TEST_SUITE_P(Alarm, Lifecycle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Raised three times within a minute: chattering, said in the journal; the
// horn sounds for it once until an operator acknowledges it.
TEST(AlarmChatter, IsFlaggedAndSoundsOnceUntilAcknowledged) {
    AlarmSettings s;
    s.mode = Mode::Threshold;
    s.limits = {150, 180};
    AlarmBook book({s});
    auto value = [&](double v, qint64 at) { book.update(0, {v}, {Quality::Good}, {"pump"}, at); };
    int chattering = 0;
    for (qint64 t = 0; t < 3000; t += 1000) {
        value(190, t);
        value(100, t + 500);
        for (const AlarmEvent& e : book.takeEvents()) chattering += e.chattering;
    }
    EXPECT_EQ(chattering, 1) << "the third raise within the minute";
    EXPECT_TRUE(book.record(0, 0)->chattering);
    EXPECT_TRUE(book.sounding(0)) << "the raise that made it chattering sounds";
    value(190, 3000);
    EXPECT_FALSE(book.sounding(0)) << "raised again without anyone acknowledging: once is enough";
    EXPECT_EQ(book.unacknowledged(0), 1) << "still listed as unacknowledged";
    book.acknowledge(0, 0, "ops", 3100);
    value(100, 3200);
    value(190, 3300);
    EXPECT_TRUE(book.sounding(0)) << "acknowledged, then raised again: it sounds";
    value(100, 3400);
    value(190, 3500);
    EXPECT_FALSE(book.sounding(0));
    // A minute without raises, and it is no longer chattering.
    value(100, 3600);
    book.acknowledge(0, 0, "ops", 3700);
    value(190, 70000);
    EXPECT_FALSE(book.record(0, 0)->chattering);
    EXPECT_TRUE(book.sounding(0));
}

// A channel's lost data is listed, and silent unless asked; a source that
// gives nothing at all is one fault and no lost channel.
TEST(AlarmNoData, SilentUnlessAskedAndNotForALostSource) {
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "sounding" : "silent");
        AlarmSettings s;
        s.mode = Mode::Threshold;
        s.limits = {150, 180};
        s.soundNoData = sound;
        AlarmBook book({s});
        book.update(0, {100, 100}, {Quality::Good, Quality::Good}, {"a", "b"}, 0);
        book.update(0, {100, 0}, {Quality::Good, Quality::NoData}, {"a", "b"}, 10);
        EXPECT_EQ(book.unacknowledged(0), 1);
        EXPECT_EQ(book.sounding(0), sound);
        book.acknowledgeAll("ops", 20);
        book.takeEvents();
        book.setSourceLost(0, true, "mqtt://plant", 30);
        book.update(0, {0, 0}, {Quality::NoData, Quality::NoData}, {"a", "b"}, 30);
        const auto events = book.takeEvents();
        ASSERT_EQ(events.size(), 1u) << describe(events).toStdString();
        EXPECT_EQ(events[0].kind, AlarmEventKind::DataLost);
    }
}

// The indicator's own counting, magnitudes and limits of a channel's own
// before the indicator's; but a zero, which the indicator counts in no
// class, is judged like any other value. With signed limits the value is
// compared with its sign, and the side it is out by is the side it is on.
TEST(AlarmClassify, FollowsTheIndicatorsCounting) {
    const ChannelLimits l{150, 180};
    constexpr auto M = LimitRule::Magnitudes, S = LimitRule::Signed;
    struct {
        Mode mode;
        LimitRule rule;
        ChannelLimits limits;
        double value;
        Severity severity;
        double crossed;  // the limit it gives, where there is one
        Condition side;
    } const cases[] = {
        {Mode::Threshold, M, l, -185, Severity::Alarm, 180, Condition::High},   // a magnitude
        {Mode::Threshold, M, l, 150, Severity::Warning, 150, Condition::High},  // the limit itself is out
        {Mode::Threshold, M, l, 149.9, Severity::None, 0, Condition::High},
        {Mode::Tolerance, M, l, 0, Severity::Alarm, 150, Condition::Low},  // a zero is below the lower limit
        {Mode::Tolerance, M, l, -0.0, Severity::Alarm, 150, Condition::Low},
        {Mode::Threshold, M, l, 0, Severity::None, 0, Condition::High},
        {Mode::Tolerance, M, l, 1, Severity::Alarm, 150, Condition::Low},
        {Mode::Tolerance, M, {50, 150}, -60, Severity::None, 0, Condition::High},  // |-60| is inside
        {Mode::Tolerance, S, {50, 150}, -60, Severity::Alarm, 50, Condition::Low},
        {Mode::Tolerance, S, {50, 150}, -160, Severity::Alarm, 50, Condition::Low},  // far below, not high
        {Mode::Tolerance, S, {50, 150}, 150, Severity::Alarm, 150, Condition::High},
        {Mode::Tolerance, S, {50, 150}, 50, Severity::None, 0, Condition::High},     // the lower limit is in
        {Mode::Tolerance, S, {-50, -10}, -20, Severity::None, 0, Condition::High},
        {Mode::Tolerance, S, {-50, -10}, 0, Severity::Alarm, -10, Condition::High},  // a zero above them
        {Mode::Tolerance, S, {-50, -10}, -60, Severity::Alarm, -50, Condition::Low},
        {Mode::Threshold, S, {-50, -10}, -30, Severity::Warning, -50, Condition::High},
        {Mode::Threshold, S, {-50, -10}, -60, Severity::None, 0, Condition::High},
        {Mode::Threshold, S, {-50, -10}, 5, Severity::Alarm, -10, Condition::High},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " under mode " << int(c.mode) << ", limits "
                                        << c.limits.lower << " to " << c.limits.upper
                                        << (c.rule == S ? " signed" : ""));
        double crossed = -1;
        Condition side = Condition::NoData;
        EXPECT_EQ(classify(c.mode, c.limits, c.value, c.rule, &crossed, &side), c.severity);
        if (c.severity != Severity::None) {
            EXPECT_EQ(crossed, c.crossed);
            EXPECT_EQ(side, c.side);
        }
        EXPECT_EQ(classify(c.mode, c.limits, c.value, c.rule), c.severity) << "without asking for the limit";
    }

    AlarmSettings s;
    s.mode = Mode::Threshold;
    s.limits = l;
    s.channelLimits[1] = {10, 20};
    AlarmBook book({s});
    book.update(0, {15, 15, 160}, {Quality::Good, Quality::Good, Quality::Good}, {"a", "b", "c"}, 0);
    const auto events = book.takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].channel, 1);
    EXPECT_EQ(events[0].name, "b");
    EXPECT_EQ(*events[0].limit, 10);
    EXPECT_EQ(events[1].channel, 2);
    EXPECT_EQ(book.unacknowledged(0), 2);
}

// A channel's own four limits replace the indicator's one by one, filled up
// from them; per-limit deadbands and delays reach the alarms by name.
TEST(AlarmFourLimits, AChannelsOwnReplaceTheIndicatorsOneByOne) {
    IndicatorSettings in;
    in.mode = Mode::Tolerance;
    in.fullScale = 200;
    in.upper = 200;
    in.alarmLimits.hi = 100;
    in.alarmLimits.hihi = 150;
    in.channelAlarmLimits[1].hi = 50;
    in.deadband.upper = 1;
    in.deadband.four[std::size_t(FourLimit::HiHi)] = 4;
    in.onDelay.alarm = 2;
    in.onDelay.four[std::size_t(FourLimit::Lo)] = 0.25;
    const AlarmSettings s = alarmSettingsOf(in);
    ASSERT_EQ(s.channelAlarmLimits.count(1), 1u);
    EXPECT_EQ(s.channelAlarmLimits.at(1).hi, 50);
    EXPECT_EQ(s.channelAlarmLimits.at(1).hihi, 150) << "the indicator's";
    EXPECT_EQ(s.limitTimes[int(Condition::HiHi)].deadband, 4);
    EXPECT_FALSE(s.limitTimes[int(Condition::Hi)].deadband) << "the upper limit's, when the alarms judge";
    EXPECT_EQ(s.limitTimes[int(Condition::Lo)].onDelayMs, 250);
    EXPECT_FALSE(s.limitTimes[int(Condition::HiHi)].onDelayMs);

    AlarmBook book({s});
    book.update(0, {70, 70}, {Quality::Good, Quality::Good}, {"a", "b"}, 0);
    const auto events = book.takeEvents();
    ASSERT_EQ(events.size(), 1u) << describe(events).toStdString();
    EXPECT_EQ(events[0].channel, 1);
    EXPECT_EQ(events[0].condition, Condition::Hi);
    EXPECT_EQ(*events[0].limit, 50);
}

// A source that gives nothing is one fault, however many channels it has,
// and no alarm: the horn stays quiet for it.
TEST(AlarmComms, OneFaultPerSourceAcknowledgedOnItsOwn) {
    AlarmSettings s;
    s.mode = Mode::Threshold;
    s.limits = {150, 180};
    AlarmBook book({s, s});
    book.setSourceLost(1, true, "mqtt://plant/a", 100);
    book.setSourceLost(1, true, "mqtt://plant/a", 200);
    auto events = book.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AlarmEventKind::DataLost);
    EXPECT_EQ(events[0].channel, -1);
    EXPECT_EQ(events[0].name, "mqtt://plant/a");
    EXPECT_FALSE(book.anyUnacknowledged());
    ASSERT_NE(book.fault(1), nullptr);
    EXPECT_EQ(book.acknowledgeAll("ops", 300), 1);
    EXPECT_TRUE(book.fault(1)->acknowledged);
    book.setSourceLost(1, false, "mqtt://plant/a", 400);
    events = book.takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, AlarmEventKind::Acknowledged);
    EXPECT_EQ(events[0].user, "ops");
    EXPECT_EQ(events[1].kind, AlarmEventKind::DataRestored);
    EXPECT_EQ(book.fault(1), nullptr);
}

TEST(AlarmBookDeadline, IsTheNearestOnDelayOrShelf) {
    AlarmSettings s;
    s.mode = Mode::Threshold;
    s.limits = {150, 180};
    s.onDelay = {2000, 2000};
    AlarmBook book({s});
    EXPECT_EQ(book.nextDeadline(), -1);
    book.update(0, {160, 100}, {Quality::Good, Quality::Good}, {}, 1000);
    EXPECT_EQ(book.nextDeadline(), 3000);
    book.shelve(0, 1, 500, "ops", 1200);
    EXPECT_EQ(book.nextDeadline(), 1700);
    book.tick(1700);
    EXPECT_EQ(book.nextDeadline(), 3000);
}

}  // namespace
}  // namespace tolvar::view

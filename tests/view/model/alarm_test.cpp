// The alarm lifecycle of one channel, as timed sequences on a made-up clock:
// each step happens at its time, and gives the journal events and the state
// that follow it.
#include <gtest/gtest.h>

#include <QStringList>

#include "Alarm.h"

namespace tolvar::view {
namespace {

enum class Do { Value, NoData, Tick, Ack, Shelve, Unshelve };

struct Step {
    qint64 at;
    Do what;
    double arg;          // the value, or the shelf's length in ms
    const char* events;  // "raised alarm 180", "cleared warning 150", ... joined by "; "
    const char* state;   // as the list names it, or "shelved"
};

struct Case {
    const char* name;
    Mode mode;
    double deadband;
    qint64 onDelayMs;
    std::vector<Step> steps;
};

// Threshold control with limits 150 and 180, tolerance with 20 and 80.
AlarmSettings settingsOf(const Case& c) {
    AlarmSettings s;
    s.mode = c.mode;
    s.limits = c.mode == Mode::Tolerance ? ChannelLimits{20, 80} : ChannelLimits{150, 180};
    s.deadband = c.deadband;
    s.onDelayMs = c.onDelayMs;
    return s;
}

QString describe(const std::vector<AlarmEvent>& events) {
    QStringList out;
    for (const AlarmEvent& e : events) {
        QString line = QString::fromLatin1(alarmEventName(e.kind));
        if (e.severity != Severity::None) line += QStringLiteral(" %1 %2").arg(severityName(e.severity)).arg(*e.limit);
        if (!e.user.isEmpty()) line += QStringLiteral(" by ") + e.user;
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
        }
        EXPECT_EQ(describe(book.takeEvents()), QString::fromLatin1(s.events));
        EXPECT_EQ(stateOf(book), QString::fromLatin1(s.state));
    }
}

using enum Do;
const Case kCases[] = {
    {"RaisedAtOnceWithoutOnDelay", Mode::Threshold, 0, 0,
     {{0, Value, 100, "", "normal"},
      {10, Value, 160, "raised warning 150", "unacknowledged"},
      {20, Value, 140, "cleared warning 150", "cleared-unacknowledged"},
      {30, Ack, 0, "acknowledged warning 150 by ops", "normal"}}},
    {"AcknowledgedWhileOutThenCleared", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm 180", "unacknowledged"},
      {10, Ack, 0, "acknowledged alarm 180 by ops", "acknowledged"},
      {15, Ack, 0, "", "acknowledged"},
      {20, Value, 100, "cleared alarm 180", "normal"},
      {30, Ack, 0, "", "normal"}}},
    {"OnDelayRaisesOnlyAValueOutThatLong", Mode::Threshold, 0, 1000,
     {{0, Value, 160, "", "normal"},
      {500, Value, 100, "", "normal"},  // back in: the delay starts again
      {600, Value, 160, "", "normal"},
      {1599, Tick, 0, "", "normal"},
      {1600, Tick, 0, "raised warning 150", "unacknowledged"}}},
    {"OnDelayIsCancelledByNoData", Mode::Threshold, 0, 1000,
     {{0, Value, 190, "", "normal"},
      {400, NoData, 0, "", "normal"},
      {1000, Tick, 0, "", "normal"},
      {1100, Value, 190, "", "normal"},
      {2100, Value, 190, "raised alarm 180", "unacknowledged"}}},
    {"DeadbandHoldsTheAlarmUntilInsideByIt", Mode::Threshold, 5, 0,
     {{0, Value, 185, "raised alarm 180", "unacknowledged"},
      {10, Value, 176, "", "unacknowledged"},
      {20, Value, 174, "severity-changed warning 150", "unacknowledged"},  // down to the warning class: stays, at its class
      {30, Value, 150, "", "unacknowledged"},
      {40, Value, 145.5, "", "unacknowledged"},
      {50, Value, 145, "cleared warning 150", "cleared-unacknowledged"},
      {60, Value, 100, "", "cleared-unacknowledged"}}},
    {"ARiseFromWarningToAlarmRaisesAgain", Mode::Threshold, 0, 0,
     {{0, Value, 160, "raised warning 150", "unacknowledged"},
      {10, Ack, 0, "acknowledged warning 150 by ops", "acknowledged"},
      {20, Value, 185, "raised alarm 180", "unacknowledged"},
      {30, Value, 170, "severity-changed warning 150", "unacknowledged"},
      {40, Value, 185, "raised alarm 180", "unacknowledged"}}},
    {"ALatchedAlarmIsRaisedAnew", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm 180", "unacknowledged"},
      {10, Value, 0, "cleared alarm 180", "cleared-unacknowledged"},
      {20, Value, 190, "raised alarm 180", "unacknowledged"}}},
    {"ToleranceAlarmsOnBothSides", Mode::Tolerance, 2, 0,
     {{0, Value, 50, "", "normal"},
      {10, Value, 15, "raised alarm 20", "unacknowledged"},
      {20, Value, 21, "", "unacknowledged"},
      {30, Value, 90, "", "unacknowledged"},  // out by the other side: the same alarm
      {40, Value, 79, "", "unacknowledged"},
      {50, Value, 77, "cleared alarm 80", "cleared-unacknowledged"}}},
    {"NoDataLeavesEachStateAsItIs", Mode::Threshold, 0, 0,
     {{0, NoData, 0, "", "normal"},
      {10, Value, 190, "raised alarm 180", "unacknowledged"},
      {20, NoData, 0, "", "unacknowledged"},
      {30, Ack, 0, "acknowledged alarm 180 by ops", "acknowledged"},
      {40, NoData, 0, "", "acknowledged"},
      {50, Value, 100, "cleared alarm 180", "normal"},
      {60, Value, 190, "raised alarm 180", "unacknowledged"},
      {70, Value, 100, "cleared alarm 180", "cleared-unacknowledged"},
      {80, NoData, 0, "", "cleared-unacknowledged"},
      {90, Ack, 0, "acknowledged alarm 180 by ops", "normal"}}},
    {"AShelfRunsOutAndTheAlarmComesBack", Mode::Threshold, 0, 0,
     {{0, Value, 190, "raised alarm 180", "unacknowledged"},
      {10, Shelve, 900000, "shelved by ops", "shelved"},
      {20, Value, 100, "", "shelved"},
      {30, Value, 195, "", "shelved"},
      {40, Ack, 0, "", "shelved"},
      {40, NoData, 0, "", "shelved"},
      {900009, Tick, 0, "", "shelved"},
      {900010, Tick, 0, "unshelved", "normal"},  // no data: nothing to raise yet
      {900020, Value, 195, "raised alarm 180", "unacknowledged"}}},
    {"UnshelvedByHandAValueStillOutIsRaised", Mode::Threshold, 0, 500,
     {{0, Value, 160, "", "normal"},
      {10, Shelve, 3600000, "shelved by ops", "shelved"},
      {1000, Value, 160, "", "shelved"},
      {2000, Unshelve, 0, "unshelved by ops", "normal"},
      {2499, Tick, 0, "", "normal"},
      {2500, Tick, 0, "raised warning 150", "unacknowledged"}}},
    {"ControlOffNeverAlarms", Mode::Off, 0, 0,
     {{0, Value, 1e9, "", "normal"}, {10, Value, -5, "", "normal"}}},
};

INSTANTIATE_TEST_SUITE_P(Alarm, Lifecycle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The indicator's own counting: magnitudes, a zero in no class, and limits
// of a channel's own before the indicator's.
TEST(AlarmClassify, FollowsTheIndicatorsCounting) {
    const ChannelLimits l{150, 180};
    struct {
        Mode mode;
        double value;
        Severity severity;
        double crossed;  // the limit it gives, where there is one
    } const cases[] = {
        {Mode::Threshold, -185, Severity::Alarm, 180},   // a magnitude
        {Mode::Threshold, 150, Severity::Warning, 150},  // the limit itself is out
        {Mode::Threshold, 149.9, Severity::None, 0},
        {Mode::Tolerance, 0, Severity::None, 0},  // a zero is in no class
        {Mode::Tolerance, 1, Severity::Alarm, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " under mode " << int(c.mode));
        double crossed = -1;
        EXPECT_EQ(classify(c.mode, l, c.value, &crossed), c.severity);
        if (c.severity != Severity::None) {
            EXPECT_EQ(crossed, c.crossed);
        }
        EXPECT_EQ(classify(c.mode, l, c.value), c.severity) << "without asking for the limit";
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
    s.onDelayMs = 2000;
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

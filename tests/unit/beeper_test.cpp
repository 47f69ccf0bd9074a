// The alarm beeper, listened to through a recording tone output: one tone
// per wake-up, wake-ups during a tone lost, silence without warnings or
// alarms, and no thread left behind by Release.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

using namespace std::chrono_literals;

// A whole tone cycle is 100 ms of tone and 50 ms of pause. A check that
// needs the beeper parked again waits for exactly that (WaitParked); this
// span is only the time given to a tone that must not come.
constexpr auto kCycleDone = 400ms;

// The recording output is installed before the indicator exists.
class BeeperTest : public ::testing::Test {
protected:
    BeeperTest() : indicator(std::make_unique<PanelIndicator>()) {
        t()->SetFullScale(200);
        t()->SetLowerLimit(170);
        t()->SetUpperLimit(190);
        // A first redraw without warnings renders the texts, so that whatever
        // the GUI starts for that is running before a check counts threads.
        indicator->Show({100});
    }
    ~BeeperTest() override { ReleaseIndicator(); }

    TTolvar* t() { return indicator->t; }
    // Waits (with a bound far beyond a busy machine's delays) until the
    // beeper has finished its cycle and parked with no wake-up pending.
    bool WaitParked() {
        TAsynchBeep* beeper = indicator->probe.Beeper();
        return WaitUntil([beeper] { return beeper->Parked(); }, 10s);
    }
    void ReleaseIndicator() {
        if (indicator) {
            indicator->t->Release();
            indicator->t = nullptr;
            indicator.reset();
        }
    }

    RecordedTones tones;
    std::unique_ptr<PanelIndicator> indicator;
};

TEST_F(BeeperTest, OneTonePerRedrawThatFindsAnAlarm) {
    indicator->PickMode(kTagDam);
    indicator->Show({100, 195});
    ASSERT_TRUE(tones->WaitForCount(1, 10s));
    ASSERT_TRUE(WaitParked());
    t()->Redraw();
    ASSERT_TRUE(tones->WaitForCount(2, 10s));
    ASSERT_TRUE(WaitParked());
    const auto played = tones->Tones();
    ASSERT_EQ(played.size(), 2u);
    for (const auto& tone : played) {
        EXPECT_EQ(tone.frequency, 440u);
        EXPECT_EQ(tone.duration, 100u);
    }
}

TEST_F(BeeperTest, AWakeUpDuringATonePlaysNothingMore) {
    indicator->PickMode(kTagDam);
    tones->Hold();  // the first tone stays inside Play until released
    indicator->Show({180});
    ASSERT_TRUE(tones->WaitForCount(1, 10s));
    t()->Redraw();  // wakes a beeper that is still sounding: lost
    t()->Redraw();
    tones->Release();
    ASSERT_TRUE(WaitParked());  // parked with nothing pending: no tone is on its way
    EXPECT_EQ(tones->Count(), 1);
}

TEST_F(BeeperTest, TheRedrawDoesNotWaitForTheTone) {
    indicator->PickMode(kTagDam);
    tones->Hold(20s);  // a redraw that waited for the tone would take all of it
    const auto start = Clock::now();
    indicator->Show({195});
    const auto spent = Clock::now() - start;
    ASSERT_TRUE(tones->WaitForCount(1, 10s));
    tones->Release();
    EXPECT_LT(spent, 10s) << "the redraw waited for the tone";
}

struct SilenceCase {
    const char* name;
    int modeTag;
    std::vector<long double> values;
    int tones;
};

class BeepOrNotTest : public BeeperTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(BeepOrNotTest, ToneOnlyWhenWarningsOrAlarmsAreCounted) {
    const SilenceCase& c = GetParam();
    const long started = TThread::ThreadsStarted();
    TArrValue values;
    values.SetLength(int(c.values.size()));
    for (std::size_t i = 0; i < c.values.size(); ++i) values[int(i)] = c.values[i];
    t()->SetValues(values);
    indicator->PickMode(c.modeTag);  // redraws under the new mode
    if (c.tones > 0) {
        ASSERT_TRUE(tones->WaitForCount(c.tones, 10s));
        ASSERT_TRUE(WaitParked());  // and no further tone is on its way
    } else {
        RunEventsFor(kCycleDone);  // time for a tone that must not come
        EXPECT_EQ(TThread::ThreadsStarted(), started) << "a beeper never woken never starts its thread";
    }
    EXPECT_EQ(tones->Count(), c.tones);
}

const SilenceCase kSilenceCases[] = {
    {"ThresholdAllNormal", kTagDam, {100, 150, 0}, 0},
    {"ThresholdWarning", kTagDam, {100, 180}, 1},
    {"ThresholdAlarm", kTagDam, {100, -195}, 1},
    {"ControlOffNeverBeeps", kTagOff, {180, 195, 250}, 0},
    {"ToleranceZeroPaintedAlarmButNotCounted", kTagLimit, {180, 0}, 0},
    {"ToleranceAlarm", kTagLimit, {100}, 1},
};

INSTANTIATE_TEST_SUITE_P(Beeper, BeepOrNotTest, ::testing::ValuesIn(kSilenceCases),
                         ByName());

TEST_F(BeeperTest, NoToneAfterSwitchingControlOff) {
    indicator->PickMode(kTagDam);
    indicator->Show({195});
    ASSERT_TRUE(tones->WaitForCount(1, 10s));
    ASSERT_TRUE(WaitParked());
    indicator->PickMode(kTagOff);  // redraws: every bar normal now
    EXPECT_TRUE(indicator->probe.Beeper()->Parked()) << "the redraw woke the beeper";
    RunEventsFor(kCycleDone);
    EXPECT_EQ(tones->Count(), 1);
}

// ---- Release ------------------------------------------------------------------------------

TEST_F(BeeperTest, ReleaseWhileParkedLeavesNoThread) {
    // The threads the beepers make, counted by TThread: the process's own
    // count also moves as threads of the runtime or the GUI come and go.
    const long threadsBefore = TThread::ThreadsRunning();
    indicator->PickMode(kTagDam);
    indicator->Show({195});
    ASSERT_TRUE(tones->WaitForCount(1, 10s));
    ASSERT_TRUE(WaitParked());
    EXPECT_EQ(TThread::ThreadsRunning(), threadsBefore + 1) << "the parked beeper";
    ReleaseIndicator();
    EXPECT_TRUE(WaitForBeeperThreads(threadsBefore)) << "beeper threads: " << TThread::ThreadsRunning();
    EXPECT_EQ(tones->Count(), 1) << "the stop request sounds nothing";
}

TEST_F(BeeperTest, ReleaseDuringAToneReturnsAtOnceAndTheThreadEndsAfterItsCycle) {
    const long threadsBefore = TThread::ThreadsRunning();
    indicator->PickMode(kTagDam);
    tones->Hold(20s);  // a Release that waited for the beeper would take all of it
    indicator->Show({195});
    ASSERT_TRUE(tones->WaitForCount(1, 10s));

    const auto start = Clock::now();
    ReleaseIndicator();
    const auto spent = Clock::now() - start;
    EXPECT_GE(spent, 20ms) << "Release sleeps 20 ms";
    EXPECT_LT(spent, 10s) << "Release waited for the beeper";

    EXPECT_EQ(TThread::ThreadsRunning(), threadsBefore + 1) << "still inside its tone";
    tones->Release();
    EXPECT_TRUE(WaitForBeeperThreads(threadsBefore)) << "beeper threads: " << TThread::ThreadsRunning();
    EXPECT_EQ(tones->Count(), 1);
}

TEST_F(BeeperTest, ReleaseOfANeverWokenBeeperLeavesNoThread) {
    const long started = TThread::ThreadsStarted();
    indicator->Show({195});  // control off: no wake-up
    ReleaseIndicator();
    EXPECT_EQ(TThread::ThreadsStarted(), started);
    EXPECT_EQ(tones->Count(), 0);
}

}  // namespace

}  // namespace tolvar

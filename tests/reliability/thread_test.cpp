// The beeper's threads: one tone per wake-up, lost wake-ups during a cycle,
// release in every state of the thread, and storms of wake-ups. Run again
// under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <tolvar/Sound.h>

#include "TestSupport.h"
#include <tolvar/Threads.h>

namespace tolvar {

namespace reliability {
namespace {

using namespace test;

using namespace std::chrono_literals;

// An indicator whose every redraw finds an alarm (control off, one value
// above the upper limit after switching to threshold control), recording
// its tones.
class BeeperTest : public IndicatorTest {
protected:
    void SetUp() override {
        recorder_ = std::make_shared<RecordingToneOutput>();
        SetToneOutput(recorder_);
        beepersBefore_ = TThread::ThreadsRunning();
        threadsBefore_ = ThreadCount();
        IndicatorTest::SetUp();
        t->SetFullScale(200);
        t->SetLowerLimit(170);
        t->SetUpperLimit(190);
        t->SetValues({195});
        PickMode(kTagDam);  // threshold control; the menu's redraw sounds the first tone
    }
    void TearDown() override {
        recorder_->Release();
        IndicatorTest::TearDown();
        // Every beeper has ended once its indicator is released and its last
        // cycle is over; nothing is left behind for the next check.
        EXPECT_TRUE(WaitUntil([&] { return TThread::ThreadsRunning() <= beepersBefore_; }))
            << TThread::ThreadsRunning() - beepersBefore_ << " beeper threads still running";
        EXPECT_TRUE(WaitForThreadCount(threadsBefore_)) << ThreadCount() - threadsBefore_ << " threads too many";
        SetToneOutput(std::make_shared<TSilentToneOutput>());
    }

    // Waits until the beeper has finished its cycle and parked, with no
    // wake-up pending: the next redraw that finds an alarm sounds again.
    bool WaitParked() {
        TAsynchBeep* beeper = probe.Beeper();
        return WaitUntil([&] { return beeper->Parked(); });
    }

    std::shared_ptr<RecordingToneOutput> recorder_;
    long beepersBefore_ = 0;
    long threadsBefore_ = 0;
};

TEST_F(BeeperTest, RedrawsFurtherApartThanACycleSoundOneToneEach) {
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitParked());  // the 150 ms cycle is over
        t->Redraw();
    }
    ASSERT_TRUE(WaitParked());  // parked with nothing pending: no tone is on its way
    const auto tones = recorder_->Tones();
    ASSERT_EQ(tones.size(), 3u);
    for (const auto& t : tones) {
        EXPECT_EQ(t.frequency, 440u);
        EXPECT_EQ(t.duration, 100u);
        EXPECT_EQ(t.thread, tones[0].thread) << "one beeper thread per indicator";
    }
}

TEST_F(BeeperTest, WakeUpDuringTheCycleIsLost) {
    ASSERT_TRUE(WaitParked());
    recorder_->Hold(10s);  // the next tone stays on until released
    t->Redraw();
    ASSERT_TRUE(recorder_->WaitForCount(2));
    t->Redraw();  // inside the tone, however late the beeper runs
    t->Redraw();
    recorder_->Release();
    ASSERT_TRUE(WaitParked());
    EXPECT_EQ(recorder_->Count(), 2);
}

TEST_F(BeeperTest, ReleaseDuringAToneLetsTheCycleFinishThenTheThreadEnds) {
    ASSERT_TRUE(recorder_->WaitForCount(1));
    t->Release();
    t = nullptr;
    ASSERT_TRUE(recorder_->WaitForEnded(1));
    const auto tone = recorder_->Tones().at(0);
    EXPECT_GE(tone.end - tone.start, 100ms) << "the stop request does not shorten the tone";
    // TearDown checks that the thread has ended.
}

TEST_F(BeeperTest, ReleaseOfAParkedBeeperEndsItsThread) {
    ASSERT_TRUE(WaitParked());
    EXPECT_EQ(TThread::ThreadsRunning(), beepersBefore_ + 1);
    t->Release();
    t = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return TThread::ThreadsRunning() == beepersBefore_; }));
    EXPECT_EQ(recorder_->Count(), 1) << "the final wake-up sounds nothing";
}

TEST_F(BeeperTest, StormOfRedrawsNeverOverlapsTones) {
    // Redraws back to back for a second, and on until the beeper has
    // answered one of them however slowly it is scheduled: every redraw
    // wakes the beeper, which takes at most one wake-up per cycle.
    const auto start = std::chrono::steady_clock::now();
    const auto giveUp = start + 10s;
    int redraws = 0;
    for (auto now = start; now < start + 1s || (recorder_->Count() < 2 && now < giveUp);
         now = std::chrono::steady_clock::now()) {
        t->Redraw();
        ++redraws;
    }
    const auto stormEnd = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitParked());  // the last tone has ended
    const auto tones = recorder_->Tones();
    ASSERT_GE(tones.size(), 2u);
    // Each wake-up that sounds comes at least 150 ms after the start of the
    // tone before (SetUp's redraw sounded the first), and before the storm's end.
    const std::size_t most = std::size_t((stormEnd - tones.front().start) / 150ms) + 1;
    EXPECT_LE(tones.size(), most) << "at most one tone per 150 ms cycle (" << redraws << " redraws)";
    for (std::size_t i = 1; i < tones.size(); ++i)
        EXPECT_GE(tones[i].start - tones[i - 1].end, 50ms) << "tone " << i << " began before the pause ended";
}

TEST(BeeperNeverWoken, ReleaseLeavesNoThread) {
    const long before = TThread::ThreadsStarted();
    TPanel host;
    host.SetBounds(0, 0, 600, 400);
    TTolvar* t = TTolvar::CreateOnPanel(&host);
    t->SetFullScale(200);
    t->SetUpperLimit(190);
    t->SetValues({10, 20});
    t->Redraw();  // control off: every bar normal, no wake-up
    EXPECT_EQ(TThread::ThreadsStarted(), before) << "a beeper that was never woken has no thread";
    t->Release();
    EXPECT_EQ(TThread::ThreadsStarted(), before);
}

// A thread that parks after every wake-up, counting its runs, with no tone
// or pause to slow it down: the widest window for races between a wake-up
// and the thread's own parking.
class Parker : public TThread {
public:
    Parker() : TThread(true) {}
    std::atomic<int> runs{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            ++runs;
            Suspend();
        }
    }
};

TEST(ThreadStorm, WakeUpsFromSeveralThreadsNeverLoseTheStop) {
    auto* t = new Parker;
    t->Resume();
    std::atomic<bool> go{true};
    std::vector<std::thread> wakers;
    for (int i = 0; i < 3; ++i)
        wakers.emplace_back([&] {
            while (go) t->Resume();
        });
    std::this_thread::sleep_for(200ms);  // the storm; the thread may not have run yet
    EXPECT_TRUE(WaitUntil([&] { return t->runs.load() > 1; })) << "no wake-up reached the thread";
    go = false;
    for (auto& w : wakers) w.join();
    t->TerminateAndResume();
    t->WaitFor();  // returns only if the stop reached the thread
    delete t;
}

TEST(ThreadStorm, StopOfASelfFreeingThreadNeverOutlivesIt) {
    // The thread may end and free itself at any moment after the stop
    // request; the request together with its wake-up must not touch the
    // object after that. AddressSanitizer reports any such access.
    const long running = TThread::ThreadsRunning();
    for (int i = 0; i < 2000; ++i) {
        auto* t = new Parker;
        t->FreeOnTerminate = true;
        t->Resume();
        for (int k = i % 4; k > 0; --k) t->Resume();
        t->TerminateAndResume();
    }
    // None of them outlives the check, to be counted by the next one.
    EXPECT_TRUE(WaitUntil([&] { return TThread::ThreadsRunning() <= running; }, 60s))
        << TThread::ThreadsRunning() - running << " threads still running";
}

// Notes on which thread it was freed.
class NotedParker : public Parker {
public:
    explicit NotedParker(std::optional<std::thread::id>& freedOn) : freedOn_(freedOn) {}
    ~NotedParker() override { freedOn_ = std::this_thread::get_id(); }

private:
    std::optional<std::thread::id>& freedOn_;
};

TEST(ThreadStorm, StopBeforeTheFirstWakeUpFreesWithoutAThread) {
    // Counted by TThread itself: the process's own count also moves as
    // threads of earlier checks end.
    const long started = TThread::ThreadsStarted();
    std::optional<std::thread::id> freedOn;
    auto* t = new NotedParker(freedOn);
    t->FreeOnTerminate = true;
    t->TerminateAndResume();  // frees t on this thread, never starts one
    EXPECT_EQ(TThread::ThreadsStarted(), started);
    ASSERT_TRUE(freedOn.has_value()) << "not freed before the call returned";
    EXPECT_EQ(*freedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace reliability

}  // namespace tolvar

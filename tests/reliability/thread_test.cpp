// The beeper's threads: one tone per wake-up, lost wake-ups during a cycle,
// release in every state of the thread, and storms of wake-ups. Run again
// under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "IndicatorFixture.h"
#include "ProcessStats.h"
#include <tolvar/Sound.h>
#include <tolvar/Threads.h>
#include "ToneRecorder.h"

namespace tolvar {

namespace reliability {
namespace {

using namespace std::chrono_literals;

// An indicator whose every redraw finds an alarm (control off, one value
// above the upper limit after switching to threshold control), recording
// its tones.
class BeeperTest : public IndicatorTest {
protected:
    void SetUp() override {
        recorder_ = std::make_shared<ToneRecorder>();
        SetToneOutput(recorder_);
        threadsBefore_ = ThreadCount();
        IndicatorTest::SetUp();
        tolvar_->SetFullScale(200);
        tolvar_->SetLowerLimit(170);
        tolvar_->SetUpperLimit(190);
        tolvar_->SetValues({195});
        PickMode(1);  // threshold control; the menu's redraw sounds the first tone
    }
    void TearDown() override {
        IndicatorTest::TearDown();
        // Every beeper has ended once its indicator is released and its last
        // cycle is over; nothing is left behind for the next check.
        EXPECT_EQ(WaitForThreadCount(threadsBefore_), threadsBefore_);
        SetToneOutput(std::make_shared<TSilentToneOutput>());
    }

    std::shared_ptr<ToneRecorder> recorder_;
    long threadsBefore_ = 0;
};

TEST_F(BeeperTest, RedrawsFurtherApartThanACycleSoundOneToneEach) {
    ASSERT_TRUE(recorder_->WaitEnded(1));
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(200ms);  // the 150 ms cycle is over, the beeper parked
        tolvar_->Redraw();
    }
    ASSERT_TRUE(recorder_->WaitEnded(3));
    std::this_thread::sleep_for(200ms);
    const auto tones = recorder_->Tones();
    ASSERT_EQ(tones.size(), 3u);
    for (const auto& t : tones) {
        EXPECT_EQ(t.frequency, 440u);
        EXPECT_EQ(t.duration, 100u);
        EXPECT_EQ(t.thread, tones[0].thread) << "one beeper thread per indicator";
    }
}

TEST_F(BeeperTest, WakeUpDuringTheCycleIsLost) {
    ASSERT_TRUE(recorder_->WaitStarted(1));
    tolvar_->Redraw();  // at the start of the tone
    std::this_thread::sleep_for(40ms);
    tolvar_->Redraw();  // well inside the 150 ms cycle
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder_->Tones().size(), 1u);
}

TEST_F(BeeperTest, ReleaseDuringAToneLetsTheCycleFinishThenTheThreadEnds) {
    ASSERT_TRUE(recorder_->WaitStarted(1));
    tolvar_->Release();
    tolvar_ = nullptr;
    ASSERT_TRUE(recorder_->WaitEnded(1));
    const auto tone = recorder_->Tones().at(0);
    EXPECT_GE(tone.end - tone.start, 100ms) << "the stop request does not shorten the tone";
    // TearDown checks that the thread has ended.
}

TEST_F(BeeperTest, ReleaseOfAParkedBeeperEndsItsThread) {
    ASSERT_TRUE(recorder_->WaitEnded(1));
    std::this_thread::sleep_for(100ms);  // pause over: parked
    EXPECT_EQ(ThreadCount(), threadsBefore_ + 1);
    tolvar_->Release();
    tolvar_ = nullptr;
    EXPECT_EQ(WaitForThreadCount(threadsBefore_), threadsBefore_);
    EXPECT_EQ(recorder_->Started(), 1) << "the final wake-up sounds nothing";
}

TEST_F(BeeperTest, StormOfRedrawsNeverOverlapsTones) {
    // Redraws back to back for a second: every one wakes the beeper, which
    // takes at most one wake-up per cycle.
    const auto until = std::chrono::steady_clock::now() + 1s;
    int redraws = 0;
    while (std::chrono::steady_clock::now() < until) {
        tolvar_->Redraw();
        ++redraws;
    }
    std::this_thread::sleep_for(200ms);
    const auto tones = recorder_->Tones();
    ASSERT_GE(tones.size(), 2u);
    EXPECT_LE(tones.size(), 9u) << "at most one tone per 150 ms cycle (" << redraws << " redraws)";
    for (std::size_t i = 1; i < tones.size(); ++i)
        EXPECT_GE(tones[i].start - tones[i - 1].end, 50ms) << "tone " << i << " began before the pause ended";
}

TEST(BeeperNeverWoken, ReleaseLeavesNoThread) {
    const long before = ThreadCount();
    TPanel host;
    host.SetBounds(0, 0, 600, 400);
    TTolvar* t = TTolvar::CreateOnPanel(&host);
    t->SetFullScale(200);
    t->SetUpperLimit(190);
    t->SetValues({10, 20});
    t->Redraw();  // control off: every bar normal, no wake-up
    EXPECT_EQ(ThreadCount(), before) << "a beeper that was never woken has no thread";
    t->Release();
    EXPECT_EQ(ThreadCount(), before);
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
    std::this_thread::sleep_for(200ms);
    go = false;
    for (auto& w : wakers) w.join();
    EXPECT_GT(t->runs.load(), 1);
    t->TerminateAndResume();
    t->WaitFor();  // returns only if the stop reached the thread
    delete t;
}

TEST(ThreadStorm, StopOfASelfFreeingThreadNeverOutlivesIt) {
    // The thread may end and free itself at any moment after the stop
    // request; the request together with its wake-up must not touch the
    // object after that. AddressSanitizer reports any such access.
    for (int i = 0; i < 2000; ++i) {
        auto* t = new Parker;
        t->FreeOnTerminate = true;
        t->Resume();
        for (int k = i % 4; k > 0; --k) t->Resume();
        t->TerminateAndResume();
    }
    std::this_thread::sleep_for(100ms);
}

TEST(ThreadStorm, StopBeforeTheFirstWakeUpFreesWithoutAThread) {
    const long before = ThreadCount();
    auto* t = new Parker;
    t->FreeOnTerminate = true;
    t->TerminateAndResume();  // frees t on this thread, never starts one
    EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
}  // namespace reliability

}  // namespace tolvar

// tolvar-soak: long runs of the indicator's life cycle and of its redraw
// cycle, with the figures that show nothing is left behind.
//
//   tolvar-soak cycles N    N create/release cycles, alternating an indicator
//                           in its own window and one on a host panel, each
//                           with a redraw that sounds a tone; afterwards the
//                           thread count must be back at its start and the
//                           resident memory must have grown by less than 2 MB
//   tolvar-soak storm S     two indicators redrawn 1,000 times a second with
//                           warnings for S seconds: no deadlock, and each
//                           beeper's tones never overlap (one per 150 ms
//                           cycle at most)
//
// Tones are recorded, never played. Exit status 0 when every bound holds.
#include <QApplication>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <tolvar/Controls.h>
#include <tolvar/Sound.h>

#include "TestSupport.h"
#include "TolvarProbe.h"

namespace tolvar {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVAR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVAR_SANITIZED 1
#endif
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ResidentKiB;
using test::ThreadCount;

constexpr long kMaxGrowthKiB = 2048;

// 64 values against limits 170 / 190 of full scale 200, under threshold
// control: two warnings and one alarm per redraw.
void FeedWithWarnings(TTolvar* t) {
    t->SetGroupName("Soak");
    t->FUnits.assign(1, 'V');  // (assigning a literal trips a false -Wrestrict in GCC 12)
    t->SetFullScale(200);
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    TArrValue values;
    values.SetLength(64);
    for (int i = 0; i < 64; ++i) values[i] = (i * 37) % 160;
    values[5] = 175;
    values[6] = -180;
    values[7] = 195;
    t->SetValues(values);
    TTolvarProbe(t).Menu()->Items(1)->Click();  // threshold control; redraws
}

void Flush() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Resident memory once the allocator has handed its free pages back. Freed
// pictures (a 600 x 400 window's is 938 KiB) otherwise stay resident in the
// allocator's free lists or not depending on the order of allocations, which
// follows the timing of the event loop: on a busy machine two or three of
// them came to the 2 MB bound by themselves.
long SettledResidentKiB() {
    Flush();
#ifndef TOLVAR_SANITIZED
    malloc_trim(0);
#endif
    return ResidentKiB();
}

// One life: create, feed, redraw, and release once the tone has begun (a
// beeper stopped before its thread first runs never sounds).
void Cycle(int i, TPanel& host, const TSilentToneOutput& tones) {
    const int before = tones.Count();
    TTolvar* t = i % 2 == 0 ? TTolvar::Create(600, 400) : TTolvar::CreateOnPanel(&host);
    FeedWithWarnings(t);
    t->Redraw();
    Flush();
    const auto limit = Clock::now() + 30s;
    while (tones.Count() == before && Clock::now() < limit) std::this_thread::sleep_for(100us);
    t->Release();
}

int RunCycles(int cycles) {
    auto tones = std::make_shared<TSilentToneOutput>();
    SetToneOutput(tones);
    auto host = std::make_unique<TPanel>();
    host->SetBounds(0, 0, 641, 345);

    // Warm-up: fonts, the text cache, Qt's first-use allocations, and the
    // allocator's per-thread arenas (up to eight beepers live at once, each
    // finishing its tone after its indicator is gone). Resident memory grows
    // by about 2 MB over the first few hundred cycles and then stays flat.
    constexpr int kWarmUp = 300;
    const long threads0 = ThreadCount();
    for (int i = 0; i < kWarmUp; ++i) Cycle(i, *host, *tones);
    test::WaitForThreadCount(threads0, 10s);
    const long rss0 = SettledResidentKiB();

    const auto t0 = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        Cycle(i, *host, *tones);
        if ((i + 1) % 1000 == 0)
            std::printf("  %d cycles, %d threads, %ld KiB resident\n", i + 1, ThreadCount(), ResidentKiB());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    test::WaitForThreadCount(threads0, 10s);
    const long threads1 = ThreadCount();
    const long rss1 = SettledResidentKiB();
    const int played = tones->Count();

    std::printf("cycles: %d in %.1f s, %d tones\n", cycles, seconds, played);
    std::printf("threads: %ld at start, %ld at end\n", threads0, threads1);
    std::printf("resident memory: %ld KiB at start, %ld KiB at end, growth %ld KiB (bound %ld KiB)\n", rss0,
                rss1, rss1 - rss0, kMaxGrowthKiB);
    bool ok = true;
    if (threads1 > threads0) {
        std::printf("FAIL: %ld threads left behind\n", threads1 - threads0);
        ok = false;
    }
    if (played < cycles + kWarmUp) {
        std::printf("FAIL: %d tones for %d cycles\n", played, cycles + kWarmUp);
        ok = false;
    }
#ifdef TOLVAR_SANITIZED
    std::printf("memory bound not checked: the sanitizer keeps freed memory in quarantine\n");
#else
    if (rss1 - rss0 >= kMaxGrowthKiB) {
        std::printf("FAIL: resident memory grew by %ld KiB\n", rss1 - rss0);
        ok = false;
    }
#endif
    return ok ? 0 : 1;
}

int RunStorm(double seconds) {
    auto recorder = std::make_shared<test::RecordingToneOutput>();
    SetToneOutput(recorder);
    TPanel host;
    host.SetBounds(0, 0, 641, 345);
    const long beepers0 = TThread::ThreadsRunning();
    TTolvar* indicators[] = {TTolvar::Create(600, 400), TTolvar::CreateOnPanel(&host)};
    for (TTolvar* t : indicators) FeedWithWarnings(t);

    // The watchdog ends the run if the redraw loop stops making progress.
    std::atomic<long> heartbeat{0};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        long last = -1;
        auto lastChange = Clock::now();
        while (!done) {
            std::this_thread::sleep_for(100ms);
            const long now = heartbeat.load();
            if (now != last) {
                last = now;
                lastChange = Clock::now();
            } else if (Clock::now() - lastChange > 10s) {
                std::printf("FAIL: no redraw for 10 s: deadlock\n");
                std::fflush(stdout);
                std::abort();
            }
        }
    });

    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next = start;
    long redraws = 0;
    while (Clock::now() < until) {
        for (TTolvar* t : indicators) t->Redraw();
        ++redraws;
        heartbeat = redraws;
        if (redraws % 10 == 0) QCoreApplication::processEvents();
        next += 1ms;
        std::this_thread::sleep_until(next);
    }
    const auto stormEnd = Clock::now();
    const double elapsed = std::chrono::duration<double>(stormEnd - start).count();
    done = true;
    watchdog.join();
    for (TTolvar* t : indicators) t->Release();
    // The last cycles end, and their tones are recorded, before counting.
    const bool ended = test::WaitUntil([&] { return TThread::ThreadsRunning() <= beepers0; }, 30s);

    std::map<std::thread::id, std::vector<test::RecordingToneOutput::Tone>> byBeeper;
    for (const auto& tone : recorder->Tones()) byBeeper[tone.thread].push_back(tone);
    std::printf("storm: %ld redraws of each indicator in %.1f s (%.0f per second)\n", redraws, elapsed,
                redraws / elapsed);
    bool ok = true;
    if (!ended) {
        std::printf("FAIL: a beeper thread still runs 30 s after its release\n");
        ok = false;
    }
    if (byBeeper.size() != 2) {
        std::printf("FAIL: tones from %zu beepers, expected 2\n", byBeeper.size());
        ok = false;
    }
    for (auto& [thread, tones] : byBeeper) {
        std::sort(tones.begin(), tones.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        // Each wake-up that sounds comes at least 150 ms after the start of
        // the tone before, and the last one before the storm's end; the
        // first tone began while the indicators were being set up, before
        // the storm's clock started.
        const long maxTones = long(std::chrono::duration<double>(stormEnd - tones.front().start).count() / 0.150) + 1;
        auto minGap = Clock::duration::max();
        for (std::size_t i = 1; i < tones.size(); ++i) minGap = std::min(minGap, tones[i].start - tones[i - 1].end);
        const double gapMs = tones.size() > 1 ? std::chrono::duration<double, std::milli>(minGap).count() : 0;
        std::printf("beeper: %zu tones (at most %ld), shortest gap between tones %.1f ms\n", tones.size(),
                    maxTones, gapMs);
        // After a tone the beeper pauses 50 ms before it can sound again.
        if (tones.size() > 1 && minGap < 50ms) {
            std::printf("FAIL: tones closer than the 50 ms pause\n");
            ok = false;
        }
        if (long(tones.size()) > maxTones) {
            std::printf("FAIL: more than one tone per 150 ms cycle\n");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

}  // namespace tolvar

int main(int argc, char** argv) {
    std::thread([] {}).join();  // a sanitizer's helper thread starts here, not mid-count
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "cycles" && argc == 3) return tolvar::RunCycles(std::max(1, std::atoi(argv[2])));
    if (mode == "storm" && argc == 3) return tolvar::RunStorm(std::max(0.1, std::atof(argv[2])));
    std::fprintf(stderr, "usage: tolvar-soak cycles N | tolvar-soak storm SECONDS\n");
    return 2;
}

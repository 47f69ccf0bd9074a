// A tone output that plays nothing and notes when each tone started and
// ended, and on which thread (one beeper thread per indicator).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <tolvar/Sound.h>

namespace tolvar {

namespace reliability {

class ToneRecorder : public TToneOutput {
public:
    using Clock = std::chrono::steady_clock;
    struct Tone {
        std::thread::id thread;
        Clock::time_point start, end;
        unsigned frequency, duration;
    };

    void Play(unsigned frequencyHz, unsigned durationMs) override {
        const auto start = Clock::now();
        {
            std::lock_guard lock(mutex_);
            ++started_;
        }
        changed_.notify_all();
        {
            std::unique_lock lock(mutex_);
            changed_.wait_until(lock, heldUntil_, [&] { return !held_; });
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(durationMs));
        std::lock_guard lock(mutex_);
        tones_.push_back({std::this_thread::get_id(), start, Clock::now(), frequencyHz, durationMs});
        changed_.notify_all();
    }

    // While held, a tone that starts stays inside Play until Release, so a
    // check can act during a tone however late the beeper thread runs. The
    // hold ends by itself after `atMost`, so a wrong wait fails a check
    // instead of hanging it.
    void Hold(std::chrono::milliseconds atMost = std::chrono::seconds(10)) {
        std::lock_guard lock(mutex_);
        held_ = true;
        heldUntil_ = Clock::now() + atMost;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    // Waits until `n` tones have started; false on timeout.
    bool WaitStarted(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return started_ >= n; });
    }
    // Waits until `n` tones have ended; false on timeout.
    bool WaitEnded(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return int(tones_.size()) >= n; });
    }

    std::vector<Tone> Tones() const {
        std::lock_guard lock(mutex_);
        return tones_;
    }
    int Started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    bool held_ = false;
    Clock::time_point heldUntil_{};
    std::vector<Tone> tones_;
};

}  // namespace reliability

}  // namespace tolvar

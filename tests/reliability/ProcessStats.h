// Figures of this process read from /proc: its thread count and its resident
// memory. Used by the soak runs and the thread checks.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tolvar {

namespace reliability {

// Reads one "Name:   value ..." line of /proc/self/status; -1 if missing.
inline long StatusField(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

inline long ThreadCount() { return StatusField("Threads"); }
inline long ResidentKiB() { return StatusField("VmRSS"); }

// Waits up to `limit` for pred to hold, polling; returns pred().
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits up to `limit` for the thread count to come down to `target` or
// below; returns the last count seen. Released beepers finish their tone
// cycle (about 150 ms, far longer on a busy machine) before their threads
// end. Below the target is no leak: a thread the runtime or the GUI had
// started may have ended meanwhile.
inline long WaitForThreadCount(long target, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    long n = ThreadCount();
    WaitUntil([&] { return (n = ThreadCount()) <= target; }, limit);
    return n;
}

}  // namespace reliability

}  // namespace tolvar

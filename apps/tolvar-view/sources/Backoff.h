// How the network sources pace their reconnection attempts: 1 s after a
// failure, doubling up to 30 s, back to 1 s once a connection has worked; a
// server that comes back is seen soon, one that stays away is not hammered.
#pragma once

#include <algorithm>

namespace tolvar::view {

class Backoff {
public:
    static constexpr int kFirstMs = 1000;
    static constexpr int kLastMs = 30000;
    // The wait before the next attempt; the one after it is twice as long.
    int next() {
        const int ms = nextMs_;
        nextMs_ = std::min(nextMs_ * 2, kLastMs);
        return ms;
    }
    void reset() { nextMs_ = kFirstMs; }

private:
    int nextMs_ = kFirstMs;
};

}  // namespace tolvar::view

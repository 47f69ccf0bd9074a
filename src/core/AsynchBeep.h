// The alarm beeper of an indicator: a thread that sounds one tone per
// wake-up, pauses, and parks itself again until the next redraw that finds a
// warning or an alarm wakes it.
#pragma once

#include <cstdint>

#include <tolvar/Threads.h>

namespace tolvar {

class TOLVAR_EXPORT TAsynchBeep : public TThread {
public:
    using TThread::TThread;

    std::int32_t FFrequency = 0;  // Hz
    std::int32_t FDuration = 0;   // ms
    std::int32_t FPause = 0;      // ms

protected:
    void Execute() override;
};

}  // namespace tolvar

// The alarm beeper thread: one tone per wake-up, a pause, then it parks.
#include <tolvar/Sound.h>

#include "AsynchBeep.h"

namespace tolvar {

void TAsynchBeep::Execute() {
    // Terminated is looked at only here, on start and after each wake-up; a
    // stop request during the tone or the pause lets the cycle finish.
    while (!Terminated()) {
        Beep(unsigned(FFrequency), unsigned(FDuration));
        Sleep(unsigned(FPause));
        Suspend();
    }
}

}  // namespace tolvar

// The alarm beeper thread: one tone per wake-up, a pause, then it parks.
#include "Sound.h"
#include "Tolvar03.h"

void TAsynchBeep::Execute() {
    // Terminated is looked at only here, on start and after each wake-up; a
    // stop request during the tone or the pause lets the cycle finish.
    while (!Terminated()) {
        Beep(unsigned(FFrequency), unsigned(FDuration));
        Sleep(unsigned(FPause));
        Suspend();
    }
}

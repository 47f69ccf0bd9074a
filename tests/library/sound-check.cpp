// tolvar-sound-check: an indicator on an offscreen panel under threshold
// control that finds an alarm on each of three redraws, far enough apart for the beeper to sound a tone
// for each. The tone output is the one the environment chooses
// (TOLVAR_SOUND_DEVICE, TOLVAR_MUTE). Prints "tones N" when the output is the
// silent one, which counts what it was given, and "tones on <device>"
// otherwise; exits 0.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <memory>

#include <tolvar/Sound.h>
#include "TolvarProbe.h"

int main(int argc, char** argv) {
    using namespace tolvar;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TPanel panel;
    panel.SetBounds(0, 0, 600, 400);
    TTolvar* t = TTolvar::CreateOnPanel(&panel);
    t->SetFullScale(200);
    t->SetUpperLimit(100);
    // Threshold control, picked before there are values to redraw.
    TPopupMenu* menu = TTolvarProbe(t).Menu();
    for (int i = 0; i < menu->Count(); ++i)
        if (menu->Items(i)->Tag == 2) menu->Items(i)->Click();
    t->SetValues({150});
    TAsynchBeep* beeper = TTolvarProbe(t).Beeper();
    for (int i = 0; i < 3; ++i) {
        t->Redraw();
        // The next redraw must find the beeper parked, its cycle of 100 ms
        // of tone and 50 ms of pause over, however late it was scheduled.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!beeper->Parked() && std::chrono::steady_clock::now() < giveUp) Sleep(1);
    }
    t->Release();

    auto silent = std::dynamic_pointer_cast<TSilentToneOutput>(GetToneOutput());
    if (silent)
        std::printf("tones %d\n", silent->Count());
    else
        std::printf("tones on %s\n", qgetenv("TOLVAR_SOUND_DEVICE").isEmpty() ? "default" : "the named device");
    return 0;
}

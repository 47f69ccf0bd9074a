/*
 * Calls a handler at a fixed interval through a QTimer, which Update restarts after a change and
 * leaves stopped unless the timer is enabled, has an interval above zero and has a handler.
 */
#include <tolvar/Timers.h>

#include <QTimer>

namespace tolvar {

TTimer::TTimer() : FTimer(new QTimer) {
    FTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(FTimer.data(), &QTimer::timeout, FTimer.data(), [this] {
        if (FOnTimer) FOnTimer(this);
    });
}

TTimer::~TTimer() { delete FTimer.data(); }

void TTimer::SetEnabled(bool on) {
    if (on == FEnabled) return;
    FEnabled = on;
    Update();
}

void TTimer::SetInterval(unsigned ms) {
    if (ms == FInterval) return;
    FInterval = ms;
    Update();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    const bool had = bool(FOnTimer);
    FOnTimer = std::move(handler);
    // Swapping one handler for another leaves the running interval undisturbed.
    if (had != bool(FOnTimer)) Update();
}

bool TTimer::Active() const { return FTimer && FTimer->isActive(); }

void TTimer::Update() {
    if (!FTimer) return;
    FTimer->stop();
    if (FEnabled && FInterval > 0 && FOnTimer) FTimer->start(int(FInterval));
}

}  // namespace tolvar

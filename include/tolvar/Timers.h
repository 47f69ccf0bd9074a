// Timers over QTimer.
//
// Reproduced:
//  - A new timer is enabled with an interval of 1000 ms; it runs while it is
//    enabled, has a non-zero interval and an OnTimer handler.
//  - Setting Enabled or Interval restarts the count only when the value
//    actually changes; assigning the value it already has does nothing.
//  - Deleting the timer cancels it: no tick reaches anyone afterwards.
// Left out: timers tied to a window handle.
#pragma once

#include <QPointer>

#include <tolvar/Types.h>

class QTimer;

namespace tolvar {

class TOLVAR_EXPORT TTimer : public TObject {
public:
    TTimer();
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool on);
    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned ms);

    void SetOnTimer(TNotifyEvent handler);

    // Whether the timer is counting now.
    bool Active() const;

private:
    void Update();
    bool FEnabled = true;
    unsigned FInterval = 1000;
    TNotifyEvent FOnTimer;
    QPointer<QTimer> FTimer;
};

}  // namespace tolvar

// The private route by which the render tool drives an indicator: the
// observer of selections, the stored settings, counts, mode and status line,
// picking a mode through its menu item, a click on the picture, and a new
// size of the panel taken at once. Hosts use the interface of TTolvar alone;
// this header is not installed.
#pragma once

#include <tolvar/Tolvar03.h>

#include "TolvarEngine.h"

#include <utility>

namespace tolvar {

class TTolvarHooks {
public:
    explicit TTolvarHooks(TTolvar* t) : t_(t) {}

    void SetOnBarSelected(TNotifyEvent e) { t_->FOnBarSelected = std::move(e); }

    // Clicks the mode's item of the context menu, as the user picks it.
    void PickMode(TControlMode m) const {
        if (TMenuItem* item = t_->ModeItem(m)) item->Click();
    }

    // A left click at (x, y) of the picture, as the mouse makes it.
    void Click(int x, int y) const { t_->ImageMouseDown(nullptr, mbLeft, 0, x, y); }

    // What the resize timer does when it fires, without its pause: the
    // picture and the buffer take the panel's size less the margins, or keep
    // the size they had when the memory for the new one cannot be had.
    void ApplyPanelSize() const { t_->ResizeTimerFire(nullptr); }

    TControlMode Mode() const { return Settings().Mode; }
    const String& GroupName() const { return Settings().GroupName; }
    long double FullScale() const { return Settings().FullScale; }
    long double UpperLimit() const { return Settings().UpperLimit; }
    long double LowerLimit() const { return Settings().LowerLimit; }
    std::uint32_t NormalCount() const { return t_->FEngine->Counts().Normal; }
    std::uint32_t WarningCount() const { return t_->FEngine->Counts().Warning; }
    std::uint32_t AlarmCount() const { return t_->FEngine->Counts().Alarm; }
    std::int32_t Selected() const { return t_->FEngine->Selected(); }
    // The selected bar's value; only while the selection is inside the array.
    long double SelectedValue() const { return t_->FEngine->Values()[Selected()]; }
    // The picture the image shows (its bitmap, at the bitmap's own size).
    TBitmap* Picture() const { return t_->FImage ? t_->FImage->Picture() : nullptr; }
    // The buffer the picture is drawn in before it is shown.
    const TBitmap* Buffer() const { return t_->FBuffer; }
    String StatusText() const { return t_->FStatusLabel ? t_->FStatusLabel->Caption() : String(); }

private:
    const TTolvarSettings& Settings() const { return t_->FEngine->Settings(); }

    TTolvar* t_;
};

}  // namespace tolvar

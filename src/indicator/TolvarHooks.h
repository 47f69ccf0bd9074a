// The private route by which TolvarWidget follows the indicator it carries:
// observers of redraws, mode picks and selections, the stored settings,
// counts, mode and status line, and picking a mode through its menu item.
// Hosts use the interface of TTolvar alone; this header is not installed.
#pragma once

#include <tolvar/Tolvar03.h>

#include <utility>

namespace tolvar {

class TTolvarHooks {
public:
    explicit TTolvarHooks(TTolvar* t) : t_(t) {}

    void SetOnDrawn(TNotifyEvent e) { t_->FOnDrawn = std::move(e); }
    void SetOnModePicked(TNotifyEvent e) { t_->FOnModePicked = std::move(e); }
    void SetOnBarSelected(TNotifyEvent e) { t_->FOnBarSelected = std::move(e); }

    // Clicks the mode's item of the context menu, as the user picks it.
    void PickMode(TControlMode m) const {
        if (TMenuItem* item = t_->ModeItem(m)) item->Click();
    }

    TControlMode Mode() const { return t_->FMode; }
    const String& GroupName() const { return t_->FGroupName; }
    long double FullScale() const { return t_->FFullScale; }
    long double UpperLimit() const { return t_->FUpperLimit; }
    long double LowerLimit() const { return t_->FLowerLimit; }
    std::uint32_t NormalCount() const { return t_->FNormalCount; }
    std::uint32_t WarningCount() const { return t_->FWarningCount; }
    std::uint32_t AlarmCount() const { return t_->FAlarmCount; }
    std::int32_t Selected() const { return t_->FSelected; }
    // The selected bar's value; only while the selection is inside the array.
    long double SelectedValue() const { return t_->FValues[t_->FSelected]; }
    // The picture the image shows (its bitmap, at the bitmap's own size).
    TBitmap* Picture() const { return t_->FImage ? t_->FImage->Picture() : nullptr; }
    String StatusText() const { return t_->FStatusLabel ? t_->FStatusLabel->Caption() : String(); }

private:
    TTolvar* t_;
};

}  // namespace tolvar

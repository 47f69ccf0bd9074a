// Read access to an indicator's inner state and routines, for the render
// tool and the checks. Hosts use the interface of TTolvar alone.
#pragma once

#include <tolvar/Tolvar03.h>

#include "AsynchBeep.h"
#include "TolvarModes.h"

namespace tolvar {

class TTolvarProbe {
public:
    explicit TTolvarProbe(TTolvar* t) : t_(t) {}

    TForm* Form() const { return t_->FForm; }
    TPanel* Panel() const { return t_->FPanel; }
    bool OwnsPanel() const { return t_->FOwnsPanel; }
    TImage* Image() const { return t_->FImage; }
    TBitmap* Buffer() const { return t_->FBuffer; }
    TPopupMenu* Menu() const { return t_->FMenu; }
    TLabel* CaptionLabel() const { return t_->FCaptionLabel; }
    TLabel* StatusLabel() const { return t_->FStatusLabel; }
    TTimer* ResizeTimer() const { return t_->FResizeTimer; }
    TAsynchBeep* Beeper() const { return t_->FBeeper; }

    const TLayoutRegion& Header() const { return t_->FHeader; }
    const TLayoutRegion& Footer() const { return t_->FFooter; }
    const TLayoutRegion& ScaleRegion() const { return t_->FScale; }
    const TLayoutRegion& Plot() const { return t_->FPlot; }
    std::int32_t PlotBottom() const { return t_->FPlotBottom; }

    TColor& BackColor() { return t_->FBackColor; }
    TColor& ScaleColor() { return t_->FScaleColor; }
    TColor& WarningColor() { return t_->FWarningColor; }
    TColor& AlarmColor() { return t_->FAlarmColor; }
    const String& GroupName() const { return t_->FGroupName; }
    long double FullScale() const { return t_->FFullScale; }
    long double UpperLimit() const { return t_->FUpperLimit; }
    long double LowerLimit() const { return t_->FLowerLimit; }
    const TArrValue& Values() const { return t_->FValues; }
    std::int32_t HighIndex() const { return t_->FHighIndex; }
    TControlMode& Mode() { return t_->FMode; }
    std::int32_t Selected() const { return t_->FSelected; }
    std::int32_t CurIndex() const { return t_->FCurIndex; }
    long double CurValue() const { return t_->FCurValue; }
    std::int32_t CurX() const { return t_->FCurX; }
    TValueZone CurZone() const { return t_->FCurZone; }
    TColor CurColor() const { return t_->FCurColor; }
    std::uint32_t NormalCount() const { return t_->FNormalCount; }
    std::uint32_t WarningCount() const { return t_->FWarningCount; }
    std::uint32_t AlarmCount() const { return t_->FAlarmCount; }
    bool& ShowGrid() { return t_->FShowGrid; }

    TValueZone Classify(long double x) const { return t_->Classify(x); }
    TColor ZoneColor(TValueZone z) const { return t_->ZoneColor(z); }
    void CountBar(TValueZone z) { t_->CountBar(z); }
    void ResetCounters() { t_->ResetCounters(); }
    void CheckLimits() { t_->CheckLimits(); }
    void ComputeLayout() { t_->ComputeLayout(); }
    std::int32_t ValueToY(long double x) const { return t_->ValueToY(x); }
    void ApplySize() { t_->ApplySize(); }
    // What the resize timer does when it fires, without waiting for it.
    void ResizeTimerFire() { t_->ResizeTimerFire(nullptr); }

private:
    TTolvar* t_;
};

}  // namespace tolvar

// Read access to an indicator's inner state and routines, for the render
// tool and the checks. Hosts use the interface of TTolvar alone.
#pragma once

#include <tolvar/Tolvar03.h>

#include "AsynchBeep.h"
#include "TolvarEngine.h"
#include "TolvarModes.h"

namespace tolvar {

class TTolvarProbe {
public:
    explicit TTolvarProbe(TTolvar* t) : t_(t) {}

    // An indicator made by CreateOnPanel gets no form of its own; only Create makes one.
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

    // The core the port draws with.
    TTolvarEngine& Engine() const { return *t_->FEngine; }

    // The layout of the last redraw.
    const TLayoutRegion& Header() const { return Engine().Layout().Header; }
    const TLayoutRegion& Footer() const { return Engine().Layout().Footer; }
    const TLayoutRegion& ScaleRegion() const { return Engine().Layout().Scale; }
    const TLayoutRegion& Plot() const { return Engine().Layout().Plot; }
    std::int32_t PlotBottom() const { return Engine().Layout().PlotBottom; }

    const TTolvarColors& Colors() const { return Engine().Colors(); }
    // One colour of the picture, as the port's own code would set it.
    void SetColor(TColor TTolvarColors::*Part, TColor Color) {
        TTolvarColors colors = Engine().Colors();
        colors.*Part = Color;
        Engine().SetColors(colors);
    }
    const String& GroupName() const { return Engine().Settings().GroupName; }
    long double FullScale() const { return Engine().Settings().FullScale; }
    long double UpperLimit() const { return Engine().Settings().UpperLimit; }
    long double LowerLimit() const { return Engine().Settings().LowerLimit; }
    const TArrValue& Values() const { return Engine().Values(); }
    std::int32_t HighIndex() const { return Engine().HighIndex(); }
    TControlMode Mode() const { return Engine().Settings().Mode; }
    // The mode without its menu item and status line, as no user can pick it.
    void SetMode(TControlMode m) { Engine().SetMode(m); }
    void SetShowGrid(bool show) { Engine().SetShowGrid(show); }
    std::int32_t Selected() const { return Engine().Selected(); }
    std::uint32_t NormalCount() const { return Engine().Counts().Normal; }
    std::uint32_t WarningCount() const { return Engine().Counts().Warning; }
    std::uint32_t AlarmCount() const { return Engine().Counts().Alarm; }
    std::uint32_t NoDataCount() const { return Engine().Counts().NoData; }

    TValueZone Classify(long double x) const { return Engine().Classify(x); }
    TColor ZoneColor(TValueZone z) const {
        t_->SyncHostFields();
        return Engine().ZoneColor(z);
    }
    void CountBar(TValueZone z) { Engine().CountBar(z); }
    void ResetCounters() { Engine().ResetCounters(); }
    void CheckLimits() { t_->CheckLimits(); }
    // The row of magnitude x under the last redraw's layout.
    std::int32_t ValueToY(long double x) const { return Engine().Layout().ValueToY(FullScale(), x); }
    void ApplySize() { t_->ApplySize(); }
    // What the resize timer does when it fires, without waiting for it.
    void ResizeTimerFire() { t_->ResizeTimerFire(nullptr); }

private:
    TTolvar* t_;
};

}  // namespace tolvar

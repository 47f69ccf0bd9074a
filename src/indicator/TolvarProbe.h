// Read access to an indicator's inner state and routines, for the render
// tool and the checks. Hosts use the interface of TTolvar alone.
#pragma once

#include <tolvar/Tolvar03.h>

#include "AsynchBeep.h"
#include "TolvarEngine.h"
#include "TolvarModes.h"

namespace tolvar {

// Holds a borrowed pointer and caches nothing, so each call reads the live indicator. It must not
// be used after Release, which deletes the indicator.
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

    // The regions are references into the core, not copies, so they follow a later layout.
    const TLayoutRegion& Header() const { return Engine().FHeader; }
    const TLayoutRegion& Footer() const { return Engine().FFooter; }
    const TLayoutRegion& ScaleRegion() const { return Engine().FScale; }
    const TLayoutRegion& Plot() const { return Engine().FPlot; }
    std::int32_t PlotBottom() const { return Engine().FPlotBottom; }

    // The colours come back as references, so a check can set them; a written colour reaches the
    // picture with the next drawing.
    TColor& BackColor() { return Engine().FBackColor; }
    TColor& ScaleColor() { return Engine().FScaleColor; }
    TColor& WarningColor() { return Engine().FWarningColor; }
    TColor& AlarmColor() { return Engine().FAlarmColor; }
    const String& GroupName() const { return Engine().FGroupName; }
    long double FullScale() const { return Engine().FFullScale; }
    long double UpperLimit() const { return Engine().FUpperLimit; }
    long double LowerLimit() const { return Engine().FLowerLimit; }
    const TArrValue& Values() const { return Engine().FValues; }
    std::int32_t HighIndex() const { return Engine().FHighIndex; }
    // Writing through this changes the core alone. The menu mark and the status line stay as they
    // were, unlike after MenuItemClick, which sets all three.
    TControlMode& Mode() { return Engine().FMode; }
    std::int32_t Selected() const { return Engine().FSelected; }
    std::int32_t CurIndex() const { return Engine().FCurIndex; }
    long double CurValue() const { return Engine().FCurValue; }
    std::int32_t CurX() const { return Engine().FCurX; }
    TValueZone CurZone() const { return Engine().FCurZone; }
    TColor CurColor() const { return Engine().FCurColor; }
    std::uint32_t NormalCount() const { return Engine().FNormalCount; }
    std::uint32_t WarningCount() const { return Engine().FWarningCount; }
    std::uint32_t AlarmCount() const { return Engine().FAlarmCount; }
    std::uint32_t NoDataCount() const { return Engine().FNoDataCount; }
    bool& ShowGrid() { return Engine().FShowGrid; }

    TValueZone Classify(long double x) const { return Engine().Classify(x); }
    // The host's normal colour is copied into the core first; otherwise a colour set since the
    // last redraw would come back as the old one.
    TColor ZoneColor(TValueZone z) const {
        t_->SyncHostFields();
        return Engine().ZoneColor(z);
    }
    // Counts added here last until the next Clear or the next Redraw with values, both of which
    // zero the counters.
    void CountBar(TValueZone z) { Engine().CountBar(z); }
    void ResetCounters() { Engine().ResetCounters(); }
    // Goes through the indicator and not straight to the core, so the menu and the status line
    // follow when control is switched off.
    void CheckLimits() { t_->CheckLimits(); }
    void ComputeLayout() { Engine().ComputeLayout(); }
    std::int32_t ValueToY(long double x) const { return Engine().ValueToY(x); }
    // Also redraws and shows the image and labels again, as at the end of a resize by the host.
    void ApplySize() { t_->ApplySize(); }
    // What the resize timer does when it fires, without waiting for it.
    void ResizeTimerFire() { t_->ResizeTimerFire(nullptr); }

private:
    TTolvar* t_;
};

}  // namespace tolvar

// The indicator's state and the rules that turn a value into a verdict: the
// host's setters, the reconciliation of the limits, the zone of a magnitude,
// the colour of a zone and the three counters.
#include <cmath>

#include "Tolvar03.h"

namespace {

// One rule for non-numbers in the settings: a limit or a full scale that is
// not a number is taken as zero (a zero upper limit switches control off at
// the next redraw, a zero full scale draws every bar at zero height).
// Infinities are kept: an infinite full scale flattens every bar, an
// infinite limit is held to the full scale like any other.
long double SettingValue(long double v) { return std::isnan(v) ? 0.0L : v; }

}  // namespace

void TArrValue::SetLength(int n) {
    if (n < 0) n = 0;
    if (!FData || FData.use_count() > 1) {
        auto fresh = std::make_shared<std::vector<long double>>(std::size_t(n), 0.0L);
        if (FData) std::copy_n(FData->begin(), std::min<std::size_t>(FData->size(), n), fresh->begin());
        FData = std::move(fresh);
    } else {
        FData->resize(std::size_t(n), 0.0L);
    }
    if (n == 0) FData.reset();
}

void TTolvar::SetGroupName(const String& S) {
    if (!FCaptionLabel) return;
    FGroupName = "  " + S;
    FCaptionLabel->SetCaption(FGroupName);
    ShowGroupName();
}

void TTolvar::SetFullScale(long double V) { FFullScale = SettingValue(V); }

void TTolvar::SetUpperLimit(long double V) { FUpperLimit = std::fabs(SettingValue(V)); }

void TTolvar::SetLowerLimit(long double V) { FLowerLimit = std::fabs(SettingValue(V)); }

void TTolvar::SetValues(const TArrValue& A) {
    if (A.Length() < 1) return;
    FValues = A;
    FHighIndex = A.Length() - 1;
}

void TTolvar::CheckLimits() {
    if (FUpperLimit == 0) {
        FLowerLimit = 0;
        FMode = cmNotUse;
        SelectModeItem(FMenu, FMenu->Items(0));
        FStatusLabel->SetCaption("Контроль значений на индикаторах ОТКЛЮЧЕН");
        return;
    }
    const long double fullScale = std::fabs(FFullScale);
    if (FUpperLimit > fullScale) FUpperLimit = fullScale;
    if (FLowerLimit > FUpperLimit) FLowerLimit = FUpperLimit;
}

void TTolvar::ShowGroupName() {
    if (FCaptionLabel) FCaptionLabel->SetCaption(FGroupName);
}

void TTolvar::ResetCounters() {
    FNormalCount = 0;
    FWarningCount = 0;
    FAlarmCount = 0;
}

// A NaN magnitude fails every comparison and so falls into the last zone.
TValueZone TTolvar::Classify(long double X) const {
    if (X <= 0) return vzZero;
    if (X < FLowerLimit) return vzBelowLower;
    if (X < FUpperLimit) return vzBetween;
    return vzAboveUpper;
}

TColor TTolvar::ZoneColor(TValueZone Zone) const {
    switch (FMode) {
        case cmNotUse: return Zone == vzZero ? FBackColor : FNormalColor;
        case cmDam:
            switch (Zone) {
                case vzBelowLower: return FNormalColor;
                case vzBetween: return FWarningColor;
                case vzAboveUpper: return FAlarmColor;
                default: return FBackColor;  // zero, and anything unknown
            }
        case cmLimit:
            switch (Zone) {
                case vzZero:
                case vzBelowLower:
                case vzAboveUpper: return FAlarmColor;
                case vzBetween: return FNormalColor;
                default: return FBackColor;
            }
        default: return FBackColor;
    }
}

void TTolvar::CountBar(TValueZone Zone) {
    switch (FMode) {
        case cmNotUse: ++FNormalCount; break;
        case cmDam:
            if (Zone == vzBelowLower) ++FNormalCount;
            else if (Zone == vzBetween) ++FWarningCount;
            else if (Zone == vzAboveUpper) ++FAlarmCount;
            break;
        case cmLimit:
            if (Zone == vzBelowLower || Zone == vzAboveUpper) ++FAlarmCount;
            else if (Zone == vzBetween) ++FNormalCount;
            break;
        default: break;
    }
}

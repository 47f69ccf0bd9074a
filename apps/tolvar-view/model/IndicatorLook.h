// How any view sets up and draws an indicator from the model: the window's
// widgets and the web view's own pictures take the same settings and the
// same frames the same way, so that the two show one picture. Written for
// anything with the indicator's setters (TolvarWidget, TolvarCore).
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "PanelModel.h"
#include "ViewOptions.h"

namespace tolvar::view {

// The section's look: theme, caption, units, scale, limits (magnitudes or
// signed), colour, mode and the rule for zeros the alarms follow.
template <class Indicator>
void applySettings(Indicator& ind, const IndicatorSettings& s) {
    if (s.group) ind.setGroupName(*s.group);
    if (s.units) ind.setUnits(*s.units);
    ind.setTheme(s.theme);
    ind.setStateMarks(s.stateMarks);
    ind.setLimitRule(s.signedLimits ? LimitRule::Signed : LimitRule::Magnitudes);
    ind.setFullScale(s.fullScale);
    if (s.lower) ind.setLowerLimit(*s.lower);
    if (s.upper) ind.setUpperLimit(*s.upper);
    if (s.normalColor) ind.setNormalColor(*s.normalColor);
    ind.setMode(s.mode.value_or(Mode::Off));
    ind.setAlarmLimits(s.alarmLimits);
    // A zero is a value like any other: an empty tank is below its lower limit.
    ind.setZeroRule(ZeroRule::Judged);
}

// The bars' extras (one per bar; none: empty). `extrasShown`: whether the
// indicator has extras now; without any, none are set at all, so that the
// picture stays as it always was.
template <class Indicator>
void showExtras(Indicator& ind, const std::vector<BarExtras>& extras, bool& extrasShown) {
    if (extras.empty() && !extrasShown) return;
    extrasShown = !extras.empty();
    ind.setExtras(extras);
}

// One frame onto the indicator, redrawn, its extras shown as above.
// `unitsSet`: the settings name the units, and the source's do not replace them.
template <class Indicator>
void drawFrame(Indicator& ind, const IndicatorFrame& f, bool unitsSet, bool& extrasShown) {
    if (!unitsSet && !f.sourceUnits.isEmpty() && ind.units() != f.sourceUnits) ind.setUnits(f.sourceUnits);
    if (f.fullScale && ind.fullScale() != *f.fullScale) ind.setFullScale(*f.fullScale);
    showExtras(ind, f.extras, extrasShown);
    ind.setValueAlarmLimits(f.alarmLimits);
    const Frame& frame = f.frame;
    ind.setValues(std::span<const double>(frame.values.constData(), std::size_t(frame.values.size())),
                  std::span<const Quality>(frame.qualities.constData(), std::size_t(frame.qualities.size())),
                  f.limits);
    ind.redraw();
}

// The blink of the priority shapes: which channels' alarms are
// unacknowledged now, and the half of the second (PanelModel::blink).
template <class Indicator>
void showBlink(Indicator& ind, const std::vector<bool>& unacknowledged, bool on) {
    const auto flags = std::make_unique<bool[]>(unacknowledged.size());
    std::copy(unacknowledged.begin(), unacknowledged.end(), flags.get());
    ind.setUnacknowledged(std::span<const bool>(flags.get(), unacknowledged.size()));
    ind.setBlinkOn(on);
}

}  // namespace tolvar::view

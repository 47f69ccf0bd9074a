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

// Which channel each bar of a view's last picture shows: the channel of
// the same number, or under --sort worst-first the frame's order. What the
// model gives by channel (values, limits, extras, blinks) is arranged by bar
// here, and what a view gets by bar (a click, a menu) is turned back into
// the channel, so that a bar that moves keeps its channel's readout,
// selection, trend and history.
class BarPlaces {
public:
    // From the frame a view draws; true when a channel moved to another bar.
    bool take(const std::vector<int>& order) {
        if (order == channelOf_) return false;
        channelOf_ = order;
        barOf_.assign(order.size(), -1);
        for (std::size_t b = 0; b < order.size(); ++b)
            if (order[b] >= 0 && std::size_t(order[b]) < order.size()) barOf_[std::size_t(order[b])] = int(b);
        return true;
    }
    bool sorted() const { return !channelOf_.empty(); }
    // -1 stays -1 (no bar, no channel).
    int channelAt(int bar) const {
        return bar >= 0 && std::size_t(bar) < channelOf_.size() ? channelOf_[std::size_t(bar)] : bar;
    }
    int barOf(int channel) const {
        return channel >= 0 && std::size_t(channel) < barOf_.size() ? barOf_[std::size_t(channel)] : channel;
    }
    // Entries by channel, set out by bar; a channel without one gets `none`.
    template <class T, class Container>
    std::vector<T> arranged(const Container& byChannel, const T& none = T{}) const {
        if (!sorted()) return std::vector<T>(byChannel.begin(), byChannel.end());
        std::vector<T> byBar(channelOf_.size(), none);
        for (std::size_t b = 0; b < channelOf_.size(); ++b)
            if (const auto c = qsizetype(channelOf_[b]); c < qsizetype(byChannel.size())) byBar[b] = byChannel[c];
        return byBar;
    }
    // The extras set out by bar. Sorted, every bar carries its channel's
    // name (its number where it has none): the readout's number is the
    // bar's place, and the name says which channel it shows.
    std::vector<BarExtras> arrangedExtras(const std::vector<BarExtras>& byChannel) const {
        std::vector<BarExtras> byBar = arranged<BarExtras>(byChannel);
        for (std::size_t b = 0; sorted() && b < byBar.size(); ++b)
            if (byBar[b].name.isEmpty()) byBar[b].name = QString::number(channelOf_[b]);
        return byBar;
    }

private:
    std::vector<int> channelOf_, barOf_;
};

// The bars' extras (one per channel; none: empty), set out by bar.
// `extrasShown`: whether the indicator has extras now; without any, none are
// set at all, so that the picture stays as it always was.
template <class Indicator>
void showExtras(Indicator& ind, const std::vector<BarExtras>& extras, bool& extrasShown, const BarPlaces& places) {
    if (extras.empty() && !extrasShown && !places.sorted()) return;
    const std::vector<BarExtras> byBar = places.arrangedExtras(extras);
    extrasShown = !byBar.empty();
    ind.setExtras(byBar);
}

// One frame onto the indicator, redrawn, its extras shown as above.
// `unitsSet`: the settings name the units, and the source's do not replace them.
// `places` takes the frame's order and the bars are set out by it; true
// when a channel moved to another bar (what a view set by bar since, its
// blink, its selection, is to be set again).
template <class Indicator>
bool drawFrame(Indicator& ind, const IndicatorFrame& f, bool unitsSet, bool& extrasShown, BarPlaces& places) {
    if (!unitsSet && !f.sourceUnits.isEmpty() && ind.units() != f.sourceUnits) ind.setUnits(f.sourceUnits);
    if (f.fullScale && ind.fullScale() != *f.fullScale) ind.setFullScale(*f.fullScale);
    const bool moved = places.take(f.order);
    showExtras(ind, f.extras, extrasShown, places);
    const Frame& frame = f.frame;
    if (!places.sorted()) {
        ind.setValueAlarmLimits(f.alarmLimits);
        ind.setValues(std::span<const double>(frame.values.constData(), std::size_t(frame.values.size())),
                      std::span<const Quality>(frame.qualities.constData(), std::size_t(frame.qualities.size())),
                      f.limits);
    } else {
        ind.setValueAlarmLimits(places.arranged<std::optional<AlarmLimits>>(f.alarmLimits));
        const std::vector<double> values = places.arranged<double>(frame.values);
        // A channel without a quality of its own is a measurement, as setValues takes a missing one.
        const std::vector<Quality> qualities =
            frame.qualities.isEmpty() ? std::vector<Quality>() : places.arranged<Quality>(frame.qualities, Quality::Good);
        ind.setValues(values, qualities, places.arranged<std::optional<ValueLimits>>(f.limits));
    }
    ind.redraw();
    return moved;
}

// The blink of the priority shapes: which channels' alarms are
// unacknowledged now, and the half of the second (PanelModel::blink).
template <class Indicator>
void showBlink(Indicator& ind, const std::vector<bool>& unacknowledged, bool on, const BarPlaces& places) {
    const std::vector<bool> byBar = places.arranged<bool>(unacknowledged, false);
    const auto flags = std::make_unique<bool[]>(byBar.size());
    std::copy(byBar.begin(), byBar.end(), flags.get());
    ind.setUnacknowledged(std::span<const bool>(flags.get(), byBar.size()));
    ind.setBlinkOn(on);
}

}  // namespace tolvar::view

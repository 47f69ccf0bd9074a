#include "IndicatorCell.h"

#include <tolvar/TolvarWidget.h>

#include <span>
#include <vector>

#include "Alarm.h"
#include "BarShow.h"

namespace tolvar::view {

struct IndicatorCell::Impl {
    TolvarWidget* widget = nullptr;
    std::map<int, ChannelLimits> channelLimits;  // of the channels with their own
    std::vector<Quality> qualities;
    std::vector<std::optional<ValueLimits>> limits;
    bool unitsSet = false;  // by the settings: the source's units do not replace them
    std::vector<BarExtras> extras;   // the alarms' part: names, no-data notes, shelving
    bool alarmExtras = false;        // any of them says something
    std::vector<BarExtras> history;  // the history's part: bands, peaks, the window's figures
    std::vector<BarExtras> shown;    // both, as the widget has them
    bool extrasShown = false;

    // Without any extras, none at all: the picture stays as it always was.
    void showExtras() {
        const bool any = alarmExtras || !history.empty();
        if (!any && !extrasShown) return;
        extrasShown = any;
        if (!any) return widget->setExtras({});
        shown = joinExtras(extras, history);
        widget->setExtras(shown);
    }
};

IndicatorCell::IndicatorCell(const IndicatorSettings& s, QWidget* parent) : d_(std::make_shared<Impl>()) {
    auto* w = new TolvarWidget(parent);
    d_->widget = w;
    if (s.group) w->setGroupName(*s.group);
    if (s.units) w->setUnits(*s.units);
    d_->unitsSet = s.units.has_value();
    w->setFullScale(s.fullScale);
    if (s.lower) w->setLowerLimit(*s.lower);
    if (s.upper) w->setUpperLimit(*s.upper);
    if (s.normalColor) w->setNormalColor(*s.normalColor);
    w->setMode(s.mode.value_or(Mode::Off));
    d_->channelLimits = alarmSettingsOf(s).channelLimits;
}

QWidget* IndicatorCell::widget() const { return d_->widget; }
TolvarWidget* IndicatorCell::indicator() const { return d_->widget; }

void IndicatorCell::setSourceUnits(const QString& units) {
    if (d_->unitsSet || units.isEmpty() || d_->widget->units() == units) return;
    d_->widget->setUnits(units);
}

void IndicatorCell::setExtras(std::vector<BarExtras> extras) {
    d_->history = std::move(extras);
    d_->showExtras();
}

Counts IndicatorCell::draw(const Frame& f) {
    Impl& d = *d_;
    TolvarWidget* w = d.widget;
    const auto n = std::size_t(f.values.size());
    d.qualities.resize(n);
    d.extras.resize(n);
    bool anyExtras = false;
    const qint64 now = nowMs();
    for (std::size_t c = 0; c < n; ++c) {
        const auto k = qsizetype(c);
        d.qualities[c] = !f.measured[k] ? Quality::NoData : f.uncertain[k] ? Quality::Uncertain : Quality::Good;
        BarExtras& e = d.extras[c];
        // A name of its own only: the readout gives the index anyway.
        e.name = f.names[k] == QString::number(k) ? QString() : f.names[k];
        e.note = f.measured[k] ? QString() : noDataNote(f.reasons[k], f.lastGood.value(k, -1), now);
        e.shelved = f.shelved.value(k);
        anyExtras = anyExtras || !e.name.isEmpty() || !e.note.isEmpty() || e.shelved;
    }
    d.alarmExtras = anyExtras;
    d.showExtras();
    if (d.limits.size() != n) {
        d.limits.assign(n, std::nullopt);
        for (const auto& [channel, l] : d.channelLimits)
            if (std::size_t(channel) < n) d.limits[std::size_t(channel)] = ValueLimits{l.lower, l.upper};
    }
    w->setValues(std::span<const double>(f.values.constData(), n), d.qualities, d.limits);
    w->redraw();
    return {w->normalCount(), w->warningCount(), w->alarmCount()};
}

}  // namespace tolvar::view

/*
 * Applies one indicator's settings to a widget, then passes values and extras on to it. Optional
 * settings that are unset make no call, so the widget keeps its own default. The widget is held by
 * a plain pointer that is not deleted here, and copies of a cell share it.
 */
#include "IndicatorCell.h"

#include <tolvar/TolvarWidget.h>

#include <span>

namespace tolvar::view {

struct IndicatorCell::Impl {
    TolvarWidget* widget = nullptr;
};

IndicatorCell::IndicatorCell(const IndicatorSettings& s, QWidget* parent) : d_(std::make_shared<Impl>()) {
    auto* w = new TolvarWidget(parent);
    d_->widget = w;
    if (s.group) w->setGroupName(*s.group);
    if (s.units) w->setUnits(*s.units);
    w->setFullScale(s.fullScale);
    if (s.lower) w->setLowerLimit(*s.lower);
    if (s.upper) w->setUpperLimit(*s.upper);
    if (s.normalColor) w->setNormalColor(*s.normalColor);
    // An unset mode is passed on as Off.
    switch (s.mode.value_or(ControlMode::Off)) {
        case ControlMode::Off: w->setMode(TolvarWidget::Mode::Off); break;
        case ControlMode::Threshold: w->setMode(TolvarWidget::Mode::Threshold); break;
        case ControlMode::Tolerance: w->setMode(TolvarWidget::Mode::Tolerance); break;
    }
}

QWidget* IndicatorCell::widget() const { return d_->widget; }

void IndicatorCell::setExtras(std::span<const BarExtras> extras) { d_->widget->setExtras(extras); }

Counts IndicatorCell::draw(const QVector<double>& values) {
    TolvarWidget* w = d_->widget;
    w->setValues(std::span<const double>(values.constData(), std::size_t(values.size())));
    w->redraw();
    // Read after the redraw, so that the counts belong to the values just set.
    return {w->normalCount(), w->warningCount(), w->alarmCount()};
}

}  // namespace tolvar::view

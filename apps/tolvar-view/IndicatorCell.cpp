#include "IndicatorCell.h"

#include <tolvar/TolvarWidget.h>

#include <span>

namespace tolvar::view {

struct IndicatorCell::Impl {
    TolvarWidget* widget = nullptr;
    bool unitsSet = false;  // by the settings: the source's units do not replace them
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
    switch (s.mode.value_or(ControlMode::Off)) {
        case ControlMode::Off: w->setMode(TolvarWidget::Mode::Off); break;
        case ControlMode::Threshold: w->setMode(TolvarWidget::Mode::Threshold); break;
        case ControlMode::Tolerance: w->setMode(TolvarWidget::Mode::Tolerance); break;
    }
}

QWidget* IndicatorCell::widget() const { return d_->widget; }

void IndicatorCell::setSourceUnits(const QString& units) {
    if (d_->unitsSet || units.isEmpty() || d_->widget->units() == units) return;
    d_->widget->setUnits(units);
}

Counts IndicatorCell::draw(const QVector<double>& values) {
    TolvarWidget* w = d_->widget;
    w->setValues(std::span<const double>(values.constData(), std::size_t(values.size())));
    w->redraw();
    return {w->normalCount(), w->warningCount(), w->alarmCount()};
}

}  // namespace tolvar::view

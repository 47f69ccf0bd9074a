#include "IndicatorCell.h"

#include "TolvarProbe.h"
#include "TolvarWidget.h"

namespace tolvar::view {

struct IndicatorCell::Impl {
    TolvarWidget* widget = nullptr;
    TArrValue values;
};

IndicatorCell::IndicatorCell(const IndicatorSettings& s, QWidget* parent) : d_(std::make_shared<Impl>()) {
    d_->widget = new TolvarWidget(parent);
    TTolvar* t = d_->widget->indicator();
    if (s.group) t->SetGroupName(s.group->toStdString());
    if (s.units) t->FUnits = s.units->toStdString();
    t->SetFullScale(s.fullScale);
    if (s.lower) t->SetLowerLimit(*s.lower);
    if (s.upper) t->SetUpperLimit(*s.upper);
    if (s.normalColor) t->FNormalColor = RGB(s.normalColor->red(), s.normalColor->green(), s.normalColor->blue());
    t->Clear();
    const int tag = !s.mode ? 1 : *s.mode == ControlMode::Threshold ? 2 : *s.mode == ControlMode::Tolerance ? 3 : 1;
    TTolvarProbe probe(t);
    for (int i = 0; i < probe.Menu()->Count(); ++i)
        if (probe.Menu()->Items(i)->Tag == tag) probe.Menu()->Items(i)->Click();
}

QWidget* IndicatorCell::widget() const { return d_->widget; }

Counts IndicatorCell::draw(const QVector<double>& values) {
    TTolvar* t = d_->widget->indicator();
    TArrValue a;
    a.SetLength(int(values.size()));
    for (int i = 0; i < a.Length(); ++i) a[i] = values[i];
    t->SetValues(a);
    t->Redraw();
    TTolvarProbe probe(t);
    return {int(probe.NormalCount()), int(probe.WarningCount()), int(probe.AlarmCount())};
}

// The indicator hides its picture and labels from a change of size until it
// has redrawn at the new size.
bool IndicatorCell::resizing() const {
    for (const QWidget* part : d_->widget->findChildren<QWidget*>())
        if (!part->isWindow() && !part->isVisibleTo(d_->widget)) return true;
    return false;
}

}  // namespace tolvar::view

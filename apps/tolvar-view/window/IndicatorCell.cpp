#include "IndicatorCell.h"

#include <tolvar/TolvarWidget.h>

#include "IndicatorLook.h"

namespace tolvar::view {

struct IndicatorCell::Impl {
    TolvarWidget* widget = nullptr;
    bool unitsSet = false;  // by the settings: the source's units do not replace them
    bool extrasShown = false;
};

IndicatorCell::IndicatorCell(const IndicatorSettings& s, QWidget* parent) : d_(std::make_shared<Impl>()) {
    d_->widget = new TolvarWidget(parent);
    applySettings(*d_->widget, s);
    d_->unitsSet = s.units.has_value();
}

QWidget* IndicatorCell::widget() const { return d_->widget; }
TolvarWidget* IndicatorCell::indicator() const { return d_->widget; }

void IndicatorCell::setExtras(const std::vector<BarExtras>& extras) { showExtras(*d_->widget, extras, d_->extrasShown); }

void IndicatorCell::blink(const std::vector<bool>& unacknowledged, bool on) { showBlink(*d_->widget, unacknowledged, on); }

void IndicatorCell::draw(const IndicatorFrame& f) { drawFrame(*d_->widget, f, d_->unitsSet, d_->extrasShown); }

}  // namespace tolvar::view

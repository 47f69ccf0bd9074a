/*
 * Drives one TolvarWidget from settings, frames, extras and blink states. The places kept between
 * calls tie channels to bars, so the selection and the blink, both held by channel, can be put
 * back on the right bars after a redraw.
 */
#include "IndicatorCell.h"

#include <tolvar/TolvarWidget.h>

#include "IndicatorLook.h"

namespace tolvar::view {

// Copies of an IndicatorCell share one Impl, hence one widget and one state. Nothing here deletes
// the widget; its Qt parent does.
struct IndicatorCell::Impl {
    TolvarWidget* widget = nullptr;
    bool unitsSet = false;  // by the settings: the source's units do not replace them
    bool extrasShown = false;
    BarPlaces places;
    std::vector<bool> unacknowledged;  // the last blink's, by channel
    bool blinkOn = true;
};

IndicatorCell::IndicatorCell(const IndicatorSettings& s, QWidget* parent) : d_(std::make_shared<Impl>()) {
    d_->widget = new TolvarWidget(parent);
    applySettings(*d_->widget, s);
    d_->unitsSet = s.units.has_value();
}

QWidget* IndicatorCell::widget() const { return d_->widget; }
TolvarWidget* IndicatorCell::indicator() const { return d_->widget; }

void IndicatorCell::setExtras(const std::vector<BarExtras>& extras) {
    showExtras(*d_->widget, extras, d_->extrasShown, d_->places);
}

void IndicatorCell::blink(const std::vector<bool>& unacknowledged, bool on) {
    d_->unacknowledged = unacknowledged;
    d_->blinkOn = on;
    showBlink(*d_->widget, unacknowledged, on, d_->places);
}

void IndicatorCell::draw(const IndicatorFrame& f) {
    TolvarWidget& w = *d_->widget;
    // Read before drawFrame(), while the places still describe the old picture: channel 7 selected
    // on bar 2 is selected again on bar 0 if it moves there.
    const int selected = d_->places.channelAt(w.selectedBar());
    if (!drawFrame(w, f, d_->unitsSet, d_->extrasShown, d_->places)) return;
    showBlink(w, d_->unacknowledged, d_->blinkOn, d_->places);
    if (selected >= 0) w.selectBar(d_->places.barOf(selected));
}

int IndicatorCell::channelAt(int bar) const { return d_->places.channelAt(bar); }
int IndicatorCell::barOf(int channel) const { return d_->places.barOf(channel); }

}  // namespace tolvar::view

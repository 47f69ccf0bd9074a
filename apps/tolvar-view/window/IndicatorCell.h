// One indicator of the view: the only place that talks to the widget.
#pragma once

#include <vector>

#include <tolvar/TolvarCore.h>

#include "PanelModel.h"
#include "ViewOptions.h"

class QWidget;

namespace tolvar {
class TolvarWidget;
}

namespace tolvar::view {

class IndicatorCell {
public:
    IndicatorCell(const IndicatorSettings& settings, QWidget* parent);
    QWidget* widget() const;
    TolvarWidget* indicator() const;
    // The bands, peaks and notes of the bars (one per bar; none: empty),
    // shown at once.
    void setExtras(const std::vector<BarExtras>& extras);
    // Gives the frame's channels and extras and redraws.
    void draw(const IndicatorFrame& frame);
    // The priority shapes' blink (PanelModel::blink).
    void blink(const std::vector<bool>& unacknowledged, bool on);

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

}  // namespace tolvar::view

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
    // Gives the frame's channels and extras and redraws; a selected channel
    // that moves to another bar (--sort) stays selected.
    void draw(const IndicatorFrame& frame);
    // The priority shapes' blink (PanelModel::blink), by channel.
    void blink(const std::vector<bool>& unacknowledged, bool on);
    // The channel a bar of the last picture shows (-1 for -1).
    int channelAt(int bar) const;
    // The bar that shows a channel in the last picture (-1 for -1).
    int barOf(int channel) const;

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

}  // namespace tolvar::view

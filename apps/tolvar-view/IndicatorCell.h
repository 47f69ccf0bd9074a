// One indicator of the view: the only place that talks to the widget.
#pragma once

#include <QVector>

#include <span>

#include <tolvar/TolvarCore.h>

#include "PanelController.h"
#include "ViewOptions.h"

class QWidget;

namespace tolvar {
class TolvarWidget;
}

namespace tolvar::view {

class IndicatorCell {
public:
    IndicatorCell(const IndicatorSettings& settings, QWidget* parent);
    // The units the source reports, where the settings name none.
    void setSourceUnits(const QString& units);
    QWidget* widget() const;
    TolvarWidget* indicator() const;
    // Names, notes, bands and peaks of the bars, shown at once.
    void setExtras(std::span<const BarExtras> extras);
    // Gives the channels, redraws, and returns the counts of that redraw.
    Counts draw(const Frame& frame);

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

}  // namespace tolvar::view

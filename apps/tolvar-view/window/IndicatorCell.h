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
    // The history's bands, peaks and notes of the bars (one per bar; none:
    // empty), shown at once together with the alarms' own.
    void setExtras(std::vector<BarExtras> extras);
    // Gives the channels, redraws, and returns the counts of that redraw.
    Counts draw(const Frame& frame);

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

}  // namespace tolvar::view

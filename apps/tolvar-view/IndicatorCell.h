// One indicator of the view: the only place that talks to the widget.
#pragma once

#include <QVector>

#include <span>

#include <tolvar/TolvarCore.h>

#include "PanelController.h"
#include "ViewOptions.h"

class QWidget;

namespace tolvar::view {

class IndicatorCell {
public:
    IndicatorCell(const IndicatorSettings& settings, QWidget* parent);
    QWidget* widget() const;
    // Names, notes, bands and peaks of the bars, shown at once.
    void setExtras(std::span<const BarExtras> extras);
    // Gives the values, redraws, and returns the counts of that redraw.
    Counts draw(const QVector<double>& values);

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

}  // namespace tolvar::view

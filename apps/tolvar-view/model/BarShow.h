// What each bar of an indicator shows, built in one place from what the
// alarms and the history say of it: the values with no data as NaN (what the
// history keeps and the recording writes), and the extras the widget gets,
// the alarms' part (names, no-data notes, shelving) joined with the
// history's (band, peak, the window's figures).
#pragma once

#include <QVector>

#include <tolvar/TolvarCore.h>

#include <vector>

#include "ViewRules.h"

namespace tolvar::view {

// The frame's values, NaN for each one without a measurement.
QVector<double> shownValues(const Frame& frame);

// One entry per channel of either: the alarms' entries with the history's
// band and peak, and its note after theirs, joined with "; ".
std::vector<BarExtras> joinExtras(const std::vector<BarExtras>& alarms, const std::vector<BarExtras>& history);

}  // namespace tolvar::view

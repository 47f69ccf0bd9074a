#include "BarShow.h"

#include <limits>

namespace tolvar::view {

QVector<double> shownValues(const Frame& frame) {
    QVector<double> values = frame.values;
    for (qsizetype c = 0; c < values.size(); ++c)
        if (c >= frame.measured.size() || !frame.measured[c]) values[c] = std::numeric_limits<double>::quiet_NaN();
    return values;
}

std::vector<BarExtras> joinExtras(const std::vector<BarExtras>& alarms, const std::vector<BarExtras>& history) {
    std::vector<BarExtras> shown = alarms;
    if (shown.size() < history.size()) shown.resize(history.size());
    for (std::size_t c = 0; c < history.size(); ++c) {
        const BarExtras& h = history[c];
        BarExtras& e = shown[c];
        e.bandLow = h.bandLow, e.bandHigh = h.bandHigh, e.peak = h.peak;
        if (!h.note.isEmpty()) e.note = e.note.isEmpty() ? h.note : e.note + QStringLiteral("; ") + h.note;
    }
    return shown;
}

}  // namespace tolvar::view

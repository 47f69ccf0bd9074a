/*
 * Turns a frame into per-channel display data: values without a measurement become NaN, and names,
 * no-data notes and shelving become one entry per value, later merged with the entries the history
 * built. Nothing is kept between calls.
 */
#include "BarShow.h"

#include <limits>

namespace tolvar::view {

QVector<double> shownValues(const Frame& frame) {
    QVector<double> values = frame.values;
    for (qsizetype c = 0; c < values.size(); ++c)
        if (!frame.measured(c)) values[c] = std::numeric_limits<double>::quiet_NaN();
    return values;
}

std::vector<BarExtras> frameExtras(const Frame& f, qint64 now) {
    std::vector<BarExtras> extras(std::size_t(f.values.size()));
    bool any = false;
    for (qsizetype k = 0; k < f.values.size(); ++k) {
        BarExtras& e = extras[std::size_t(k)];
        // A name of its own only: the readout gives the index anyway.
        e.name = f.names.value(k) == QString::number(k) ? QString() : f.names.value(k);
        // The value() lookups give a default where a list is shorter than the values, so a missing
        // last good time goes on as -1.
        e.note = f.measured(k) ? QString() : noDataNote(f.reasons.value(k), f.lastGood.value(k, -1), now);
        e.shelved = f.shelved.value(k);
        any = any || !e.name.isEmpty() || !e.note.isEmpty() || e.shelved;
    }
    // Given back, not kept empty: every indicator holds its last extras.
    if (!any) return {};
    return extras;
}

std::vector<BarExtras> joinExtras(const std::vector<BarExtras>& alarms, const std::vector<BarExtras>& history) {
    std::vector<BarExtras> shown = alarms;
    // The alarms' list may be empty while the history has channels, as frameExtras gives back
    // nothing when no bar has extras; shown[c] needs the room.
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

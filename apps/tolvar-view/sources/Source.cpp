/*
 * Keeps a source's state in step with its own stateChanged signal, and gathers the spread of
 * measurements that newer ones replace before a hand-over. Emitting the signal is what stores the
 * state, so a source has no other setter to call.
 */
#include "Source.h"

#include <algorithm>
#include <cmath>

namespace tolvar::view {

Source::Source(QObject* parent) : QObject(parent) {
    // Connected first, so every other receiver already finds the new state here.
    connect(this, &Source::stateChanged, this, [this](SourceState s, const QString& why) {
        state_ = s;
        why_ = why;
    });
}

}  // namespace tolvar::view

namespace tolvar::view {

void Spread::add(double v) {
    const double m = std::fabs(v);
    least = std::min(least, v);
    greatest = std::max(greatest, v);
    leastMagnitude = std::min(leastMagnitude, m);
    greatestMagnitude = std::max(greatestMagnitude, m);
}

Spread Spread::of(double v) { return {v, v, std::fabs(v), std::fabs(v)}; }

Quality qualityOf(const Reading& r, qsizetype c) {
    // A list shorter than the channels is allowed: those beyond its end are judged by their value.
    if (c < r.qualities.size()) return r.qualities[c];
    return c < r.values.size() && !std::isnan(r.values[c]) ? Quality::Good : Quality::NoData;
}

void SpreadKeeper::add(qsizetype c, double v) {
    if (std::isnan(v)) return;
    if (spreads_.size() <= c) {
        spreads_.resize(c + 1);
        counts_.resize(c + 1);
    }
    // The first measurement since a take() replaces the old spread instead of widening it, which
    // is why take() need only zero the counts.
    if (counts_[c]++ == 0)
        spreads_[c] = Spread::of(v);
    else
        spreads_[c].add(v);
}

QVector<std::optional<Spread>> SpreadKeeper::take() {
    QVector<std::optional<Spread>> out;
    // One measurement is the value handed over itself, so it adds no spread: 3 alone gives none, 3
    // then 7 gives 3 to 7.
    for (qsizetype c = 0; c < counts_.size(); ++c)
        if (counts_[c] > 1) {
            if (out.isEmpty()) out.resize(counts_.size());
            out[c] = spreads_[c];
        }
    counts_.fill(0);
    return out;
}

}  // namespace tolvar::view

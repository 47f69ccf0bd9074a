// Everything a source said, in order, for the tests to wait on and check.
#pragma once

#include "Source.h"

#include <QList>
#include <QStringList>

#include <cmath>
#include <type_traits>
#include <utility>

namespace tolvar::test {

// r's values, stamps, qualities, reasons, names and spreads in bar order.
inline view::Reading inBarOrder(const view::Reading& r) {
    if (r.order.isEmpty()) return r;
    view::Reading b = r;
    b.order.clear();
    auto arrange = [&r](auto& bars, const auto& channels) {
        if (channels.isEmpty()) return;
        bars.resize(r.order.size());
        for (qsizetype i = 0; i < r.order.size(); ++i)
            bars[i] = r.order[i] < channels.size() ? channels[r.order[i]] : typename std::decay_t<decltype(bars)>::value_type{};
    };
    arrange(b.values, r.values);
    arrange(b.stamps, r.stamps);
    arrange(b.qualities, r.qualities);
    arrange(b.reasons, r.reasons);
    arrange(b.names, r.names);
    arrange(b.spreads, r.spreads);
    return b;
}


struct SourceRecorder {
    QList<view::Reading> readings;
    QList<std::pair<view::SourceState, QString>> states;
    QStringList problems;

    explicit SourceRecorder(view::Source& s) {
        QObject::connect(&s, &view::Source::reading, [this](const view::Reading& r) { readings.push_back(r); });
        QObject::connect(&s, &view::Source::stateChanged,
                         [this](view::SourceState st, const QString& why) { states.push_back({st, why}); });
        QObject::connect(&s, &view::Source::problem, [this](const QString& p) { problems.push_back(p); });
    }
    // The latest reading as its bars stand (readings has them as given).
    view::Reading latest() const { return readings.isEmpty() ? view::Reading{} : inBarOrder(readings.back()); }
    view::SourceState state() const { return states.isEmpty() ? view::SourceState::Waiting : states.back().first; }
    QString why() const { return states.isEmpty() ? QString() : states.back().second; }
    // The latest reading holds exactly these values (NaN matches NaN).
    bool latestIs(const QVector<double>& want) const {
        const auto v = latest().values;
        if (v.size() != want.size()) return false;
        for (qsizetype i = 0; i < v.size(); ++i)
            if (!(v[i] == want[i] || (std::isnan(v[i]) && std::isnan(want[i])))) return false;
        return true;
    }
    bool sawState(view::SourceState st, const QString& part) const {
        for (const auto& [s, why] : states)
            if (s == st && why.contains(part)) return true;
        return false;
    }
    bool sawProblem(const QString& part) const {
        for (const auto& p : problems)
            if (p.contains(part)) return true;
        return false;
    }
};

}  // namespace tolvar::test

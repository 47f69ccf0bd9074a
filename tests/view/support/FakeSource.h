// A source the check feeds by hand.
#pragma once

#include "Source.h"

#include <utility>

namespace tolvar::test {

class FakeSource : public tolvar::view::Source {
public:
    void start() override { started = true; }
    QString name() const override { return "fake"; }
    void send(QVector<double> values, QVector<qint64> stamps = {}) {
        if (stamps.isEmpty()) stamps = QVector<qint64>(values.size(), tolvar::view::nowMs());
        emit reading(tolvar::view::Reading{std::move(values), std::move(stamps)});
    }
    // Like a source that gathers its news and hands it over at its own
    // pace: a reading held until the view asks, or (streaming) a new one
    // every time it asks.
    void deliverPending() override {
        ++asked;
        if (streaming) held.push_back({double(1000 + asked)});
        for (QVector<double>& v : std::exchange(held, {})) send(std::move(v));
    }
    bool started = false;
    bool streaming = false;
    int asked = 0;
    QVector<QVector<double>> held;
};

}  // namespace tolvar::test

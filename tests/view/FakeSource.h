// A source the check feeds by hand.
#pragma once

#include "Source.h"

namespace tolvar::test {

// Emits readings only when the test calls send; values sent without stamps are given the same
// current time, one stamp for each value.
class FakeSource : public tolvar::view::Source {
public:
    void start() override { started = true; }
    QString name() const override { return "fake"; }
    void send(QVector<double> values, QVector<qint64> stamps = {}) {
        if (stamps.isEmpty()) stamps = QVector<qint64>(values.size(), tolvar::view::nowMs());
        emit reading(tolvar::view::Reading{std::move(values), std::move(stamps)});
    }
    bool started = false;
};

}  // namespace tolvar::test

#include "AlarmRows.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace tolvar::view {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("tolvar::view::AlarmList", text); }

QString number(double v) { return QLocale().toString(v, 'g', 6); }

QString clock(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

}  // namespace

QStringList alarmColumns() {
    return {tr("Raised"), tr("Indicator"), tr("Channel"), tr("Severity"), tr("Value"), tr("Limit"), tr("State")};
}

std::vector<AlarmRow> alarmRows(const AlarmBook& book, const std::function<QString(int)>& title,
                                const std::function<QDateTime(qint64)>& wall) {
    std::vector<AlarmRow> rows;
    for (int i = 0; i < book.indicators(); ++i) {
        if (const CommsFault* f = book.fault(i))
            rows.push_back({i, -1, f->since, false,
                            {clock(wall(f->since)), title(i), f->name, tr("no data"), QString(), QString(),
                             f->acknowledged ? tr("data lost, acknowledged") : tr("data lost")}});
        for (int c = 0; c < book.channels(i); ++c) {
            const AlarmRecord& r = *book.record(i, c);
            const QString value = r.measured ? number(r.value) : tr("no data");
            if (r.shelvedUntil >= 0) {
                rows.push_back({i, c, r.shelvedAt, true,
                                {QString(), title(i), r.name, QString(), value, QString(),
                                 tr("shelved until %1").arg(clock(wall(r.shelvedUntil)))}});
            } else if (r.state != AlarmState::Normal) {
                rows.push_back({i, c, r.raisedAt, false,
                                {clock(wall(r.raisedAt)), title(i), r.name, QString::fromLatin1(severityName(r.severity)),
                                 value, number(r.limit), QString::fromLatin1(alarmStateName(r.state))}});
            }
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const AlarmRow& a, const AlarmRow& b) { return a.at > b.at; });
    return rows;
}

}  // namespace tolvar::view

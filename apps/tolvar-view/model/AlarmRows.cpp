#include "AlarmRows.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace tolvar::view {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("tolvar::view::AlarmList", text); }

QString number(double v) { return QLocale().toString(v, 'g', 6); }

QString conditionText(Condition c) {
    switch (c) {
        case Condition::Low: return tr("low");
        case Condition::HiHi: return tr("HIHI");
        case Condition::Hi: return tr("HI");
        case Condition::Lo: return tr("LO");
        case Condition::LoLo: return tr("LOLO");
        default: return tr("high");
    }
}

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
        if (const OutOfService* o = book.outOfService(i))
            rows.push_back({i, -1, o->since, false,
                            {clock(wall(o->since)), title(i), QString(), QString(), QString(), QString(),
                             o->user.isEmpty() ? tr("out of service") : tr("out of service (%1)").arg(o->user)}});
        for (int c = 0; c < book.channels(i); ++c) {
            const AlarmRecord& any = *book.record(i, c);
            const QString value = any.measured ? number(any.value) : tr("no data");
            if (any.shelvedUntil >= 0) {
                rows.push_back({i, c, any.shelvedAt, true,
                                {QString(), title(i), any.name, QString(), value, QString(),
                                 tr("shelved until %1").arg(clock(wall(any.shelvedUntil)))}});
                continue;
            }
            // Each of the channel's alarms on a row of its own: high, low, no data.
            for (int k = 0; k < kConditions; ++k) {
                const AlarmRecord& r = *book.record(i, c, Condition(k));
                if (r.state == AlarmState::Normal) continue;
                const bool limits = r.condition != Condition::NoData;
                QString state = QString::fromLatin1(alarmStateName(r.state));
                if (r.chattering) state += tr(", chattering");
                // A limit's alarm on a channel without data now: its state is
                // the last known, not a current one.
                if (limits && !r.measured) state += tr(", uncertain");
                // The limit with its side: "high 180", "low 20".
                const QString limit = limits ? QStringLiteral("%1 %2").arg(conditionText(r.condition), number(r.limit)) : QString();
                rows.push_back({i, c, r.raisedAt, false,
                                {clock(wall(r.raisedAt)), title(i), r.name,
                                 limits ? QString::fromLatin1(severityName(r.severity)) : tr("no data"), value, limit, state}});
            }
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const AlarmRow& a, const AlarmRow& b) { return a.at > b.at; });
    return rows;
}

}  // namespace tolvar::view

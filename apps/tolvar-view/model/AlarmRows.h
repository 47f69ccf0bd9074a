// The alarm list as rows of text, for any view of it (the window's list, the
// web page's): a row for every alarm an operator still has to see (raised,
// acknowledged while out, cleared but not acknowledged, latched), each of a
// channel's alarms on its own row; every shelved channel, every indicator out
// of service and every source that gives no data; newest first.
#pragma once

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <vector>

#include "Alarm.h"

namespace tolvar::view {

struct AlarmRow {
    int indicator = 0;
    int channel = -1;   // -1: the source's fault, or the indicator out of service
    qint64 at = -1;     // nowMs() of the raise, the shelving or the loss
    bool shelved = false;
    QStringList cells;  // time raised, indicator, channel, severity, value, limit, state
};

// The titles of the cells, in their order.
QStringList alarmColumns();

// The rows of the list, newest first. `title(i)` names indicator i and
// `wall(ms)` turns a nowMs() into the wall clock.
std::vector<AlarmRow> alarmRows(const AlarmBook& book, const std::function<QString(int)>& title,
                                const std::function<QDateTime(qint64)>& wall);

// The shelf lengths offered, in minutes, and how they read.
struct ShelfChoice {
    int minutes;
    const char* text;
};
inline constexpr ShelfChoice kShelfChoices[] = {{15, "15 min"}, {60, "1 h"}, {480, "8 h"}};

}  // namespace tolvar::view

// The alarm list as rows of text, for any view of it (the window's list, the
// web page's): a row for every alarm an operator still has to see (raised,
// acknowledged while out, cleared but not acknowledged, latched), each of a
// channel's alarms on its own row; every shelved channel, every indicator out
// of service and every source that gives no data; newest first.
//
// The list is kept, not made: the alarms' events name the channels whose rows
// may have changed, and only those are looked at again, so that an event
// costs the same in a panel of one indicator as in one of a thousand. What
// changed comes back as rows removed, inserted and changed, for a view to do
// the same to its own copy.
//
// An indicator that raises more alarms than a flood's count within its
// window (10 in 10 minutes, as alarm-management practice calls a flood for
// one operator) is listed as one flood row, with how many and over what
// span, newest raise first; its alarms' rows stay in the list, marked as
// inside the flood, for a view to fold under it. The journal is not touched.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "Alarm.h"

namespace tolvar::view {

struct AlarmRow {
    int indicator = 0;
    int channel = -1;   // -1: the source's fault, or the indicator out of service
    qint64 at = -1;     // nowMs() of the raise, the shelving or the loss
    bool shelved = false;
    QStringList cells;  // time raised, indicator, channel, severity, value, limit, state
    // Which of its channel's rows it is (AlarmRowList's order among rows of
    // the same time); rows made by hand may leave it.
    quint8 slot = 0;
    bool flood = false;    // the flood row of its indicator (channel -1)
    bool inFlood = false;  // one of the alarms of its indicator's flood
};

// More than `count` alarms raised by one indicator within `windowMs` is a flood.
struct FloodRule {
    int count = 10;
    qint64 windowMs = 10 * 60000;
};

// The titles of the cells, in their order.
QStringList alarmColumns();

// One change to a list of rows, in the order they were made: positions are
// the list's as it stood when the change was made, so that a copy doing the
// same changes in the same order ends as the list did.
struct AlarmRowChange {
    enum Kind : quint8 { Removed, Inserted, Changed };
    Kind kind;
    int row;
    AlarmRow value{};  // inserted or changed: the row as it is now
};

class AlarmRowList {
public:
    // `title(i)` names indicator i and `wall(ms)` turns a nowMs() into the wall clock.
    AlarmRowList(std::function<QString(int)> title, std::function<QDateTime(qint64)> wall, FloodRule flood = {});

    // The rows of the channels the events are of (an indicator's own rows
    // for an event of the whole indicator), made anew from the book.
    std::vector<AlarmRowChange> follow(const AlarmBook& book, const std::vector<AlarmEvent>& events);
    // follow() in two halves: the channels the events are of noted (and the
    // raises, for the floods, at their times), and their rows made anew from
    // the book as it stands at settle(). An alarm storm notes the same
    // channels at every reading; their rows are made once per showing.
    void note(const std::vector<AlarmEvent>& events);
    std::vector<AlarmRowChange> settle(const AlarmBook& book);
    // Whether channels were noted since the last settle() (or refresh()).
    bool unsettled() const { return !noted_.empty(); }
    // Every row listed made anew: values, names and the measurement's
    // presence move on without events, and a flood ends once its window
    // holds no more than its count (at `now`, nowMs()).
    std::vector<AlarmRowChange> refresh(const AlarmBook& book, qint64 now);
    // Every channel of every indicator looked at, as at the start.
    std::vector<AlarmRowChange> rebuild(const AlarmBook& book);

    const std::vector<AlarmRow>& rows() const { return rows_; }

private:
    using ChannelKey = std::pair<int, int>;  // indicator, channel (-1: the indicator's own rows)
    std::vector<AlarmRowChange> update(const AlarmBook& book, const std::vector<ChannelKey>& touched);
    void rowsOf(const AlarmBook& book, ChannelKey key, std::vector<AlarmRow>& out) const;
    QString number(double v) const;
    // clock(wall_(ms)), made once for each second of the wall clock.
    QString clockOf(qint64 ms) const;
    // Drops the raises older than the window at `now`; true when the
    // indicator's flood began or ended. Its rows, and its channels', are
    // added to `touched` when anything of its flood row changed.
    bool slide(int indicator, qint64 now, std::vector<ChannelKey>& touched);
    bool flooding(int indicator) const;

    std::function<QString(int)> title_;
    std::function<QDateTime(qint64)> wall_;
    QLocale locale_;  // one for every number: making one reads the environment
    std::vector<AlarmRow> rows_;  // newest first; of the same time, in panel order
    std::map<ChannelKey, std::vector<std::pair<quint8, qint64>>> listed_;  // each channel's rows: slot and time
    FloodRule floodRule_;
    std::map<int, std::deque<qint64>> raises_;  // each indicator's raises within the window, oldest first
    std::set<int> flooding_;
    std::set<ChannelKey> noted_;  // channels whose rows settle() makes anew
    mutable qint64 clockSecond_ = std::numeric_limits<qint64>::min();
    mutable int clockOffset_ = 0;
    mutable QString clockText_;
};

// Does `changes` to `rows`, as the list that made them did to its own.
void applyAlarmRowChanges(std::vector<AlarmRow>& rows, const std::vector<AlarmRowChange>& changes);

// The rows of the list, newest first, made from every channel.
std::vector<AlarmRow> alarmRows(const AlarmBook& book, const std::function<QString(int)>& title,
                                const std::function<QDateTime(qint64)>& wall);

// The shelf lengths offered, in minutes, and how they read.
struct ShelfChoice {
    int minutes;
    const char* text;
};
inline constexpr ShelfChoice kShelfChoices[] = {{15, "15 min"}, {60, "1 h"}, {480, "8 h"}};

}  // namespace tolvar::view

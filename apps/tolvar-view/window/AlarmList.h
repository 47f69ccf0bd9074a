// The alarm list: a row for every alarm an operator still has to see (raised,
// acknowledged while out, cleared but not acknowledged), every shelved
// channel and every source that gives no data; newest first.
#pragma once

#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "Alarm.h"

class QPushButton;
class QTableWidget;

namespace tolvar::view {

struct AlarmRow {
    int indicator = 0;
    int channel = -1;   // -1: the source's fault
    qint64 at = -1;     // nowMs() of the raise, the shelving or the loss
    bool shelved = false;
    QStringList cells;  // time raised, indicator, channel, severity, value, limit, state
};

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

class AlarmList : public QWidget {
    Q_OBJECT
public:
    explicit AlarmList(QWidget* parent = nullptr);
    void show(std::vector<AlarmRow> rows);
    const std::vector<AlarmRow>& rows() const { return rows_; }
    QTableWidget* table() const { return table_; }

signals:
    void acknowledgeRequested(int indicator, int channel);
    void acknowledgeAllRequested();
    void shelveRequested(int indicator, int channel, qint64 forMs);
    void unshelveRequested(int indicator, int channel);

private:
    const AlarmRow* selected() const;
    void refreshButtons();

    QTableWidget* table_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QPushButton* shelve_ = nullptr;
    QPushButton* unshelve_ = nullptr;
    std::vector<AlarmRow> rows_;
};

}  // namespace tolvar::view

// The alarm list: a row for every alarm an operator still has to see (raised,
// acknowledged while out, cleared but not acknowledged), every shelved
// channel and every source that gives no data; newest first. An indicator's
// flood is one row, its alarms folded under it until it is double-clicked;
// acknowledging the flood row acknowledges them all.
#pragma once

#include <QDateTime>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

#include "AlarmRows.h"

class QPushButton;
class QTableWidget;

namespace tolvar::view {

class AlarmList : public QWidget {
    Q_OBJECT
public:
    explicit AlarmList(QWidget* parent = nullptr);
    // Every row at once.
    void show(std::vector<AlarmRow> rows);
    // The rows as the list they come from changed them, shown within
    // kFollowMs; more changes than the rows they touch are done as one
    // showing of `whole`, the list as it stands then.
    void follow(const std::vector<AlarmRowChange>& changes, std::function<const std::vector<AlarmRow>&()> whole);
    // Changes are waiting at the list's source: `pull` has it give them to
    // follow() just before they are shown, within kFollowMs.
    void expect(std::function<void()> pull);
    const std::vector<AlarmRow>& rows() const { return rows_; }
    QTableWidget* table() const { return table_; }

signals:
    void acknowledgeRequested(int indicator, int channel);
    void acknowledgeFloodRequested(int indicator);
    void acknowledgeAllRequested();
    void shelveRequested(int indicator, int channel, qint64 forMs);
    void unshelveRequested(int indicator, int channel);

private:
    const AlarmRow* selected() const;
    void refreshButtons();
    void flush();
    void reselect(std::pair<int, int> keep);
    // A row folded under its indicator's flood row.
    bool folded(const AlarmRow& row) const { return row.inFlood && !unfolded_.count(row.indicator); }
    void toggleFlood(int row);
    static QString floodHint();

    QTableWidget* table_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QPushButton* shelve_ = nullptr;
    QPushButton* unshelve_ = nullptr;
    std::vector<AlarmRow> rows_;
    std::vector<AlarmRowChange> pending_;
    std::function<const std::vector<AlarmRow>&()> whole_;
    std::function<void()> pull_;
    QTimer flushTimer_;
    std::set<int> unfolded_;  // the indicators whose flood shows its alarms
};

}  // namespace tolvar::view

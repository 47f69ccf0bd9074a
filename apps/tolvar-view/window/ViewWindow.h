// The window of tolvar-view: the indicators in a grid, a status line per
// source, and the tone switch.
#pragma once

#include <QImage>
#include <QMainWindow>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "AlarmList.h"
#include "HistoryCell.h"
#include "IndicatorCell.h"
#include "Journal.h"
#include "PanelController.h"
#include "TrendStrip.h"
#include "ViewOptions.h"

class QAction;
class QDockWidget;
class QLabel;
class QTimer;

namespace tolvar::view {

class ViewWindow : public QMainWindow {
    Q_OBJECT
public:
    ViewWindow(const ViewOptions& options, std::vector<std::unique_ptr<Source>> sources);
    ~ViewWindow() override;

    PanelController& controller() { return *controller_; }
    // True once no picture waits for a redraw at a new size.
    bool settled() const;
    void setMuted(bool muted);
    // The tones cannot sound (why: "TOLVAR_MUTE is set", a device that does
    // not open): the status bar says so instead of on or muted.
    void setTonesUnavailable(const QString& why);
    // The size to open at: every indicator at the size it asks for, or, when
    // that is more than `available` (a screen; empty: no bound), as much as
    // fits, the grid and the status lines scrolling.
    QSize sizeFor(const QSize& available) const;
    // The indicator's picture as the window shows it.
    QImage picture(int indicator) const;
    AlarmList* alarmList() const { return alarmList_; }
    // The alarm list as it stands now, and its column titles, for a viewer elsewhere.
    std::vector<AlarmRow> alarmRows() const;
    QStringList alarmColumns() const;
    QAction* acknowledgeAllAction() const { return acknowledgeAll_; }
    // The journal's trouble as the status bar says it ("" while it writes).
    QString journalTrouble() const;

    // Its picture at `size` with `bar` selected, for a viewer elsewhere; the
    // window's own selection stays as it is.
    QImage picture(int indicator, QSize size, int bar) const;
    // The bar a click at `pos` of its picture at `size` selects.
    std::optional<int> barAt(int indicator, QPoint pos, QSize size) const;
    // The bars viewers elsewhere have selected: their readouts' notes are
    // kept, ready for pictures of them.
    void setViewerSelections(int indicator, std::set<int> bars);

signals:
    // A line for standard error: the journal cannot be written, or can again.
    void journalNotice(const QString& line);

private:
    void refreshStatus(int indicator);
    void refreshTones();
    void refreshRecording();
    void refreshHistory(int indicator);
    // Restarts the indicator's history window.
    void resetPeaks(int indicator);
    // What each indicator keeps of its past, fed before it draws.
    void connectHistories();
    // A click on a bar opens its trend, a second click (or Esc) closes it.
    void toggleTrend(int indicator, int channel);
    void showTrend(const std::optional<TrendStrip::Channel>& channel);
    void refreshAlarmList();
    void onAlarmEvents(const std::vector<AlarmEvent>& events);
    void writeJournal(std::vector<QByteArray> lines);
    void addBarActions(int indicator, int channel, QMenu* menu);
    // One tone for the horn, when it is due; true when it sounded.
    bool soundHorn(int indicator);

    std::vector<IndicatorCell> cells_;
    std::vector<HistoryCell*> histories_;  // one per indicator, children of the window
    std::vector<IndicatorSettings> settings_;
    TrendStrip* trend_ = nullptr;  // the clicked channel's history, under the indicators
    QDockWidget* trendDock_ = nullptr;
    std::unique_ptr<PanelController> controller_;
    std::vector<QLabel*> statusLabels_;
    QLabel* muteLabel_ = nullptr;
    QLabel* recordLabel_ = nullptr;  // a recording that cannot be written, while it cannot
    QAction* muteAction_ = nullptr;
    QAction* acknowledgeAll_ = nullptr;
    QString noTones_;
    QStringList titles_;
    AlarmList* alarmList_ = nullptr;
    QDockWidget* alarmDock_ = nullptr;
    std::unique_ptr<Journal> journal_;
    QLabel* journalLabel_ = nullptr;
    QTimer* journalRetry_ = nullptr;
    QTimer* hornTimer_ = nullptr;
    qint64 lastTone_ = -1;
};

}  // namespace tolvar::view

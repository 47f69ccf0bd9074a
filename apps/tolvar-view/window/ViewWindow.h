// The window of tolvar-view, a view of the panel's model: the indicators in
// a grid, the trend of a clicked bar, the alarm list, a status line per
// source, the tone switch and the menus. It lays out and forwards; the
// model decides.
#pragma once

#include <QImage>
#include <QMainWindow>

#include <memory>
#include <optional>
#include <vector>

#include "AlarmList.h"
#include "IndicatorCell.h"
#include "OverviewPanel.h"
#include "PanelModel.h"
#include "TrendStrip.h"
#include "ViewOptions.h"

class QAction;
class QDockWidget;
class QGridLayout;
class QScrollArea;
class QLabel;
class QTimer;

namespace tolvar::view {

class StatusLine;

class ViewWindow : public QMainWindow {
    Q_OBJECT
public:
    // A view of `model`, which outlives it.
    ViewWindow(PanelModel& model, const ViewOptions& options);
    ~ViewWindow() override;

    PanelModel& model() const { return model_; }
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
    // Its picture at `size` with the bar of `channel` selected, for a viewer
    // elsewhere; the window's own selection stays as it is.
    QImage picture(int indicator, QSize size, int channel) const;
    // The channel whose bar a click at `pos` of its picture at `size` selects.
    std::optional<int> barAt(int indicator, QPoint pos, QSize size) const;
    AlarmList* alarmList() const { return alarmList_; }
    OverviewPanel* overview() const { return overview_; }
    QAction* acknowledgeAllAction() const { return acknowledgeAll_; }
    // The journal's trouble as the status bar says it ("" while it writes).
    QString journalTrouble() const;

protected:
    bool event(QEvent* event) override;

private:
    // The window with its frame within its screen's free area: held smaller
    // (the grid and the status lines scrolling) and moved onto it. The frame
    // is known once the window manager has framed the window.
    void keepOnScreen();
    void buildGrid(int columns, bool grows);
    // Indicator i's cell in the grid, its status line and what it takes from the model.
    void addCell(int i);
    void addStatusLine();
    void followIndicator(int i);
    void buildTrendDock();
    void buildAlarmDock();
    void buildOverviewDock();
    void refreshOverview();
    // A click on the overview: the channel read out, its indicator scrolled into sight.
    void openChannel(int k);
    void buildStatusBar();
    void buildMenus();
    void followModel();
    void startHorn();
    void refreshStatus(int indicator);
    void refreshTones();
    void refreshRecording();
    void refreshJournal();
    void refreshExtras(int indicator);
    // A click on a bar opens its trend, a second click (or Esc) closes it.
    void toggleTrend(int indicator, int channel);
    void showTrend(const std::optional<TrendStrip::Channel>& channel);
    void addBarActions(int indicator, int channel, QMenu* menu);
    // One tone for the horn, when it is due; true when it sounded.
    bool soundHorn(int indicator);

    PanelModel& model_;
    std::vector<IndicatorCell> cells_;
    QWidget* cellsWidget_ = nullptr;
    QGridLayout* grid_ = nullptr;
    int columns_ = 1;
    QWidget* statusLines_ = nullptr;
    QScrollArea* statusArea_ = nullptr;
    TrendStrip* trend_ = nullptr;  // the clicked channel's history, under the indicators
    QDockWidget* trendDock_ = nullptr;
    std::vector<StatusLine*> statusLabels_;
    QLabel* muteLabel_ = nullptr;
    QLabel* recordLabel_ = nullptr;  // a recording that cannot be written, while it cannot
    QAction* muteAction_ = nullptr;
    QAction* acknowledgeAll_ = nullptr;
    QString noTones_;
    AlarmList* alarmList_ = nullptr;
    QDockWidget* alarmDock_ = nullptr;
    OverviewPanel* overview_ = nullptr;
    QDockWidget* overviewDock_ = nullptr;
    QTimer* overviewTimer_ = nullptr;
    QLabel* journalLabel_ = nullptr;
    QTimer* hornTimer_ = nullptr;
    qint64 lastTone_ = -1;
};

}  // namespace tolvar::view

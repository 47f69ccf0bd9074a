// The window of tolvar-view: the indicators in a grid, a status line per
// source, and the tone switch.
#pragma once

#include <QImage>
#include <QMainWindow>

#include <memory>
#include <vector>

#include "HistoryCell.h"
#include "IndicatorCell.h"
#include "PanelController.h"
#include "ViewOptions.h"

class QAction;
class QLabel;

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

private:
    void refreshStatus(int indicator);
    void refreshTones();
    void refreshRecording();
    void refreshHistory(int indicator);
    // Restarts the indicator's history window.
    void resetPeaks(int indicator);

    std::vector<IndicatorCell> cells_;
    std::vector<HistoryCell*> histories_;  // one per indicator, children of the window
    std::unique_ptr<PanelController> controller_;
    std::vector<QLabel*> statusLabels_;
    QLabel* muteLabel_ = nullptr;
    QLabel* recordLabel_ = nullptr;  // a recording that cannot be written, while it cannot
    QAction* muteAction_ = nullptr;
    QString noTones_;
};

}  // namespace tolvar::view

// The window of tolvar-view: the indicators in a grid, a status line per
// source, and the tone switch.
#pragma once

#include <QImage>
#include <QMainWindow>

#include <memory>
#include <vector>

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
    // The indicator's picture as the window shows it.
    QImage picture(int indicator) const;

private:
    void refreshStatus(int indicator);

    std::vector<IndicatorCell> cells_;
    std::unique_ptr<PanelController> controller_;
    std::vector<QLabel*> statusLabels_;
    QLabel* muteLabel_ = nullptr;
    QAction* muteAction_ = nullptr;
};

}  // namespace tolvar::view

// The overview of the whole panel, docked in the window: the map of every
// channel (Overview.h gives its geometry and colours), the exceptions list
// under it, worst first, and a line reading out the channel last clicked.
#pragma once

#include <QWidget>

#include <vector>

#include "Overview.h"

class QLabel;
class QTableWidget;

namespace tolvar::view {

// The map: one cell per channel, as wide as it is given, as tall as its rows.
class OverviewMap : public QWidget {
    Q_OBJECT
public:
    explicit OverviewMap(QWidget* parent = nullptr);
    void show(std::vector<OverviewCell> cells);
    const std::vector<OverviewCell>& cells() const { return cells_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    // The k-th channel of the panel was clicked.
    void cellClicked(int k);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void fitRows();

    std::vector<OverviewCell> cells_;
};

class OverviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit OverviewPanel(QWidget* parent = nullptr);
    // The cells of every channel and the exceptions, worst first.
    void show(std::vector<OverviewCell> cells, const std::vector<ExceptionRow>& exceptions, qint64 now);
    void setReadout(const QString& text);
    OverviewMap* map() const { return map_; }
    QTableWidget* exceptions() const { return table_; }

    // The exceptions listed at most; the rest are counted.
    static constexpr int kListed = 500;

private:
    OverviewMap* map_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* count_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace tolvar::view

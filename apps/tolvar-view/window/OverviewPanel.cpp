/*
 * Shows the whole panel as a map of cells above a table of exceptions. OverviewPanel::show() hands
 * the cells to the map, which works out its height, its picture and its click hits from those same
 * cells and its current width, so the three agree. A click leaves the map as a cell index; the
 * readout line changes only through setReadout().
 */
#include "OverviewPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvar::view {

OverviewMap::OverviewMap(QWidget* parent) : QWidget(parent) {
    // paintEvent() fills the whole rectangle itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void OverviewMap::show(std::vector<OverviewCell> cells) {
    cells_ = std::move(cells);
    fitRows();
    update();
}

// Every row in sight: a layout gives a height for the width only to some widgets.
void OverviewMap::fitRows() {
    // The height follows from both the width and the number of cells, so show() and resizeEvent()
    // each come through here.
    const int h = heightForWidth(width());
    if (minimumHeight() != h) setMinimumHeight(h);
}

void OverviewMap::resizeEvent(QResizeEvent*) { fitRows(); }

// Never less than one pitch, so a map without cells keeps some height.
int OverviewMap::heightForWidth(int width) const { return std::max(kOverviewPitch, overviewHeight(int(cells_.size()), width)); }

QSize OverviewMap::sizeHint() const { return {400, heightForWidth(400)}; }

void OverviewMap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(kOverviewBackground));
    p.drawImage(0, 0, overviewPicture(cells_, width()));
}

void OverviewMap::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // A click that hits no cell emits nothing.
    if (const auto k = overviewCellAt(int(cells_.size()), width(), at.x(), at.y())) emit cellClicked(*k);
}

OverviewPanel::OverviewPanel(QWidget* parent) : QWidget(parent) {
    map_ = new OverviewMap;
    readout_ = new QLabel;
    // The readout's length must not set the panel's width.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    count_ = new QLabel;
    table_ = new QTableWidget(0, 5);
    table_->setHorizontalHeaderLabels(exceptionColumns());
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->addWidget(map_);
    column->addWidget(readout_);
    column->addWidget(count_);
    column->addWidget(table_, 1);
}

void OverviewPanel::show(std::vector<OverviewCell> cells, const std::vector<ExceptionRow>& exceptions, qint64 now) {
    map_->show(std::move(cells));
    // With 620 exceptions the first 500 are listed and the label gives both numbers; with 500 or
    // fewer it gives the total alone. "Worst" holds only because the caller passes them worst
    // first.
    const int listed = std::min(int(exceptions.size()), kListed);
    count_->setText(int(exceptions.size()) > listed
                        ? tr("Exceptions: %1, the worst %2 listed").arg(exceptions.size()).arg(listed)
                        : tr("Exceptions: %1").arg(exceptions.size()));
    table_->setRowCount(listed);
    for (int r = 0; r < listed; ++r) {
        const ExceptionRow& e = exceptions[std::size_t(r)];
        const QStringList cells = exceptionCells(e, now);
        for (int k = 0; k < int(cells.size()); ++k) {
            QTableWidgetItem* item = table_->item(r, k);
            // Items are made once per cell and reused by later calls, which set only the texts
            // that differ.
            if (!item) table_->setItem(r, k, item = new QTableWidgetItem);
            if (item->text() != cells[k]) item->setText(cells[k]);
        }
    }
}

void OverviewPanel::setReadout(const QString& text) { readout_->setText(text); }

}  // namespace tolvar::view

#include "AlarmList.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tolvar::view {
namespace {

// The list's table, whose columns fit their texts as Qt's own fit does, but
// with each text measured once: the delegate lays a text out to measure it,
// and with 64 channels at their limits 64 cells change at every redraw, the
// same few values among them again and again. Every cell holds plain text in
// the table's font, so a text is as wide in any row of its column.
class AlarmTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    int sizeHintForColumn(int column) const override {
        if (column < 0 || column >= columnCount()) return -1;
        ensurePolished();
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        int hint = 0;
        for (int row = 0; row < rowCount(); ++row)
            if (!isRowHidden(row)) hint = std::max(hint, measured(option, row, column));
        return showGrid() ? hint + 1 : hint;
    }

    // The width a cell asks of its column, as sizeHintForColumn() counts it.
    int cellWidth(int row, int column) const {
        ensurePolished();
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const int w = measured(option, row, column);
        return showGrid() ? w + 1 : w;
    }

    // resizeColumnToContents(), with the header's own text measured once:
    // it changes only with the font or the style.
    void fitColumn(int column) {
        if (column < 0 || column >= columnCount() || horizontalHeader()->isSectionHidden(column)) return;
        if (headerWidths_.size() != std::size_t(columnCount())) headerWidths_.assign(std::size_t(columnCount()), -1);
        int& header = headerWidths_[std::size_t(column)];
        if (header < 0) header = horizontalHeader()->sectionSizeHint(column);
        horizontalHeader()->resizeSection(column, std::max(sizeHintForColumn(column), header));
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            widths_.clear();
            headerWidths_.clear();
        }
        QTableWidget::changeEvent(event);
    }

private:
    int measured(const QStyleOptionViewItem& option, int row, int column) const {
        if (widths_.size() != std::size_t(columnCount())) widths_.assign(std::size_t(columnCount()), {});
        QHash<QString, int>& widths = widths_[std::size_t(column)];
        const QModelIndex index = model()->index(row, column);
        const QString text = index.data().toString();
        auto it = widths.constFind(text);
        if (it == widths.cend()) {
            if (widths.size() >= kMaxTexts) widths.clear();
            it = widths.insert(text, itemDelegateForIndex(index)->sizeHint(option, index).width());
        }
        return *it;
    }

    static constexpr qsizetype kMaxTexts = 4096;  // a column's measured texts; then measured anew
    mutable std::vector<QHash<QString, int>> widths_;
    std::vector<int> headerWidths_;  // each column's header text, measured; -1: not yet
};

// Changes wait this long to be shown together: an alarm storm changes the
// list at every reading, and the columns are fitted once per showing.
constexpr int kFollowMs = 100;

}  // namespace

AlarmList::AlarmList(QWidget* parent) : QWidget(parent) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFollowMs);
    connect(&flushTimer_, &QTimer::timeout, this, &AlarmList::flush);
    table_ = new AlarmTable(0, 7);
    table_->setHorizontalHeaderLabels(alarmColumns());
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    table_->resizeColumnsToContents();  // to the headers' texts while empty
    acknowledge_ = new QPushButton(tr("&Acknowledge"));
    auto* all = new QPushButton(tr("Acknowledge a&ll"));
    shelve_ = new QPushButton(tr("&Shelve"));
    auto* shelfMenu = new QMenu(shelve_);
    for (const ShelfChoice& choice : kShelfChoices)
        shelfMenu->addAction(tr("For %1").arg(QString::fromLatin1(choice.text)), this, [this, choice] {
            if (const AlarmRow* r = selected(); r && r->channel >= 0)
                emit shelveRequested(r->indicator, r->channel, qint64(choice.minutes) * 60000);
        });
    shelve_->setMenu(shelfMenu);
    unshelve_ = new QPushButton(tr("&Unshelve"));
    connect(acknowledge_, &QPushButton::clicked, this, [this] {
        const AlarmRow* r = selected();
        if (r && r->flood) emit acknowledgeFloodRequested(r->indicator);
        else if (r) emit acknowledgeRequested(r->indicator, r->channel);
    });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { toggleFlood(row); });
    connect(all, &QPushButton::clicked, this, &AlarmList::acknowledgeAllRequested);
    connect(unshelve_, &QPushButton::clicked, this, [this] {
        if (const AlarmRow* r = selected(); r && r->shelved) emit unshelveRequested(r->indicator, r->channel);
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &AlarmList::refreshButtons);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {acknowledge_, all, shelve_, unshelve_}) buttons->addWidget(b);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->addWidget(table_, 1);
    column->addLayout(buttons);
    refreshButtons();
}

void AlarmList::show(std::vector<AlarmRow> rows) {
    // The selection stays on its alarm as rows come and go.
    const AlarmRow* before = selected();
    const std::pair<int, int> keep = before ? std::pair(before->indicator, before->channel) : std::pair(-2, -2);
    rows_ = std::move(rows);
    // Columns fit their texts, measured once per changed column after the
    // update: fitting after every cell would measure every row for each.
    std::vector<bool> changed(std::size_t(table_->columnCount()), table_->rowCount() != int(rows_.size()));
    table_->setRowCount(int(rows_.size()));
    int reselect = -1;
    for (int r = 0; r < int(rows_.size()); ++r) {
        const AlarmRow& row = rows_[std::size_t(r)];
        for (int k = 0; k < int(row.cells.size()); ++k) {
            QTableWidgetItem* item = table_->item(r, k);
            if (!item) table_->setItem(r, k, item = new QTableWidgetItem);
            item->setToolTip(row.flood ? floodHint() : QString());
            if (item->text() != row.cells[k]) {
                item->setText(row.cells[k]);
                changed[std::size_t(k)] = true;
            }
        }
        table_->setRowHidden(r, folded(row));
        if (std::pair(row.indicator, row.channel) == keep) reselect = r;
    }
    for (int k = 0; k < table_->columnCount(); ++k)
        if (changed[std::size_t(k)]) static_cast<AlarmTable*>(table_)->fitColumn(k);
    if (reselect >= 0) table_->selectRow(reselect);
    else table_->clearSelection();
    refreshButtons();
}

void AlarmList::follow(const std::vector<AlarmRowChange>& changes, std::function<const std::vector<AlarmRow>&()> whole) {
    pending_.insert(pending_.end(), changes.begin(), changes.end());
    whole_ = std::move(whole);
    if (!flushTimer_.isActive()) flushTimer_.start();
}

void AlarmList::expect(std::function<void()> pull) {
    pull_ = std::move(pull);
    if (!flushTimer_.isActive()) flushTimer_.start();
}

void AlarmList::flush() {
    if (const auto pull = std::exchange(pull_, {})) pull();
    flushTimer_.stop();  // what the pull gave is shown now
    std::vector<AlarmRowChange> changes = std::exchange(pending_, {});
    // Past this many, each row inserted or removed on its own moves the rest
    // of the table more than showing them all at once does.
    if (whole_ && changes.size() > std::max<std::size_t>(64, rows_.size() / 4)) {
        show(whole_());
        return;
    }
    const AlarmRow* before = selected();
    const std::pair<int, int> keep = before ? std::pair(before->indicator, before->channel) : std::pair(-2, -2);
    auto* table = static_cast<AlarmTable*>(table_);
    const int columns = table->columnCount();
    // A column is fitted anew only when a text that may have been its widest
    // goes; otherwise it widens to the widest of the new texts.
    std::vector<bool> refit(std::size_t(columns), false);
    std::vector<int> widest(std::size_t(columns), 0);
    const auto going = [&](int row, int k) {
        if (!table->isRowHidden(row) && table->cellWidth(row, k) >= table->columnWidth(k)) refit[std::size_t(k)] = true;
    };
    const auto coming = [&](int row, int k) {
        if (!table->isRowHidden(row)) widest[std::size_t(k)] = std::max(widest[std::size_t(k)], table->cellWidth(row, k));
    };
    for (const AlarmRowChange& c : changes) {
        switch (c.kind) {
            case AlarmRowChange::Removed:
                for (int k = 0; k < columns; ++k) going(c.row, k);
                table->removeRow(c.row);
                rows_.erase(rows_.begin() + c.row);
                break;
            case AlarmRowChange::Inserted:
                table->insertRow(c.row);
                table->setRowHidden(c.row, folded(c.value));
                for (int k = 0; k < columns; ++k) {
                    auto* item = new QTableWidgetItem(c.value.cells.value(k));
                    if (c.value.flood) item->setToolTip(floodHint());
                    table->setItem(c.row, k, item);
                    coming(c.row, k);
                }
                rows_.insert(rows_.begin() + c.row, c.value);
                break;
            case AlarmRowChange::Changed:
                if (table->isRowHidden(c.row) != folded(c.value)) {
                    // Into a flood or out of it: its texts leave or join the columns.
                    for (int k = 0; k < columns; ++k) going(c.row, k);
                    table->setRowHidden(c.row, folded(c.value));
                    for (int k = 0; k < columns; ++k) coming(c.row, k);
                }
                for (int k = 0; k < columns; ++k) {
                    QTableWidgetItem* item = table->item(c.row, k);
                    const QString text = c.value.cells.value(k);
                    if (item->text() == text) continue;
                    going(c.row, k);
                    item->setText(text);
                    coming(c.row, k);
                }
                rows_[std::size_t(c.row)] = c.value;
                break;
        }
    }
    for (int k = 0; k < columns; ++k) {
        if (refit[std::size_t(k)]) table->fitColumn(k);
        else if (widest[std::size_t(k)] > table->columnWidth(k)) table->setColumnWidth(k, widest[std::size_t(k)]);
    }
    if (!selected() && keep.first != -2) reselect(keep);
    refreshButtons();
}

// What a flood row does, on the row itself: its alarms are folded under it.
QString AlarmList::floodHint() {
    return tr("A flood of alarms: double-click to show them, again to fold them; Acknowledge acknowledges them all");
}

// A flood row shows its alarms, or folds them again.
void AlarmList::toggleFlood(int row) {
    if (row < 0 || row >= int(rows_.size()) || !rows_[std::size_t(row)].flood) return;
    const int indicator = rows_[std::size_t(row)].indicator;
    if (!unfolded_.erase(indicator)) unfolded_.insert(indicator);
    for (int r = 0; r < int(rows_.size()); ++r)
        if (rows_[std::size_t(r)].indicator == indicator) table_->setRowHidden(r, folded(rows_[std::size_t(r)]));
    table_->resizeColumnsToContents();
}

// The selection stays on its channel when its row goes and another of the
// channel's comes (raised anew, say).
void AlarmList::reselect(std::pair<int, int> keep) {
    for (int r = 0; r < int(rows_.size()); ++r)
        if (std::pair(rows_[std::size_t(r)].indicator, rows_[std::size_t(r)].channel) == keep) {
            table_->selectRow(r);
            return;
        }
    table_->clearSelection();
}

const AlarmRow* AlarmList::selected() const {
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    if (items.isEmpty()) return nullptr;
    const int r = items.front()->row();
    return r >= 0 && r < int(rows_.size()) ? &rows_[std::size_t(r)] : nullptr;
}

void AlarmList::refreshButtons() {
    const AlarmRow* r = selected();
    acknowledge_->setEnabled(r != nullptr && !r->shelved);
    shelve_->setEnabled(r != nullptr && r->channel >= 0 && !r->shelved);
    unshelve_->setEnabled(r != nullptr && r->shelved);
}

}  // namespace tolvar::view

#include "AlarmList.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tolvar::view {
namespace {

QString number(double v) { return QLocale().toString(v, 'g', 6); }

QString clock(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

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
        if (widths_.size() != std::size_t(columnCount())) widths_.assign(std::size_t(columnCount()), {});
        QHash<QString, int>& widths = widths_[std::size_t(column)];
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        int hint = 0;
        for (int row = 0; row < rowCount(); ++row) {
            if (isRowHidden(row)) continue;
            const QModelIndex index = model()->index(row, column);
            const QString text = index.data().toString();
            auto it = widths.constFind(text);
            if (it == widths.cend()) {
                if (widths.size() >= kMaxTexts) widths.clear();
                it = widths.insert(text, itemDelegateForIndex(index)->sizeHint(option, index).width());
            }
            hint = std::max(hint, *it);
        }
        return showGrid() ? hint + 1 : hint;
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) widths_.clear();
        QTableWidget::changeEvent(event);
    }

private:
    static constexpr qsizetype kMaxTexts = 4096;  // a column's measured texts; then measured anew
    mutable std::vector<QHash<QString, int>> widths_;
};

}  // namespace

std::vector<AlarmRow> alarmRows(const AlarmBook& book, const std::function<QString(int)>& title,
                                const std::function<QDateTime(qint64)>& wall) {
    std::vector<AlarmRow> rows;
    for (int i = 0; i < book.indicators(); ++i) {
        if (const CommsFault* f = book.fault(i))
            rows.push_back({i, -1, f->since, false,
                            {clock(wall(f->since)), title(i), f->name, AlarmList::tr("no data"), QString(), QString(),
                             f->acknowledged ? AlarmList::tr("data lost, acknowledged") : AlarmList::tr("data lost")}});
        for (int c = 0; c < book.channels(i); ++c) {
            const AlarmRecord& r = *book.record(i, c);
            const QString value = r.measured ? number(r.value) : AlarmList::tr("no data");
            if (r.shelvedUntil >= 0) {
                rows.push_back({i, c, r.shelvedAt, true,
                                {QString(), title(i), r.name, QString(), value, QString(),
                                 AlarmList::tr("shelved until %1").arg(clock(wall(r.shelvedUntil)))}});
            } else if (r.state != AlarmState::Normal) {
                rows.push_back({i, c, r.raisedAt, false,
                                {clock(wall(r.raisedAt)), title(i), r.name, QString::fromLatin1(severityName(r.severity)),
                                 value, number(r.limit), QString::fromLatin1(alarmStateName(r.state))}});
            }
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const AlarmRow& a, const AlarmRow& b) { return a.at > b.at; });
    return rows;
}

AlarmList::AlarmList(QWidget* parent) : QWidget(parent) {
    table_ = new AlarmTable(0, 7);
    table_->setHorizontalHeaderLabels({tr("Raised"), tr("Indicator"), tr("Channel"), tr("Severity"), tr("Value"),
                                       tr("Limit"), tr("State")});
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
        if (const AlarmRow* r = selected()) emit acknowledgeRequested(r->indicator, r->channel);
    });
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
            if (item->text() != row.cells[k]) {
                item->setText(row.cells[k]);
                changed[std::size_t(k)] = true;
            }
        }
        if (std::pair(row.indicator, row.channel) == keep) reselect = r;
    }
    for (int k = 0; k < table_->columnCount(); ++k)
        if (changed[std::size_t(k)]) table_->resizeColumnToContents(k);
    if (reselect >= 0) table_->selectRow(reselect);
    else table_->clearSelection();
    refreshButtons();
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

#include "HistoryCell.h"

#include <QDateTime>

namespace tolvar::view {

HistoryCell::HistoryCell(const HistoryOptions& options, const QString& name, double maxFps, QObject* parent)
    : QObject(parent), options_(options) {
    if (options.enabled()) history_ = std::make_unique<History>(options.windowMs, maxFps);
    if (!options.recordDir.isEmpty()) recorder_ = std::make_unique<Recorder>(options.recordDir, name);
}

QStringList HistoryCell::channelNames(const Reading& latest, qsizetype count) {
    QStringList names;
    for (qsizetype i = 0; i < count; ++i)
        names << (i < latest.names.size() && !latest.names[i].isEmpty() ? latest.names[i] : QString::number(i + 1));
    return names;
}

void HistoryCell::shown(const QVector<double>& values, const Reading& latest) {
    if (history_) history_->push(nowMs(), values);
    if (recorder_) recorder_->record(QDateTime::currentDateTimeUtc(), channelNames(latest, values.size()), values);
}

void HistoryCell::reset() {
    if (history_) history_->reset();
}

}  // namespace tolvar::view

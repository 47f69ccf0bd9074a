/*
 * Splits incoming bytes into lines, decodes each and emits the values as a reading, all stamped
 * with the time of decoding. Bytes of an unfinished line stay in the splitter between calls.
 */
#include "LineSource.h"

namespace tolvar::view {

LineSource::LineSource(QString name, QObject* parent) : Source(parent), name_(std::move(name)) {}

void LineSource::setState(SourceState s, const QString& why) {
    // Repeating the same state and reason emits nothing, so calling this for every good line is
    // cheap.
    if (s == state_ && why == why_) return;
    state_ = s;
    why_ = why;
    emit stateChanged(s, why);
}

void LineSource::consume(QByteArrayView bytes) {
    const int droppedBefore = splitter_.dropped();
    const QVector<QByteArray> lines = splitter_.feed(bytes);
    if (splitter_.dropped() != droppedBefore)
        emit problem(QStringLiteral("a line longer than %1 MiB was skipped").arg(kMaxLineBytes >> 20));
    for (const QByteArray& line : lines) deliver(line);
}

void LineSource::consumeEnd() {
    if (auto last = splitter_.finish()) deliver(*last);
}

void LineSource::deliver(QByteArrayView line) {
    QString why;
    auto values = decoder_.decode(line, &why);
    // A line without values and without a reason is skipped silently.
    if (!values) {
        if (!why.isEmpty()) emit problem(why);
        return;
    }
    const qint64 now = nowMs();
    Reading r;
    r.stamps = QVector<qint64>(values->size(), now);
    r.values = std::move(*values);
    setState(SourceState::Receiving);
    emit reading(r);
}

}  // namespace tolvar::view

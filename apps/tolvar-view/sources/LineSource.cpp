/*
 * Turns a byte stream into readings: consume() cuts it into lines, take() has each one decoded and
 * keeps just the newest good group, and deliver() sends that group with the number of groups it
 * stands for. Problems go through report(), which lets the first out at once and holds the rest
 * until deliver() flushes them, so a batch has to end with deliver() even when it brought no good
 * group.
 */
#include "LineSource.h"

namespace tolvar::view {

LineSource::LineSource(QString name, QObject* parent) : Source(parent), name_(std::move(name)) {}

void LineSource::setState(SourceState s, const QString& why) {
    if (s == state() && why == this->why()) return;
    emit stateChanged(s, why);
}

qsizetype LineSource::consume(QByteArrayView bytes, QDeadlineTimer deadline) {
    return splitter_.feed(bytes, [&](std::optional<QByteArrayView> line) {
        take(line);
        // Asked after the line is taken, so a deadline already past still gets one complete line
        // done.
        return !deadline.hasExpired();
    });
}

void LineSource::consumeEnd() {
    if (auto last = splitter_.finish()) take(QByteArrayView(*last));
}

qint64 LineSource::passOver(QByteArrayView bytes) {
    // A partial line held from before ends at the first newline here, so it is counted too: "1,2"
    // held and "3\n4\n" passed over make 2 lines.
    const qint64 lines = bytes.count('\n');
    decoder_.skipLines(lines);
    splitter_.reset();
    return lines;
}

void LineSource::restartLines() {
    splitter_.reset();
    decoder_.restartLines();
}

void LineSource::take(std::optional<QByteArrayView> line) {
    if (!line) {
        decoder_.skipLines(1);
        report(QStringLiteral("line %1: longer than %2 MiB, skipped").arg(decoder_.lineNumber()).arg(kMaxLineBytes >> 20));
        return;
    }
    QString why;
    auto values = decoder_.decode(*line, &why);
    if (values) {
        newest_ = std::move(*values);
        ++groups_;
    } else if (!why.isEmpty()) {
        report(why);
    }
}

void LineSource::report(const QString& message) {
    if (!reportedInBatch_) {
        reportedInBatch_ = true;
        emit problem(message);
        return;
    }
    ++heldProblems_;
    latestProblem_ = message;
}

void LineSource::flushProblems() {
    if (heldProblems_ > 0) emit problems(heldProblems_, latestProblem_);
    heldProblems_ = 0;
    reportedInBatch_ = false;
    latestProblem_.clear();
}

void LineSource::deliver(qint64 stamp) {
    // Comes before the test for groups, so a batch of nothing but bad lines still reports them and
    // opens the next batch.
    flushProblems();
    if (groups_ == 0) return;
    Reading r;
    r.values = std::exchange(newest_, {});
    r.stamps = QVector<qint64>(r.values.size(), stamp);
    r.groups = std::exchange(groups_, 0);
    delivered_ = r.values;
    setState(SourceState::Receiving);
    emit reading(r);
}

void LineSource::deliverAgain() {
    if (delivered_.isEmpty()) return;
    Reading r;
    r.values = delivered_;
    r.stamps = QVector<qint64>(r.values.size(), nowMs());
    setState(SourceState::Receiving);
    emit reading(r);
}

}  // namespace tolvar::view

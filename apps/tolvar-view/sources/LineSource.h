// What the pipe and file sources share: bytes in, groups of values out.
#pragma once

#include <QDeadlineTimer>

#include "LineParser.h"
#include "Source.h"

namespace tolvar::view {

class LineSource : public Source {
    Q_OBJECT
public:
    explicit LineSource(QString name, QObject* parent = nullptr);
    QString name() const override { return name_; }

    // One turn of reading and checking lines takes at most about this long:
    // a larger backlog is worked off over several turns of the event loop,
    // and only the newest good group of each turn is shown.
    static constexpr int kTurnMs = 5;

protected:
    // Cuts the bytes into lines, and counts and checks every complete one;
    // the newest good group waits for deliver(). Stops after the line during
    // which the deadline passes, and returns the bytes used up to there.
    qsizetype consume(QByteArrayView bytes, QDeadlineTimer deadline = QDeadlineTimer::Forever);
    // The stream is over: a last line without a newline still counts.
    void consumeEnd();
    // Counts the lines these bytes end without checking them (a backlog too
    // large to check in time); a partial line before them goes with them.
    // Returns the number of lines passed over.
    qint64 passOver(QByteArrayView bytes);
    // Sends the newest good group since the last delivery, if any, as one
    // reading stamped `stamp`; and the problems held back on the way.
    void deliver(qint64 stamp);
    // Sends the last group delivered once more, stamped now: the source said
    // it again.
    void deliverAgain();
    // The next line is the first of a new stream (a file read again from its
    // start): numbered 1, and a partial line before it is dropped.
    void restartLines();
    void setState(SourceState s, const QString& why = {});

private:
    void take(std::optional<QByteArrayView> line);
    void report(const QString& message);
    void flushProblems();

    QString name_;
    LineSplitter splitter_;
    GroupDecoder decoder_;
    QVector<double> newest_, delivered_;
    qint64 groups_ = 0;  // good groups since the last delivery
    // One problem goes out at once; those after it in the same batch are
    // counted and sent as one, with the latest.
    int heldProblems_ = 0;
    bool reportedInBatch_ = false;
    QString latestProblem_;
};

}  // namespace tolvar::view

// The alarm journal: one JSON object a line, appended, never rewritten.
//
// Each line goes out in one write() on a descriptor opened for appending, so
// that lines of several writers never interleave and a line is never cut:
// the room for it is claimed first, and a line the disk takes only in part is
// taken back. Lines that cannot be written (a full disk, a removed folder, a
// pipe nobody reads) are held, in order, and tried again at the next event
// and by retry(). A named pipe or a device (/dev/null, /dev/stdout to a log
// collector) is written without blocking; a line a full pipe takes only in
// part is finished before the next one, and a reader that goes away ends
// nothing but the writing, until a reader comes back.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <deque>

#include "Alarm.h"

namespace tolvar::view {

// One event as its journal line, "\n" included. `wall` is the event's time
// on the wall clock.
QByteArray journalLine(const AlarmEvent& e, const QDateTime& wall);
// The record of `count` lines the journal had to drop, at `wall`.
QByteArray lostLine(qint64 count, const QDateTime& wall);
// The view started, or stopped with these alarms standing (each channel not
// normal, and each source without data): a journal read back into states
// knows where a run began and ended.
QByteArray startedLine(const QDateTime& wall);
QByteArray stoppedLine(const AlarmBook& alarms, const QDateTime& wall);

class Journal {
public:
    explicit Journal(QString path) : path_(std::move(path)) {}
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const QString& path() const { return path_; }
    // Opens the file when it is not open; false, with error(), when it cannot be.
    bool open();
    // Adds the line and writes every line held. False while lines are held;
    // error() says why.
    bool append(QByteArray line);
    bool retry();
    int held() const { return int(held_.size()); }
    const QString& error() const { return error_; }

    // Lines held at most; past them the oldest are dropped, and counted:
    // when the journal takes lines again, a `lost` record with their number
    // goes first, where they would have been.
    static constexpr std::size_t kMaxHeld = 100000;
    qint64 dropped() const { return dropped_; }
    // The lines dropped and not yet recorded as lost, and those still held.
    qint64 unrecorded() const { return lost_ + lostInLine_ + qint64(held_.size()); }

private:
    // Writes the line, or what of it is still to go (a full pipe may take a part).
    bool writeOne(QByteArray& line);

    QString path_;
    int fd_ = -1;
    bool regular_ = true;  // a file, not a pipe or a device
    std::deque<QByteArray> held_;
    qint64 dropped_ = 0;
    qint64 lost_ = 0;  // dropped since the last `lost` record
    QByteArray lostLine_;  // that record, what is left of it once a pipe took a part
    qint64 lostInLine_ = 0;  // the lines it counts
    QString error_;
};

}  // namespace tolvar::view

// The alarm journal: one JSON object a line, appended, never rewritten.
//
// The lines of one moment (the events of one reading, each line whole) go
// out in one write() on a descriptor opened for appending, so that lines of
// several writers never interleave and a line is never cut: the room for them
// is claimed first, and lines the disk takes only in part are taken back. A
// pipe, a device or a file kept below a size is written a line a write. Lines that cannot be written (a full disk, a removed folder, a
// pipe nobody reads) are held, in order, and tried again at the next event
// and by retry(). A named pipe or a device (/dev/null, /dev/stdout to a log
// collector) is written without blocking; a line a full pipe takes only in
// part is finished before the next one, and a reader that goes away ends
// nothing but the writing, until a reader comes back.
//
// A file that moves is followed, as `tail -F` follows one: before each write
// the path is looked up, and when it names another file than the one open
// (logrotate renamed it and made a new one) or none (the file or its folder
// removed), the journal goes on in a new file at the path, said once in
// takeNote(); a folder that is gone holds the lines until it is back. reopen()
// (SIGHUP) starts a new file at the path at the next write.
//
// With a size limit, a line that would take the file past it goes to a new
// file: the file is renamed PATH.1 (PATH.1 to PATH.2, and so on; past `keep`
// files the oldest is removed), its last line a `rotated` record naming the
// path it goes on in, and the new file's first line a `rotated` record of the
// same time naming the file before. A line is never split between two files;
// one longer than the limit has a file to itself. A path that is a link
// (/dev/stdout sent to a file), or a file that cannot be renamed, is not
// rotated: it grows past the limit, said once in takeNote().
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <deque>
#include <utility>
#include <vector>

#include "Alarm.h"

namespace tolvar::view {

// One event as its journal line, "\n" included. `wall` is the event's time
// on the wall clock; recordedAt (ms since the epoch, -1 none): of an event
// of a recording played back, the time of the row it came with, written as
// `replay` so that a replay's events never pass for live ones.
QByteArray journalLine(const AlarmEvent& e, const QDateTime& wall, qint64 recordedAt = -1);
// The record of `count` lines the journal had to drop, at `wall`.
QByteArray lostLine(qint64 count, const QDateTime& wall);
// The view started, or stopped with these alarms standing (each channel not
// normal, and each source without data): a journal read back into states
// knows where a run began and ended.
QByteArray startedLine(const QDateTime& wall);
QByteArray stoppedLine(const AlarmBook& alarms, const QDateTime& wall);

// The records that join two files of a journal: `to` the path it goes on
// in, as the last line of the old file, and `from` the file before, as the
// first of the new.
QByteArray rotatedLine(const char* key, const QString& file, const QDateTime& wall);

struct JournalRotation {
    qint64 maxBytes = 0;  // a file's size at most; 0: no limit
    int keep = 5;         // the files kept besides the one written
};

class Journal {
public:
    explicit Journal(QString path, JournalRotation rotation = {}) : path_(std::move(path)), rotation_(rotation) {}
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const QString& path() const { return path_; }
    // Opens the file when it is not open; false, with error(), when it cannot be.
    bool open();
    // Adds the line and writes every line held. False while lines are held;
    // error() says why.
    bool append(QByteArray line);
    // The lines of one moment, in order: into a file in one write.
    bool append(std::vector<QByteArray> lines);
    bool retry();
    int held() const { return int(held_.size()); }
    const QString& error() const { return error_; }
    // What happened to the file since the last call ("" nothing): moved or
    // removed, and a new one begun; or it cannot be rotated.
    QString takeNote() { return std::exchange(note_, {}); }
    // The file is closed; the next write opens the path anew.
    void reopen();

    // Lines held at most; past them the oldest are dropped, and counted:
    // when the journal takes lines again, a `lost` record with their number
    // goes first, where they would have been.
    static constexpr std::size_t kMaxHeld = 100000;
    qint64 dropped() const { return dropped_; }
    // The lines dropped and not yet recorded as lost, and those still held.
    qint64 unrecorded() const { return lost_ + lostInLine_ + qint64(held_.size()); }

private:
    // Holds the line, the oldest dropped past kMaxHeld.
    void hold(QByteArray line);
    // Writes the line, or what of it is still to go (a full pipe may take a part).
    bool writeOne(QByteArray& line);
    // The open file is still the one at the path; else it is closed and a
    // new one opened. False when none can be.
    bool follow();
    // The file is renamed PATH.1 and a new one begun, joined by two records.
    // False when the new one cannot be begun; true, the note said once, when
    // the file cannot be renamed and so goes on.
    bool rotate();
    // One whole line, the room claimed first; a part written is taken back.
    bool writeWhole(const QByteArray& line);

    QString path_;
    int fd_ = -1;
    JournalRotation rotation_;
    bool regular_ = true;  // a file, not a pipe or a device
    bool linesInFile_ = false;  // the file open holds lines besides a `rotated` record
    bool cannotRotate_ = false;  // the last rotation could not rename the file (said)
    std::deque<QByteArray> held_;
    qint64 dropped_ = 0;
    qint64 lost_ = 0;  // dropped since the last `lost` record
    QByteArray lostLine_;  // that record, what is left of it once a pipe took a part
    qint64 lostInLine_ = 0;  // the lines it counts
    QString error_;
    QString note_;
};

}  // namespace tolvar::view

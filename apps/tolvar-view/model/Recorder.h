// What one indicator showed, written to CSV as it is shown: RFC 4180 with
// CRLF line ends, a header "time,<channel names>" (after a line of the
// settings shown with, when given: kRecordedSettingsMark and a query of
// setting keys, which a replay takes back from the first), then one row per shown
// update: the time in UTC (ISO 8601 with milliseconds), each value as the
// shortest text that reads back as the same double ("inf" and "-inf" for the
// infinities), an empty field where the picture had no data. A name that
// begins with '=', '+', '-', '@', a tab, CR or a quote is written with a
// quote (') before it, so that a spreadsheet takes no name for a formula;
// a replay takes the quote off.
//
// A file a UTC day: FOLDER/NAME-YYYY-MM-DD.csv. When the channels or the
// settings change, their header is written again, in the same file, and the rows after it are
// of the new channels (a replay takes a row whose time field is `time` as
// such a header). A file of that day whose last line was cut is left alone,
// and the rows go to NAME-YYYY-MM-DD-2.csv (-3, ...). Each row is written
// with one write(2) as it comes, nothing held in the program, whole or not
// at all: the room is claimed first (WholeWrite.h), so that a disk that
// fills up leaves no row cut in the file. A row that
// cannot be written (a full disk, a folder gone) is kept, and tried again
// with the next row and each second, the rows between kept too, up to
// kMaxPendingBytes; past that the oldest whole rows are let go and counted.
// Rows kept when the UTC day changes still go to their own day's file, first;
// those of a day before that are let go and counted.
// The view goes on all the while. Before each write the path is looked up:
// a file renamed (logrotate) or removed, or its folder, is followed by a new
// file at the path, said once; reopen() (SIGHUP) does the same at once.
#pragma once

#include <QDate>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include "ViewOptions.h"

namespace tolvar::view {

class Recorder : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPendingBytes = 4 * 1024 * 1024;

    // name: the indicator's, made safe for a file name here.
    Recorder(const QString& folder, const QString& name, QObject* parent = nullptr);
    ~Recorder() override;

    // One shown update. names: one per value; settings: settingsOf's, or
    // empty. Other settings than the last row's write the header again, as
    // other channels do.
    void record(const QDateTime& at, const QStringList& names, const QVector<double>& shown,
                const QByteArray& settings = {});
    // The settings line's query: the mode in force, the full scale, the
    // limits given and the units.
    static QByteArray settingsOf(const IndicatorSettings& s, Mode mode, const QString& units);
    QString path() const { return path_; }
    // The latest failure while it lasts, "" while rows are written.
    QString problem() const { return problem_; }

    // Text made safe as a part of a file name: letters, digits, '.', '-', '_';
    // every other character '_', and no leading '.'.
    static QString safeName(const QString& text);
    // The rows go on in a new file at the path (SIGHUP).
    void reopen();

    // One CSV field: with a quote (') before a name a spreadsheet would take
    // for a formula; quoted (and its quotes doubled) when it holds a comma, a
    // double quote, CR or LF.
    static QByteArray field(const QString& text);

signals:
    // Said once when writing fails, and once when it works again (or goes on
    // in a new file after the last one moved).
    void failed(const QString& why);
    void recovered(const QString& what);

private:
    bool open(const QDate& day);
    void close();
    bool moved() const;  // the path names another file than the one open, or none
    void flush();
    bool writePending();    // to the file open; false, said, when it cannot take them
    bool writeDayBefore();  // dayBefore_'s rows to their day's file
    void fail(const QString& why);

    QString folder_, name_, path_, problem_;
    int fd_ = -1;
    QDate day_;
    QByteArray header_;         // the last row's
    QByteArray pendingHeader_;  // the one the first row pending is under
    QByteArray pending_;    // bytes not written yet
    // Rows of the day before that its file could not take when the day
    // changed: they go to it, ahead of the day's rows.
    struct DayBefore {
        QDate day;
        QByteArray pending;
        QByteArray header;  // the one the first of them is under
    } dayBefore_;
    qint64 lost_ = 0;       // rows let go since the last failure began
    QTimer retry_;
};

}  // namespace tolvar::view

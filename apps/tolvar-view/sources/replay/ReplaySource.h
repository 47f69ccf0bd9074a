// replay:PATH[?speed=N&loop=1]: a CSV file played back as a source, at the
// pace of its `time` column times `speed`. A recording of --record is such a
// file; so is any CSV (RFC 4180) whose header has a column named `time`
// holding ISO 8601 times with a zone (2026-12-16T13:45:01.123Z): every other
// column is a channel, named by its header, its numbers written with '.',
// an empty field for no data.
//
// speed=0 plays the next row once the view has drawn the last one
// (shown()), so that every row is drawn once. At the end of the file the
// source ends; with loop=1 it starts again from the first row.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

#include "Source.h"
#include "SourceFactory.h"

namespace tolvar::view {

// RFC 4180 records from bytes fed in pieces, through libcsv (strict: a quote
// out of place is an error): a quoted field may hold commas, quotes (doubled)
// and line ends; lines end in CRLF or LF; blank lines are skipped.
class CsvReader {
public:
    CsvReader();
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Parses the bytes; each whole record is appended to out. False at the
    // first fault, with error().
    bool feed(QByteArrayView bytes, std::deque<QStringList>& out);
    // At the end of the input: the last record, when it has no line end.
    bool finish(std::deque<QStringList>& out);
    QString error() const { return error_; }

private:
    struct Parser;
    std::unique_ptr<Parser> p_;
    QStringList record_;
    std::deque<QStringList>* out_ = nullptr;
    QString error_;
    static void onField(void* data, std::size_t size, void* self);
    static void onRecord(int end, void* self);
};

class ReplaySource : public Source {
    Q_OBJECT
public:
    ReplaySource(QString locator, QString path, double speed, bool loop);
    void start() override;
    QString name() const override { return locator_; }
    // At speed 0 the next row follows.
    void shown() override;

private:
    bool openFile();
    bool fill();            // parses more of the file into rows_; false at its end
    void playDue();
    void ended(const QString& why);
    void failed(const QString& why);

    QString locator_, path_;
    double speed_;
    bool loop_;
    QFile file_;
    std::unique_ptr<CsvReader> csv_;
    std::deque<QStringList> rows_;
    qint64 row_ = 0;             // rows of the file taken so far, the header first
    int timeColumn_ = -1;
    QStringList names_;
    qint64 firstAt_ = -1;        // the first played row's time (ms since the epoch)
    qint64 startedAt_ = 0;       // nowMs() when it was played
    bool waitingForView_ = false;
    bool done_ = false;
    QTimer timer_;
};

// For SourceFactory: the locator checked, nothing opened until start().
std::unique_ptr<Source> makeReplaySource(const QString& locator, const SourceOptions& options, QString* error);

}  // namespace tolvar::view

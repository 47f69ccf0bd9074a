// replay:PATH[?speed=N&loop=1]: a CSV file played back as a source, at the
// pace of its `time` column times `speed`. A recording of --record is such a
// file; so is any CSV (RFC 4180) whose header has a column named `time`
// holding ISO 8601 times with a zone (2026-12-16T13:45:01.123Z): every other
// column is a channel, named by its header, its numbers written with '.',
// "inf" and "-inf" for the infinities, an empty field for no data. A name's
// leading quote (') is taken off: a recording writes one before a name a
// spreadsheet would take for a formula. A row with a field `time` is a new
// header: the channels from that row on. With names the user gave, the
// columns of those names are taken in the user's order when the recording
// has every one of them; else in the recording's order, said once.
//
// Each reading carries the time of its row (Reading::recordedAt). A row
// later than the wall clock by more than a day, or before the row played
// last, is skipped, the first of each said. A last row without its line end
// is taken only once the file has stopped growing for a second.
//
// speed=0 plays the next row once the view has drawn the last one
// (shown()), so that every row is drawn once. At the end of the file the
// source ends; with loop=1 it starts again from the first row, at least one
// redraw interval after the last row played.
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
    // userNames: the channels' names the user gave, in bar order; redrawMs: the view's least time between redraws.
    ReplaySource(QString locator, QString path, double speed, bool loop, QStringList userNames = {}, int redrawMs = 100);
    void start() override;
    QString name() const override { return locator_; }
    // At speed 0 the next row follows.
    void shown() override;

private:
    bool openFile();
    bool fill();            // parses more of the file into rows_; false at its end, or while its last row may grow
    void takeHeader(QStringList header);
    void playDue();
    void ended(const QString& why);
    void failed(const QString& why);

    QString locator_, path_;
    double speed_;
    bool loop_;
    QStringList userNames_;
    int redrawMs_;
    std::vector<int> order_;     // the column (not counting time) of each channel; empty: the recording's order
    QFile file_;
    std::unique_ptr<CsvReader> csv_;
    std::deque<QStringList> rows_;
    qint64 row_ = 0;             // rows of the file taken so far, the header first
    int settingsLines_ = 0;      // the settings line read before them (1 or 0)
    int timeColumn_ = -1;
    QStringList names_;
    qint64 firstAt_ = -1;        // the first played row's time (ms since the epoch)
    qint64 startedAt_ = 0;       // nowMs() when it was played
    qint64 lastAt_ = -1;         // the last played row's time
    qint64 lastPlayedAt_ = 0;    // nowMs() when it was played
    qint64 playedInPass_ = 0;
    bool endsInLine_ = true;     // the bytes read so far end in a line end
    qint64 settleSize_ = -1;     // the file's size when the end was first met without a line end
    qint64 settledAt_ = 0;       // nowMs() then
    bool atEnd_ = false;         // every row of the file is parsed
    bool saidFuture_ = false, saidBackwards_ = false;
    QString saidNames_;          // the last header's names that did not match the user's
    bool waitingForView_ = false;
    bool done_ = false;
    QTimer timer_;
};

// For SourceFactory: the locator checked, nothing opened until start().
std::unique_ptr<Source> makeReplaySource(const QString& locator, const SourceOptions& options, QString* error);

}  // namespace tolvar::view

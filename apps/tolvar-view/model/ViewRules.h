// The rules the view applies between its sources and its indicators: which
// values are too old to show, how often an indicator may redraw, how many
// error lines reach the terminal, and what the status bar says.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

#include "Source.h"

namespace tolvar::view {

// A value stamped `stamp` (-1: never heard from) is too old at `now`.
bool isStale(qint64 stamp, qint64 now, qint64 staleMs);

// A channel whose value is older than staleMs (or that was never heard from)
// is shown as NaN, so that the picture never passes off old values as current.
struct Shown {
    QVector<double> values;
    QVector<bool> stale;
};
Shown showAt(const Reading& r, qint64 now, qint64 staleMs);
// When the next fresh channel of r goes stale, or -1 when none will.
qint64 nextStaleAt(const Reading& r, qint64 now, qint64 staleMs);

// One redraw's channels: each a measurement or no data with the reason why.
struct Frame {
    QVector<double> values;
    QVector<Quality> qualities;  // one per value, as the source gave it, NoData where stale
    QStringList reasons;      // "" for a measurement
    QStringList names;
    QVector<qint64> lastGood; // nowMs() of each channel's last measurement; -1: none yet
    QVector<bool> shelved;    // the alarm's state, for the picture

    bool measured(qsizetype c) const { return c < qualities.size() && qualities[c] != Quality::NoData; }
};
// A channel has no data when it is stale (never heard, silent, its source
// ended or failed), when the source marks it bad, or when it is NaN.
// `configured`: the names the user gave; past them the source's, then the index.
Frame frameOf(const Reading& r, const Shown& shown, SourceState state, const QString& why,
              const QStringList& configured);
// The readout's note for a channel without data: why, and how old its last
// measurement is.
QString noDataNote(const QString& reason, qint64 lastGood, qint64 now);

// At most maxFps redraws a second: the next may come 1/maxFps s after the
// last was due. A redraw up to kLateMs late (its timer's lateness, a clock
// of whole milliseconds) keeps the periods where they were, so that redraws
// in a row do not fall a little further behind the data at each one; one
// later than that moves them by what it was late beyond kLateMs, so that no
// two redraws come closer than a period less kLateMs; one later than a whole
// period starts them anew.
class RedrawPacer {
public:
    static constexpr double kLateMs = 1;
    explicit RedrawPacer(double maxFps) : periodMs_(1000.0 / maxFps) {}
    qint64 delayAt(qint64 now) const;
    void redrawn(qint64 now);

private:
    double periodMs_;
    double last_ = -1;  // when the last redraw was due
};

// One line at once, then at most one more per window: the problems in between
// are counted and summed up in that line, with the latest of them.
class ProblemLimiter {
public:
    explicit ProblemLimiter(qint64 windowMs = 1000) : windowMs_(windowMs) {}
    // The line to print now, or nothing when it is held back. count: the
    // problems this message stands for, message quoting the latest of them.
    std::optional<QString> offer(const QString& message, qint64 now, int count = 1);
    // When held-back problems are waiting: the time to call flush().
    qint64 flushAt() const { return held_ > 0 ? windowEnd_ : -1; }
    std::optional<QString> flush(qint64 now);
    // The held-back problems summed up now, whatever the time: before a line
    // that is no problem (the end of the input) goes out.
    std::optional<QString> flushNow(qint64 now);

private:
    QString summary() const;

    qint64 windowMs_;
    qint64 windowEnd_ = -1;
    int held_ = 0;
    QString latest_;
};

// Everything the status bar tells about one source.
struct SourceStatus {
    QString name;
    SourceState state = SourceState::Waiting;
    QString why;
    qint64 lastUpdate = -1;       // nowMs(), below 0 for values older than the program
    QDateTime lastUpdateWall;     // the same moment on the wall clock, in UTC or local time; invalid: no update yet
    QVector<qint64> recent;       // nowMs() of the updates of the last kRateWindowMs, two at the least
    QString problem;
    qint64 problemAt = -1;

    static constexpr qint64 kRateWindowMs = 5000;
    static constexpr qint64 kProblemShownMs = 10000;
    void updated(qint64 now, const QDateTime& wall);
    double ratePerSecond(qint64 now) const;  // -1 before the second update
};
// For example "cpu: receiving, last 12:00:01, 2.0/s" or
// "-: ended (end of input), last 12:00:01, no data since 12:00:06", in the
// view's own words like the rest of the line.
QString statusText(const SourceStatus& s, qint64 now, qint64 staleMs);

}  // namespace tolvar::view

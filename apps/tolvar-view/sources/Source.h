#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <optional>
#include <utility>

#include <tolvar/TolvarCore.h>

namespace tolvar::view {

// Milliseconds on one monotonic clock shared by the whole program.
qint64 nowMs();

// The spread of the updates one reading stands for, for one channel: a
// source that hands over only the newest of several updates (a backlog of
// lines, a topic that changed three times between two redraws) says what the
// others were, so that a value that crossed a limit between two pictures is
// still judged. Magnitudes apart from values: the indicator judges by
// magnitude, and -5, 0.1, 5 pass 0.1 although their least and greatest are -5
// and 5.
struct Spread {
    double least = 0, greatest = 0;             // signed, as the history's band takes them
    double leastMagnitude = 0, greatestMagnitude = 0;
    // Takes one more measurement (never NaN).
    void add(double v);
    static Spread of(double v);
};

// What a source knows about each of its channels: the latest value and when
// it arrived. A group source (one message = the whole group) stamps every
// channel alike. How far a source vouches for a value is its tolvar::Quality,
// given once here, where the reading is handed over, and carried unchanged
// to the picture: Good, Uncertain (shown and counted, the readout says so),
// or NoData (the source says why in reasons).
struct Reading {
    QVector<double> values;   // one per bar; NaN where a channel has nothing to say
    QVector<qint64> stamps;   // nowMs() of each value's arrival (below 0: before the start); -1 = never heard from
    qint64 groups = 1;        // the updates this reading stands for: a source that reads
                              // faster than it shows sends only the newest of them, and their spread
    // What a source may add, one entry per channel when given (each with an
    // initializer, so that Reading{values, stamps} leaves them empty quietly):
    QVector<Quality> qualities{};  // empty: a number is Good, NaN is NoData
    QStringList reasons{};    // why a channel has no data, in the source's words ("" when it gives none)
    QStringList names{};      // channel names the source knows (topics, metric or node names); empty: none
    QString units{};          // the units the source reports for its channels; empty: none
    // Of the measurements since the last reading, where there were more than
    // the value given; empty: each value stands alone. An entry of a channel
    // without a measurement now is still the spread of those it had.
    QVector<std::optional<Spread>> spreads{};
    // A recording played back: the time of the row (ms since the epoch); -1 a live reading.
    qint64 recordedAt = -1;
    // The range the source reports for its channels, low to high (OPC UA
    // EURange, Sparkplug engLow and engHigh), over all that give one; none: none.
    std::optional<std::pair<double, double>> range{};
    // The order of the bars where it is not the channels' own: bar b shows
    // channel order[b]; empty: bar c shows channel c. A channel keeps its
    // number for good once given, so that what belongs to it (its alarms,
    // history, limits, its place in a recording) stays with it; a source whose
    // bars stand otherwise (a wildcard's topics in natural order, a new one
    // among them) says so here.
    QVector<int> order{};
};

// The range two sources of ranges cover together.
inline std::optional<std::pair<double, double>> unite(const std::optional<std::pair<double, double>>& a,
                                                      const std::optional<std::pair<double, double>>& b) {
    if (!a || !b) return a ? a : b;
    return std::pair{std::min(a->first, b->first), std::max(a->second, b->second)};
}

// Channel c's spread in `spreads`, or null.
inline const Spread* spreadOf(const QVector<std::optional<Spread>>& spreads, qsizetype c) {
    return c >= 0 && c < spreads.size() && spreads[c] ? &*spreads[c] : nullptr;
}

// The quality of channel c of r, with the defaults above.
Quality qualityOf(const Reading& r, qsizetype c);

// Gathers each channel's spread for a source that hands over only the newest
// of its updates.
class SpreadKeeper {
public:
    // A measurement of channel c that a later one may replace before it is handed over.
    void add(qsizetype c, double v);
    // The spreads of the channels that had more than one measurement since
    // the last take (empty when none had), and a fresh start.
    QVector<std::optional<Spread>> take();
    void clear() { spreads_.clear(); counts_.clear(); }

private:
    QVector<Spread> spreads_;
    QVector<int> counts_;
};

enum class SourceState { Waiting, Receiving, Ended, Failed };

// A source of readings. Lives on the GUI thread and emits there (a source that needs a thread
// of its own, like libmosquitto's loop, queues its signals back).
class Source : public QObject {
    Q_OBJECT
public:
    explicit Source(QObject* parent = nullptr);
    virtual void start() = 0;             // begins delivering; errors arrive as signals
    virtual QString name() const = 0;     // as the user wrote it, secrets removed
    // What the last stateChanged said (Waiting and "" before any).
    SourceState state() const { return state_; }
    QString why() const { return why_; }
    // Hands over at once, through the signals below, what has come since the
    // last hand-over: a source that gathers its news and hands it over at a
    // pace of its own is asked just before the view draws. A source that
    // hands over everything as it comes has nothing to do.
    virtual void deliverPending() {}
    // The view has drawn this source's latest reading. A source that paces
    // itself on the picture (a replay at speed 0) goes on from here.
    virtual void shown() {}
signals:
    void reading(const tolvar::view::Reading& r);   // every update; the view keeps the latest
    void stateChanged(tolvar::view::SourceState s, const QString& why);  // why: "" or a reason
    void problem(const QString& message);  // bad input; the view rate-limits and shows it
    void problems(int count, const QString& latest);  // several at once: how many, and the latest

private:
    SourceState state_ = SourceState::Waiting;
    QString why_;
};

}  // namespace tolvar::view
Q_DECLARE_METATYPE(tolvar::view::Reading)

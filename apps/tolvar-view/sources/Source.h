#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
namespace tolvar::view {

// Milliseconds on one monotonic clock shared by the whole program.
qint64 nowMs();

// What a source knows about each of its channels: the latest value and when it arrived.
// A group source (one message = the whole group) stamps every channel alike.
// How far a source vouches for one channel's value.
enum class ChannelQuality : quint8 {
    Good,       // a measurement
    Uncertain,  // a measurement the source doubts: shown and counted, and the readout says so
    Bad,        // no measurement: the source says why in Reading::reasons
};

struct Reading {
    QVector<double> values;   // one per bar; NaN where a channel has nothing to say
    QVector<qint64> stamps;   // nowMs() of each value's arrival (below 0: before the start); -1 = never heard from
    qint64 groups = 1;        // the updates this reading stands for: a source that reads
                              // faster than it shows sends only the newest of them
    // What a source may add, one entry per channel when given (each with an
    // initializer, so that Reading{values, stamps} leaves them empty quietly):
    QVector<ChannelQuality> qualities{};  // empty: a number is Good, NaN is Bad
    QStringList reasons{};    // why a Bad channel has no data, in the source's words ("" when it gives none)
    QStringList names{};      // channel names the source knows (topics, metric or node names); empty: none
    QString units{};          // the units the source reports for its channels; empty: none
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

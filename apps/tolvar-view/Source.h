#pragma once
#include <QObject>
#include <QString>
#include <QVector>
namespace tolvar::view {

// Milliseconds on one monotonic clock shared by the whole program.
qint64 nowMs();

// What a source knows about each of its channels: the latest value and when it arrived.
// A group source (one message = the whole group) stamps every channel alike.
struct Reading {
    QVector<double> values;   // one per bar; NaN where a channel has nothing to say
    QVector<qint64> stamps;   // nowMs() of each value's arrival (below 0: before the start); -1 = never heard from
    qint64 groups = 1;        // the updates this reading stands for: a source that reads
                              // faster than it shows sends only the newest of them
};

enum class SourceState { Waiting, Receiving, Ended, Failed };

// A source of readings. Lives on the GUI thread and emits there (a source that needs a thread
// of its own, like libmosquitto's loop, queues its signals back).
class Source : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;             // begins delivering; errors arrive as signals
    virtual QString name() const = 0;     // as the user wrote it, secrets removed
signals:
    void reading(const tolvar::view::Reading& r);   // every update; the view keeps the latest
    void stateChanged(tolvar::view::SourceState s, const QString& why);  // why: "" or a reason
    void problem(const QString& message);  // bad input; the view rate-limits and shows it
    void problems(int count, const QString& latest);  // several at once: how many, and the latest
};

}  // namespace tolvar::view
Q_DECLARE_METATYPE(tolvar::view::Reading)

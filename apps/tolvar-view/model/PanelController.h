// Between the sources and the indicators: keeps each indicator's latest
// reading, turns old values into NaN, paces the redraws, and keeps what the
// status bar and standard error say. Knows nothing of widgets: it calls
// `draw` for every redraw and reports through signals.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "Alarm.h"
#include "Source.h"
#include "ViewRules.h"

namespace tolvar::view {

struct Counts {
    int normal = 0, warning = 0, alarm = 0;
    int noData = 0;          // channels without a measurement
    int unacknowledged = 0;  // this indicator's alarms nobody has acknowledged yet
    bool tone = false;       // the horn sounded with this redraw
};

// Who acknowledges or shelves: the user the environment names.
QString alarmUser();

class PanelController : public QObject {
    Q_OBJECT
public:
    // Draws one indicator with these channels and returns its counts.
    using Draw = std::function<Counts(int indicator, const Frame& frame)>;
    // Sounds the horn for this indicator's redraw; true when it sounded.
    using Horn = std::function<bool(int indicator)>;

    // One source per indicator, in panel order; the controller owns them.
    PanelController(std::vector<std::unique_ptr<Source>> sources, double staleSeconds, double maxFps, Draw draw,
                    QObject* parent = nullptr);
    ~PanelController() override;

    void start();
    // No more redraws (the program is about to take its picture and leave).
    void freeze() { frozen_ = true; }

    int size() const { return int(slots_.size()); }
    QString statusLine(int indicator) const;
    Source* source(int indicator) const { return slots_[std::size_t(indicator)]->source.get(); }

    // The alarms: what each indicator raises them on (control off and no
    // names until set), the names the user gave its channels, and the horn.
    void setAlarms(std::vector<AlarmSettings> settings, std::vector<QStringList> names);
    void setHorn(Horn horn) { horn_ = std::move(horn); }
    const AlarmBook& alarms() const { return *book_; }
    // By the user alarmUser() names, now. Channel -1: the source's fault.
    void acknowledge(int indicator, int channel);
    void acknowledgeAll();
    void shelve(int indicator, int channel, qint64 forMs);
    void unshelve(int indicator, int channel);

signals:
    // update: the number (from 1) of the source's update shown, or 0 when
    // only staleness changed the picture.
    void redrawn(int indicator, qint64 update, tolvar::view::Counts counts);
    void statusChanged(int indicator);
    // A line for standard error, already rate-limited.
    void problemLine(const QString& line);
    // What the alarms did, oldest first; the list and the journal follow.
    void alarmEvents(const std::vector<tolvar::view::AlarmEvent>& events);

private:
    struct Slot {
        std::unique_ptr<Source> source;
        Reading latest;
        qint64 updates = 0;
        bool fresh = false;         // an update not drawn yet
        bool drawn = false;         // the indicator has been drawn at least once
        bool marksChanged = false;  // a shelf came or went: redraw even without news
        QStringList names;          // as the user gave them
        QVector<qint64> lastGood;   // each channel's last measurement
        QVector<bool> staleShown;   // which channels the picture shows as NaN
        RedrawPacer pacer;
        QTimer redrawTimer, staleTimer, flushTimer;
        SourceStatus status;
        ProblemLimiter limiter;
        explicit Slot(double maxFps) : pacer(maxFps) {}
    };

    void onReading(int i, const Reading& r);
    void onState(int i, SourceState s, const QString& why);
    void onProblem(int i, const QString& message, int count = 1);
    void schedule(int i);
    void redraw(int i);
    void armStaleTimer(int i);
    void checkStale(int i);
    // Nothing drawn yet, and none to come: the source ended or failed.
    bool gaveUpUndrawn(int i) const;
    void say(int i, const std::optional<QString>& line);
    // A source gives nothing: failed, or every channel stale.
    bool sourceLost(int i, const Frame& f) const;
    // Hands on what the alarms did and sets the timer for their next deadline.
    void alarmsDone();
    void redrawSoon(int i);

    std::vector<std::unique_ptr<Slot>> slots_;
    qint64 staleMs_;
    Draw draw_;
    Horn horn_;
    std::unique_ptr<AlarmBook> book_;
    QTimer alarmTimer_;
    bool frozen_ = false;
    bool delivering_ = false;  // a source hands over its news just before a redraw
};

}  // namespace tolvar::view

Q_DECLARE_METATYPE(tolvar::view::Counts)

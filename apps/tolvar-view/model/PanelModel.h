// The panel's state, without widgets: one IndicatorModel per section of the
// panel, each fed by its source. Every reading is judged when it comes: the
// alarms (and through them the journal) see it at once, and its spread waits
// for the history's next row; only the pictures are paced (--max-fps), and
// staleness turns old values into no data. Each picture goes out as one
// frameReady() with all that is drawn with it, joined once; the window and the
// web view are views of it and never feed it from their drawing.
#pragma once

#include <QLocale>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <tolvar/TolvarCore.h>

#include "Alarm.h"
#include "Backfill.h"
#include "AlarmRows.h"
#include "HistoryCell.h"
#include "Journal.h"
#include "Overview.h"
#include "SplitSection.h"
#include "Source.h"
#include "ViewOptions.h"
#include "ViewRules.h"

namespace tolvar::view {

struct Counts {
    int normal = 0, warning = 0, alarm = 0;
    int noData = 0;          // channels without a measurement
    int unacknowledged = 0;  // this indicator's alarms nobody has acknowledged yet
    bool tone = false;       // the horn sounded with this redraw
    // With any of the four alarm limits set (fourLimits): the channels whose
    // alarm on each stands (raised, acknowledged or not).
    bool fourLimits = false;
    int lolo = 0, lo = 0, hi = 0, hihi = 0;
};

// Who acknowledges or shelves: the user the environment names.
QString alarmUser();

// One picture of an indicator: its channels and all that is drawn with them.
struct IndicatorFrame {
    Frame frame;
    // Each channel's own limits in force (none: the indicator's).
    std::vector<std::optional<ValueLimits>> limits;
    // Each channel's own four alarm limits and set-point (none: the indicator's).
    std::vector<std::optional<AlarmLimits>> alarmLimits;
    // The alarms' part (names, no-data notes, shelving) and the history's
    // (band, peak, the window's figures), joined; empty: no extras at all.
    std::vector<BarExtras> extras;
    QString sourceUnits;  // the units the source reports ("" none): shown where the settings give none
    std::optional<double> fullScale;  // the full scale from the source's range, where it set one
    qint64 update = 0;    // the number (from 1) of the source's update shown; 0: only staleness or marks changed
    // Under --sort worst-first: bar b shows channel order[b]. Empty: bar c
    // shows channel c. Everything above stays by channel; a view arranges it.
    std::vector<int> order;
};

// The counts of a frame under a mode and limits, by the indicator's own rule.
Counts countsOf(const Frame& frame, Mode mode, const ValueLimits& limits,
                const std::vector<std::optional<ValueLimits>>& own, LimitRule rule = LimitRule::Magnitudes);
// The same under an indicator's alarm settings: its mode, limit rule, limits
// and four alarm limits, and its channels' own.
Counts countsOf(const Frame& frame, const AlarmSettings& settings);
// The same from each channel's class.
Counts countsOf(const std::vector<ValueClass>& classes);

// One section of the panel: its settings, its source, the latest reading and
// what the view keeps of it. PanelModel does the work; a view reads it.
class IndicatorModel {
public:
    IndicatorModel(const IndicatorSettings& settings, std::unique_ptr<Source> source, double maxFps);
    ~IndicatorModel();

    const IndicatorSettings& settings() const { return settings_; }
    // The indicator's title, else its group's name, else its source.
    QString title() const;
    Source* source() const { return source_.get(); }
    HistoryCell& history() const { return *history_; }
    // A channel's name as the last reading gave it (its index before any).
    QString channelName(int channel) const;
    // What the view's state for monitoring reads: the source's status, the
    // readings it handed over, the counts of the last picture and the pictures drawn.
    const SourceStatus& sourceStatus() const { return status; }
    qint64 readings() const { return updates; }
    const Counts& lastCounts() const { return counts; }
    qint64 redraws() const { return redrawCount; }

private:
    friend class PanelModel;

    // The names of the channels of r: the user's, then the source's, then the index.
    void takeNames(const Reading& r);

    IndicatorSettings settings_;
    bool scaleFromSource = false;  // settings_.fullScale is the source's range's
    std::unique_ptr<Source> source_;
    Reading latest;
    QStringList names;          // of the latest reading
    qint64 updates = 0;
    bool fresh = false;         // an update not drawn yet
    bool drawn = false;         // the indicator has been drawn at least once
    bool marksChanged = false;  // a shelf came or went: redraw even without news
    int barsShown = -1;         // as the view says; -1: unknown
    std::vector<ValueClass> classes;  // each channel's class in the last picture
    std::vector<OverviewCell> overview;
    std::vector<qint64> overviewSince;  // when each channel's cell became what it is
    std::vector<int> sortKey;      // --sort worst-first: each channel's standing in the last picture
    std::vector<qint64> sortSince;  // and since when it has stood so
    QVector<qint64> lastGood;   // each channel's last measurement
    QVector<bool> staleShown;   // which channels the picture shows as no data
    SpreadKeeper sinceRow;      // the readings since the history's last row
    std::vector<BarExtras> alarmExtras;  // of the last frame
    std::unique_ptr<HistoryCell> history_;
    RedrawPacer pacer;
    QTimer redrawTimer, staleTimer, flushTimer;
    SourceStatus status;
    ProblemLimiter limiter;
    qint64 lostSince = -1;    // the source gives nothing since then (-1: it gives)
    bool backfillSaid = false;  // a gap's back-fill failed, and was said
    Counts counts;            // of the last picture
    qint64 redrawCount = 0;
};

class PanelModel : public QObject {
    Q_OBJECT
public:
    // Sounds the horn for this indicator's redraw; true when it sounded.
    using Horn = std::function<bool(int indicator)>;

    // One source per section of `options`, in panel order; the model owns them.
    PanelModel(const ViewOptions& options, std::vector<std::unique_ptr<Source>> sources, QObject* parent = nullptr);
    ~PanelModel() override;

    void start();
    // No more redraws (the program is about to take its picture and leave).
    void freeze() { frozen_ = true; }

    int size() const { return int(indicators_.size()); }
    const IndicatorModel& indicator(int i) const { return *indicators_[std::size_t(i)]; }
    Source* source(int i) const { return indicator(i).source(); }
    // The source's status, and the channels of its latest reading that lie
    // past the right edge of the indicator's picture, if any.
    QString statusLine(int i) const;
    // How many bars indicator i's picture shows, as the view that draws it
    // says (-1: unknown); its status line says what the rest are.
    void setBarsShown(int i, int bars);
    const QString& title() const { return title_; }
    qint64 staleMs() const { return staleMs_; }

    // A mode chosen at run time for one indicator (its bar's menu): its
    // counts and its alarms follow it from now on.
    void setMode(int i, Mode mode);

    // The alarms of the whole panel and their list.
    const AlarmBook& alarms() const { return *book_; }
    // The list's rows as they stand, kept by the alarms' events and made
    // anew once a second (values move on). The rows of the channels with
    // events since are made when asked for, here or by settleAlarmRows()
    // (which says the changes in alarmRowsChanged()).
    const std::vector<AlarmRow>& alarmRows();
    void settleAlarmRows();
    // The mode in force for indicator i, reconciled: the settings', or the
    // one chosen at run time. The alarms hold it, with the limits.
    Mode modeInForce(int i) const { return book_->settings(i).mode; }
    void setHorn(Horn horn) { horn_ = std::move(horn); }
    // By the user alarmUser() names, now. Channel -1: the source's fault.
    void acknowledge(int indicator, int channel);
    // Every alarm of the indicator's flood: all its channels'.
    void acknowledgeFlood(int indicator);
    void acknowledgeAll();
    void shelve(int indicator, int channel, qint64 forMs);
    void unshelve(int indicator, int channel);

    // Every channel of the panel as the overview shows it, in panel order,
    // and the indicator and channel of the k-th.
    std::vector<OverviewCell> overview() const;
    std::pair<int, int> channelAt(int k) const;
    // The channels not normal, worst first, then newest.
    std::vector<ExceptionRow> exceptions() const;
    // The k-th channel as an exception's row would read it out, normal or
    // not, its value with its quality ("42.5 (good)"), its limit the one
    // crossed if any; none past the last.
    std::optional<ExceptionRow> channelRow(int k) const;

    // The history: what the bars show of it now (the alarms' extras joined
    // in; ages grow and old rows leave the window), the bars whose readout
    // shows its figures, and a fresh start.
    bool hasHistory() const;
    bool hasRecording() const;
    std::vector<BarExtras> extras(int i) const;
    void setClicked(int i, int channel);
    void setViewerSelections(int i, std::set<int> bars);
    void resetPeaks(int i);
    // What the recordings that cannot be written say (none while all write).
    QStringList recordingProblems() const;

    // The journal's path ("" without one) and why it cannot be written ("" while it can).
    QString journalPath() const;
    QString journalError() const;
    // The journal and the recordings go on in new files at their paths
    // (SIGHUP, after logrotate).
    void reopenFiles();

signals:
    // A picture is due: every view draws it.
    void frameReady(int indicator, const tolvar::view::IndicatorFrame& frame);
    // After the views drew it: the counts as the picture has them.
    void redrawn(int indicator, qint64 update, tolvar::view::Counts counts);
    void statusChanged(int indicator);
    // An indicator made while the view runs (a split section's, as its first
    // channel came), after the others: every view adds one for it.
    void indicatorAdded(int indicator);
    // A line for standard error, already rate-limited.
    void problemLine(const QString& line);
    // What the alarms did, oldest first, after the journal took it.
    void alarmEvents(const std::vector<tolvar::view::AlarmEvent>& events);
    // The alarm list's rows changed so: a view's copy does the same.
    void alarmRowsChanged(const std::vector<tolvar::view::AlarmRowChange>& changes);
    // Alarm events have come whose rows are not made yet: a view that shows
    // the list calls settleAlarmRows() when it next shows it. Said once
    // until then.
    void alarmRowsNoted();
    // A channel's cell in the overview changed (a picture, an acknowledgement).
    void overviewChanged();
    // The history's extras changed without a new frame (a click, a reset).
    void extrasChanged(int indicator);
    // An indicator with priority shapes (--theme isa101, --state-marks) and
    // unacknowledged alarms: every 500 ms the channels whose alarm is
    // unacknowledged and whether the shapes show (on) or not, so that they
    // blink at 1 Hz; once more when none is left, steady.
    void blink(int indicator, const std::vector<bool>& unacknowledged, bool on);
    // The journal cannot be written, or can again; a recording likewise.
    void journalChanged();
    void recordingChanged();

private:
    IndicatorModel& slot(int i) { return *indicators_[std::size_t(i)]; }
    // One more indicator on its source, after the others; its index.
    int attach(const IndicatorSettings& settings, std::unique_ptr<Source> source);
    // A split section's reading, handed to its indicators, which the
    // channels of new values are made for first.
    void route(std::size_t split, const Reading& r);
    void findRoutes(SplitSection& split, const QStringList& names);
    // The entry of split.indicators a value's channels go to: its own, made
    // now if need be, or the section's (0) for none or a full panel.
    std::size_t partFor(SplitSection& split, const QString& key);
    PartSource* partSource(int i) const;
    void onReading(int i, const Reading& r);
    // A source's range, as the full scale where the user gave none.
    void takeRange(int i, std::pair<double, double> range);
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
    // Hands on what the alarms did and sets the timer for their next
    // deadline when it may have moved (or, rearm, in any case).
    void alarmsDone(bool rearm = false);
    void redrawSoon(int i);
    // The indicator's overview cells from its last picture's classes and the alarms now.
    void refreshOverview(int i);
    ExceptionRow rowOf(int i, int c, const QLocale& locale) const;
    // The bars of indicator i's picture, worst first (--sort worst-first), by
    // the classes of its channels just worked out.
    std::vector<int> worstFirst(int i, qint64 now);
    void writeJournal(std::vector<QByteArray> lines);
    // Asks the store for indicator i's history from `from` to `to`; `gap`:
    // a gap of the live data, else the window at the start.
    void backfill(int i, qint64 from, qint64 to, bool gap);
    void sourceLostNow(int i, bool lost, qint64 now);

    std::vector<std::unique_ptr<IndicatorModel>> indicators_;
    std::vector<std::unique_ptr<SplitSection>> splits_;
    QString title_;
    double maxFps_;
    qint64 staleMs_;
    Horn horn_;
    std::unique_ptr<AlarmBook> book_;
    AlarmRowList alarmRows_;
    QTimer alarmTimer_, alarmRowsTimer_;
    QTimer blinkTimer_;
    std::vector<std::vector<bool>> blinking_;  // per indicator, as last said by blink()
    bool blinkOn_ = true;
    void blinkTick();
    std::unique_ptr<Journal> journal_;
    std::unique_ptr<Backfill> backfill_;  // while some indicator fills its history from a store
    QTimer journalRetry_;
    qint64 journalDroppedSaid_ = 0;  // of the journal's dropped lines, those said
    bool frozen_ = false;
    bool delivering_ = false;  // a source hands over its news just before a redraw
};

}  // namespace tolvar::view

Q_DECLARE_METATYPE(tolvar::view::Counts)

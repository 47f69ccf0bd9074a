// The alarms of one window, channel by channel: raised after a value has been
// out of its limits for the on-delay, acknowledged by an operator, cleared
// once the value is back inside by the deadband, latched while cleared but
// not yet acknowledged, and shelved for a while. A source that gives no data
// at all is a communication fault of its own, one per source.
//
// No widgets and no clock of its own: every call takes the time (nowMs()),
// and what changed comes back as events for the journal and the list.
#pragma once

#include <QString>
#include <QVector>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <tolvar/TolvarCore.h>

#include "Source.h"
#include "ViewOptions.h"

namespace tolvar::view {

enum class Severity : quint8 { None = 0, Warning = 1, Alarm = 2 };
const char* severityName(Severity s);  // "warning", "alarm" ("" for None)

// The limits one channel is held to, as magnitudes, reconciled as the
// indicator reconciles them.
using ChannelLimits = ValueLimits;

// The class of a value under a control mode and its limits, by the
// indicator's own rule (classifyValue): threshold control warns from the
// lower limit and alarms from the upper one; tolerance control alarms
// outside the limits; a zero is counted by neither, and control off never
// alarms. NaN, being no measurement here, is never given.
// *crossed: the limit the value is past (for None, untouched).
Severity classify(Mode mode, const ChannelLimits& limits, double value, double* crossed = nullptr);

enum class AlarmState : quint8 {
    Normal,          // nothing to show
    Unacknowledged,  // raised, the value still out
    Acknowledged,    // raised and seen, the value still out
    Latched,         // cleared before anyone acknowledged it
};
const char* alarmStateName(AlarmState s);  // "unacknowledged", "acknowledged", "cleared-unacknowledged"

enum class AlarmEventKind : quint8 { Raised, Cleared, Acknowledged, Shelved, Unshelved, DataLost, DataRestored, SeverityChanged };
const char* alarmEventName(AlarmEventKind k);  // as the journal spells it: "raised", ... "data-lost", "severity-changed"

// One line of the journal.
struct AlarmEvent {
    AlarmEventKind kind;
    qint64 at;                     // nowMs()
    int indicator;
    int channel;                   // -1: the whole source
    QString name;                  // the channel's name, or the source's
    Severity severity = Severity::None;
    std::optional<double> value{};  // nothing: no measurement
    std::optional<double> limit{};
    QString user{};                 // who acknowledged or shelved
    qint64 until = -1;             // shelved: until when (nowMs())
};

// One channel as the list shows it.
struct AlarmRecord {
    AlarmState state = AlarmState::Normal;
    Severity severity = Severity::None;
    qint64 raisedAt = -1;
    double value = 0;              // the latest measurement
    bool measured = false;         // false: no data since the raise
    double limit = 0;              // the limit crossed
    qint64 shelvedUntil = -1;      // -1: not shelved
    qint64 shelvedAt = -1;
    QString name;
};

// A source that gives no data: listed until its data comes back.
struct CommsFault {
    qint64 since = -1;
    bool acknowledged = false;
    QString name;
};

struct AlarmSettings {
    Mode mode = Mode::Off;
    ChannelLimits limits;                               // the indicator's
    std::map<int, ChannelLimits> channelLimits;         // of channels with their own
    double deadband = 0;                                // in the values' units
    qint64 onDelayMs = 0;
};

// An indicator's settings as the alarms take them: limits as the indicator
// reconciles them (magnitudes, the upper held to the full scale, the lower to
// the upper; no upper limit, no control), a channel's own filled up from the
// indicator's.
AlarmSettings alarmSettingsOf(const IndicatorSettings& s);

class AlarmBook {
public:
    // One entry per indicator of the window.
    explicit AlarmBook(std::vector<AlarmSettings> indicators);

    // One reading of an indicator's channels: the values with their
    // qualities (a channel without a measurement keeps its alarm as it is,
    // neither raised nor cleared on a value nobody measured), and the spread
    // of the updates the reading stands for, where it stands for more than
    // one: an excursion among them raises its alarm (when there is no
    // on-delay, which a spread cannot vouch for), and the value given then
    // decides whether it clears. Names as the list and the journal give them.
    void update(int indicator, const QVector<double>& values, const QVector<Quality>& qualities,
                const QStringList& names, qint64 now, const QVector<std::optional<Spread>>& spreads = {});
    // The indicator's control mode changed (its bar's menu): every channel
    // is judged anew under it (control off clears what was raised).
    void setMode(int indicator, Mode mode, qint64 now);
    // The on-delays and shelves that run out by `now`.
    void tick(qint64 now);
    // When tick() next has something to do, or -1.
    qint64 nextDeadline() const;
    // Whether an on-delay began or ended, or a shelf came or went, since the
    // last call: only then can nextDeadline() have moved.
    bool takeDeadlinesMoved() { return std::exchange(deadlinesMoved_, false); }

    // A source without data (lost true) or with data again. Events only on a change.
    void setSourceLost(int indicator, bool lost, const QString& sourceName, qint64 now);

    // Acknowledges one channel's alarm (the unacknowledged and the latched),
    // or a whole source's fault with channel -1. False when there was none.
    bool acknowledge(int indicator, int channel, const QString& user, qint64 now);
    // Everything in the window; how many were acknowledged.
    int acknowledgeAll(const QString& user, qint64 now);
    void shelve(int indicator, int channel, qint64 forMs, const QString& user, qint64 now);
    void unshelve(int indicator, int channel, const QString& user, qint64 now);

    // Unacknowledged alarms (the latched ones too) of one indicator, and of
    // all that are not shelved: the horn's business.
    int unacknowledged(int indicator) const;
    bool anyUnacknowledged() const;

    const AlarmRecord* record(int indicator, int channel) const;
    int indicators() const { return int(indicators_.size()); }
    int channels(int indicator) const;
    const CommsFault* fault(int indicator) const;
    const AlarmSettings& settings(int indicator) const { return indicators_[std::size_t(indicator)].settings; }

    // What happened since the last call, oldest first.
    std::vector<AlarmEvent> takeEvents() { return std::exchange(events_, {}); }

private:
    struct Channel {
        AlarmRecord rec;
        Severity pending = Severity::None;  // out, waiting for the on-delay
        qint64 pendingSince = -1;
        double pendingLimit = 0;
        bool hasValue = false;              // measured now
    };
    struct Indicator {
        AlarmSettings settings;
        std::vector<Channel> channels;
        std::optional<CommsFault> fault;
    };

    ChannelLimits limitsOf(const Indicator& ind, int channel) const;
    // The severity the active alarm holds at this value: its own only while
    // the value is not back inside by the deadband.
    Severity heldSeverity(const Indicator& ind, int channel, double value, Severity active, double* limit) const;
    void evaluate(int indicator, int channel, qint64 now);
    // Raises what the spread passed beyond the value now, if anything.
    void judgeSpread(int indicator, int channel, const Spread& spread, qint64 now);
    void raise(int indicator, int channel, Severity s, double limit, qint64 at);
    void emitEvent(AlarmEventKind kind, int indicator, int channel, qint64 at, const QString& user = {});

    // An on-delay begins (since >= 0) or ends (-1) for this channel.
    void setWaiting(Channel& ch, qint64 since) {
        if (ch.pendingSince == since) return;
        ch.pendingSince = since;
        deadlinesMoved_ = true;
    }

    std::vector<Indicator> indicators_;
    std::vector<AlarmEvent> events_;
    bool deadlinesMoved_ = false;
};

}  // namespace tolvar::view

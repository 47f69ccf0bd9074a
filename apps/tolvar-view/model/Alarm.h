// The alarms of one window, channel by channel and condition by condition
// (high, low, no data): raised after a value has been out of its limit for
// the on-delay of its class, acknowledged by an operator, cleared once the
// value has been back inside by the limit's deadband for the off-delay,
// returned-unacknowledged while cleared but not yet acknowledged (latched,
// until reset, where asked), and shelved for a while. A source that gives no
// data at all is a communication fault of its own, one per source.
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

// How bad an alarm is. A channel that has lost its data while its source
// lives is the least of them: listed and journaled, silent unless asked.
enum class Severity : quint8 { None = 0, Diagnostic = 1, Warning = 2, Alarm = 3 };
const char* severityName(Severity s);  // "diagnostic", "warning", "alarm" ("" for None)

// The limits one channel is held to, reconciled as the indicator reconciles
// them: magnitudes, or signed where the indicator's limits are (--signed).
using ChannelLimits = ValueLimits;

// What one channel can be in alarm for, each an alarm of its own with its own
// state and acknowledgement: past the upper limit (under threshold control
// this one alarm warns from the lower limit and alarms from the upper),
// below the lower limit (tolerance control), without data, and past each of
// the four alarm limits (under either control): at or above hihi an alarm,
// at or above hi a warning, below lo a warning, below lolo an alarm.
enum class Condition : quint8 { High = 0, Low = 1, NoData = 2, HiHi = 3, Hi = 4, Lo = 5, LoLo = 6 };
inline constexpr int kConditions = 7;
const char* conditionName(Condition c);  // "high", "low", "no-data", "hihi", "hi", "lo", "lolo""

// The class of a value under a control mode and its limits, as the view
// judges it: threshold control warns from the lower limit and alarms from the
// upper one; tolerance control alarms outside the limits, a zero included (an
// empty tank is below its lower limit; the indicator alone keeps a zero out
// of its counts); control off never alarms. NaN, being no measurement here,
// is never given. *crossed: the limit the value is past (for None,
// untouched); *side: High or Low, the side it is out by. Under `rule` the
// value's magnitude is judged against magnitudes, or the value itself
// against signed limits, as the indicator's picture judges it.
Severity classify(Mode mode, const ChannelLimits& limits, double value, LimitRule rule = LimitRule::Magnitudes,
                  double* crossed = nullptr, Condition* side = nullptr);

enum class AlarmState : quint8 {
    Normal,                  // nothing to show
    Unacknowledged,          // raised, the value still out
    Acknowledged,            // raised and seen, the value still out
    ReturnedUnacknowledged,  // back to normal before anyone acknowledged it
    Latched,                 // a latching alarm back to normal, acknowledged, held until it is reset
};
// "unacknowledged", "acknowledged", "cleared-unacknowledged", "latched"
const char* alarmStateName(AlarmState s);

enum class AlarmEventKind : quint8 {
    Raised, Cleared, Acknowledged, Shelved, Unshelved, DataLost, DataRestored, SeverityChanged,
    Reset, OutOfService, InService,
};
// As the journal spells it: "raised", ... "data-lost", "severity-changed",
// "reset", "out-of-service", "in-service".
const char* alarmEventName(AlarmEventKind k);

// One line of the journal.
struct AlarmEvent {
    AlarmEventKind kind;
    qint64 at;                     // nowMs()
    int indicator;
    int channel;                   // -1: the whole source, or the indicator
    QString name;                  // the channel's name, or the source's
    Severity severity = Severity::None;
    std::optional<double> value{};  // nothing: no measurement
    std::optional<double> limit{};
    QString user{};                 // who acknowledged or shelved
    qint64 until = -1;             // shelved: until when (nowMs())
    std::optional<Condition> condition{};  // which of the channel's alarms
    QString reason{};              // a clear by the operator's hand: "shelved", "out-of-service"
    bool chattering = false;       // raised often enough to be called chattering
};

// One of a channel's alarms as the list shows it, with its channel's
// measurement and shelf.
// (The small fields side by side: a panel holds several per channel.)
struct AlarmRecord {
    AlarmState state = AlarmState::Normal;
    Severity severity = Severity::None;
    Condition condition = Condition::High;
    bool measured = false;         // false: no data now
    bool chattering = false;       // raised kChatter times within its window
    bool quiet = false;            // a chattering alarm raised again: the horn has sounded for it once
    qint64 raisedAt = -1;
    double value = 0;              // the latest measurement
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

// An indicator whose control an operator turned off: its alarms are out of
// service until control is back.
struct OutOfService {
    qint64 since = -1;
    QString user;
};

// A time per severity: warning and alarm each their own.
struct PerSeverity {
    qint64 warningMs = 0;
    qint64 alarmMs = 0;
    qint64 of(Severity s) const { return s == Severity::Alarm ? alarmMs : s == Severity::Warning ? warningMs : 0; }
};

struct AlarmSettings {
    Mode mode = Mode::Off;
    LimitRule limitRule = LimitRule::Magnitudes;        // magnitudes or signed
    ChannelLimits limits;                               // the indicator's
    std::map<int, ChannelLimits> channelLimits;         // of channels with their own
    AlarmLimits alarmLimits;                            // the four, the indicator's
    std::map<int, AlarmLimits> channelAlarmLimits;      // of channels with their own, filled up from those
    double lowerDeadband = 0, upperDeadband = 0;        // per limit, in the values' units
    PerSeverity onDelay, offDelay;
    // The four limits' own deadbands and delays, indexed by Condition; none:
    // the upper's or lower's deadband, their class's delays.
    struct LimitTimes {
        std::optional<double> deadband;
        std::optional<qint64> onDelayMs, offDelayMs;
    };
    LimitTimes limitTimes[kConditions];
    bool latching = false;                              // back to normal and acknowledged: held until reset
    std::vector<int> suppressed;                        // channels whose alarms are suppressed by design
    bool soundNoData = false;                           // a channel's lost data sounds the horn too
    int chatterCount = 3;                               // raises within chatterWindowMs that make it chattering
    qint64 chatterWindowMs = 60000;
};

// An indicator's settings as the alarms take them: limits as the indicator
// reconciles them (magnitudes, the upper held to the full scale, the lower to
// the upper, no upper limit no control; or signed, see LimitRule), a
// channel's own filled up from the indicator's.
AlarmSettings alarmSettingsOf(const IndicatorSettings& s);

class AlarmBook {
public:
    // One entry per indicator of the window.
    explicit AlarmBook(std::vector<AlarmSettings> indicators);
    // One more, after the others (a split section's indicator made as its first channel comes).
    void addIndicator(AlarmSettings settings);

    // One reading of an indicator's channels: the values with their
    // qualities (a channel without a measurement keeps its limit alarms as
    // they are, neither raised nor cleared on a value nobody measured, and
    // raises its no-data alarm if it had data and its source still lives),
    // and the spread of the updates the reading stands for, where it stands
    // for more than one: an excursion among them raises its alarm (when there
    // is no on-delay, which a spread cannot vouch for), and the value given
    // then decides whether it clears. Names as the list and the journal give them.
    void update(int indicator, const QVector<double>& values, const QVector<Quality>& qualities,
                const QStringList& names, qint64 now, const QVector<std::optional<Spread>>& spreads = {});
    // The indicator's control mode changed by an operator's hand (its bar's
    // menu): every channel is judged anew under it. Control off takes the
    // indicator's alarms out of service (those raised are cleared as such);
    // control back puts them in again.
    void setMode(int indicator, Mode mode, const QString& user, qint64 now);
    // New limits for an indicator (its full scale came from its source): the
    // mode in force stays, every channel is judged anew under the rest.
    void reconfigure(int indicator, AlarmSettings settings, qint64 now);
    // The on- and off-delays and shelves that run out by `now`.
    void tick(qint64 now);
    // When tick() next has something to do, or -1.
    qint64 nextDeadline() const;
    // Whether a delay began or ended, or a shelf came or went, since the
    // last call: only then can nextDeadline() have moved.
    bool takeDeadlinesMoved() { return std::exchange(deadlinesMoved_, false); }

    // A source without data (lost true) or with data again. Events only on a change.
    void setSourceLost(int indicator, bool lost, const QString& sourceName, qint64 now);

    // Acknowledges one channel's alarms (the unacknowledged and the returned
    // ones; a latched one is reset), or a whole source's fault with channel
    // -1. False when there was none.
    bool acknowledge(int indicator, int channel, const QString& user, qint64 now);
    // Everything in the window; how many were acknowledged.
    int acknowledgeAll(const QString& user, qint64 now);
    void shelve(int indicator, int channel, qint64 forMs, const QString& user, qint64 now);
    void unshelve(int indicator, int channel, const QString& user, qint64 now);

    // Unacknowledged alarms (the returned ones too) of one indicator.
    int unacknowledged(int indicator) const;
    bool anyUnacknowledged() const;
    // Whether one of those is for the horn: not a chattering one it has
    // sounded for already, and no lost channel unless asked.
    bool sounding(int indicator) const;
    bool anySounding() const;

    // The channel's alarm that most needs an operator (unacknowledged before
    // returned, returned before acknowledged), with the channel's measurement
    // and shelf; nullptr for a channel never seen.
    const AlarmRecord* record(int indicator, int channel) const;
    // One of its alarms.
    const AlarmRecord* record(int indicator, int channel, Condition condition) const;
    int indicators() const { return int(indicators_.size()); }
    int channels(int indicator) const;
    const CommsFault* fault(int indicator) const;
    const OutOfService* outOfService(int indicator) const;
    const AlarmSettings& settings(int indicator) const { return indicators_[std::size_t(indicator)].settings; }

    // What happened since the last call, oldest first.
    std::vector<AlarmEvent> takeEvents() { return std::exchange(events_, {}); }

private:
    struct Alarm {
        AlarmRecord rec;
        qint64 warningSince = -1;  // out at the warning class or above since, or -1
        qint64 alarmSince = -1;    // out at the alarm class since, or -1
        qint64 inSince = -1;       // back below its class (by the deadband) since, or -1
        std::vector<qint64> raises;  // the times of the last chatterCount raises
    };
    // Not raised, and no delay running.
    static bool idle(const Alarm& a) {
        return !(a.rec.state == AlarmState::Unacknowledged || a.rec.state == AlarmState::Acknowledged) &&
               a.warningSince < 0 && a.alarmSince < 0 && a.inSince < 0;
    }
    struct Channel {
        // By Condition: high, low and no data, and the four limits' only
        // where the indicator has any (most have none, and a channel's
        // alarms are most of a panel's memory).
        std::vector<Alarm> alarms;
        int worst = 0;           // the alarm record() gives
        bool hasValue = false;   // measured now
        bool everMeasured = false;
        bool suppressed = false;
    };
    struct Indicator {
        AlarmSettings settings;
        std::vector<Channel> channels;
        std::optional<CommsFault> fault;
        std::optional<OutOfService> outOfService;
        int conditions = kConditions;  // the alarms each channel keeps: kConditions, or kBaseConditions
    };
    // The alarms a channel under these settings keeps.
    static int conditionsOf(const AlarmSettings& s);
    // Each channel of the indicator keeps as many alarms as its settings ask.
    void keepConditions(Indicator& ind);

    ChannelLimits limitsOf(const Indicator& ind, int channel) const;
    const AlarmLimits& alarmLimitsOf(const Indicator& ind, int channel) const;
    // The on- and off-delay of a condition's alarm at a class, and its deadband.
    static qint64 onDelayOf(const AlarmSettings& s, Condition side, Severity at);
    static qint64 offDelayOf(const AlarmSettings& s, Condition side, Severity at);
    static double deadbandOf(const AlarmSettings& s, Condition side);
    // Whether any of the channel's limits finds the value out.
    bool anyOut(const Indicator& ind, int channel, double value) const;
    Channel& channelAt(int indicator, int channel);
    // A value judged once for both sides: the class it asks for, on which
    // side and past which limit, under the channel's limits.
    struct Judged {
        ChannelLimits limits;
        Severity severity = Severity::None;
        Condition side = Condition::High;
        double limit = 0;
        // The four limits' (by Condition): the class each finds, and its limit.
        AlarmLimits alarms;
        Severity four[kConditions] = {};
        double fourLimit[kConditions] = {};
        static bool isFour(Condition c) { return c >= Condition::HiHi; }
        Severity on(Condition c) const { return isFour(c) ? four[int(c)] : c == side ? severity : Severity::None; }
        double limitOn(Condition c) const { return isFour(c) ? fourLimit[int(c)] : limit; }
    };
    Judged judge(const Indicator& ind, int channel, double value) const;
    // The class an active alarm of that side holds at the value: its own
    // until the value is back inside by the limit's deadband.
    Severity held(const Indicator& ind, const Judged& judged, Condition side, double value, Severity active,
                  double* limit) const;
    void evaluate(int indicator, int channel, qint64 now);
    // Clears, drops or raises the class of an active alarm; then raises one
    // that is not active. Clears go first, so that a value that leaves one
    // side for the other clears the first before it raises the second.
    void settle(int indicator, int channel, Condition side, const Judged& j, qint64 now);
    void raiseIfDue(int indicator, int channel, Condition side, const Judged& j, qint64 now);
    void judgeNoData(int indicator, int channel, qint64 now);
    // Raises what the spread passed beyond the value now, if anything.
    void judgeSpread(int indicator, int channel, const Spread& spread, qint64 now);
    void raise(int indicator, int channel, Condition side, Severity s, double limit, qint64 at);
    void clear(int indicator, int channel, Condition side, qint64 at, const QString& reason = {});
    // Every alarm of the channel back to normal and every delay forgotten,
    // the raised ones journaled as cleared for the reason.
    void closeAll(int indicator, int channel, qint64 at, const QString& reason);
    void emitEvent(AlarmEventKind kind, int indicator, int channel, Condition side, qint64 at, const QString& user = {});
    void refreshWorst(Channel& ch);
    void setSince(qint64& since, qint64 to) {
        if (since == to) return;
        since = to;
        deadlinesMoved_ = true;
    }

    // What the horn, the counts and the timer ask of an indicator, worked out
    // again only for the indicators something has happened to since: a
    // question of the whole panel costs the indicators that changed, not
    // every channel of every one.
    struct Summary {
        int unacknowledged = 0;
        bool sounding = false;
        qint64 deadline = -1;
        bool settled = false;
    };
    void unsettle(int indicator);
    void settle() const;
    Summary summaryOf(int indicator) const;

    std::vector<Indicator> indicators_;
    std::vector<AlarmEvent> events_;
    bool deadlinesMoved_ = false;
    mutable std::vector<Summary> summaries_;
    mutable std::vector<int> unsettled_;
    mutable int unacknowledgedIndicators_ = 0, soundingIndicators_ = 0;
};

}  // namespace tolvar::view

/*
 * Keeps the alarms of each indicator's channels and records their changes as events.
 * alarmSettingsOf() turns an indicator's settings into merged limits and millisecond delays.
 * update(), tick(), setMode(), reconfigure() and unshelve() then lead to evaluate(), which checks
 * for lost data, judges the value, settles the alarms that stand and raises those that are due. A
 * channel's alarms sit in a vector indexed by Condition, and each transition is appended to
 * events_. Counts, the horn and the next deadline are cached per indicator and worked out again
 * only when asked for. Times come from the caller as `now`; no clock is read here.
 */
#include "Alarm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace tolvar::view {

namespace {

// What is compared with the limits: the value's magnitude, or the value.
double judged(LimitRule rule, double value) { return rule == LimitRule::Signed ? value : std::fabs(value); }

// Whether a condition is one of the four alarm limits', and on which side.
bool isFour(Condition c) { return c >= Condition::HiHi; }
// Decides both the direction of a comparison with one of the four limits and which general
// deadband applies to it. NoData falls on the other side with the low ones, so callers pass limit
// sides only.
bool isHighSide(Condition c) { return c == Condition::High || c == Condition::HiHi || c == Condition::Hi; }
// The class a four limit's alarm always has: lo and hi warn, lolo and hihi alarm.
Severity classOfFour(Condition c) { return c == Condition::HiHi || c == Condition::LoLo ? Severity::Alarm : Severity::Warning; }
// Returns a reference into `l`, so `l` has to outlive it. Whatever is not HiHi, Hi or Lo yields
// lolo, so the caller must pass one of the four.
const std::optional<double>& limitOfFour(const AlarmLimits& l, Condition c) {
    return c == Condition::HiHi ? l.hihi : c == Condition::Hi ? l.hi : c == Condition::Lo ? l.lo : l.lolo;
}
// The index of a four limit's settings in IndicatorSettings.
std::size_t fourIndex(Condition c) {
    // Mapped enumerator by enumerator, so Condition and FourLimit need not list the limits in the
    // same order.
    return std::size_t(c == Condition::LoLo ? FourLimit::LoLo : c == Condition::Lo ? FourLimit::Lo
                       : c == Condition::Hi ? FourLimit::Hi : FourLimit::HiHi);
}

}  // namespace

// None gives an empty string. There is no default label, so a compiler that checks switches over
// enums can point out an enumerator added later without a name.
const char* severityName(Severity s) {
    switch (s) {
        case Severity::Diagnostic: return "diagnostic";
        case Severity::Warning: return "warning";
        case Severity::Alarm: return "alarm";
        case Severity::None: break;
    }
    return "";
}

const char* conditionName(Condition c) {
    switch (c) {
        case Condition::High: return "high";
        case Condition::Low: return "low";
        case Condition::NoData: return "no-data";
        case Condition::HiHi: return "hihi";
        case Condition::Hi: return "hi";
        case Condition::Lo: return "lo";
        case Condition::LoLo: return "lolo";
    }
    return "";
}

// The text for ReturnedUnacknowledged differs from its enumerator: the value is back inside, but
// nobody has acknowledged the alarm yet.
const char* alarmStateName(AlarmState s) {
    switch (s) {
        case AlarmState::Unacknowledged: return "unacknowledged";
        case AlarmState::Acknowledged: return "acknowledged";
        case AlarmState::ReturnedUnacknowledged: return "cleared-unacknowledged";
        case AlarmState::Latched: return "latched";
        case AlarmState::Normal: break;
    }
    return "normal";
}

const char* alarmEventName(AlarmEventKind k) {
    switch (k) {
        case AlarmEventKind::Raised: return "raised";
        case AlarmEventKind::Cleared: return "cleared";
        case AlarmEventKind::Acknowledged: return "acknowledged";
        case AlarmEventKind::Shelved: return "shelved";
        case AlarmEventKind::Unshelved: return "unshelved";
        case AlarmEventKind::DataLost: return "data-lost";
        case AlarmEventKind::DataRestored: return "data-restored";
        case AlarmEventKind::SeverityChanged: return "severity-changed";
        case AlarmEventKind::Reset: return "reset";
        case AlarmEventKind::OutOfService: return "out-of-service";
        case AlarmEventKind::InService: return "in-service";
    }
    return "";
}

// `crossed` and `side` may be null, and they are written only for a warning or an alarm; on None
// they keep what the caller put there. A warning reports the lower limit but the High side,
// because the value rose past that limit to get there.
Severity classify(Mode mode, const ChannelLimits& l, double value, LimitRule rule, double* crossed,
                  Condition* side) {
    auto out = [&](Severity s, double limit, Condition c) {
        if (crossed) *crossed = limit;
        if (side) *side = c;
        return s;
    };
    // The value is taken as measured. Within AlarmBook that holds because evaluate() turns back
    // before judging a channel that has no value.
    switch (classifyValue(mode, l, value, Quality::Good, ZeroRule::Judged, rule)) {
        case ValueClass::Warning: return out(Severity::Warning, l.lower, Condition::High);
        case ValueClass::Alarm:
            // Threshold control alarms past the upper limit only; tolerance
            // control past either, and the one it is past is the one crossed.
            if (mode == Mode::Tolerance && judged(rule, value) < l.upper)
                return out(Severity::Alarm, l.lower, Condition::Low);
            return out(Severity::Alarm, l.upper, Condition::High);
        case ValueClass::Normal:
        case ValueClass::Uncounted:
        case ValueClass::NoData: break;
    }
    return Severity::None;
}

// Flattens the settings once so that judging a reading needs no fallback between seconds, channel
// and indicator beyond a lookup. The mode and limits stored are the ones reconcileControl()
// returns, which may differ from those in `s`.
AlarmSettings alarmSettingsOf(const IndicatorSettings& s) {
    AlarmSettings a;
    a.limitRule = s.signedLimits ? LimitRule::Signed : LimitRule::Magnitudes;
    const ControlInForce control = reconcileControl(s.mode.value_or(Mode::Off), s.fullScale, s.lower.value_or(0),
                                                    s.upper.value_or(0), a.limitRule);
    a.mode = control.mode;
    a.limits = control.limits;
    // A channel may set just one of its two limits, and the other comes from the indicator. With
    // 10 and 20 on the indicator and only an upper of 30 on the channel, 10 and 30 go into the
    // reconciling.
    for (const auto& [channel, own] : s.channelLimits)
        a.channelLimits[channel] = reconcileValueLimits(s.fullScale, own.first.value_or(s.lower.value_or(0)),
                                                        own.second.value_or(s.upper.value_or(0)), a.limitRule);
    a.alarmLimits = s.alarmLimits;
    // Starts from a copy of the indicator's limits and replaces those the channel sets. A channel
    // can therefore move a limit but not remove one: with hi 80 and lo 20 on the indicator, a
    // channel with only hi 90 gets 90 and 20.
    for (const auto& [channel, own] : s.channelAlarmLimits) {
        AlarmLimits l = s.alarmLimits;
        for (auto [to, from] : {std::pair{&l.lolo, &own.lolo}, std::pair{&l.lo, &own.lo}, std::pair{&l.hi, &own.hi},
                                std::pair{&l.hihi, &own.hihi}, std::pair{&l.setpoint, &own.setpoint}})
            if (*from) *to = *from;
        a.channelAlarmLimits[channel] = l;
    }
    a.lowerDeadband = s.deadband.lower;
    a.upperDeadband = s.deadband.upper;
    // Rounded to the nearest millisecond: 1.5 s becomes 1500, while 0.0004 s becomes 0, which
    // means no delay at all.
    const auto ms = [](double seconds) { return qint64(std::llround(seconds * 1000)); };
    for (const Condition c : {Condition::HiHi, Condition::Hi, Condition::Lo, Condition::LoLo}) {
        // Two index spaces meet here: limitTimes is indexed by Condition, the settings' `four`
        // arrays by fourIndex(). The entries for High, Low and NoData are not filled, so those
        // conditions use the general times.
        AlarmSettings::LimitTimes& t = a.limitTimes[int(c)];
        const std::size_t k = fourIndex(c);
        t.deadband = s.deadband.four[k];
        // Left unset when the limit has no delay of its own, which is different from 0: unset
        // falls back to the delay of the alarm's class in onDelayOf(), 0 overrides it.
        if (s.onDelay.four[k]) t.onDelayMs = ms(*s.onDelay.four[k]);
        if (s.offDelay.four[k]) t.offDelayMs = ms(*s.offDelay.four[k]);
    }
    a.onDelay = {ms(s.onDelay.warning), ms(s.onDelay.alarm)};
    a.offDelay = {ms(s.offDelay.warning), ms(s.offDelay.alarm)};
    a.latching = s.latching;
    a.suppressed = s.suppressed;
    a.soundNoData = s.soundNoData;
    return a;
}

namespace {

// Active means the condition still stands. A latched or returned alarm is not active, so the same
// condition can be raised again from either state.
bool isActive(AlarmState s) { return s == AlarmState::Unacknowledged || s == AlarmState::Acknowledged; }
bool needsAck(AlarmState s) { return s == AlarmState::Unacknowledged || s == AlarmState::ReturnedUnacknowledged; }

// Which of two alarms an operator needs more.
int urgency(const AlarmRecord& r) {
    // The severity is added only for unacknowledged alarms, to rank them among themselves. They
    // start at 4, so even the mildest outranks a returned one at 3, and an acknowledged alarm
    // ranks at 2 whatever its class.
    switch (r.state) {
        case AlarmState::Unacknowledged: return 4 + int(r.severity);
        case AlarmState::ReturnedUnacknowledged: return 3;
        case AlarmState::Acknowledged: return 2;
        case AlarmState::Latched: return 1;
        case AlarmState::Normal: break;
    }
    return 0;
}

// High and Low must stay first: limitSidesOf() takes the first two for a channel that keeps no
// four-limit alarms. NoData is absent because it is not judged against a limit.
constexpr Condition kLimitSides[] = {Condition::High, Condition::Low, Condition::HiHi,
                                     Condition::Hi,   Condition::Lo,  Condition::LoLo};
// High, low and no data: every channel's alarms. The four limits' follow.
constexpr int kBaseConditions = 3;
// A channel's alarms are indexed by Condition, so one that keeps only the base conditions must
// find High, Low and NoData in the first three places.
static_assert(int(Condition::NoData) < kBaseConditions && int(Condition::HiHi) == kBaseConditions);

// The sides of kLimitSides a channel keeps alarms for.
std::span<const Condition> limitSidesOf(std::size_t conditions) {
    // There are just two cases, all six sides or the first two, matching the two sizes
    // conditionsOf() can return.
    return std::span<const Condition>(kLimitSides).first(conditions == std::size_t(kConditions) ? std::size(kLimitSides) : 2);
}

// Of a condition a channel keeps no alarm for: never raised.
const AlarmRecord* idleRecord(Condition c) {
    // Built on first use and kept for the life of the program, so the pointers handed out stay
    // valid. Each entry carries its own condition, so a caller can read it like a real record.
    static const auto idle = [] {
        std::array<AlarmRecord, kConditions> all{};
        for (int k = 0; k < kConditions; ++k) all[std::size_t(k)].condition = Condition(k);
        return all;
    }();
    return &idle[std::size_t(c)];
}

}  // namespace

// Goes through addIndicator() so that each indicator also gets its summary; its position in the
// list becomes the number the other methods take.
AlarmBook::AlarmBook(std::vector<AlarmSettings> indicators) {
    for (AlarmSettings& s : indicators) addIndicator(std::move(s));
}

// The number of conditions is read before `settings` is moved away. indicators_ and summaries_
// have to grow together, as one indicator number indexes both.
void AlarmBook::addIndicator(AlarmSettings settings) {
    const int conditions = conditionsOf(settings);
    indicators_.push_back({std::move(settings), {}, std::nullopt, std::nullopt, conditions});
    summaries_.emplace_back();
    unsettled_.push_back(int(indicators_.size()) - 1);
}

// Marks an indicator's cached summary as out of date. The flag keeps its number from being queued
// twice, which would only repeat work. It may be called before the change itself, because nothing
// is recomputed until a reader calls settle().
void AlarmBook::unsettle(int indicator) {
    Summary& s = summaries_[std::size_t(indicator)];
    if (!s.settled) return;
    s.settled = false;
    unsettled_.push_back(indicator);
}

// Brings the summaries and the two totals up to date for the queued indicators only, so a question
// costs nothing when nothing changed. It is const because it touches only cached figures.
void AlarmBook::settle() const {
    for (int i : std::exchange(unsettled_, {})) {
        Summary& s = summaries_[std::size_t(i)];
        // The totals count indicators, not alarms, so the old contribution is taken off before the
        // summary is replaced. If an indicator goes from two unacknowledged alarms to none, the
        // total drops by one.
        unacknowledgedIndicators_ -= s.unacknowledged > 0;
        soundingIndicators_ -= s.sounding;
        s = summaryOf(i);
        s.settled = true;
        unacknowledgedIndicators_ += s.unacknowledged > 0;
        soundingIndicators_ += s.sounding;
    }
}

// A channel's own entry is used whole, without a second merge, because alarmSettingsOf() has
// already filled its gaps from the indicator.
ChannelLimits AlarmBook::limitsOf(const Indicator& ind, int channel) const {
    const auto own = ind.settings.channelLimits.find(channel);
    return own == ind.settings.channelLimits.end() ? ind.settings.limits : own->second;
}

const AlarmLimits& AlarmBook::alarmLimitsOf(const Indicator& ind, int channel) const {
    const auto own = ind.settings.channelAlarmLimits.find(channel);
    return own == ind.settings.channelAlarmLimits.end() ? ind.settings.alarmLimits : own->second;
}

// `at` matters only when the limit has no delay of its own; then the delay of that class applies.
qint64 AlarmBook::onDelayOf(const AlarmSettings& s, Condition side, Severity at) {
    return s.limitTimes[int(side)].onDelayMs.value_or(s.onDelay.of(at));
}

qint64 AlarmBook::offDelayOf(const AlarmSettings& s, Condition side, Severity at) {
    return s.limitTimes[int(side)].offDelayMs.value_or(s.offDelay.of(at));
}

// held() asks this for the four limits only. The two-limit rules there read the deadbands
// directly, since a threshold warning lies on the High side and yet uses the lower deadband.
double AlarmBook::deadbandOf(const AlarmSettings& s, Condition side) {
    return s.limitTimes[int(side)].deadband.value_or(isHighSide(side) ? s.upperDeadband : s.lowerDeadband);
}

// Looks at the bare limits, without deadbands or delays. judgeSpread() uses it to skip excursions
// that could not raise anything.
bool AlarmBook::anyOut(const Indicator& ind, int channel, double value) const {
    const Judged j = judge(ind, channel, value);
    for (Condition side : kLimitSides)
        if (j.on(side) != Severity::None) return true;
    return false;
}

// A single four limit on one channel makes all channels of the indicator keep all the conditions.
// A setpoint alone does not count, as it raises no alarm.
int AlarmBook::conditionsOf(const AlarmSettings& s) {
    const auto any = [](const AlarmLimits& l) { return l.lolo || l.lo || l.hi || l.hihi; };
    return any(s.alarmLimits) || std::any_of(s.channelAlarmLimits.begin(), s.channelAlarmLimits.end(),
                                             [&](const auto& own) { return any(own.second); })
               ? kConditions
               : kBaseConditions;
}

// Adds the missing alarms to channels that already exist, after new settings have brought in four
// limits. The loop starts at the present size, so each new alarm lands at the index of its
// condition.
void AlarmBook::keepConditions(Indicator& ind) {
    // Only ever more: an alarm that stands is never dropped by a setting.
    ind.conditions = std::max(ind.conditions, conditionsOf(ind.settings));
    for (Channel& ch : ind.channels)
        for (int k = int(ch.alarms.size()); k < ind.conditions; ++k) {
            ch.alarms.emplace_back();
            Alarm& a = ch.alarms.back();
            a.rec = ch.alarms.front().rec;  // the channel's name, measurement and shelf
            // The copied record is the High alarm's, which may be standing right now. Its state,
            // class, limit and raise time are cleared so that the new condition does not appear
            // raised.
            a.rec.state = AlarmState::Normal;
            a.rec.severity = Severity::None;
            a.rec.condition = Condition(k);
            a.rec.chattering = a.rec.quiet = false;
            a.rec.raisedAt = -1;
            a.rec.limit = 0;
        }
}

// Creates the channel on first use, along with those below it: asking for channel 4 when two exist
// sets up 2, 3 and 4. `channel` must not be negative. Growing the vector can move its elements, so
// a Channel reference taken earlier must not be used afterwards.
AlarmBook::Channel& AlarmBook::channelAt(int indicator, int channel) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    if (std::size_t(channel) >= ind.channels.size()) {
        const std::size_t from = ind.channels.size();
        ind.channels.resize(std::size_t(channel) + 1);
        for (std::size_t c = from; c < ind.channels.size(); ++c) {
            Channel& ch = ind.channels[c];
            ch.alarms.resize(std::size_t(ind.conditions));
            for (int k = 0; k < ind.conditions; ++k) ch.alarms[std::size_t(k)].rec.condition = Condition(k);
            ch.suppressed = std::find(ind.settings.suppressed.begin(), ind.settings.suppressed.end(), int(c)) !=
                            ind.settings.suppressed.end();
        }
    }
    return ind.channels[std::size_t(channel)];
}

// Judges a value against the bare limits, once for all sides, without regard to time or to what is
// already raised. The two-limit result belongs to a single side, while several of the four can be
// out together: past hihi, hi is normally out too.
AlarmBook::Judged AlarmBook::judge(const Indicator& ind, int channel, double value) const {
    Judged j;
    j.limits = limitsOf(ind, channel);
    j.alarms = alarmLimitsOf(ind, channel);
    const LimitRule rule = ind.settings.limitRule;
    j.severity = classify(ind.settings.mode, j.limits, value, rule, &j.limit, &j.side);
    if (ind.settings.mode == Mode::Off) return j;
    const double v = judged(rule, value);
    for (const Condition c : {Condition::HiHi, Condition::Hi, Condition::Lo, Condition::LoLo}) {
        const std::optional<double>& at = limitOfFour(j.alarms, c);
        // A NaN limit is treated as unset; otherwise the negated comparison for the high side
        // would find every value out.
        if (!at || std::isnan(*at)) continue;
        // The limit is folded in the same way as the value, so under magnitudes -5 and 5 are the
        // same limit.
        const double l = judged(rule, *at);
        // As the indicator's picture judges it: a high limit itself is out, a low one in.
        if (isHighSide(c) ? !(v < l) : v < l) {
            // With hi at 80 a value of 80 is already out; with lo at 20 a value of 20 is still in
            // and 19.9 is out.
            j.four[int(c)] = classOfFour(c);
            j.fourLimit[int(c)] = l;
        }
    }
    return j;
}

// Tells which class an alarm keeps once the value is no longer out at it, because it is still
// within the deadband. None means it may go. `limit` is written only together with a class, so the
// caller's value survives a None.
Severity AlarmBook::held(const Indicator& ind, const Judged& j, Condition side, double value, Severity active,
                         double* limit) const {
    const double m = judged(ind.settings.limitRule, value);
    if (isFour(side)) {
        // Held until back inside by the limit's deadband.
        const std::optional<double>& at = limitOfFour(j.alarms, side);
        if (active == Severity::None || ind.settings.mode == Mode::Off || !at || std::isnan(*at)) return Severity::None;
        const double l = judged(ind.settings.limitRule, *at), db = deadbandOf(ind.settings, side);
        // With hi at 80 and a deadband of 2, the alarm holds at 78.5 and lets go at 78. With lo at
        // 20 and the same deadband it holds below 22.
        if (isHighSide(side) ? m > l - db : m < l + db) return *limit = l, classOfFour(side);
        return Severity::None;
    }
    const ChannelLimits& l = j.limits;
    const double dbLow = ind.settings.lowerDeadband, dbHigh = ind.settings.upperDeadband;
    if (ind.settings.mode == Mode::Threshold && side == Condition::High) {
        // Example with limits 10 and 20 and deadbands of 1: an alarm holds at 19.5, becomes a
        // warning against 10 at 19, and lets go at 9. `active` is checked so that a mere warning
        // at 19.5 is not turned into an alarm by the deadband.
        if (active == Severity::Alarm && m > l.upper - dbHigh) return *limit = l.upper, Severity::Alarm;
        if (m > l.lower - dbLow) return *limit = l.lower, Severity::Warning;
        return Severity::None;
    }
    if (ind.settings.mode == Mode::Tolerance) {
        // Tolerance control has only the alarm class, so each side either holds fully or lets go.
        // With an upper limit of 20 and a deadband of 1, the high alarm ends at 19.
        if (side == Condition::High) return m > l.upper - dbHigh ? (*limit = l.upper, Severity::Alarm) : Severity::None;
        if (side == Condition::Low) return m < l.lower + dbLow ? (*limit = l.lower, Severity::Alarm) : Severity::None;
    }
    return Severity::None;
}

// Takes one reading of all channels. Channels known from earlier readings but absent from this one
// are still walked, and count as having no value.
void AlarmBook::update(int indicator, const QVector<double>& values, const QVector<Quality>& qualities,
                       const QStringList& names, qint64 now, const QVector<std::optional<Spread>>& spreads) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    unsettle(indicator);
    if (!values.isEmpty()) channelAt(indicator, int(values.size()) - 1);
    // A spread says how far the value went, not how long it stayed there, so it cannot satisfy an
    // on-delay. One limit with a delay of its own is enough to leave spreads unjudged for the
    // whole indicator.
    bool noOnDelay = ind.settings.onDelay.warningMs == 0 && ind.settings.onDelay.alarmMs == 0;
    for (const AlarmSettings::LimitTimes& t : ind.settings.limitTimes) noOnDelay = noOnDelay && t.onDelayMs.value_or(0) == 0;
    for (int c = 0; c < int(ind.channels.size()); ++c) {
        Channel& ch = ind.channels[std::size_t(c)];
        // Compares string buffers rather than text, which is cheap enough for each reading; an
        // equal name in another buffer is merely assigned again. The first record can speak for
        // all, as they are given the name together.
        if (c < names.size() && !ch.alarms[0].rec.name.isSharedWith(names[c]))
            for (Alarm& a : ch.alarms) a.rec.name = names[c];
        // Judged before the current value is stored, so an excursion between two readings is
        // raised first and the value now can then clear it.
        if (c < spreads.size() && spreads[c] && noOnDelay) judgeSpread(indicator, c, *spreads[c], now);
        ch.hasValue = c < values.size() && c < qualities.size() && qualities[c] != Quality::NoData &&
                      !std::isnan(values[c]);
        // Never goes back to false. A channel that has not measured anything yet is therefore not
        // reported as having lost its data.
        ch.everMeasured = ch.everMeasured || ch.hasValue;
        for (Alarm& a : ch.alarms) {
            a.rec.measured = ch.hasValue;
            // Without a measurement the last value stays in the record, and `measured` tells
            // emitEvent() not to report it.
            if (ch.hasValue) a.rec.value = values[c];
        }
        evaluate(indicator, c, now);
    }
}

// Lets an excursion since the last reading raise its alarm even when the value is back inside by
// now. It puts the extreme in place of the value, runs the normal evaluation and puts the old
// value back.
void AlarmBook::judgeSpread(int indicator, int channel, const Spread& spread, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    Channel& ch = ind.channels[std::size_t(channel)];
    const LimitRule rule = ind.settings.limitRule;
    const bool signs = rule == LimitRule::Signed;
    // Magnitudes: those are what the rule judges; the value is given the sign
    // the spread shows for it (a magnitude both signs reached is taken
    // positive). Signed limits judge the greatest and the least themselves.
    const auto signedOf = [&](double m) {
        // Under magnitudes with a spread from -7 to 3, the greatest magnitude is 7. The greatest
        // value, 3, does not reach it and the least does, so the record shows -7.
        if (signs || spread.greatest >= m) return m;
        return spread.least <= -m ? -m : m;
    };
    const double high = signs ? spread.greatest : spread.greatestMagnitude;
    const double low = signs ? spread.least : spread.leastMagnitude;
    // Each side's worst excursion, judged as if it were the value now.
    // (Under threshold control the least of them is never the worse.)
    const AlarmLimits& four = alarmLimitsOf(ind, channel);
    // Without a limit on the low side, the least value can only repeat what the greatest has
    // already raised, so it is skipped below.
    const bool lowMatters = ind.settings.mode == Mode::Tolerance || four.lo || four.lolo;
    for (const double m : {high, low}) {
        if (!anyOut(ind, channel, m)) continue;
        if (!lowMatters && m != high) continue;
        const double keep = ch.alarms[0].rec.value;
        const bool hadValue = ch.hasValue;
        // Has to be set for the time of the evaluation, because evaluate() leaves the limits alone
        // on a channel without a value.
        ch.hasValue = true;
        for (Alarm& a : ch.alarms) a.rec.value = signedOf(m), a.rec.measured = true;
        evaluate(indicator, channel, now);
        ch.hasValue = hadValue;
        for (Alarm& a : ch.alarms) a.rec.value = keep, a.rec.measured = hadValue;
    }
}

// The one place where a channel's alarms are moved on, whether by a new value, by time or by new
// settings. It works on the value stored in the records, so calling it again with a later `now` is
// enough to let delays run out.
void AlarmBook::evaluate(int indicator, int channel, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    Channel& ch = ind.channels[std::size_t(channel)];
    const bool shelved = ch.alarms[0].rec.shelvedUntil >= 0;
    // Comes before the limits and independently of them, since a channel without a value returns
    // early below.
    if (!ch.suppressed && !shelved && !ind.outOfService) judgeNoData(indicator, channel, now);
    // No measurement, out of sight, out of service or suppressed by design:
    // nothing is raised or cleared on the limits.
    const std::span<const Condition> sides = limitSidesOf(ch.alarms.size());
    // The timers are stopped but the alarms keep their state. When judging resumes, on-delays and
    // off-delays start from zero, so time without a measurement does not count towards them.
    if (!ch.hasValue || shelved || ch.suppressed || ind.outOfService) {
        for (Condition side : sides) {
            Alarm& a = ch.alarms[int(side)];
            setSince(a.warningSince, -1);
            setSince(a.alarmSince, -1);
            setSince(a.inSince, -1);
        }
        refreshWorst(ch);
        return;
    }
    // One judgement of the value for both sides; a value inside its limits
    // with nothing raised or waiting on either side changes nothing (most
    // readings of most channels).
    const Judged j = judge(ind, channel, ch.alarms[0].rec.value);
    if (std::all_of(sides.begin(), sides.end(),
                    [&](Condition side) { return j.on(side) == Severity::None && idle(ch.alarms[std::size_t(side)]); }))
        return;
    // All sides are settled before any is raised. A value that jumps from above the upper limit to
    // below the lower one thus gives the clearing first, if no off-delay holds it, and then the
    // raise. raiseIfDue() also reads the timers that settle() has just set.
    for (Condition side : sides) settle(indicator, channel, side, j, now);
    for (Condition side : sides) raiseIfDue(indicator, channel, side, j, now);
    refreshWorst(ch);
}

// Raises or clears the no-data alarm without any delay. It refreshes the worst alarm itself,
// because evaluate() can return early without doing so.
void AlarmBook::judgeNoData(int indicator, int channel, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    Channel& ch = ind.channels[std::size_t(channel)];
    AlarmRecord& rec = ch.alarms[int(Condition::NoData)].rec;
    // A channel that had data and has none while its source lives; a source
    // that gives nothing at all is its fault alone.
    const bool lost = !ch.hasValue && ch.everMeasured && !ind.fault;
    // The check for an active alarm makes this happen once per loss; without it each further empty
    // reading would raise the alarm again.
    if (lost && !isActive(rec.state)) {
        raise(indicator, channel, Condition::NoData, Severity::Diagnostic, 0, now);
        refreshWorst(ch);
    } else if (!lost && isActive(rec.state) && ch.hasValue) {
        // `lost` is also false when the whole source has failed. The alarm is cleared only when a
        // value is really back, so a failing source does not end it.
        clear(indicator, channel, Condition::NoData, now);
        refreshWorst(ch);
    }
}

// Runs the timers of one side and moves an alarm that already stands: up a class, down a class or
// cleared. Raising a new one is left to raiseIfDue().
void AlarmBook::settle(int indicator, int channel, Condition side, const Judged& j, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    Alarm& a = ind.channels[std::size_t(channel)].alarms[int(side)];
    AlarmRecord& rec = a.rec;
    const Severity raw = j.on(side);
    const double rawLimit = j.limitOn(side);
    // How long the value has been out at each class, for the on-delays.
    // (Tolerance control has no warning class: only the alarm's is timed.)
    const bool warns = isFour(side) ? classOfFour(side) == Severity::Warning : ind.settings.mode == Mode::Threshold;
    // A running timer keeps its start and any reading inside resets it, so the value must stay out
    // without a break. Time spent at the alarm class counts as warning time too.
    setSince(a.warningSince, warns && raw >= Severity::Warning ? (a.warningSince < 0 ? now : a.warningSince) : -1);
    setSince(a.alarmSince, raw >= Severity::Alarm ? (a.alarmSince < 0 ? now : a.alarmSince) : -1);
    if (!isActive(rec.state)) {
        setSince(a.inSince, -1);
        return;
    }
    // Up a class, once the value has been out at it for its on-delay: the
    // alarm is announced again.
    if (raw > rec.severity && raw == Severity::Alarm && now - a.alarmSince >= onDelayOf(ind.settings, side, raw)) {
        // An acknowledged warning that becomes an alarm needs acknowledging again, and a silenced
        // one may sound again.
        rec.severity = raw;
        rec.limit = rawLimit;
        rec.state = AlarmState::Unacknowledged;
        rec.quiet = false;
        setSince(a.inSince, -1);
        emitEvent(AlarmEventKind::SeverityChanged, indicator, channel, side, now);
        return;
    }
    double limit = rec.limit;
    // Only a value that has dropped below the standing class is put to the deadband. A value at or
    // above that class holds the alarm as it is, including one that is out at the alarm class but
    // still waiting for its on-delay.
    const Severity h = raw >= rec.severity ? raw : held(ind, j, side, rec.value, rec.severity, &limit);
    if (h >= rec.severity) {
        setSince(a.inSince, -1);
        return;
    }
    // Down a class or cleared, once the value has been in for the off-delay.
    if (a.inSince < 0) setSince(a.inSince, now);
    // With an off-delay of 5000 ms and the value inside since 1000, this passes from 6000 on. With
    // no delay it passes in the same call that started the timer.
    if (now - a.inSince < offDelayOf(ind.settings, side, rec.severity)) return;
    setSince(a.inSince, -1);
    if (h == Severity::None) {
        clear(indicator, channel, side, now);
        return;
    }
    // Stepping down leaves the state alone, so an acknowledged alarm stays acknowledged as a
    // warning. held() has set `limit` to the one that now applies.
    rec.severity = h;
    rec.limit = limit;
    emitEvent(AlarmEventKind::SeverityChanged, indicator, channel, side, now);
}

// Raises an alarm that does not stand yet, trying the alarm class first. It relies on settle()
// having updated the timers with the same judgement and `now`.
void AlarmBook::raiseIfDue(int indicator, int channel, Condition side, const Judged& j, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    Alarm& a = ind.channels[std::size_t(channel)].alarms[int(side)];
    if (isActive(a.rec.state)) return;
    const Severity raw = j.on(side);
    const double limit = j.limitOn(side);
    if (raw == Severity::Alarm && now - a.alarmSince >= onDelayOf(ind.settings, side, Severity::Alarm)) {
        raise(indicator, channel, side, Severity::Alarm, limit, now);
    } else if (raw >= Severity::Warning && a.warningSince >= 0 &&
               now - a.warningSince >= onDelayOf(ind.settings, side, Severity::Warning)) {
        // Out at the warning class: due, at the limit itself too (which is
        // out, as the picture has it); a due time left unraised would have
        // the alarm timer come back for it at once, again and again.
        if (raw == Severity::Warning) {
            raise(indicator, channel, side, Severity::Warning, limit, now);
            return;
        }
        // Out at the alarm class, but not yet for its on-delay: the warning
        // it passed on the way is due.
        double warningLimit = limit;
        // Passing Warning makes held() answer with the warning and its own limit. With limits 10
        // and 20, no warning delay and an alarm delay of 5000 ms, a jump to 25 raises a warning
        // against 10 at once; five seconds later settle() makes it an alarm against 20.
        const Severity w = held(ind, j, side, a.rec.value, Severity::Warning, &warningLimit);
        if (w == Severity::Warning) raise(indicator, channel, side, Severity::Warning, warningLimit, now);
    }
}

void AlarmBook::raise(int indicator, int channel, Condition side, Severity s, double limit, qint64 at) {
    const AlarmSettings& settings = indicators_[std::size_t(indicator)].settings;
    Alarm& a = indicators_[std::size_t(indicator)].channels[std::size_t(channel)].alarms[int(side)];
    AlarmRecord& rec = a.rec;
    // Raised often within the window: chattering. It is said, and the horn
    // sounds for it once until it is acknowledged.
    // Only the last chatterCount raises matter: it chatters when the oldest
    // of them is within the window.
    if (settings.chatterCount > 0 && int(a.raises.size()) >= settings.chatterCount) a.raises.erase(a.raises.begin());
    a.raises.push_back(at);
    const bool wasChattering = rec.chattering;
    // With a count of 3 and a window of 60000 ms, raises at 0, 20000 and 50000 chatter, as the
    // oldest is 50000 old. With only two raises on record it would not be chattering yet. A count
    // of 0 turns the detection off.
    rec.chattering = settings.chatterCount > 0 && int(a.raises.size()) >= settings.chatterCount &&
                     at - a.raises.front() < settings.chatterWindowMs;
    // Must be worked out before the state is overwritten on the next line: a repeat is silent only
    // if the previous raise was already chattering and has still not been acknowledged.
    rec.quiet = wasChattering && rec.chattering && needsAck(rec.state);
    rec.state = AlarmState::Unacknowledged;
    rec.severity = s;
    rec.limit = limit;
    rec.raisedAt = at;
    emitEvent(AlarmEventKind::Raised, indicator, channel, side, at);
}

// Ends an alarm in one of three ways. A given reason closes it for good, an unacknowledged alarm
// waits for its acknowledgement, and an acknowledged one goes to normal or, with latching, stays
// until it is reset. The no-data alarm does not latch.
void AlarmBook::clear(int indicator, int channel, Condition side, qint64 at, const QString& reason) {
    const AlarmSettings& settings = indicators_[std::size_t(indicator)].settings;
    AlarmRecord& rec = indicators_[std::size_t(indicator)].channels[std::size_t(channel)].alarms[int(side)].rec;
    // Emitted before the state changes, because emitEvent() copies the class and limit from the
    // record and the class may be wiped below.
    emitEvent(AlarmEventKind::Cleared, indicator, channel, side, at);
    events_.back().reason = reason;
    if (!reason.isEmpty()) {
        // Closed by an operator's hand: nothing left to acknowledge.
        rec.state = AlarmState::Normal;
    } else if (rec.state == AlarmState::Unacknowledged) {
        rec.state = AlarmState::ReturnedUnacknowledged;
    } else {
        rec.state = settings.latching && side != Condition::NoData ? AlarmState::Latched : AlarmState::Normal;
    }
    // While an alarm is latched or waits for acknowledgement it keeps its class, so the later
    // event can still report it.
    if (rec.state == AlarmState::Normal) rec.severity = Severity::None, rec.quiet = false;
}

// `reason` must not be empty: it is what makes clear() take each alarm straight to normal. Latched
// and returned alarms are closed as well, not only the active ones.
void AlarmBook::closeAll(int indicator, int channel, qint64 at, const QString& reason) {
    Channel& ch = indicators_[std::size_t(indicator)].channels[std::size_t(channel)];
    for (int k = 0; k < int(ch.alarms.size()); ++k) {
        Alarm& a = ch.alarms[std::size_t(k)];
        if (a.rec.state != AlarmState::Normal) clear(indicator, channel, Condition(k), at, reason);
        setSince(a.warningSince, -1);
        setSince(a.alarmSince, -1);
        setSince(a.inSince, -1);
    }
    refreshWorst(ch);
}

// Switching to Off takes the indicator out of service, and switching back returns it. An indicator
// that was configured as Off from the start was never marked out of service, so turning it on
// gives no in-service event.
void AlarmBook::setMode(int indicator, Mode mode, const QString& user, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    unsettle(indicator);
    if (ind.settings.mode == mode) return;
    const bool off = mode == Mode::Off, wasOff = ind.settings.mode == Mode::Off;
    ind.settings.mode = mode;
    if (off && !ind.outOfService) {
        // The alarms are closed first, so the events read in order: each alarm cleared with its
        // reason, then the indicator out of service.
        for (int c = 0; c < int(ind.channels.size()); ++c) closeAll(indicator, c, now, QStringLiteral("out-of-service"));
        ind.outOfService = OutOfService{now, user};
        AlarmEvent e{AlarmEventKind::OutOfService, now, indicator, -1, QString()};
        e.user = user;
        events_.push_back(std::move(e));
        return;
    }
    if (wasOff && ind.outOfService) {
        ind.outOfService.reset();
        AlarmEvent e{AlarmEventKind::InService, now, indicator, -1, QString()};
        e.user = user;
        events_.push_back(std::move(e));
    }
    // The stored values are judged under the new mode straight away, without waiting for a
    // reading.
    for (int c = 0; c < int(ind.channels.size()); ++c) evaluate(indicator, c, now);
}

void AlarmBook::reconfigure(int indicator, AlarmSettings settings, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    // The mode in force wins over the one in the new settings, because a change of mode has its
    // own events and closes alarms; that is the work of setMode().
    settings.mode = ind.settings.mode;
    ind.settings = std::move(settings);
    // Comes before the evaluation: which sides are judged follows from the number of alarms a
    // channel keeps, so newly added four limits would otherwise be passed over.
    keepConditions(ind);
    for (int c = 0; c < int(ind.channels.size()); ++c) evaluate(indicator, c, now);
}

// Moves on what depends on time alone. Channels with no shelf and no running timer are left alone.
void AlarmBook::tick(qint64 now) {
    for (int i = 0; i < int(indicators_.size()); ++i) {
        Indicator& ind = indicators_[std::size_t(i)];
        for (int c = 0; c < int(ind.channels.size()); ++c) {
            Channel& ch = ind.channels[std::size_t(c)];
            if (ch.alarms[0].rec.shelvedUntil >= 0) {
                // The empty user marks a shelf that ran out by itself. On a shelved channel
                // nothing else can fall due, as shelving stopped its timers.
                if (now >= ch.alarms[0].rec.shelvedUntil) unshelve(i, c, QString(), now);
                continue;
            }
            for (const Alarm& a : ch.alarms)
                if (a.warningSince >= 0 || a.alarmSince >= 0 || a.inSince >= 0) {
                    unsettle(i);
                    evaluate(i, c, now);
                    // One evaluation covers all alarms of the channel, so the first running timer
                    // found is enough.
                    break;
                }
        }
    }
}

// The earliest moment at which tick() could have something to do, or -1 when nothing is waiting.
// It may already lie in the past.
qint64 AlarmBook::nextDeadline() const {
    settle();
    qint64 next = -1;
    for (const Summary& sum : summaries_)
        if (sum.deadline >= 0 && (next < 0 || sum.deadline < next)) next = sum.deadline;
    return next;
}

// Works out an indicator's figures afresh from its channels. A source fault is not part of them;
// only the channels' alarms count.
AlarmBook::Summary AlarmBook::summaryOf(int indicator) const {
    const Indicator& ind = indicators_[std::size_t(indicator)];
    const AlarmSettings& s = ind.settings;
    Summary sum;
    auto consider = [&](qint64 since, qint64 delay) {
        if (since < 0) return;
        const qint64 at = since + delay;
        if (sum.deadline < 0 || at < sum.deadline) sum.deadline = at;
    };
    for (const Channel& ch : ind.channels) {
        consider(ch.alarms[0].rec.shelvedUntil, 0);
        for (int k = 0; k < int(ch.alarms.size()); ++k) {
            const Alarm& a = ch.alarms[std::size_t(k)];
            // Only delays that can still change something give a deadline. For a standing warning
            // the warning's on-delay is left out, since its due time has passed and would be
            // returned as the next deadline over and over.
            const Severity at = isActive(a.rec.state) ? a.rec.severity : Severity::None;
            if (at < Severity::Warning) consider(a.warningSince, onDelayOf(s, Condition(k), Severity::Warning));
            if (at < Severity::Alarm) consider(a.alarmSince, onDelayOf(s, Condition(k), Severity::Alarm));
            if (isActive(a.rec.state)) consider(a.inSince, offDelayOf(s, Condition(k), a.rec.severity));
            if (!needsAck(a.rec.state)) continue;
            ++sum.unacknowledged;
            // A chattering repeat keeps its place in the unacknowledged count but does not sound.
            // No-data alarms sound only if the settings ask for it.
            if (!a.rec.quiet && (a.rec.condition != Condition::NoData || s.soundNoData)) sum.sounding = true;
        }
    }
    return sum;
}

// Nothing is evaluated here, but the fault is what keeps judgeNoData() from raising an alarm for
// each channel. Report the loss before passing on the empty reading that goes with it.
void AlarmBook::setSourceLost(int indicator, bool lost, const QString& sourceName, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    unsettle(indicator);
    if (lost == ind.fault.has_value()) return;
    if (lost) ind.fault = CommsFault{now, false, sourceName};
    // Built before the fault is reset, since the name comes from it. On a return the name is the
    // one stored at the loss, and `sourceName` is not used.
    AlarmEvent e{lost ? AlarmEventKind::DataLost : AlarmEventKind::DataRestored, now, indicator, -1, ind.fault->name};
    if (!lost) ind.fault.reset();
    events_.push_back(std::move(e));
}

// A negative channel stands for the source's fault. Otherwise all alarms of the channel that need
// it are acknowledged together, and the result tells whether there was anything to do.
bool AlarmBook::acknowledge(int indicator, int channel, const QString& user, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    unsettle(indicator);
    if (channel < 0) {
        if (!ind.fault || ind.fault->acknowledged) return false;
        ind.fault->acknowledged = true;
        AlarmEvent e{AlarmEventKind::Acknowledged, now, indicator, -1, ind.fault->name};
        e.user = user;
        events_.push_back(std::move(e));
        return true;
    }
    if (channel >= int(ind.channels.size())) return false;
    Channel& ch = ind.channels[std::size_t(channel)];
    bool any = false;
    for (int k = 0; k < int(ch.alarms.size()); ++k) {
        AlarmRecord& rec = ch.alarms[std::size_t(k)].rec;
        if (!needsAck(rec.state) && rec.state != AlarmState::Latched) continue;
        any = true;
        // The event goes out before the record changes, so that it still carries the class and
        // limit of the alarm.
        emitEvent(rec.state == AlarmState::Latched ? AlarmEventKind::Reset : AlarmEventKind::Acknowledged, indicator,
                  channel, Condition(k), now, user);
        rec.quiet = false;
        if (rec.state == AlarmState::Unacknowledged) {
            // The condition still stands, so the alarm stays and only its state changes. In the
            // other branch the value is already back inside, and the record returns to normal.
            rec.state = AlarmState::Acknowledged;
        } else {
            rec.state = AlarmState::Normal;
            rec.severity = Severity::None;
        }
    }
    refreshWorst(ch);
    return any;
}

// Counts channels and source faults, not alarms: a channel with hi and hihi both waiting adds one.
int AlarmBook::acknowledgeAll(const QString& user, qint64 now) {
    int n = 0;
    for (int i = 0; i < int(indicators_.size()); ++i) {
        n += acknowledge(i, -1, user, now);
        for (int c = 0; c < int(indicators_[std::size_t(i)].channels.size()); ++c) n += acknowledge(i, c, user, now);
    }
    return n;
}

// Works for a channel that has not delivered a value yet, as channelAt() creates it. A duration of
// zero or less is ignored, and shelving again replaces the earlier end.
void AlarmBook::shelve(int indicator, int channel, qint64 forMs, const QString& user, qint64 now) {
    if (channel < 0 || forMs <= 0) return;
    unsettle(indicator);
    Channel& ch = channelAt(indicator, channel);
    // Out of sight until it returns: whatever it was, the shelf holds it, and
    // the journal says each raised alarm is closed by it.
    closeAll(indicator, channel, now, QStringLiteral("shelved"));
    for (Alarm& a : ch.alarms) {
        a.rec.shelvedUntil = now + forMs;
        a.rec.shelvedAt = now;
    }
    deadlinesMoved_ = true;
    // Follows the loop above because emitEvent() copies shelvedUntil into the event. High only
    // serves to reach a record; the condition is removed afterwards, since the shelf holds the
    // whole channel.
    emitEvent(AlarmEventKind::Shelved, indicator, channel, Condition::High, now, user);
    events_.back().condition.reset();
}

void AlarmBook::unshelve(int indicator, int channel, const QString& user, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    unsettle(indicator);
    if (channel < 0 || channel >= int(ind.channels.size())) return;
    Channel& ch = ind.channels[std::size_t(channel)];
    if (ch.alarms[0].rec.shelvedUntil < 0) return;
    // Ends the shelf on all records before the evaluation below, which would otherwise still treat
    // the channel as shelved.
    for (Alarm& a : ch.alarms) a.rec.shelvedUntil = -1;
    deadlinesMoved_ = true;
    emitEvent(AlarmEventKind::Unshelved, indicator, channel, Condition::High, now, user);
    events_.back().condition.reset();
    // Back in sight: a value still out is raised anew, after its on-delay.
    evaluate(indicator, channel, now);
}

// Counts alarms, so one channel can add several.
int AlarmBook::unacknowledged(int indicator) const {
    settle();
    return summaries_[std::size_t(indicator)].unacknowledged;
}

bool AlarmBook::anyUnacknowledged() const {
    settle();
    return unacknowledgedIndicators_ > 0;
}

bool AlarmBook::sounding(int indicator) const {
    settle();
    return summaries_[std::size_t(indicator)].sounding;
}

bool AlarmBook::anySounding() const {
    settle();
    return soundingIndicators_ > 0;
}

// Has to run after states change, as record() only reads the stored index. The strict comparison
// gives a tie to the lower condition: with High and HiHi both unacknowledged alarms, High is
// shown.
void AlarmBook::refreshWorst(Channel& ch) {
    ch.worst = 0;
    for (int k = 1; k < int(ch.alarms.size()); ++k)
        if (urgency(ch.alarms[std::size_t(k)].rec) > urgency(ch.alarms[std::size_t(ch.worst)].rec)) ch.worst = k;
}

// Gives the channel's most urgent alarm, or null for a channel not known yet. The pointer leads
// into a vector that can grow, so it must not be kept across a later update() or reconfigure().
const AlarmRecord* AlarmBook::record(int indicator, int channel) const {
    const Indicator& ind = indicators_[std::size_t(indicator)];
    if (channel < 0 || channel >= int(ind.channels.size())) return nullptr;
    const Channel& ch = ind.channels[std::size_t(channel)];
    return &ch.alarms[std::size_t(ch.worst)].rec;
}

// For a known channel the result is not null, even if the channel keeps no alarm for the
// condition: it is then a shared record that is never raised.
const AlarmRecord* AlarmBook::record(int indicator, int channel, Condition condition) const {
    const Indicator& ind = indicators_[std::size_t(indicator)];
    if (channel < 0 || channel >= int(ind.channels.size())) return nullptr;
    const Channel& ch = ind.channels[std::size_t(channel)];
    return std::size_t(condition) < ch.alarms.size() ? &ch.alarms[std::size_t(condition)].rec : idleRecord(condition);
}

int AlarmBook::channels(int indicator) const { return int(indicators_[std::size_t(indicator)].channels.size()); }

// Null while the source is well. The pointer is good only until the source returns or an indicator
// is added.
const CommsFault* AlarmBook::fault(int indicator) const {
    const auto& f = indicators_[std::size_t(indicator)].fault;
    return f ? &*f : nullptr;
}

const OutOfService* AlarmBook::outOfService(int indicator) const {
    const auto& o = indicators_[std::size_t(indicator)].outOfService;
    return o ? &*o : nullptr;
}

// Copies from the record as it is at the call, so callers choose their moment: before wiping a
// class, after setting a new one. The channel must exist and keep an alarm for `side`.
void AlarmBook::emitEvent(AlarmEventKind kind, int indicator, int channel, Condition side, qint64 at,
                          const QString& user) {
    const AlarmRecord& rec = indicators_[std::size_t(indicator)].channels[std::size_t(channel)].alarms[int(side)].rec;
    AlarmEvent e{kind, at, indicator, channel, rec.name};
    if (rec.measured) e.value = rec.value;
    e.condition = side;
    const bool classed = kind == AlarmEventKind::Raised || kind == AlarmEventKind::Cleared ||
                         kind == AlarmEventKind::Acknowledged || kind == AlarmEventKind::SeverityChanged ||
                         kind == AlarmEventKind::Reset;
    if (classed && rec.severity != Severity::None) {
        e.severity = rec.severity;
        // The no-data alarm has no limit; the 0 in its record is only a filler and is not
        // reported.
        if (side != Condition::NoData) e.limit = rec.limit;
    }
    e.chattering = kind == AlarmEventKind::Raised && rec.chattering;
    e.user = user;
    if (kind == AlarmEventKind::Shelved) e.until = rec.shelvedUntil;
    events_.push_back(std::move(e));
}

}  // namespace tolvar::view

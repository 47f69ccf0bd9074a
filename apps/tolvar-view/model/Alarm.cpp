#include "Alarm.h"

#include <algorithm>
#include <cmath>

namespace tolvar::view {

const char* severityName(Severity s) {
    switch (s) {
        case Severity::Warning: return "warning";
        case Severity::Alarm: return "alarm";
        case Severity::None: break;
    }
    return "";
}

const char* alarmStateName(AlarmState s) {
    switch (s) {
        case AlarmState::Unacknowledged: return "unacknowledged";
        case AlarmState::Acknowledged: return "acknowledged";
        case AlarmState::Latched: return "cleared-unacknowledged";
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
    }
    return "";
}

Severity classify(Mode mode, const ChannelLimits& l, double value, double* crossed) {
    auto out = [&](Severity s, double limit) {
        if (crossed) *crossed = limit;
        return s;
    };
    switch (classifyValue(mode, l, value)) {
        case ValueClass::Warning: return out(Severity::Warning, l.lower);
        case ValueClass::Alarm:
            // Threshold control alarms past the upper limit only; tolerance
            // control past either, and the one it is past is the one crossed.
            return out(Severity::Alarm, mode == Mode::Tolerance && std::fabs(value) < l.upper ? l.lower : l.upper);
        case ValueClass::Normal:
        case ValueClass::Uncounted:
        case ValueClass::NoData: break;
    }
    return Severity::None;
}

AlarmSettings alarmSettingsOf(const IndicatorSettings& s) {
    AlarmSettings a;
    const ControlInForce control =
        reconcileControl(s.mode.value_or(Mode::Off), s.fullScale, s.lower.value_or(0), s.upper.value_or(0));
    a.mode = control.mode;
    a.limits = control.limits;
    for (const auto& [channel, own] : s.channelLimits)
        a.channelLimits[channel] = reconcileValueLimits(s.fullScale, own.first.value_or(s.lower.value_or(0)),
                                                        own.second.value_or(s.upper.value_or(0)));
    a.deadband = s.deadband;
    a.onDelayMs = std::llround(s.onDelay * 1000);
    return a;
}

namespace {

bool isActive(AlarmState s) { return s == AlarmState::Unacknowledged || s == AlarmState::Acknowledged; }

}  // namespace

AlarmBook::AlarmBook(std::vector<AlarmSettings> indicators) {
    for (AlarmSettings& s : indicators) indicators_.push_back({std::move(s), {}, std::nullopt});
}

ChannelLimits AlarmBook::limitsOf(const Indicator& ind, int channel) const {
    const auto own = ind.settings.channelLimits.find(channel);
    return own == ind.settings.channelLimits.end() ? ind.settings.limits : own->second;
}

Severity AlarmBook::heldSeverity(const Indicator& ind, int channel, double value, Severity active, double* limit) const {
    const ChannelLimits l = limitsOf(ind, channel);
    const double m = std::fabs(value), db = ind.settings.deadband;
    if (!(m > 0)) return Severity::None;
    if (ind.settings.mode == Mode::Threshold) {
        if (active == Severity::Alarm && m > l.upper - db) return *limit = l.upper, Severity::Alarm;
        if (m > l.lower - db) return *limit = l.lower, Severity::Warning;
        return Severity::None;
    }
    if (ind.settings.mode == Mode::Tolerance) {
        // Held on the side it went out by.
        if (*limit == l.upper && l.upper != l.lower) return m > l.upper - db ? Severity::Alarm : Severity::None;
        return m < l.lower + db ? Severity::Alarm : Severity::None;
    }
    return Severity::None;
}

void AlarmBook::update(int indicator, const QVector<double>& values, const QVector<Quality>& qualities,
                       const QStringList& names, qint64 now, const QVector<std::optional<Spread>>& spreads) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    if (ind.channels.size() < std::size_t(values.size())) ind.channels.resize(std::size_t(values.size()));
    for (int c = 0; c < int(ind.channels.size()); ++c) {
        Channel& ch = ind.channels[std::size_t(c)];
        if (c < names.size()) ch.rec.name = names[c];
        if (c < spreads.size() && spreads[c] && ind.settings.onDelayMs == 0) judgeSpread(indicator, c, *spreads[c], now);
        ch.hasValue = c < values.size() && c < qualities.size() && qualities[c] != Quality::NoData &&
                      !std::isnan(values[c]);
        ch.rec.measured = ch.hasValue;
        if (ch.hasValue) ch.rec.value = values[c];
        evaluate(indicator, c, now);
    }
}

void AlarmBook::judgeSpread(int indicator, int channel, const Spread& spread, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    Channel& ch = ind.channels[std::size_t(channel)];
    const ChannelLimits l = limitsOf(ind, channel);
    // The magnitudes are what the rule judges; the value is given the sign
    // the spread shows for it (a magnitude both signs reached is taken positive).
    const auto signedOf = [&](double magnitude) {
        if (spread.greatest >= magnitude) return magnitude;
        return spread.least <= -magnitude ? -magnitude : magnitude;
    };
    double worst = 0;
    Severity severity = Severity::None;
    for (double m : {spread.greatestMagnitude, spread.leastMagnitude})
        if (const Severity s = classify(ind.settings.mode, l, m); s > severity) severity = s, worst = signedOf(m);
    if (severity == Severity::None) return;
    const double held = ch.rec.value;
    const bool hadValue = ch.hasValue;
    ch.hasValue = ch.rec.measured = true;
    ch.rec.value = worst;
    evaluate(indicator, channel, now);
    ch.rec.value = held;
    ch.hasValue = ch.rec.measured = hadValue;
}

void AlarmBook::evaluate(int indicator, int channel, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    Channel& ch = ind.channels[std::size_t(channel)];
    AlarmRecord& rec = ch.rec;
    // No measurement, or out of sight: nothing is raised or cleared.
    if (!ch.hasValue || rec.shelvedUntil >= 0) {
        ch.pending = Severity::None;
        setWaiting(ch, -1);
        return;
    }
    double rawLimit = 0;
    const Severity raw = classify(ind.settings.mode, limitsOf(ind, channel), rec.value, &rawLimit);
    if (isActive(rec.state)) {
        if (raw != Severity::None && raw == rec.severity) {
            rec.limit = rawLimit;  // tolerance: it may have gone out by the other side
        } else {
            double limit = rec.limit;
            const Severity held = heldSeverity(ind, channel, rec.value, rec.severity, &limit);
            if (held == Severity::None) {
                emitEvent(AlarmEventKind::Cleared, indicator, channel, now);
                rec.state = rec.state == AlarmState::Unacknowledged ? AlarmState::Latched : AlarmState::Normal;
                if (rec.state == AlarmState::Normal) rec.severity = Severity::None;
            } else if (held < rec.severity) {
                // Down a class: the alarm stays, at the class the value
                // holds, and the journal says so (a rise is raised anew).
                rec.severity = held;
                rec.limit = limit;
                emitEvent(AlarmEventKind::SeverityChanged, indicator, channel, now);
            }
        }
    }
    const Severity level = isActive(rec.state) ? rec.severity : Severity::None;
    if (raw <= level) {
        ch.pending = Severity::None;
        setWaiting(ch, -1);
        return;
    }
    if (ch.pendingSince < 0) setWaiting(ch, now);
    ch.pending = raw;
    ch.pendingLimit = rawLimit;
    if (now - ch.pendingSince >= ind.settings.onDelayMs) raise(indicator, channel, raw, rawLimit, now);
}

void AlarmBook::raise(int indicator, int channel, Severity s, double limit, qint64 at) {
    Channel& ch = indicators_[std::size_t(indicator)].channels[std::size_t(channel)];
    ch.pending = Severity::None;
    setWaiting(ch, -1);
    ch.rec.state = AlarmState::Unacknowledged;
    ch.rec.severity = s;
    ch.rec.limit = limit;
    ch.rec.raisedAt = at;
    emitEvent(AlarmEventKind::Raised, indicator, channel, at);
}

void AlarmBook::setMode(int indicator, Mode mode, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    if (ind.settings.mode == mode) return;
    ind.settings.mode = mode;
    for (int c = 0; c < int(ind.channels.size()); ++c) evaluate(indicator, c, now);
}

void AlarmBook::tick(qint64 now) {
    for (int i = 0; i < int(indicators_.size()); ++i) {
        Indicator& ind = indicators_[std::size_t(i)];
        for (int c = 0; c < int(ind.channels.size()); ++c) {
            Channel& ch = ind.channels[std::size_t(c)];
            if (ch.rec.shelvedUntil >= 0 && now >= ch.rec.shelvedUntil) unshelve(i, c, QString(), now);
            else if (ch.pendingSince >= 0 && now - ch.pendingSince >= ind.settings.onDelayMs) evaluate(i, c, now);
        }
    }
}

qint64 AlarmBook::nextDeadline() const {
    qint64 next = -1;
    auto consider = [&](qint64 at) {
        if (at >= 0 && (next < 0 || at < next)) next = at;
    };
    for (const Indicator& ind : indicators_)
        for (const Channel& ch : ind.channels) {
            consider(ch.rec.shelvedUntil);
            if (ch.pendingSince >= 0) consider(ch.pendingSince + ind.settings.onDelayMs);
        }
    return next;
}

void AlarmBook::setSourceLost(int indicator, bool lost, const QString& sourceName, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    if (lost == ind.fault.has_value()) return;
    if (lost) ind.fault = CommsFault{now, false, sourceName};
    AlarmEvent e{lost ? AlarmEventKind::DataLost : AlarmEventKind::DataRestored, now, indicator, -1, ind.fault->name};
    if (!lost) ind.fault.reset();
    events_.push_back(std::move(e));
}

bool AlarmBook::acknowledge(int indicator, int channel, const QString& user, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    if (channel < 0) {
        if (!ind.fault || ind.fault->acknowledged) return false;
        ind.fault->acknowledged = true;
        AlarmEvent e{AlarmEventKind::Acknowledged, now, indicator, -1, ind.fault->name};
        e.user = user;
        events_.push_back(std::move(e));
        return true;
    }
    if (channel >= int(ind.channels.size())) return false;
    AlarmRecord& rec = ind.channels[std::size_t(channel)].rec;
    if (rec.state != AlarmState::Unacknowledged && rec.state != AlarmState::Latched) return false;
    emitEvent(AlarmEventKind::Acknowledged, indicator, channel, now, user);
    if (rec.state == AlarmState::Latched) {
        rec.state = AlarmState::Normal;
        rec.severity = Severity::None;
    } else {
        rec.state = AlarmState::Acknowledged;
    }
    return true;
}

int AlarmBook::acknowledgeAll(const QString& user, qint64 now) {
    int n = 0;
    for (int i = 0; i < int(indicators_.size()); ++i) {
        n += acknowledge(i, -1, user, now);
        for (int c = 0; c < int(indicators_[std::size_t(i)].channels.size()); ++c) n += acknowledge(i, c, user, now);
    }
    return n;
}

void AlarmBook::shelve(int indicator, int channel, qint64 forMs, const QString& user, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    if (channel < 0 || forMs <= 0) return;
    if (channel >= int(ind.channels.size())) ind.channels.resize(std::size_t(channel) + 1);
    Channel& ch = ind.channels[std::size_t(channel)];
    ch.rec.shelvedUntil = now + forMs;
    deadlinesMoved_ = true;
    ch.rec.shelvedAt = now;
    // Out of sight until it returns: whatever it was, the shelf holds it.
    ch.rec.state = AlarmState::Normal;
    ch.rec.severity = Severity::None;
    ch.pending = Severity::None;
    setWaiting(ch, -1);
    emitEvent(AlarmEventKind::Shelved, indicator, channel, now, user);
}

void AlarmBook::unshelve(int indicator, int channel, const QString& user, qint64 now) {
    Indicator& ind = indicators_[std::size_t(indicator)];
    if (channel < 0 || channel >= int(ind.channels.size())) return;
    Channel& ch = ind.channels[std::size_t(channel)];
    if (ch.rec.shelvedUntil < 0) return;
    ch.rec.shelvedUntil = -1;
    deadlinesMoved_ = true;
    emitEvent(AlarmEventKind::Unshelved, indicator, channel, now, user);
    // Back in sight: a value still out is raised anew, after its on-delay.
    evaluate(indicator, channel, now);
}

int AlarmBook::unacknowledged(int indicator) const {
    int n = 0;
    for (const Channel& ch : indicators_[std::size_t(indicator)].channels)
        n += ch.rec.state == AlarmState::Unacknowledged || ch.rec.state == AlarmState::Latched;
    return n;
}

bool AlarmBook::anyUnacknowledged() const {
    for (int i = 0; i < int(indicators_.size()); ++i)
        if (unacknowledged(i) > 0) return true;
    return false;
}

const AlarmRecord* AlarmBook::record(int indicator, int channel) const {
    const Indicator& ind = indicators_[std::size_t(indicator)];
    return channel >= 0 && channel < int(ind.channels.size()) ? &ind.channels[std::size_t(channel)].rec : nullptr;
}

int AlarmBook::channels(int indicator) const { return int(indicators_[std::size_t(indicator)].channels.size()); }

const CommsFault* AlarmBook::fault(int indicator) const {
    const auto& f = indicators_[std::size_t(indicator)].fault;
    return f ? &*f : nullptr;
}

void AlarmBook::emitEvent(AlarmEventKind kind, int indicator, int channel, qint64 at, const QString& user) {
    const AlarmRecord& rec = indicators_[std::size_t(indicator)].channels[std::size_t(channel)].rec;
    AlarmEvent e{kind, at, indicator, channel, rec.name};
    if (rec.measured) e.value = rec.value;
    const bool classed = kind == AlarmEventKind::Raised || kind == AlarmEventKind::Cleared ||
                         kind == AlarmEventKind::Acknowledged || kind == AlarmEventKind::SeverityChanged;
    if (classed && rec.severity != Severity::None) {
        e.severity = rec.severity;
        e.limit = rec.limit;
    }
    e.user = user;
    if (kind == AlarmEventKind::Shelved) e.until = rec.shelvedUntil;
    events_.push_back(std::move(e));
}

}  // namespace tolvar::view

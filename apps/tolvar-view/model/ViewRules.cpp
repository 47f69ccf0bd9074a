#include "ViewRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvar::view {
// -1 is "never heard from"; other times below 0 are from before the start
// (a file's last line).
bool isStale(qint64 stamp, qint64 now, qint64 staleMs) { return stamp == -1 || now - stamp >= staleMs; }

Shown showAt(const Reading& r, qint64 now, qint64 staleMs) {
    Shown out;
    out.values = r.values;
    out.stale.resize(r.values.size());
    for (qsizetype i = 0; i < r.values.size(); ++i) {
        const qint64 stamp = i < r.stamps.size() ? r.stamps[i] : -1;
        out.stale[i] = isStale(stamp, now, staleMs);
        if (out.stale[i]) out.values[i] = std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}

qint64 nextStaleAt(const Reading& r, qint64 now, qint64 staleMs) {
    qint64 next = -1;
    for (qint64 stamp : r.stamps)
        if (!isStale(stamp, now, staleMs) && (next < 0 || stamp + staleMs < next)) next = stamp + staleMs;
    return next;
}

Frame frameOf(const Reading& r, const Shown& shown, SourceState state, const QString& why, const QStringList& configured) {
    Frame f;
    const qsizetype n = shown.values.size();
    f.values = shown.values;
    f.qualities.resize(n);
    f.reasons.resize(n);
    // Names given for every channel are shared, not copied one by one: a
    // panel keeps a frame's names for each of its indicators.
    const bool named = configured.size() == n && std::none_of(configured.begin(), configured.end(),
                                                               [](const QString& name) { return name.isEmpty(); });
    if (named) f.names = configured;
    else f.names.resize(n);
    for (qsizetype c = 0; c < n; ++c) {
        QString& reason = f.reasons[c];
        if (shown.stale[c]) {
            if (state == SourceState::Ended)
                reason = why.isEmpty() ? QStringLiteral("source ended") : QStringLiteral("source ended: ") + why;
            else if (state == SourceState::Failed)
                reason = why.isEmpty() ? QStringLiteral("source failed") : QStringLiteral("source failed: ") + why;
            else
                reason = c < r.stamps.size() && r.stamps[c] != -1 ? QStringLiteral("stale") : QStringLiteral("never heard");
        } else if (c < r.qualities.size() && r.qualities[c] == Quality::NoData) {
            reason = c < r.reasons.size() && !r.reasons[c].isEmpty() ? r.reasons[c] : QStringLiteral("bad");
        } else if (std::isnan(f.values[c])) {
            reason = QStringLiteral("no value");
        }
        f.qualities[c] = !reason.isEmpty() ? Quality::NoData : qualityOf(r, c);
        if (named) continue;
        if (c < configured.size() && !configured[c].isEmpty()) f.names[c] = configured[c];
        else if (c < r.names.size() && !r.names[c].isEmpty()) f.names[c] = r.names[c];
        else f.names[c] = QString::number(c);
    }
    return f;
}

QString noDataNote(const QString& reason, qint64 lastGood, qint64 now) {
    // -1 is "none"; other times below 0 are from before the start (a file's last line).
    if (lastGood == -1) return QStringLiteral("no data: %1; no good value yet").arg(reason);
    return QStringLiteral("no data: %1; last good value %2 s ago").arg(reason).arg((now - lastGood) / 1000);
}

qint64 RedrawPacer::delayAt(qint64 now) const {
    if (last_ < 0) return 0;
    const double wait = last_ + periodMs_ - double(now);
    return wait <= 0 ? 0 : qint64(std::ceil(wait));
}

void RedrawPacer::redrawn(qint64 now) {
    const double due = last_ + periodMs_;
    last_ = last_ >= 0 && double(now) >= due && double(now) < due + periodMs_ ? std::max(due, double(now) - kLateMs)
                                                                              : double(now);
}

std::optional<QString> ProblemLimiter::offer(const QString& message, qint64 now, int count) {
    if (now < windowEnd_) {
        held_ += count;
        latest_ = message;
        return std::nullopt;
    }
    QString line;
    if (count > 1) {
        // Several at once: counted, the latest quoted.
        held_ += count;
        latest_ = message;
        line = summary();
    } else {
        line = held_ > 0 ? summary() + QStringLiteral("; now: ") + message : message;
    }
    held_ = 0;
    windowEnd_ = now + windowMs_;
    return line;
}

std::optional<QString> ProblemLimiter::flush(qint64 now) {
    if (now < windowEnd_) return std::nullopt;
    return flushNow(now);
}

std::optional<QString> ProblemLimiter::flushNow(qint64 now) {
    if (held_ == 0) return std::nullopt;
    QString line = summary();
    held_ = 0;
    windowEnd_ = now + windowMs_;
    return line;
}

QString ProblemLimiter::summary() const {
    return QStringLiteral("%1 more problem%2, the latest: %3")
        .arg(held_)
        .arg(held_ == 1 ? QString() : QStringLiteral("s"), latest_);
}

void SourceStatus::updated(qint64 now, const QDateTime& wall) {
    lastUpdate = now;
    lastUpdateWall = wall;
    recent.push_back(now);
    // The last kRateWindowMs, and the last two updates of a slower source.
    qsizetype old = 0;
    while (recent.size() - old > 2 && recent[old] <= now - kRateWindowMs) ++old;
    recent.remove(0, old);
}

double SourceStatus::ratePerSecond(qint64 now) const {
    if (recent.size() < 2) return -1;
    // The intervals between the updates, up to now: a source that stops
    // sending slows down in the status bar rather than keeping its last rate.
    return double(recent.size() - 1) * 1000.0 / double(std::max<qint64>(now - recent.front(), 1));
}

QString statusText(const SourceStatus& s, qint64 now, qint64 staleMs) {
    const auto clock = [](const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("HH:mm:ss")); };
    // Values from before the program started (a file's last line) have a time below 0.
    const bool heard = s.lastUpdateWall.isValid();
    const bool stale = heard && now - s.lastUpdate >= staleMs;
    QString text = s.name + QStringLiteral(": ");
    switch (s.state) {
        case SourceState::Waiting: text += QStringLiteral("waiting"); break;
        case SourceState::Receiving: text += stale ? QStringLiteral("silent") : QStringLiteral("receiving"); break;
        case SourceState::Ended: text += QStringLiteral("ended"); break;
        case SourceState::Failed: text += QStringLiteral("failed"); break;
    }
    if (!s.why.isEmpty())
        text += s.state == SourceState::Failed ? QStringLiteral(": ") + s.why : QStringLiteral(" (") + s.why + QLatin1Char(')');
    if (heard) {
        text += QStringLiteral(", last ") + clock(s.lastUpdateWall);
        // The state before says why: silent, ended or failed.
        if (stale)
            text += QStringLiteral(", no data since ") + clock(s.lastUpdateWall.addMSecs(staleMs));
        else if (const double rate = s.ratePerSecond(now); rate >= 0)
            text += QStringLiteral(", %1/s").arg(rate, 0, 'f', 1);
    }
    // A source says a failure on standard error as a problem too: here it is
    // said once, in the state.
    const bool repeatsFailure = s.state == SourceState::Failed && !s.why.isEmpty() && s.problem.contains(s.why);
    if (!s.problem.isEmpty() && !repeatsFailure && now - s.problemAt < SourceStatus::kProblemShownMs)
        text += QStringLiteral(" | ") + s.problem;
    return text;
}

}  // namespace tolvar::view

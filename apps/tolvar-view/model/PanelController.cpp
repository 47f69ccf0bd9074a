#include "PanelController.h"

#include <QDateTime>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvar::view {

QString alarmUser() {
    for (const char* name : {"USER", "LOGNAME"})
        if (const QString user = qEnvironmentVariable(name); !user.isEmpty()) return user;
    return QStringLiteral("uid %1").arg(::getuid());
}

PanelController::PanelController(std::vector<std::unique_ptr<Source>> sources, double staleSeconds, double maxFps,
                                 Draw draw, QObject* parent)
    : QObject(parent), staleMs_(std::max<qint64>(1, std::llround(staleSeconds * 1000))), draw_(std::move(draw)) {
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const int i = int(n);
        auto slot = std::make_unique<Slot>(maxFps);
        slot->source = std::move(sources[n]);
        slot->status.name = slot->source->name();
        for (QTimer* t : {&slot->redrawTimer, &slot->staleTimer, &slot->flushTimer}) {
            t->setSingleShot(true);
            t->setTimerType(Qt::PreciseTimer);
        }
        connect(&slot->redrawTimer, &QTimer::timeout, this, [this, i] { redraw(i); });
        connect(&slot->staleTimer, &QTimer::timeout, this, [this, i] { checkStale(i); });
        connect(&slot->flushTimer, &QTimer::timeout, this, [this, i] {
            Slot& s = *slots_[std::size_t(i)];
            say(i, s.limiter.flush(nowMs()));
        });
        Source* src = slot->source.get();
        connect(src, &Source::reading, this, [this, i](const Reading& r) { onReading(i, r); });
        connect(src, &Source::stateChanged, this, [this, i](SourceState s, const QString& why) { onState(i, s, why); });
        connect(src, &Source::problem, this, [this, i](const QString& m) { onProblem(i, m); });
        connect(src, &Source::problems, this, [this, i](int n, const QString& m) { onProblem(i, m, n); });
        slots_.push_back(std::move(slot));
    }
    book_ = std::make_unique<AlarmBook>(std::vector<AlarmSettings>(slots_.size()));
    alarmTimer_.setSingleShot(true);
    alarmTimer_.setTimerType(Qt::PreciseTimer);
    connect(&alarmTimer_, &QTimer::timeout, this, [this] {
        book_->tick(nowMs());
        alarmsDone();
    });
}

void PanelController::setAlarms(std::vector<AlarmSettings> settings, std::vector<QStringList> names) {
    book_ = std::make_unique<AlarmBook>(std::move(settings));
    for (std::size_t i = 0; i < slots_.size() && i < names.size(); ++i) slots_[i]->names = std::move(names[i]);
}

// The sources go first, so that nothing they say on the way out reaches a
// half-destroyed controller.
PanelController::~PanelController() {
    for (auto& s : slots_) {
        s->source->disconnect(this);
        s->source.reset();
    }
}

void PanelController::start() {
    for (auto& s : slots_) s->source->start();
}

QString PanelController::statusLine(int i) const {
    return statusText(slots_[std::size_t(i)]->status, nowMs(), staleMs_);
}

void PanelController::onReading(int i, const Reading& r) {
    Slot& s = *slots_[std::size_t(i)];
    s.latest = r;
    s.updates += std::max<qint64>(1, r.groups);
    s.fresh = true;
    // The status gives the time the values are from: a file's last line
    // read at the start is as old as the file.
    const qint64 now = nowMs();
    qint64 newest = -1;
    for (qint64 stamp : r.stamps)
        if (stamp != -1 && (newest == -1 || stamp > newest)) newest = stamp;
    const qint64 at = newest == -1 ? now : std::min(newest, now);
    // Kept in UTC: the local time is worked out when the status line is
    // written, not for every reading (it reads the time zone each time).
    s.status.updated(at, QDateTime::currentDateTimeUtc().addMSecs(at - now));
    schedule(i);
}

void PanelController::schedule(int i) {
    Slot& s = *slots_[std::size_t(i)];
    // A timer already set keeps its time: the update waiting there is simply
    // replaced by this newer one.
    if (frozen_ || delivering_ || s.redrawTimer.isActive()) return;
    s.redrawTimer.start(int(s.pacer.delayAt(nowMs())));
}

void PanelController::redraw(int i) {
    Slot& s = *slots_[std::size_t(i)];
    if (frozen_) return;
    // The newest of what the source has, not only what it last handed over
    // at its own pace; what comes now is drawn now, not scheduled again.
    delivering_ = true;
    s.source->deliverPending();
    delivering_ = false;
    const qint64 now = nowMs();
    const Shown shown = showAt(s.latest, now, staleMs_);
    if (!s.fresh && s.drawn && shown.stale == s.staleShown && !s.marksChanged) return;
    const qint64 update = s.fresh ? s.updates : 0;
    s.fresh = false;
    s.drawn = true;
    s.marksChanged = false;
    s.staleShown = shown.stale;
    s.pacer.redrawn(now);
    Frame frame = frameOf(s.latest, shown, s.status.state, s.status.why, s.names);
    s.lastGood.resize(frame.values.size(), -1);
    frame.shelved.resize(frame.values.size());
    for (qsizetype c = 0; c < frame.values.size(); ++c) {
        if (frame.measured[c]) s.lastGood[c] = s.latest.stamps.value(c, now);
        const AlarmRecord* rec = book_->record(i, int(c));
        frame.shelved[c] = rec && rec->shelvedUntil >= 0;
    }
    frame.lastGood = s.lastGood;
    Counts counts = draw_(i, frame);
    counts.noData = int(frame.measured.count(false));
    book_->update(i, frame.values, frame.measured, frame.names, now);
    book_->setSourceLost(i, sourceLost(i, frame), s.status.name, now);
    counts.unacknowledged = book_->unacknowledged(i);
    counts.tone = book_->anyUnacknowledged() && horn_ && horn_(i);
    alarmsDone();
    armStaleTimer(i);
    emit redrawn(i, update, counts);
    emit statusChanged(i);
}

void PanelController::armStaleTimer(int i) {
    Slot& s = *slots_[std::size_t(i)];
    const qint64 now = nowMs();
    const qint64 at = nextStaleAt(s.latest, now, staleMs_);
    if (at < 0)
        s.staleTimer.stop();
    else
        s.staleTimer.start(int(std::max<qint64>(0, at - now)));
}

bool PanelController::gaveUpUndrawn(int i) const {
    const Slot& s = *slots_[std::size_t(i)];
    return !s.drawn && (s.status.state == SourceState::Ended || s.status.state == SourceState::Failed);
}

void PanelController::checkStale(int i) {
    Slot& s = *slots_[std::size_t(i)];
    const Shown shown = showAt(s.latest, nowMs(), staleMs_);
    if (shown.stale != s.staleShown || gaveUpUndrawn(i))
        schedule(i);
    else
        armStaleTimer(i);
    emit statusChanged(i);
}

void PanelController::onState(int i, SourceState state, const QString& why) {
    Slot& s = *slots_[std::size_t(i)];
    s.status.state = state;
    s.status.why = why;
    if (state == SourceState::Ended) {
        // The end is no problem: the problems held back go out first, and
        // then the end, at once and uncounted.
        say(i, s.limiter.flushNow(nowMs()));
        emit problemLine(s.status.name + QStringLiteral(": ") +
                         (why.isEmpty() ? QStringLiteral("ended") : QStringLiteral("ended: ") + why));
    }
    // A failed source is a fault at once, not at the next redraw.
    if (state == SourceState::Failed) {
        book_->setSourceLost(i, true, s.status.name, nowMs());
        alarmsDone();
    }
    // A source that ended or failed before its first good line: once --stale
    // has passed, its empty picture is drawn, as stale as any other.
    if (gaveUpUndrawn(i) && !s.staleTimer.isActive()) s.staleTimer.start(int(staleMs_));
    emit statusChanged(i);
}

void PanelController::onProblem(int i, const QString& message, int count) {
    Slot& s = *slots_[std::size_t(i)];
    const qint64 now = nowMs();
    s.status.problem = message;
    s.status.problemAt = now;
    say(i, s.limiter.offer(message, now, count));
    emit statusChanged(i);
}

void PanelController::say(int i, const std::optional<QString>& line) {
    Slot& s = *slots_[std::size_t(i)];
    if (line) emit problemLine(s.status.name + QStringLiteral(": ") + *line);
    const qint64 at = s.limiter.flushAt();
    if (at >= 0 && !s.flushTimer.isActive()) s.flushTimer.start(int(std::max<qint64>(0, at - nowMs())));
}

bool PanelController::sourceLost(int i, const Frame& f) const {
    const Slot& s = *slots_[std::size_t(i)];
    if (s.status.state == SourceState::Failed) return true;
    if (f.values.isEmpty()) return s.status.state == SourceState::Ended;
    for (bool stale : s.staleShown)
        if (!stale) return false;
    return true;
}

void PanelController::alarmsDone() {
    auto events = book_->takeEvents();
    if (!events.empty()) emit alarmEvents(events);
    const qint64 at = book_->nextDeadline();
    if (at < 0)
        alarmTimer_.stop();
    else
        alarmTimer_.start(int(std::clamp<qint64>(at - nowMs(), 0, std::numeric_limits<int>::max())));
    // A shelf that ran out changes the picture.
    for (const AlarmEvent& e : events)
        if (e.kind == AlarmEventKind::Unshelved || e.kind == AlarmEventKind::Shelved) redrawSoon(e.indicator);
}

void PanelController::redrawSoon(int i) {
    Slot& s = *slots_[std::size_t(i)];
    if (!s.drawn) return;
    s.marksChanged = true;
    schedule(i);
}

void PanelController::acknowledge(int indicator, int channel) {
    book_->acknowledge(indicator, channel, alarmUser(), nowMs());
    alarmsDone();
}

void PanelController::acknowledgeAll() {
    book_->acknowledgeAll(alarmUser(), nowMs());
    alarmsDone();
}

void PanelController::shelve(int indicator, int channel, qint64 forMs) {
    book_->shelve(indicator, channel, forMs, alarmUser(), nowMs());
    alarmsDone();
}

void PanelController::unshelve(int indicator, int channel) {
    book_->unshelve(indicator, channel, alarmUser(), nowMs());
    alarmsDone();
}

}  // namespace tolvar::view

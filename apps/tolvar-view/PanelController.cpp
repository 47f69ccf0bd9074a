#include "PanelController.h"

#include <cmath>

namespace tolvar::view {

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
    // Only the newest reading is kept, while updates counts the ones that are replaced before they
    // are drawn.
    s.latest = r;
    s.updates += std::max<qint64>(1, r.groups);
    s.fresh = true;
    // The status gives the time the values are from: a file's last line
    // read at the start is as old as the file.
    const qint64 now = nowMs();
    qint64 newest = -1;
    for (qint64 stamp : r.stamps)
        if (stamp != -1 && (newest == -1 || stamp > newest)) newest = stamp;
    // Without any stamp the reading counts as from now, and a stamp in the future is held to now.
    // With now = 10000 and newest = 9000 the clock time shown is one second back.
    const qint64 at = newest == -1 ? now : std::min(newest, now);
    s.status.updated(at, QDateTime::currentDateTime().addMSecs(at - now));
    schedule(i);
}

void PanelController::schedule(int i) {
    Slot& s = *slots_[std::size_t(i)];
    // A timer already set keeps its time: the update waiting there is simply
    // replaced by this newer one.
    if (frozen_ || s.redrawTimer.isActive()) return;
    s.redrawTimer.start(int(s.pacer.delayAt(nowMs())));
}

void PanelController::redraw(int i) {
    Slot& s = *slots_[std::size_t(i)];
    if (frozen_) return;
    const qint64 now = nowMs();
    const Shown shown = showAt(s.latest, now, staleMs_);
    if (!s.fresh && s.drawn && shown.stale == s.staleShown) return;
    const qint64 update = s.fresh ? s.updates : 0;
    s.fresh = false;
    s.drawn = true;
    s.staleShown = shown.stale;
    s.pacer.redrawn(now);
    const Counts counts = draw_(i, shown.values);
    armStaleTimer(i);
    emit redrawn(i, update, counts);
    emit statusChanged(i);
}

// Sets the timer for the next moment a value of the latest reading goes stale; a negative time
// means there is none to wait for.
void PanelController::armStaleTimer(int i) {
    Slot& s = *slots_[std::size_t(i)];
    const qint64 now = nowMs();
    const qint64 at = nextStaleAt(s.latest, now, staleMs_);
    if (at < 0)
        s.staleTimer.stop();
    else
        s.staleTimer.start(int(std::max<qint64>(0, at - now)));
}

// Such a source may send no reading to trigger its first picture, so the stale timer has to do it.
bool PanelController::gaveUpUndrawn(int i) const {
    const Slot& s = *slots_[std::size_t(i)];
    return !s.drawn && (s.status.state == SourceState::Ended || s.status.state == SourceState::Failed);
}

void PanelController::checkStale(int i) {
    Slot& s = *slots_[std::size_t(i)];
    const Shown shown = showAt(s.latest, nowMs(), staleMs_);
    // The timer was set for the reading last drawn. If a newer one has come since, nothing may be
    // stale yet, and the timer is set again.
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
    // A source that ended or failed before its first good line: once --stale
    // has passed, its empty picture is drawn, as stale as any other.
    if (gaveUpUndrawn(i) && !s.staleTimer.isActive()) s.staleTimer.start(int(staleMs_));
    emit statusChanged(i);
}

void PanelController::onProblem(int i, const QString& message, int count) {
    Slot& s = *slots_[std::size_t(i)];
    const qint64 now = nowMs();
    // The status shows the newest problem even when the limiter holds its line back.
    s.status.problem = message;
    s.status.problemAt = now;
    say(i, s.limiter.offer(message, now, count));
    emit statusChanged(i);
}

// Sends the line, if there is one, and makes sure the limiter is asked again when it has something
// due. A running timer keeps its time.
void PanelController::say(int i, const std::optional<QString>& line) {
    Slot& s = *slots_[std::size_t(i)];
    if (line) emit problemLine(s.status.name + QStringLiteral(": ") + *line);
    const qint64 at = s.limiter.flushAt();
    if (at >= 0 && !s.flushTimer.isActive()) s.flushTimer.start(int(std::max<qint64>(0, at - nowMs())));
}

}  // namespace tolvar::view

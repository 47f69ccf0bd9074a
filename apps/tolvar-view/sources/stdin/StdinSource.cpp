#include "StdinSource.h"

#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvar::view {

StdinSource::StdinSource(QString name, int fd, QObject* parent) : LineSource(std::move(name), parent), fd_(fd) {
    more_.setSingleShot(true);
    more_.setInterval(0);
    connect(&more_, &QTimer::timeout, this, &StdinSource::useBytes);
}

void StdinSource::start() {
    emit stateChanged(SourceState::Waiting, {});
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StdinSource::readSome);
}

// One read() per wake-up: the descriptor is readable, so it returns at once,
// and the descriptor stays blocking for whoever else shares it (a terminal).
void StdinSource::readSome() {
    char buffer[64 * 1024];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) {
        unused_.append(buffer, n);
    } else {
        notifier_->setEnabled(false);
        if (n < 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            emit problem(QStringLiteral("cannot read: %1").arg(why));
            setState(SourceState::Failed, why);
            unused_.clear();
            return;
        }
        ended_ = true;
    }
    useBytes();
}

// The lines of what was read, for a few milliseconds at most: the newest good
// group is shown, and a backlog is worked off over several turns of the event
// loop while nothing more is read.
void StdinSource::useBytes() {
    const qsizetype used = consume(unused_, QDeadlineTimer(kTurnMs, Qt::PreciseTimer));
    unused_.remove(0, used);
    if (unused_.isEmpty() && ended_) consumeEnd();
    deliver(nowMs());
    if (!unused_.isEmpty()) {
        notifier_->setEnabled(false);
        more_.start();
    } else if (ended_) {
        setState(SourceState::Ended, QStringLiteral("end of input"));
    } else {
        notifier_->setEnabled(true);
    }
}

}  // namespace tolvar::view

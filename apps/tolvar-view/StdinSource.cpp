#include "StdinSource.h"

#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvar::view {

StdinSource::StdinSource(QString name, int fd, QObject* parent) : LineSource(std::move(name), parent), fd_(fd) {}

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
    if (n > 0) {
        consume(QByteArrayView(buffer, n));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    notifier_->setEnabled(false);
    if (n == 0) {
        consumeEnd();
        setState(SourceState::Ended, QStringLiteral("end of input"));
    } else {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        emit problem(QStringLiteral("cannot read: %1").arg(why));
        setState(SourceState::Failed, why);
    }
}

}  // namespace tolvar::view

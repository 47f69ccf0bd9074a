#include "Journal.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "WholeWrite.h"

namespace tolvar::view {
namespace {

// write() to a pipe whose reader has gone: EPIPE, and no SIGPIPE to end the
// program with (the signal is held for the call and taken back if it came).
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    const ssize_t n = ::write(fd, data, size);
    const int err = errno;
    if (n < 0 && err == EPIPE && !wasPending) {
        const timespec none = {0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = err;
    return n;
}

// A number as JSON has it; an infinity, which JSON has not (Qt writes it as
// null, the same as no measurement), as the text "inf" or "-inf".
QJsonValue jsonNumber(double v) {
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return v;
}

}  // namespace

QByteArray journalLine(const AlarmEvent& e, const QDateTime& wall, qint64 recordedAt) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), wall.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("event"), QString::fromLatin1(alarmEventName(e.kind)));
    o.insert(QStringLiteral("indicator"), e.indicator);
    if (e.channel >= 0) o.insert(QStringLiteral("channel"), e.channel);
    o.insert(QStringLiteral("name"), e.name);
    if (e.condition) o.insert(QStringLiteral("condition"), QString::fromLatin1(conditionName(*e.condition)));
    if (e.severity != Severity::None) o.insert(QStringLiteral("severity"), QString::fromLatin1(severityName(e.severity)));
    o.insert(QStringLiteral("value"), e.value ? jsonNumber(*e.value) : QJsonValue(QJsonValue::Null));
    if (e.limit) o.insert(QStringLiteral("limit"), jsonNumber(*e.limit));
    if (!e.user.isEmpty()) o.insert(QStringLiteral("user"), e.user);
    if (!e.reason.isEmpty()) o.insert(QStringLiteral("reason"), e.reason);
    if (e.chattering) o.insert(QStringLiteral("chattering"), true);
    if (e.until >= 0) o.insert(QStringLiteral("until"), wall.addMSecs(e.until - e.at).toUTC().toString(Qt::ISODateWithMs));
    if (recordedAt >= 0)
        o.insert(QStringLiteral("replay"), QDateTime::fromMSecsSinceEpoch(recordedAt, Qt::UTC).toString(Qt::ISODateWithMs));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray lostLine(qint64 count, const QDateTime& wall) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), wall.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("event"), QStringLiteral("lost"));
    o.insert(QStringLiteral("count"), count);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray startedLine(const QDateTime& wall) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), wall.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("event"), QStringLiteral("started"));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray stoppedLine(const AlarmBook& alarms, const QDateTime& wall) {
    QJsonArray active;
    for (int i = 0; i < alarms.indicators(); ++i) {
        if (const CommsFault* f = alarms.fault(i))
            active.append(QJsonObject{{QStringLiteral("indicator"), i},
                                      {QStringLiteral("name"), f->name},
                                      {QStringLiteral("state"), QStringLiteral("data-lost")}});
        if (alarms.outOfService(i))
            active.append(QJsonObject{{QStringLiteral("indicator"), i}, {QStringLiteral("state"), QStringLiteral("out-of-service")}});
        for (int c = 0; c < alarms.channels(i); ++c)
            for (int k = 0; k < kConditions; ++k) {
                const AlarmRecord& r = *alarms.record(i, c, Condition(k));
                if (r.state == AlarmState::Normal) continue;
                active.append(QJsonObject{{QStringLiteral("indicator"), i},
                                          {QStringLiteral("channel"), c},
                                          {QStringLiteral("name"), r.name},
                                          {QStringLiteral("condition"), QString::fromLatin1(conditionName(r.condition))},
                                          {QStringLiteral("severity"), QString::fromLatin1(severityName(r.severity))},
                                          {QStringLiteral("state"), QString::fromLatin1(alarmStateName(r.state))}});
            }
    }
    QJsonObject o;
    o.insert(QStringLiteral("time"), wall.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("event"), QStringLiteral("stopped"));
    o.insert(QStringLiteral("active"), active);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

void Journal::hold(QByteArray line) {
    if (held_.size() == kMaxHeld) {
        held_.pop_front();
        ++dropped_;
        ++lost_;
    }
    held_.push_back(std::move(line));
}

bool Journal::append(QByteArray line) {
    hold(std::move(line));
    return retry();
}

bool Journal::append(std::vector<QByteArray> lines) {
    for (QByteArray& line : lines) hold(std::move(line));
    return retry();
}

bool Journal::retry() {
    // A file that moved is said even when nothing waits to be written.
    if (!follow()) return false;
    // The record of the lines dropped goes first, where they would have
    // been. It is made anew at each try with the count so far, and fixed
    // only once a pipe has taken a part of it.
    while (lost_ > 0 || !lostLine_.isEmpty()) {
        if (lostLine_.isEmpty()) {
            QByteArray line = lostLine(lost_, QDateTime::currentDateTimeUtc());
            const qsizetype whole = line.size();
            const bool ok = writeOne(line);
            if (!ok && line.size() == whole) return false;
            lostInLine_ = std::exchange(lost_, 0);
            if (!ok) {
                lostLine_ = std::move(line);
                return false;
            }
        } else if (!writeOne(lostLine_)) {
            return false;
        }
        lostLine_.clear();
        lostInLine_ = 0;
    }
    while (!held_.empty()) {
        // A file without a size limit takes the lines held in one write:
        // each whole, in order, and all of them or none.
        if (held_.size() > 1 && regular_ && fd_ >= 0 && rotation_.maxBytes <= 0) {
            QByteArray all;
            qsizetype size = 0;
            for (const QByteArray& line : held_) size += line.size();
            all.reserve(size);
            for (const QByteArray& line : held_) all += line;
            if (!writeOne(all)) return false;
            held_.clear();
            break;
        }
        if (!writeOne(held_.front())) return false;
        held_.pop_front();
    }
    error_.clear();
    return true;
}

bool Journal::open() {
    if (fd_ >= 0) return true;
    // Never blocking: a named pipe nobody reads yet would hold the program
    // in open() before its first picture, deaf to SIGTERM. Without a reader
    // the open fails (ENXIO) and is tried again with the held lines.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st = {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    linesInFile_ = st.st_size > 0;
    return true;
}

void Journal::reopen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Journal::follow() {
    if (fd_ < 0 || !regular_) return true;
    struct stat open = {}, at = {};
    if (::fstat(fd_, &open) == 0 && ::stat(QFile::encodeName(path_).constData(), &at) == 0 && at.st_dev == open.st_dev &&
        at.st_ino == open.st_ino)
        return true;
    reopen();
    if (!this->open()) {
        // Its folder is gone: the lines wait for it.
        error_ = QStringLiteral("it was moved or removed and cannot be made again (%1)").arg(error_);
        return false;
    }
    note_ = QStringLiteral("'%1' was moved or removed; a new '%1' goes on").arg(path_);
    return true;
}

bool Journal::writeWhole(const QByteArray& line) { return appendWhole(fd_, line) == line.size(); }

QByteArray rotatedLine(const char* key, const QString& file, const QDateTime& wall) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), wall.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("event"), QStringLiteral("rotated"));
    o.insert(QString::fromLatin1(key), file);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

bool Journal::rotate() {
    const QByteArray path = QFile::encodeName(path_);
    auto numbered = [&](int n) { return path + '.' + QByteArray::number(n); };
    // The oldest goes, the others move up one; then the file itself. A
    // file that cannot be renamed (its folder is not the journal's to
    // write, /dev/stdout sent to a file) grows past its limit, said once:
    // no line waits for a rotation that cannot come.
    // A path that is a link (/dev/stdout) is not renamed: the link would move,
    // not the journal.
    const auto cannot = [&](const QString& why) {
        if (!cannotRotate_) note_ = QStringLiteral("cannot rotate '%1' (%2); it grows past --journal-max-size").arg(path_, why);
        cannotRotate_ = true;
        return true;
    };
    const auto failed = [&](const QByteArray& what) {
        return cannot(QFile::decodeName(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    };
    struct stat link = {};
    if (::lstat(path.constData(), &link) != 0 || !S_ISREG(link.st_mode)) return cannot(QStringLiteral("not a plain file"));
    if (::unlink(numbered(rotation_.keep).constData()) != 0 && errno != ENOENT) return failed(numbered(rotation_.keep));
    for (int n = rotation_.keep - 1; n >= 1; --n)
        if (::rename(numbered(n).constData(), numbered(n + 1).constData()) != 0 && errno != ENOENT) return failed(numbered(n));
    if (::rename(path.constData(), numbered(1).constData()) != 0) return failed(path);
    cannotRotate_ = false;
    // The descriptor still writes the renamed file: its last line says
    // where the journal goes on. A disk too full for it leaves the file
    // without that line, and the new one's first line still says where
    // the journal came from.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    [[maybe_unused]] const bool last = writeWhole(rotatedLine("to", path_, now));
    reopen();
    if (!open()) return false;
    if (!writeWhole(rotatedLine("from", QFile::decodeName(numbered(1)), now))) return false;
    linesInFile_ = false;
    return true;
}

bool Journal::writeOne(QByteArray& line) {
    auto failed = [&](int err) {
        error_ = QString::fromLocal8Bit(std::strerror(err));
        // A folder removed and made again, a pipe's reader gone: the next
        // try opens the file anew. A full disk or pipe keeps it.
        if (err != ENOSPC && err != EDQUOT && err != EAGAIN && fd_ >= 0) reopen();
        return false;
    };
    if (!open()) return false;
    if (!regular_) {
        // A pipe or a device (/dev/null, a log collector's pipe): no room to
        // claim and nothing to take back. What a full pipe did not take waits,
        // the rest of the line first, so that no line is cut or lost.
        const ssize_t n = writeWithoutSigpipe(fd_, line.constData(), std::size_t(line.size()));
        if (n == line.size()) return true;
        if (n > 0) {
            line.remove(0, n);
            return failed(EAGAIN);
        }
        return failed(errno == EWOULDBLOCK ? EAGAIN : errno);
    }
    if (!follow()) return false;
    if (rotation_.maxBytes > 0 && linesInFile_) {
        struct stat st = {};
        if (::fstat(fd_, &st) != 0) return failed(errno);
        // Room for the line and the record that would close the file after it.
        const qint64 closing = rotatedLine("to", path_, QDateTime::currentDateTimeUtc()).size();
        if (st.st_size + line.size() + closing > rotation_.maxBytes && !rotate()) return failed(errno);
    }
    if (!writeWhole(line)) return failed(errno);
    linesInFile_ = true;
    return true;
}

}  // namespace tolvar::view

#include "FileSource.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tolvar::view {
namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Bytes a turn reads at once: while checking lines, and while passing over.
constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kPassChunk = 1024 * 1024;
// What is kept of the bytes read, to tell an append from a file written anew:
// its first bytes, and those before the point read to.
constexpr qsizetype kHeadBytes = 1024;
constexpr qsizetype kBeforeBytes = 64;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A modification time as a stamp on the view's clock, no later than now.
qint64 stampOf(const timespec& t) {
    const qint64 wallMs = qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    const qint64 age = std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - wallMs);
    const qint64 stamp = nowMs() - age;
    return stamp == -1 ? -2 : stamp;  // -1 would read as never heard from
}

char* readBuffer() {
    static thread_local std::vector<char> buffer(kPassChunk);
    return buffer.data();
}

}  // namespace

FileSource::FileSource(QString name, QString path, QObject* parent)
    : LineSource(std::move(name), parent), path_(std::move(path)) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &FileSource::checkSoon);
    more_.setSingleShot(true);
    more_.setInterval(0);
    connect(&more_, &QTimer::timeout, this, &FileSource::check);
}

FileSource::~FileSource() { closeFile(); }

void FileSource::start() {
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &FileSource::checkSoon);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &FileSource::checkSoon);
    const QString dir = QFileInfo(path_).absolutePath();
    if (QFileInfo(dir).isDir()) watcher_->addPath(dir);
    emit stateChanged(SourceState::Waiting, {});
    check();
    poll_.start();
}

void FileSource::watch() {
    if (watcher_ && !watcher_->files().contains(path_)) watcher_->addPath(path_);
}

// The watcher and the poll: a backlog being worked off goes on at its own pace.
void FileSource::checkSoon() {
    if (!more_.isActive()) check();
}

void FileSource::check() {
    if (fd_ >= 0) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return readFailed(errno);
        if (st.st_size != size_ || !sameTime(st.st_mtim, mtime_)) {
            if (rewritten(st)) {
                // Truncated or written anew: read again from the start, where
                // no partial line waits any more.
                readFrom(0);
            } else if (st.st_size == size_ && offset_ == size_ && st.st_size > 0) {
                // The same bytes written again, or the file touched: its
                // values are said again. Not those of an empty file: a
                // write gives the file its time before its size, so an
                // empty file being written looks touched for a moment, and
                // the values said would be the last file's.
                mtime_ = st.st_mtim;
                deliverAgain();
            }
        }
        if (!readMore(st)) return;
        struct stat named {};
        if (::stat(QFile::encodeName(path_).constData(), &named) == 0 && named.st_dev == dev_ && named.st_ino == ino_)
            return;
        // Renamed or removed, and read to its end: what has the name now is
        // read from its start.
        closeFile();
    }
    openNamed();
}

void FileSource::fail(const QString& why, const QString& message) {
    if (state() == SourceState::Failed && this->why() == why) return;
    emit problem(message);
    setState(SourceState::Failed, why);
}

// Retried as a vanished file is: the next look opens the name again.
void FileSource::readFailed(int error) {
    closeFile();
    const QString why = errnoText(error);
    fail(QStringLiteral("cannot read: ") + why, QStringLiteral("%1: cannot read: %2").arg(path_, why));
}

void FileSource::openNamed() {
    const QByteArray name = QFile::encodeName(path_);
    struct stat named {};
    if (::stat(name.constData(), &named) != 0) {
        const int e = errno;
        const QString why = everOpened_ && e == ENOENT ? QStringLiteral("file vanished") : errnoText(e);
        fail(why, QStringLiteral("%1: %2").arg(path_, why));
        return;
    }
    // Anything else is looked at, never opened: opening a named pipe lets a
    // writer waiting for a reader through, to die of SIGPIPE when the view
    // lets go, and opening a device can act on it (a serial port's lines).
    if (!S_ISREG(named.st_mode)) {
        fail(QStringLiteral("not a regular file"),
             S_ISFIFO(named.st_mode)
                 ? QStringLiteral("%1: a named pipe, not a regular file (read it with: tolvar-view - < PATH)").arg(path_)
                 : QStringLiteral("%1: not a regular file").arg(path_));
        return;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const QString why = errnoText(errno);
        fail(why, QStringLiteral("cannot open %1: %2").arg(path_, why));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
        ::close(fd);  // replaced between the two looks: the next look sees what is there now
        return;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // A file that cannot be read at all (/proc/self/mem, a bad block at its
    // start) says so now, whatever size it claims.
    char probe;
    if (::pread(fd_, &probe, 1, 0) < 0) return readFailed(errno);
    readFrom(0);
    atStart_ = !everOpened_;
    everOpened_ = true;
    if (atStart_) {
        // What the file held before the view started is old news but for
        // its last data line, which is shown at once with the file's time.
        openedMtime_ = st.st_mtim;
        startEnd_ = st.st_size;
        passTo_ = lastDataLine(st.st_size);
        passing_ = passTo_ > 0;
    }
    watch();
    if (state() == SourceState::Failed) setState(SourceState::Waiting);
    readMore(st);
}

void FileSource::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    more_.stop();
}

void FileSource::readFrom(off_t offset) {
    offset_ = offset;
    size_ = -1;
    head_.clear();
    before_.clear();
    passing_ = false;
    passed_ = 0;
    atStart_ = false;
    restartLines();
}

// Where the last line that is not blank or a comment starts, within the
// longest line kept; with none, the end of the last complete line.
off_t FileSource::lastDataLine(off_t size) {
    const off_t from = std::max<off_t>(0, size - off_t(kMaxLineBytes) - 1);
    QByteArray tail(qsizetype(size - from), Qt::Uninitialized);
    const ssize_t n = ::pread(fd_, tail.data(), size_t(tail.size()), from);
    if (n <= 0) return 0;
    tail.truncate(n);
    const qsizetype lastNl = tail.lastIndexOf('\n');
    if (lastNl < 0) return from == 0 ? 0 : size;  // one line, too long to be a group
    for (qsizetype end = lastNl; end >= 0;) {
        const qsizetype nl = end > 0 ? tail.lastIndexOf('\n', end - 1) : -1;
        if (nl < 0 && from > 0) break;  // it began before the tail: too long to be a group
        const QByteArrayView line = QByteArrayView(tail).sliced(nl + 1, end - nl - 1);
        if (parseLine(line).kind != ParsedLine::Skip) return from + nl + 1;
        end = nl;
    }
    return from + lastNl + 1;
}

bool FileSource::sameBytes(off_t at, const QByteArray& bytes) {
    if (bytes.isEmpty()) return true;
    QByteArray now(bytes.size(), Qt::Uninitialized);
    return ::pread(fd_, now.data(), size_t(now.size()), at) == ssize_t(now.size()) && now == bytes;
}

// An append leaves the bytes read as they were; a rewrite, even one that
// ends up longer than before, changes its first bytes or those where the
// reading stopped, and a truncation makes the file shorter.
bool FileSource::rewritten(const struct stat& st) {
    if (st.st_size < offset_) return true;
    return !sameBytes(0, head_) || !sameBytes(offset_ - before_.size(), before_);
}

void FileSource::keep(QByteArrayView bytes) {
    if (offset_ < kHeadBytes) head_.append(bytes.first(std::min<qsizetype>(bytes.size(), kHeadBytes - offset_)));
    if (bytes.size() >= kBeforeBytes) {
        before_ = bytes.last(kBeforeBytes).toByteArray();
    } else {
        before_.append(bytes);
        if (before_.size() > kBeforeBytes) before_.remove(0, before_.size() - kBeforeBytes);
    }
}

// Reads for one turn at most: true once the file is read to its end.
bool FileSource::readMore(const struct stat& st) {
    const QDeadlineTimer turn(kTurnMs, Qt::PreciseTimer);
    const auto endTurn = [this] { deliver(atStart_ ? stampOf(openedMtime_) : nowMs()); };
    // At the start, what the file held then; appends after it are news.
    const off_t size = atStart_ ? std::min<off_t>(st.st_size, startEnd_) : st.st_size;
    if (!passing_ && !atStart_ && size - offset_ > kCheckedBytes) {
        passing_ = true;
        passTo_ = size - kCheckedBytes;
    }
    char* buffer = readBuffer();
    while (offset_ < size) {
        if (turn.hasExpired()) {
            endTurn();
            more_.start();
            return false;
        }
        const qint64 want = std::min<qint64>(passing_ ? kPassChunk : kReadChunk, size - offset_);
        const ssize_t n = ::pread(fd_, buffer, size_t(want), offset_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readFailed(errno);
            return false;
        }
        if (n == 0) break;  // shorter than it said: the next look finds out why
        const QByteArrayView data(buffer, n);
        qsizetype used = n;
        if (passing_) {
            // Through the newline that ends the line holding byte passTo_ - 1.
            const off_t last = passTo_ - 1 - offset_;
            if (last < n) {
                const qsizetype nl = data.indexOf('\n', qsizetype(std::max<off_t>(0, last)));
                if (nl >= 0) {
                    used = nl + 1;
                    passing_ = false;
                }
            }
            passed_ += passOver(data.first(used));
            if (!passing_ && !atStart_ && passed_ > 0)
                emit problem(QStringLiteral("%1 lines passed over unchecked, to keep up with the file").arg(passed_));
            if (!passing_) passed_ = 0;
        } else {
            used = consume(data, turn);
        }
        keep(data.first(used));
        offset_ += used;
    }
    size_ = size;
    mtime_ = st.st_mtim;
    endTurn();
    if (atStart_) {
        atStart_ = false;
        if (st.st_size > size) {
            more_.start();  // appended to since the view started
            return false;
        }
    }
    return true;
}

}  // namespace tolvar::view

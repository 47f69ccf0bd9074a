#include "FileSource.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvar::view {
namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// At most this much is read in one go, so that a file appended to faster than
// it is read cannot hold up the window; the rest follows at once.
constexpr qsizetype kReadBudget = 16 * 1024 * 1024;

}  // namespace

FileSource::FileSource(QString name, QString path, QObject* parent)
    : LineSource(std::move(name), parent), path_(std::move(path)) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &FileSource::check);
}

FileSource::~FileSource() { closeFile(); }

void FileSource::start() {
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &FileSource::check);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &FileSource::check);
    const QString dir = QFileInfo(path_).absolutePath();
    if (QFileInfo(dir).isDir()) watcher_->addPath(dir);
    emit stateChanged(SourceState::Waiting, {});
    check();
    poll_.start();
}

void FileSource::watch() {
    if (watcher_ && !watcher_->files().contains(path_)) watcher_->addPath(path_);
}

bool FileSource::openFile(bool fromEnd) {
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const QString why = errnoText(errno);
        if (state() != SourceState::Failed) {
            emit problem(QStringLiteral("cannot open %1: %2").arg(path_, why));
            setState(SourceState::Failed, why);
        }
        return false;
    }
    struct stat st {};
    ::fstat(fd, &st);
    if (!S_ISREG(st.st_mode)) {
        // A pipe or a device has no end to follow and no size to watch.
        ::close(fd);
        if (state() != SourceState::Failed) {
            emit problem(QStringLiteral("%1: not a regular file (a pipe is read with: tolvar-view - < PATH)").arg(path_));
            setState(SourceState::Failed, QStringLiteral("not a regular file"));
        }
        return false;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    offset_ = 0;
    restartLine();
    watch();
    if (state() == SourceState::Failed) setState(SourceState::Waiting);
    if (fromEnd)
        readLastLine();
    else
        readToEnd();
    return true;
}

void FileSource::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The file as it stands when the view starts: only its last complete line
// is news; a partial line after it waits for its newline.
void FileSource::readLastLine() {
    struct stat st {};
    ::fstat(fd_, &st);
    const off_t size = st.st_size;
    const off_t from = std::max<off_t>(0, size - off_t(kMaxLineBytes) - 1);
    QByteArray tail(qsizetype(size - from), Qt::Uninitialized);
    const ssize_t n = ::pread(fd_, tail.data(), size_t(tail.size()), from);
    if (n < 0) return;
    tail.truncate(n);
    offset_ = from + n;
    const qsizetype lastNl = tail.lastIndexOf('\n');
    if (lastNl < 0) {
        // No complete line yet (or one too long to show): whatever is there
        // is the start of the next line, when the file was read from its start.
        if (from == 0) consume(tail);
        return;
    }
    const qsizetype prevNl = lastNl > 0 ? tail.lastIndexOf('\n', lastNl - 1) : -1;
    if (prevNl >= 0 || from == 0) consume(tail.sliced(prevNl + 1));
    else consume(tail.sliced(lastNl + 1));
}

void FileSource::readToEnd() {
    char buffer[64 * 1024];
    qsizetype budget = kReadBudget;
    while (fd_ >= 0 && budget > 0) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        offset_ += n;
        budget -= n;
        consume(QByteArrayView(buffer, n));
    }
    if (budget <= 0) QTimer::singleShot(0, this, &FileSource::check);
}

void FileSource::check() {
    struct stat named {};
    if (::stat(QFile::encodeName(path_).constData(), &named) != 0) {
        const int e = errno;
        if (fd_ >= 0) {
            // Renamed or removed: what was written before it went still counts.
            readToEnd();
            closeFile();
        }
        if (state() != SourceState::Failed) {
            const QString why = everOpened_ && e == ENOENT ? QStringLiteral("file vanished") : errnoText(e);
            emit problem(QStringLiteral("%1: %2").arg(path_, why));
            setState(SourceState::Failed, why);
        }
        return;
    }
    if (fd_ >= 0 && (named.st_dev != dev_ || named.st_ino != ino_)) {
        // Rotated: finish the old file, then read the new one from its start.
        readToEnd();
        closeFile();
    }
    if (fd_ < 0) {
        const bool first = !everOpened_;
        everOpened_ = openFile(first) || everOpened_;
        return;
    }
    struct stat st {};
    ::fstat(fd_, &st);
    if (st.st_size < offset_) {
        // Truncated in place: the file starts over, and so does the line.
        offset_ = 0;
        restartLine();
    }
    readToEnd();
}

}  // namespace tolvar::view

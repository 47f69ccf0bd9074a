// Groups from a file that something appends to or rewrites: the last data
// line at once, then what is written, following the name across truncation,
// rewriting in place and rotation the way `tail -F` does.
#pragma once

#include <QTimer>

#include <sys/stat.h>
#include <sys/types.h>

#include "LineSource.h"

class QFileSystemWatcher;

namespace tolvar::view {

class FileSource : public LineSource {
    Q_OBJECT
public:
    FileSource(QString name, QString path, QObject* parent = nullptr);
    ~FileSource() override;
    void start() override;

    // How often the name is looked at besides the watcher's signals, which
    // miss rotations on some file systems and stop when a watch is lost.
    static constexpr int kPollMs = 250;
    // Of a backlog larger than this, only the last kCheckedBytes are checked
    // line by line: the lines before are counted and passed over, so that the
    // view keeps up with a file however fast it grows.
    static constexpr qint64 kCheckedBytes = 1024 * 1024;

private:
    void checkSoon();
    void check();
    void openNamed();
    bool readMore(const struct stat& st);
    bool rewritten(const struct stat& st);
    bool sameBytes(off_t at, const QByteArray& bytes);
    void readFrom(off_t offset);
    void keep(QByteArrayView bytes);
    off_t lastDataLine(off_t size);
    void readFailed(int error);
    void fail(const QString& why, const QString& message);
    void closeFile();
    void watch();

    QString path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t offset_ = 0;      // read (or passed over) up to here
    off_t size_ = -1;       // the size and time of the last look that found
    timespec mtime_ {};     // everything read
    timespec openedMtime_ {};  // at the start: its time, and its size then
    off_t startEnd_ = 0;
    QByteArray head_;       // the file's first bytes, as read
    QByteArray before_;     // the bytes just before offset_, as read
    off_t passTo_ = 0;      // while passing: the line through here is passed over
    bool passing_ = false;
    bool atStart_ = false;  // reading what the file held when the view started
    qint64 passed_ = 0;
    bool everOpened_ = false;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer poll_, more_;
};

}  // namespace tolvar::view

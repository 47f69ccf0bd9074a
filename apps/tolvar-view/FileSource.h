// Groups from a file that something appends to: the last complete line at
// once, then every line appended, following the name across truncation and
// rotation the way `tail -F` does.
#pragma once

#include <QTimer>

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

private:
    void check();
    bool openFile(bool fromEnd);
    void closeFile();
    void readToEnd();
    void readLastLine();
    void watch();

    QString path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t offset_ = 0;
    bool everOpened_ = false;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer poll_;
};

}  // namespace tolvar::view

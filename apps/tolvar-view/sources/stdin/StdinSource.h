// Groups from standard input (or any readable descriptor): one line, one group.
#pragma once

#include <QTimer>

#include "LineSource.h"

class QSocketNotifier;

namespace tolvar::view {

class StdinSource : public LineSource {
    Q_OBJECT
public:
    // Reads fd (standard input unless a test hands in a pipe); never closes it.
    explicit StdinSource(QString name, int fd = 0, QObject* parent = nullptr);
    void start() override;

private:
    void readSome();
    void useBytes();

    int fd_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray unused_;  // read but not yet cut into lines
    bool ended_ = false;
    QTimer more_;
};

}  // namespace tolvar::view

#include <QElapsedTimer>

#include "Source.h"

namespace tolvar::view {

qint64 nowMs() {
    // Started on first use, which main() makes happen before anything is read,
    // so that times in the trace count from the program's start.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

}  // namespace tolvar::view

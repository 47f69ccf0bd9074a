#include <QElapsedTimer>

#include "Source.h"

// The program's clock, for the sources tested without the rest of the view.
qint64 tolvar::view::nowMs() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

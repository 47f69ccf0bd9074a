#include "Source.h"

namespace tolvar::view {

Source::Source(QObject* parent) : QObject(parent) {
    // Connected first, so every other receiver already finds the new state here.
    connect(this, &Source::stateChanged, this, [this](SourceState s, const QString& why) {
        state_ = s;
        why_ = why;
    });
}

}  // namespace tolvar::view

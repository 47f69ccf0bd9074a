// The trend of one channel over its history window, under the indicators:
// the values as a line from the oldest row (left) to now (right), the
// indicator's limits as dashed lines, and each no-data span left open.
// Painted with QPainter from the window's rows, nothing kept of its own.
#pragma once

#include <QWidget>

#include <optional>

#include "History.h"

namespace tolvar::view {

class TrendStrip : public QWidget {
    Q_OBJECT
public:
    explicit TrendStrip(QWidget* parent = nullptr);

    struct Channel {
        const History* history = nullptr;
        int channel = -1;
        QString title;              // "pump: 3"
        double fullScale = 100;     // the scale runs from 0 to it (signed, as the indicator's)
        std::optional<double> lower, upper;
        bool signedLimits = false;  // the limits drawn where they are, not at their magnitudes
    };
    // Shows this channel, or closes with nothing.
    void show(const std::optional<Channel>& channel);
    // Which indicator and channel it shows: set by the window, -1 when closed.
    int indicator = -1;
    int channel() const { return shown_ ? shown_->channel : -1; }
    QString title() const { return shown_ ? shown_->title : QString(); }

    QSize sizeHint() const override { return {600, 110}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Channel> shown_;
};

}  // namespace tolvar::view

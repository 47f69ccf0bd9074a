// What one indicator keeps of its past: the window of shown values behind its
// bars (with --history) and the recording of them (with --record). Fed with
// each redraw's values before the picture is drawn.
#pragma once

#include <QObject>
#include <QStringList>

#include <tolvar/TolvarCore.h>

#include <memory>
#include <optional>

#include "History.h"
#include "HistoryOptions.h"
#include "Recorder.h"
#include "Source.h"

namespace tolvar::view {

class HistoryCell : public QObject {
    Q_OBJECT
public:
    // fullScale: the indicator's, whose sign says which way its peak lies.
    HistoryCell(const HistoryOptions& options, const QString& name, double maxFps, double fullScale,
                QObject* parent = nullptr);

    // A redraw shows these values; `latest` is the reading they come from
    // (its channel names and stamps).
    void shown(const QVector<double>& values, const Reading& latest);
    // Restarts the window (reset peaks).
    void reset();
    // What the bars show of the window at `now`, one entry per channel of
    // the last values shown: the band and the peak as the style asks, and
    // in the note the window's least, greatest and mean value and the age of
    // the value shown. Rows older than the window leave it first. Empty
    // without --history.
    std::vector<BarExtras> extras(const Reading& latest, qint64 now);

    const HistoryOptions& options() const { return options_; }
    // The window, or nothing without --history.
    History* history() const { return history_.get(); }
    Recorder* recorder() const { return recorder_.get(); }
    // The names of the channels: the source's, or 1, 2, ... where it gives none.
    static QStringList channelNames(const Reading& latest, qsizetype count);

private:
    HistoryOptions options_;
    double fullScale_;
    std::unique_ptr<History> history_;
    std::unique_ptr<Recorder> recorder_;
};

}  // namespace tolvar::view

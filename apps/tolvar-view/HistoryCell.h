// What one indicator keeps of its past: the window of shown values behind its
// bars (with --history) and the recording of them (with --record). Fed with
// each redraw's values before the picture is drawn.
#pragma once

#include <QObject>
#include <QStringList>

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
    HistoryCell(const HistoryOptions& options, const QString& name, double maxFps, QObject* parent = nullptr);

    // A redraw shows these values; `latest` is the reading they come from
    // (its channel names and stamps).
    void shown(const QVector<double>& values, const Reading& latest);
    // Restarts the window (reset peaks).
    void reset();

    const HistoryOptions& options() const { return options_; }
    // The window, or nothing without --history.
    History* history() const { return history_.get(); }
    Recorder* recorder() const { return recorder_.get(); }
    // The names of the channels: the source's, or 1, 2, ... where it gives none.
    static QStringList channelNames(const Reading& latest, qsizetype count);

private:
    HistoryOptions options_;
    std::unique_ptr<History> history_;
    std::unique_ptr<Recorder> recorder_;
};

}  // namespace tolvar::view

// What one indicator keeps of its past: the window of shown values behind its
// bars (with --history) and the recording of them (with --record). Fed with
// each redraw's values before the picture is drawn.
#pragma once

#include <QObject>
#include <QStringList>

#include <tolvar/TolvarCore.h>

#include <memory>
#include <optional>
#include <set>

#include "History.h"
#include "HistoryOptions.h"
#include "Recorder.h"
#include "ViewRules.h"

class QLocale;

namespace tolvar::view {

// "min 42, max 79, mean 58.7": a window's figures in the locale's numbers.
QString windowFigures(const QLocale& locale, double min, double max, double mean);

class HistoryCell : public QObject {
    Q_OBJECT
public:
    // fullScale: the indicator's, whose sign says which way its peak lies.
    HistoryCell(const HistoryOptions& options, const QString& name, double maxFps, double fullScale,
                QObject* parent = nullptr);

    // A redraw shows this frame: its measurements (no data is a gap, an
    // empty field), its channels' names and their last good times; the
    // window also takes the spread of the readings since the last frame.
    // settings: the recording's settings line (Recorder::settingsOf), if one is kept.
    void shown(const Frame& frame, const QVector<std::optional<Spread>>& spreads = {}, const QByteArray& settings = {});
    // Restarts the window (reset peaks).
    void reset();
    // Rows from the store of the past go before what the window holds
    // (History::prepend); they are never a current value, only history.
    void backfill(const std::vector<qint64>& times, const std::vector<QVector<double>>& rows);
    // The same into a gap of the live data, between `from` and `to`.
    void fillGap(const std::vector<qint64>& times, const std::vector<QVector<double>>& rows, qint64 from, qint64 to);
    // What the bars show of the window at `now`, one entry per channel of
    // the last frame: the band and the peak as the style asks, and, for a bar
    // whose readout shows, in its note the window's least, greatest and mean
    // value and the age of the last good value. Rows older than the window
    // leave it first. Empty without --history.
    std::vector<BarExtras> extras(qint64 now);

    // The bars whose readout shows: the one clicked in the window (-1: none)
    // and the ones viewers elsewhere have selected. Only their notes are
    // built: every bar's took as much as drawing the picture, at 64 bars.
    void setClicked(int channel) { clicked_ = channel; }
    const std::set<int>& viewed() const { return viewed_; }
    void setViewed(std::set<int> channels) { viewed_ = std::move(channels); }

    // A channel's name as the last frame gave it (its index before any).
    QString channelName(int channel) const;

    const HistoryOptions& options() const { return options_; }
    // The window, or nothing without --history.
    History* history() const { return history_.get(); }
    Recorder* recorder() const { return recorder_.get(); }

private:
    HistoryOptions options_;
    double fullScale_;
    QVector<qint64> lastGood_;  // of the last frame
    QStringList names_;         // of the last frame
    int clicked_ = -1;
    std::set<int> viewed_;
    std::unique_ptr<History> history_;
    std::unique_ptr<Recorder> recorder_;
};

}  // namespace tolvar::view

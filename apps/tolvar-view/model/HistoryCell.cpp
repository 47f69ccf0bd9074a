/*
 * Feeds each redrawn frame to an optional history window and an optional recorder, and turns the
 * window back into what the bars show. shown() also keeps the frame's names and last good times,
 * which channelName() and the notes in extras() read later. Either part may be absent, so each use
 * checks its pointer. The text helpers in between format spans of time and figures for the notes.
 */
#include "HistoryCell.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <optional>

#include "BarShow.h"

namespace tolvar::view {

HistoryCell::HistoryCell(const HistoryOptions& options, const QString& name, double maxFps, double fullScale,
                         QObject* parent)
    : QObject(parent), options_(options), fullScale_(fullScale) {
    if (options.enabled()) history_ = std::make_unique<History>(options.windowMs, maxFps);
    if (!options.recordDir.isEmpty()) recorder_ = std::make_unique<Recorder>(options.recordDir, name);
}

void HistoryCell::shown(const Frame& frame, const QVector<std::optional<Spread>>& spreads, const QByteArray& settings) {
    const QVector<double> values = shownValues(frame);
    lastGood_ = frame.lastGood;
    names_ = frame.names;
    // The window runs on nowMs() and the recording on UTC wall time, so times from one cannot be
    // compared with the other directly. Both take the same values, with NaN where nothing was
    // measured.
    if (history_) history_->push(nowMs(), values, spreads);
    if (recorder_) recorder_->record(QDateTime::currentDateTimeUtc(), frame.names, values, settings);
}

QString HistoryCell::channelName(int channel) const {
    return channel >= 0 && channel < names_.size() ? names_[channel] : QString::number(channel);
}

void HistoryCell::reset() {
    // Only the window is cleared; the recorder, the names and the last good times stay as they
    // are.
    if (history_) history_->reset();
}

void HistoryCell::backfill(const std::vector<qint64>& times, const std::vector<QVector<double>>& rows) {
    if (history_) history_->prepend(times, rows);
}

void HistoryCell::fillGap(const std::vector<qint64>& times, const std::vector<QVector<double>>& rows, qint64 from,
                          qint64 to) {
    if (history_) history_->merge(times, rows, from, to);
}

namespace {

// "90 s", "10 min", "1.5 h": a window or an age, in the locale's numbers.
QString span(qint64 ms) {
    const QLocale locale;
    // Three significant digits, with each unit kept up to twice the next one: 119 s stays in
    // seconds, 120 s reads "2 min", 1,000,000 ms reads "16.7 min" and 120 min reads "2 h".
    if (ms < 120 * 1000) return HistoryCell::tr("%1 s").arg(locale.toString(double(ms) / 1000, 'g', 3));
    if (ms < 120 * 60 * 1000) return HistoryCell::tr("%1 min").arg(locale.toString(double(ms) / 60000, 'g', 3));
    return HistoryCell::tr("%1 h").arg(locale.toString(double(ms) / 3600000, 'g', 3));
}

// A value as the figures show it: six significant digits in the locale's
// numbers, and the digits after its point (none in e-notation).
struct Figure {
    QString text;
    std::optional<int> decimals;
};

Figure figure(const QLocale& locale, double v) {
    // Zero decimals hold for a text without a decimal point, such as 42; 58.25 gives 2.
    Figure out{locale.toString(v, 'g', 6), 0};
    if (out.text.contains(locale.exponential())) {
        out.decimals.reset();
    } else if (const qsizetype point = out.text.indexOf(locale.decimalPoint()); point >= 0) {
        // Digits, not UTF-16 units: some locales' digits lie beyond the BMP.
        const QStringView after = QStringView(out.text).mid(point + locale.decimalPoint().size());
        out.decimals = int(std::count_if(after.begin(), after.end(), [](QChar c) { return !c.isLowSurrogate(); }));
    }
    return out;
}

}  // namespace

QString windowFigures(const QLocale& locale, double min, double max, double mean) {
    // The mean carries one digit more than the finer of the extremes, so that
    // 42 and 79 give a mean of 58.7, not 58.7033.
    const Figure low = figure(locale, min), high = figure(locale, max);
    // Extremes of 0.125 and 79 have 3 and 0 decimals, so the mean gets 4, and never more than 6.
    // If either is in e-notation, as 1234567 is at six digits, there are no decimals to go by and
    // the mean takes six significant digits too.
    const QString meanText = low.decimals && high.decimals
                                 ? locale.toString(mean, 'f', std::min(std::max(*low.decimals, *high.decimals) + 1, 6))
                                 : locale.toString(mean, 'g', 6);
    return HistoryCell::tr("min %1, max %2, mean %3").arg(low.text, high.text, meanText);
}

std::vector<BarExtras> HistoryCell::extras(qint64 now) {
    std::vector<BarExtras> out;
    if (!history_) return out;
    // Must come before the statistics, which take every row still held, however old.
    history_->expire(now);
    const QLocale locale;
    out.resize(std::size_t(history_->channels()));
    for (int i = 0; i < history_->channels(); ++i) {
        BarExtras& x = out[std::size_t(i)];
        const auto s = history_->stats(i);
        // Band and peak are set for each channel with data, before the check that skips the notes
        // of bars whose readout is not showing.
        if (s && options_.band()) x.bandLow = s->min, x.bandHigh = s->max;
        if (s && options_.peak()) x.peak = s->extreme(fullScale_);
        if (i != clicked_ && !viewed_.contains(i)) continue;
        // The last frame may have brought fewer good times than the window has channels; -1 stands
        // for none. An age below zero is shown as 0.
        const qint64 good = i < lastGood_.size() ? lastGood_[i] : -1;
        const QString age = good == -1 ? tr("no good value yet") : tr("value %1 old").arg(span(std::max<qint64>(0, now - good)));
        x.note = s ? tr("last %1: %2; %3").arg(span(options_.windowMs), windowFigures(locale, s->min, s->max, s->mean), age)
                   : tr("no data in the last %1; %2").arg(span(options_.windowMs), age);
        // What the store gave is history, and the readout says where it lies.
        const auto& spans = history_->backfilled();
        // Only the last span is named, and only while its end lies inside the window.
        if (!spans.empty() && spans.back().second > now - options_.windowMs) {
            const auto clock = [&](qint64 t) {
                // Turns a nowMs() time into a clock time by its distance from now: a t 60000 ms
                // before now gives the time one minute ago. This holds as long as now is the
                // present moment.
                return QDateTime::currentDateTime().addMSecs(t - now).toString(QStringLiteral("HH:mm:ss"));
            };
            x.note += tr("; back-filled %1 to %2").arg(clock(spans.back().first), clock(spans.back().second));
        }
    }
    return out;
}

}  // namespace tolvar::view

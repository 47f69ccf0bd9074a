/*
 * Feeds each drawn set of channel values to an optional in-memory window and an optional recorder,
 * then turns the window into what the bars show. The two are created independently, so either may
 * be null and each use checks for it. Values and last-good stamps have to arrive before extras can
 * describe them.
 */
#include "HistoryCell.h"

#include <QDateTime>
#include <QLocale>

#include "BarShow.h"

namespace tolvar::view {

HistoryCell::HistoryCell(const HistoryOptions& options, const QString& name, double maxFps, double fullScale,
                         QObject* parent)
    : QObject(parent), options_(options), fullScale_(fullScale) {
    if (options.enabled()) history_ = std::make_unique<History>(options.windowMs, maxFps);
    if (!options.recordDir.isEmpty()) recorder_ = std::make_unique<Recorder>(options.recordDir, name);
}

void HistoryCell::shown(const Frame& frame) {
    const QVector<double> values = shownValues(frame);
    lastGood_ = frame.lastGood;
    if (history_) history_->push(nowMs(), values);
    if (recorder_) recorder_->record(QDateTime::currentDateTimeUtc(), frame.names, values);
}

void HistoryCell::reset() {
    // Only the window restarts; the last-good stamps and the recording carry on.
    if (history_) history_->reset();
}

namespace {

// "90 s", "10 min", "1.5 h": a window or an age, in the locale's numbers.
QString span(qint64 ms) {
    // Units change at two minutes and at two hours: 90000 ms gives "90 s", 5400000 ms "90 min",
    // 9000000 ms "2.5 h".
    const QLocale locale;
    if (ms < 120 * 1000) return HistoryCell::tr("%1 s").arg(locale.toString(double(ms) / 1000, 'g', 3));
    if (ms < 120 * 60 * 1000) return HistoryCell::tr("%1 min").arg(locale.toString(double(ms) / 60000, 'g', 3));
    return HistoryCell::tr("%1 h").arg(locale.toString(double(ms) / 3600000, 'g', 3));
}

}  // namespace

std::vector<BarExtras> HistoryCell::extras(qint64 now) {
    std::vector<BarExtras> out;
    if (!history_) return out;
    // Expiry comes before the statistics, so that they cover only rows still inside the window.
    history_->expire(now);
    const QLocale locale;
    const auto number = [&](double v) { return locale.toString(v, 'g', 6); };
    out.resize(std::size_t(history_->channels()));
    for (int i = 0; i < history_->channels(); ++i) {
        BarExtras& x = out[std::size_t(i)];
        const auto s = history_->stats(i);
        // A channel without a stamp counts as never good, the same as a negative stamp.
        const qint64 good = i < lastGood_.size() ? lastGood_[i] : -1;
        const QString age = good < 0 ? tr("no good value yet") : tr("value %1 old").arg(span(std::max<qint64>(0, now - good)));
        if (!s) {
            x.note = tr("no data in the last %1; %2").arg(span(options_.windowMs), age);
            continue;
        }
        if (options_.band()) x.bandLow = s->min, x.bandHigh = s->max;
        if (options_.peak()) x.peak = s->extreme(fullScale_);
        x.note = tr("last %1: min %2, max %3, mean %4; %5")
                     .arg(span(options_.windowMs), number(s->min), number(s->max), number(s->mean), age);
    }
    return out;
}

}  // namespace tolvar::view

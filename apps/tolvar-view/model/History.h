// What each bar of one indicator has shown over a sliding window of time:
// the band (the window's least and greatest value), the peak, the mean, and
// the samples a trend is drawn from.
//
// One row a redraw: the time, and each channel's shown value, NaN where the
// picture had no data. NaN rows are gaps: kept, so that a trend leaves them
// open, but never counted in the statistics. Every reading counts, not only
// those drawn: a row also takes the spread of the readings since the last
// one, so that a spike between two redraws widens the band and sets the
// peak (the mean is of the rows shown).
//
// Memory is bounded: redraws are paced to at most maxFps a second, so the
// window never holds more than window * maxFps + 2 rows; a row past that is
// dropped from the old end as if the window had passed it. Nor more than
// kMaxRows + 2, whatever the rate: where window * maxFps is more, a row that
// comes sooner than window / kMaxRows after the row it would follow is joined
// to that row (its value the newer one, its least and greatest those of
// both), so the band and the peak still see every value and a trend, drawn
// on far fewer pixels, loses nothing it could show; the mean is of the rows
// kept. A 1-hour window at --max-fps 1000 thus holds as many rows as one at
// 10, each joined row with its least and greatest as well: for 64 channels
// at most 36,000 rows of 8 bytes of time and 40 a channel, about 92 MB. A row costs 8
// bytes for its time and 8 per channel; the running least and greatest keep
// queues of row numbers per channel, together never longer than the rows
// kept (a row in the least's queue has only greater values after it, one in
// the greatest's only smaller ones, so only the newest can be in both).
// For a 1-hour window at 10 rows a second and 64 channels: 36,002 rows,
// 18.7 MB of values and times, and at most 18.4 MB more for the queues
// (values that only rise, or only fall): 37.1 MB. The deques' blocks and the
// allocator add about 7%: as allocated, about 20 MB for a signal that moves
// both ways and 41 MB at most (History.
// AnHourAtTenASecondOf64ChannelsFitsItsFigure). A channel whose readings come
// faster than its rows keeps each row's least and greatest as well, from the
// first row that had a spread: 8 bytes a row more for each.
#pragma once

#include <QVector>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Source.h"

namespace tolvar::view {

struct WindowStats {
    int count = 0;          // rows with data in the window
    double min = 0, max = 0, mean = 0;
    qint64 newestAt = -1;   // the time of the newest row with data
    // The peak: the greatest value, or for a negative full scale (bars that
    // grow downwards) the most negative.
    double extreme(double fullScale) const { return fullScale < 0 ? min : max; }
};

class History {
public:
    // The rows a window holds at most (an hour at 10 a second).
    static constexpr std::size_t kMaxRows = 36000;

    // windowMs > 0; maxFps: the most rows a second the window will be given.
    History(qint64 windowMs, double maxFps);

    qint64 windowMs() const { return windowMs_; }
    std::size_t capacity() const { return capacity_; }
    int channels() const { return int(channels_.size()); }
    std::size_t rows() const { return times_.size(); }

    // A redraw at `at` (ms, never before the last) showed these values. A new
    // channel has had no data before; a group that shrinks drops the channels
    // past its end.
    // spreads: empty, or per channel the spread of the readings since the
    // last row (none: the shown value alone).
    void push(qint64 at, const QVector<double>& shown, const QVector<std::optional<Spread>>& spreads = {});
    // Rows at or before now - window leave the window.
    void expire(qint64 now);
    // Everything is forgotten: the window starts anew (reset peaks).
    void reset();

    // The statistics of one channel over the rows in the window, or nothing
    // when it had no data there.
    std::optional<WindowStats> stats(int channel) const;
    // The rows in the window, oldest first: f(time, value), value NaN in a gap.
    template <class F>
    void forEach(int channel, F&& f) const {
        const Channel& c = channels_[std::size_t(channel)];
        for (std::size_t k = 0; k < times_.size(); ++k) f(times_[k], c.values[k]);
    }
    // When the oldest row leaves the window, or -1 when it is empty.
    qint64 nextExpiryAt() const { return times_.empty() ? -1 : times_.front() + windowMs_; }
    // The bytes the rows and the queues take now.
    std::size_t bytes() const;

private:
    struct Channel {
        std::deque<double> values;          // one per row, NaN in a gap
        std::deque<double> lows_, highs_;   // each row's least and greatest; empty: the values alone
        std::deque<std::uint64_t> lows, highs;  // row numbers: the running least and greatest
        double sum = 0;
        int count = 0;
    };
    void popFront();
    void addChannel();
    // The values join the newest row (rows closer together than joinMs_).
    void join(qint64 at, const QVector<double>& shown, const QVector<std::optional<Spread>>& spreads);
    // Channel c's newest row has the least low and greatest high: the queues follow.
    void takeNewest(Channel& c, double low, double high);
    double valueAt(const Channel& c, std::uint64_t row) const { return c.values[std::size_t(row - first_)]; }
    double lowAt(const Channel& c, std::uint64_t row) const {
        return (c.lows_.empty() ? c.values : c.lows_)[std::size_t(row - first_)];
    }
    double highAt(const Channel& c, std::uint64_t row) const {
        return (c.highs_.empty() ? c.values : c.highs_)[std::size_t(row - first_)];
    }
    void resum();

    qint64 windowMs_;
    std::size_t capacity_;
    qint64 joinMs_ = 0;         // rows closer together than this are one; 0: none joined
    qint64 newestFrom_ = -1;    // the time of the first row joined in the newest
    std::deque<qint64> times_;
    std::vector<Channel> channels_;
    std::uint64_t first_ = 0;   // the number of the oldest row kept
    std::size_t dropped_ = 0;   // rows dropped since the sums were last counted afresh
};

}  // namespace tolvar::view

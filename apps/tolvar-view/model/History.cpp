/*
 * Keeps a sliding window of rows for each channel and gives its least, greatest and mean without
 * scanning it. A push first drops expired rows and matches the channel count, then either joins
 * the values to the newest row or appends a new one. Rows are numbered upwards from first_, the
 * oldest kept, so the queued row numbers stay valid while the deques lose their front. Each
 * channel's values are as long as times_, and lows_ and highs_ are either both empty or just as
 * long.
 */
#include "History.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvar::view {

History::History(qint64 windowMs, double maxFps)
    : windowMs_(std::max<qint64>(1, windowMs)),
      capacity_(std::min(std::size_t(std::ceil(double(windowMs_) * maxFps / 1000.0)), kMaxRows) + 2) {
    // An hour at 1000 rows a second would be 3,600,000 rows, so joinMs_ becomes 3600000 / 36000 =
    // 100 ms; at 10 a second the product is exactly 36000 and nothing is joined.
    if (double(windowMs_) * maxFps / 1000.0 > double(kMaxRows)) joinMs_ = std::max<qint64>(1, windowMs_ / qint64(kMaxRows));
}

void History::addChannel() {
    Channel c;
    // Padded with gaps for the rows already there, so that one index means the same row in times_
    // and in every channel.
    c.values.assign(times_.size(), std::numeric_limits<double>::quiet_NaN());
    channels_.push_back(std::move(c));
}

void History::push(qint64 at, const QVector<double>& shown, const QVector<std::optional<Spread>>& spreads) {
    expire(at);
    while (channels() < shown.size()) addChannel();
    if (channels() > shown.size()) channels_.resize(std::size_t(shown.size()));
    // Measured from the row's first time, not from times_.back(), which join() moves forward: a
    // steady fast stream would otherwise join the same row without end.
    if (joinMs_ > 0 && !times_.empty() && at - newestFrom_ < joinMs_) return join(at, shown, spreads);
    newestFrom_ = at;
    if (times_.size() == capacity_) popFront();
    times_.push_back(at);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        Channel& c = channels_[i];
        const double v = shown[qsizetype(i)];
        const Spread* spread = spreadOf(spreads, qsizetype(i));
        // A gap stays a gap: what came before the value went stale was shown then.
        const bool widened = spread && !std::isnan(v) && (spread->least < v || spread->greatest > v);
        // Copied before v is appended, so both get one entry per earlier row and the appends below
        // bring them level with values again.
        if (widened && c.lows_.empty()) {
            c.lows_ = c.values;
            c.highs_ = c.values;
        }
        c.values.push_back(v);
        const double low = widened ? std::min(v, spread->least) : v, high = widened ? std::max(v, spread->greatest) : v;
        if (!c.lows_.empty()) {
            c.lows_.push_back(low);
            c.highs_.push_back(high);
        }
        if (std::isnan(v)) continue;
        // The queues keep only rows that can still be the least (greatest)
        // of some later window: each value below (above) its successors.
        takeNewest(c, low, high);
        c.sum += v;
        ++c.count;
    }
}

void History::join(qint64 at, const QVector<double>& shown, const QVector<std::optional<Spread>>& spreads) {
    times_.back() = at;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        Channel& c = channels_[i];
        const double v = shown[qsizetype(i)];
        const double before = c.values.back();
        // A gap joined to a value leaves the value; a value joined to a gap fills it.
        if (std::isnan(v)) continue;
        const Spread* spread = spreadOf(spreads, qsizetype(i));
        double low = spread ? std::min(v, spread->least) : v, high = spread ? std::max(v, spread->greatest) : v;
        // A row showing 5 that is joined by 3 ends with value 3, least 3 and greatest 5. The 5
        // leaves the sum and the count here and the 3 enters below, so the row counts once.
        if (!std::isnan(before)) {
            low = std::min(low, lowAt(c, first_ + times_.size() - 1));
            high = std::max(high, highAt(c, first_ + times_.size() - 1));
            c.sum -= before;
            --c.count;
        }
        if (c.lows_.empty() && (low < v || high > v)) {
            c.lows_ = c.values;
            c.highs_ = c.values;
        }
        c.values.back() = v;
        if (!c.lows_.empty()) {
            c.lows_.back() = low;
            c.highs_.back() = high;
        }
        c.sum += v;
        ++c.count;
        takeNewest(c, low, high);
    }
}

// Needs the row's time in times_ already, since its number is taken from there. With queued lows
// 2, 5, 7, a new low of 4 drops 7 and 5 and leaves 2, 4: the front is the window's least, and 4
// takes over once 2 has left. Of equal values the newer stays, as it leaves last.
void History::takeNewest(Channel& c, double low, double high) {
    const std::uint64_t row = first_ + times_.size() - 1;
    if (!c.lows.empty() && c.lows.back() == row) c.lows.pop_back();
    if (!c.highs.empty() && c.highs.back() == row) c.highs.pop_back();
    while (!c.lows.empty() && lowAt(c, c.lows.back()) >= low) c.lows.pop_back();
    while (!c.highs.empty() && highAt(c, c.highs.back()) <= high) c.highs.pop_back();
    c.lows.push_back(row);
    c.highs.push_back(row);
}

void History::popFront() {
    for (Channel& c : channels_) {
        const double v = c.values.front();
        c.values.pop_front();
        if (!c.lows_.empty()) {
            c.lows_.pop_front();
            c.highs_.pop_front();
        }
        // A queue holds the leaving row only if nothing later displaced it, and then at its front.
        // The test needs the old first_, which is why that is raised after the loop.
        if (!c.lows.empty() && c.lows.front() == first_) c.lows.pop_front();
        if (!c.highs.empty() && c.highs.front() == first_) c.highs.pop_front();
        if (!std::isnan(v)) {
            c.sum -= v;
            --c.count;
        }
    }
    times_.pop_front();
    ++first_;
    // Subtracting what leaves lets rounding creep into the sums: once as many
    // rows have left as are kept, they are counted afresh.
    if (++dropped_ >= std::max<std::size_t>(times_.size(), 64)) resum();
}

// Only the sums are rebuilt: count is an integer and does not drift.
void History::resum() {
    dropped_ = 0;
    for (Channel& c : channels_) {
        c.sum = 0;
        for (double v : c.values)
            if (!std::isnan(v)) c.sum += v;
    }
}

void History::expire(qint64 now) {
    while (!times_.empty() && times_.front() <= now - windowMs_) popFront();
}

void History::reset() {
    // Numbering goes on past the forgotten rows instead of starting again; the channels stay,
    // emptied to match times_.
    first_ += times_.size();
    times_.clear();
    for (Channel& c : channels_) c = Channel();
    dropped_ = 0;
}

std::optional<WindowStats> History::stats(int channel) const {
    if (channel < 0 || channel >= channels()) return std::nullopt;
    const Channel& c = channels_[std::size_t(channel)];
    // A count above zero means that both queues hold at least the newest row with data, so front()
    // and back() below are valid. Nothing is expired here: the caller does that first.
    if (c.count == 0) return std::nullopt;
    WindowStats s;
    s.count = c.count;
    s.min = lowAt(c, c.lows.front());
    s.max = highAt(c, c.highs.front());
    // The mean can round outside the band by a last bit: kept inside it.
    s.mean = std::clamp(c.sum / c.count, s.min, s.max);
    // The newest row with data is the last each queue took.
    s.newestAt = times_[std::size_t(c.lows.back() - first_)];
    return s;
}

std::size_t History::bytes() const {
    std::size_t n = times_.size() * sizeof(qint64);
    for (const Channel& c : channels_)
        n += (c.values.size() + c.lows_.size() + c.highs_.size()) * sizeof(double) +
             (c.lows.size() + c.highs.size()) * sizeof(std::uint64_t);
    return n;
}

}  // namespace tolvar::view

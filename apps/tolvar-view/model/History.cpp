#include "History.h"

#include <cmath>
#include <limits>

namespace tolvar::view {

History::History(qint64 windowMs, double maxFps)
    : windowMs_(std::max<qint64>(1, windowMs)),
      capacity_(std::size_t(std::ceil(double(windowMs_) * maxFps / 1000.0)) + 2) {}

void History::addChannel() {
    Channel c;
    c.values.assign(times_.size(), std::numeric_limits<double>::quiet_NaN());
    channels_.push_back(std::move(c));
}

void History::push(qint64 at, const QVector<double>& shown) {
    expire(at);
    while (channels() < shown.size()) addChannel();
    if (channels() > shown.size()) channels_.resize(std::size_t(shown.size()));
    if (times_.size() == capacity_) popFront();
    const std::uint64_t row = first_ + times_.size();
    times_.push_back(at);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        Channel& c = channels_[i];
        const double v = shown[qsizetype(i)];
        c.values.push_back(v);
        if (std::isnan(v)) continue;
        // The queues keep only rows that can still be the least (greatest)
        // of some later window: each value below (above) its successors.
        while (!c.lows.empty() && valueAt(c, c.lows.back()) >= v) c.lows.pop_back();
        while (!c.highs.empty() && valueAt(c, c.highs.back()) <= v) c.highs.pop_back();
        c.lows.push_back(row);
        c.highs.push_back(row);
        c.sum += v;
        ++c.count;
    }
}

void History::popFront() {
    for (Channel& c : channels_) {
        const double v = c.values.front();
        c.values.pop_front();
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
    first_ += times_.size();
    times_.clear();
    for (Channel& c : channels_) c = Channel();
    dropped_ = 0;
}

std::optional<WindowStats> History::stats(int channel) const {
    if (channel < 0 || channel >= channels()) return std::nullopt;
    const Channel& c = channels_[std::size_t(channel)];
    if (c.count == 0) return std::nullopt;
    WindowStats s;
    s.count = c.count;
    s.min = valueAt(c, c.lows.front());
    s.max = valueAt(c, c.highs.front());
    // The mean can round outside the band by a last bit: kept inside it.
    s.mean = std::clamp(c.sum / c.count, s.min, s.max);
    // The newest row with data is the last each queue took.
    s.newestAt = times_[std::size_t(c.lows.back() - first_)];
    return s;
}

std::size_t History::bytes() const {
    std::size_t n = times_.size() * sizeof(qint64);
    for (const Channel& c : channels_)
        n += c.values.size() * sizeof(double) + (c.lows.size() + c.highs.size()) * sizeof(std::uint64_t);
    return n;
}

}  // namespace tolvar::view

#include "SplitSection.h"

#include <algorithm>
#include <numeric>

namespace tolvar::view {

namespace {

template <class List>
List picked(const List& all, const std::vector<int>& channels) {
    List out;
    if (all.isEmpty()) return out;
    out.reserve(qsizetype(channels.size()));
    for (const int c : channels) out.push_back(c < all.size() ? all[c] : typename List::value_type{});
    return out;
}

}  // namespace

Reading partOf(const Reading& r, const std::vector<int>& channels, const std::vector<int>& barOf) {
    Reading part;
    part.values = picked(r.values, channels);
    part.stamps = picked(r.stamps, channels);
    part.groups = r.groups;
    part.qualities = picked(r.qualities, channels);
    part.reasons = picked(r.reasons, channels);
    part.names = picked(r.names, channels);
    part.units = r.units;
    part.spreads = picked(r.spreads, channels);
    part.recordedAt = r.recordedAt;
    part.range = r.range;
    if (!barOf.empty()) {
        std::vector<int> bars(channels.size());
        std::iota(bars.begin(), bars.end(), 0);
        auto bar = [&](int j) { const int c = channels[std::size_t(j)]; return std::size_t(c) < barOf.size() ? barOf[std::size_t(c)] : c; };
        std::stable_sort(bars.begin(), bars.end(), [&](int a, int b) { return bar(a) < bar(b); });
        if (!std::is_sorted(bars.begin(), bars.end())) part.order = QVector<int>(bars.begin(), bars.end());
    }
    return part;
}

}  // namespace tolvar::view

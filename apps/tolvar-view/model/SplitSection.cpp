/*
 * Cuts a reading down to one indicator's channels, picking its lists by the same indices so that
 * their entries stay lined up.
 */
#include "SplitSection.h"

namespace tolvar::view {

namespace {

template <class List>
List picked(const List& all, const std::vector<int>& channels) {
    List out;
    // A list the reading lacks stays empty, not filled with defaults.
    if (all.isEmpty()) return out;
    out.reserve(qsizetype(channels.size()));
    // Channels {2, 0} of a two-entry list give a default value, then entry 0; no index may be
    // negative.
    for (const int c : channels) out.push_back(c < all.size() ? all[c] : typename List::value_type{});
    return out;
}

}  // namespace

Reading partOf(const Reading& r, const std::vector<int>& channels) {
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
    return part;
}

}  // namespace tolvar::view

/*
 * Turns the state of an AlarmBook into a sorted list of text rows, and each later difference into
 * a list of edits that a view can replay. Channels to look at again are gathered as keys, from
 * events, from the rows already listed or from the whole book. update() then has rowsOf() make the
 * rows of those keys, compares them with what was listed and edits the list. Flood state comes
 * from the raises noted, not from the book, so events must be noted before the rows they affect
 * are made.
 */
#include "AlarmRows.h"

#include <QCoreApplication>

#include <algorithm>
#include <tuple>

namespace tolvar::view {
namespace {

// The context string is part of each translation's key: with another one the lookups miss and the
// source text is shown.
QString tr(const char* text) { return QCoreApplication::translate("tolvar::view::AlarmList", text); }

// NoData would read "high" here, so rowsOf() asks for this text only when the condition is a
// limit's.
QString conditionText(Condition c) {
    switch (c) {
        case Condition::Low: return tr("low");
        case Condition::HiHi: return tr("HIHI");
        case Condition::Hi: return tr("HI");
        case Condition::Lo: return tr("LO");
        case Condition::LoLo: return tr("LOLO");
        default: return tr("high");
    }
}

QString clock(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
QString timeOfDay(const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); }

// Time and slot are left out because update() compares only rows it has already matched on both.
bool sameRow(const AlarmRow& a, const AlarmRow& b) {
    return a.cells == b.cells && a.shelved == b.shelved && a.flood == b.flood && a.inFlood == b.inFlood;
}

// A row's place among a channel's rows of the same time: the source's fault,
// the indicator out of service, its flood, a shelf, then each alarm by its
// condition.
enum Slot : quint8 { kFault = 0, kOutOfService = 1, kFlood = 2, kShelf = 3, kConditionSlots = 4 };

// Newest first; rows of the same time in panel order, as the rows of every
// channel made one after the other and sorted by time alone come out.
auto orderOf(const AlarmRow& r) { return std::tuple(-r.at, r.indicator, r.channel, r.slot); }
// Channel, slot and time together tell every row apart, so a binary search with this order lands
// on one exact row.
bool before(const AlarmRow& a, const AlarmRow& b) { return orderOf(a) < orderOf(b); }

// At most this many rows inserted or removed one by one; more are merged in one pass.
constexpr std::size_t kOneByOne = 16;

}  // namespace

// rowsOf() fills its cells by position in this same order; a column moved here has to move in each
// of its rows too.
QStringList alarmColumns() {
    return {tr("Raised"), tr("Indicator"), tr("Channel"), tr("Severity"), tr("Value"), tr("Limit"), tr("State")};
}

AlarmRowList::AlarmRowList(std::function<QString(int)> title, std::function<QDateTime(qint64)> wall, FloodRule flood)
    : title_(std::move(title)), wall_(std::move(wall)), floodRule_(flood) {}

// Answers as of the last slide() for the indicator, not as of the present moment.
bool AlarmRowList::flooding(int indicator) const { return flooding_.count(indicator) > 0; }

// A raise exactly one window old is dropped: with 600000 ms and `now` at 700000, one at 100000
// goes and one at 100001 stays. With a count of 10, eleven raises left are a flood and ten are
// not.
bool AlarmRowList::slide(int indicator, qint64 now, std::vector<ChannelKey>& touched) {
    const auto it = raises_.find(indicator);
    if (it == raises_.end()) return false;
    std::deque<qint64>& raised = it->second;
    while (!raised.empty() && raised.front() <= now - floodRule_.windowMs) raised.pop_front();
    // The old state has to be read before flooding_ is written below, or a beginning or end would
    // go unseen.
    const bool was = flooding(indicator), is = int(raised.size()) > floodRule_.count;
    // This ends the life of `raised`, so its size is taken above and it must not be used from here
    // on.
    if (raised.empty()) raises_.erase(it);
    if (is) flooding_.insert(indicator);
    else flooding_.erase(indicator);
    if (was || is) touched.emplace_back(indicator, -1);  // its count and span
    // With the state unchanged only the flood row's text can differ. When it flips, the channels
    // are walked from 0, as the indicator's own key, -1, was added above.
    if (was == is) return false;
    // Its alarms go into the flood, or come out of it.
    for (auto k = listed_.lower_bound({indicator, 0}); k != listed_.end() && k->first.first == indicator; ++k)
        touched.push_back(k->first);
    return true;
}

QString AlarmRowList::number(double v) const { return locale_.toString(v, 'g', 6); }

// Only the last text is kept, which is enough for a run of alarms raised in the same second. The
// offset is compared too, since one instant reads differently under another offset. A null text
// marks that nothing has been made yet.
QString AlarmRowList::clockOf(qint64 ms) const {
    const QDateTime t = wall_(ms);
    const qint64 second = t.toSecsSinceEpoch();
    const int offset = t.offsetFromUtc();
    if (second != clockSecond_ || offset != clockOffset_ || clockText_.isNull()) {
        clockText_ = clock(t);
        clockSecond_ = second;
        clockOffset_ = offset;
    }
    return clockText_;
}

void AlarmRowList::rowsOf(const AlarmBook& book, ChannelKey key, std::vector<AlarmRow>& out) const {
    const auto [i, c] = key;
    // A key outside the book gives no rows, which makes update() remove whatever was listed for
    // it.
    if (i < 0 || i >= book.indicators()) return;
    if (c < 0) {
        if (const CommsFault* f = book.fault(i))
            out.push_back({i, -1, f->since, false,
                           {clock(wall_(f->since)), title_(i), f->name, tr("no data"), QString(), QString(),
                            f->acknowledged ? tr("data lost, acknowledged") : tr("data lost")},
                           kFault});
        if (const OutOfService* o = book.outOfService(i))
            out.push_back({i, -1, o->since, false,
                           {clock(wall_(o->since)), title_(i), QString(), QString(), QString(), QString(),
                            o->user.isEmpty() ? tr("out of service") : tr("out of service (%1)").arg(o->user)},
                           kOutOfService});
        if (flooding(i)) {
            // Where its newest alarm is, first of them; raised when the flood's first was.
            const std::deque<qint64>& raised = raises_.at(i);
            AlarmRow flood{i, -1, raised.back(), false,
                           {clock(wall_(raised.front())), title_(i), QString(), tr("flood"), QString(), QString(),
                            tr("flood: %1 raised, %2 to %3")
                                .arg(raised.size())
                                .arg(timeOfDay(wall_(raised.front())), timeOfDay(wall_(raised.back())))},
                           kFlood};
            flood.flood = true;
            out.push_back(std::move(flood));
        }
        return;
    }
    const bool inFlood = flooding(i);
    if (c >= book.channels(i)) return;
    const AlarmRecord& any = *book.record(i, c);
    const QString value = any.measured ? number(any.value) : tr("no data");
    // A shelf replaces all the channel's alarm rows with one. It is sorted by the time of
    // shelving, though its time cell stays empty.
    if (any.shelvedUntil >= 0) {
        out.push_back({i, c, any.shelvedAt, true,
                       {QString(), title_(i), any.name, QString(), value, QString(),
                        tr("shelved until %1").arg(clock(wall_(any.shelvedUntil)))},
                       kShelf});
        return;
    }
    // Each of the channel's alarms on a row of its own: high, low, no data.
    for (int k = 0; k < kConditions; ++k) {
        const AlarmRecord& r = *book.record(i, c, Condition(k));
        if (r.state == AlarmState::Normal) continue;
        const bool limits = r.condition != Condition::NoData;
        QString state = QString::fromLatin1(alarmStateName(r.state));
        if (r.chattering) state += tr(", chattering");
        // A limit's alarm on a channel without data now: its state is
        // the last known, not a current one.
        if (limits && !r.measured) state += tr(", uncertain");
        // The limit with its side: "high 180", "low 20".
        const QString limit = limits ? QStringLiteral("%1 %2").arg(conditionText(r.condition), number(r.limit)) : QString();
        // The slot is fixed by the condition, so update() can recognise the same alarm in the next
        // pass even as its text changes.
        out.push_back({i, c, r.raisedAt, false,
                       {clockOf(r.raisedAt), title_(i), r.name,
                        limits ? QString::fromLatin1(severityName(r.severity)) : tr("no data"), value, limit, state},
                       quint8(kConditionSlots + k), false, inFlood});
    }
}

std::vector<AlarmRowChange> AlarmRowList::follow(const AlarmBook& book, const std::vector<AlarmEvent>& events) {
    note(events);
    return settle(book);
}

void AlarmRowList::note(const std::vector<AlarmEvent>& events) {
    // Every change to a channel's alarms is an event of that channel: an
    // indicator's own events (its source, its control) touch its own rows
    // only, their channels having had events of their own.
    std::vector<ChannelKey> touched;
    for (const AlarmEvent& e : events) {
        // Noted even if slide() adds nothing: a channel raising its first alarm is not in listed_
        // yet, so slide() cannot find it there.
        noted_.emplace(e.indicator, e.channel);
        if (e.kind != AlarmEventKind::Raised) continue;
        // slide() trims from the front, so an indicator's raises have to arrive in time order.
        raises_[e.indicator].push_back(e.at);
        // Measured at the raise's own time, so eleven raises within a minute count as a flood even
        // if they are noted much later; refresh() ends it.
        slide(e.indicator, e.at, touched);
        noted_.insert(touched.begin(), touched.end());
        touched.clear();
    }
}

std::vector<AlarmRowChange> AlarmRowList::settle(const AlarmBook& book) {
    if (noted_.empty()) return {};
    const std::vector<ChannelKey> touched(noted_.begin(), noted_.end());
    noted_.clear();
    return update(book, touched);
}

std::vector<AlarmRowChange> AlarmRowList::refresh(const AlarmBook& book, qint64 now) {
    std::vector<ChannelKey> touched(noted_.begin(), noted_.end());
    noted_.clear();
    touched.reserve(touched.size() + listed_.size());
    for (const auto& entry : listed_) touched.push_back(entry.first);
    // The indicators are copied first because slide() may erase the entry of raises_ that a loop
    // over the map would be standing on.
    std::vector<int> raising;
    for (const auto& entry : raises_) raising.push_back(entry.first);
    for (int i : raising) slide(i, now, touched);
    return update(book, touched);
}

std::vector<AlarmRowChange> AlarmRowList::rebuild(const AlarmBook& book) {
    std::vector<ChannelKey> touched(noted_.begin(), noted_.end());
    noted_.clear();
    // Keys listed earlier are added to those of the book, so that rows of channels the book no
    // longer has are removed.
    for (const auto& entry : listed_) touched.push_back(entry.first);
    for (int i = 0; i < book.indicators(); ++i)
        for (int c = -1; c < book.channels(i); ++c) touched.emplace_back(i, c);
    return update(book, touched);
}

// Works in two phases: first every key is compared while rows_ stays untouched, then the removals,
// insertions and changes are made in that order. Each reported position counts on the edits before
// it.
std::vector<AlarmRowChange> AlarmRowList::update(const AlarmBook& book, const std::vector<ChannelKey>& given) {
    std::vector<ChannelKey> touched = given;
    // A key handled twice would go wrong: listed_ would already name its new rows while rows_ did
    // not hold them yet.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

    // Looks only at time, indicator, channel and slot, so a row with empty cells serves as a key.
    // For a row not in the list it gives the place to insert it.
    const auto find = [this](const AlarmRow& key) {
        return int(std::lower_bound(rows_.begin(), rows_.end(), key, before) - rows_.begin());
    };
    std::vector<int> removed;
    std::vector<AlarmRow> inserted, changed, now;
    for (const ChannelKey& key : touched) {
        now.clear();
        rowsOf(book, key, now);
        const auto it = listed_.find(key);
        // What the channel lists from now on: the rows it keeps, then its new ones.
        std::vector<std::pair<quint8, qint64>> kept;
        if (it != listed_.end())
            for (const auto& entry : it->second) {
                // Named copies, not a structured binding: a lambda below takes them.
                const quint8 slot = entry.first;
                const qint64 at = entry.second;
                AlarmRow old;
                old.indicator = key.first;
                old.channel = key.second;
                old.at = at;
                old.slot = slot;
                const int pos = find(old);
                auto same = std::find_if(now.begin(), now.end(), [&](const AlarmRow& r) { return r.slot == slot; });
                // A row whose time moved belongs elsewhere in the order, so it is removed here and
                // its new form stays in `now` to be inserted. A flood row does this when a newer
                // raise joins it.
                if (same == now.end() || same->at != at) {
                    removed.push_back(pos);
                    continue;
                }
                const AlarmRow& was = rows_[std::size_t(pos)];
                if (!sameRow(was, *same)) changed.push_back(std::move(*same));
                now.erase(same);
                kept.emplace_back(slot, at);
            }
        // What is left matched no listed row, or matched one at another time.
        for (AlarmRow& r : now) {
            kept.emplace_back(r.slot, r.at);
            inserted.push_back(std::move(r));
        }
        // Channels without rows keep no entry, so refresh() walks only those that show something.
        if (kept.empty()) {
            if (it != listed_.end()) listed_.erase(it);
        } else {
            listed_[key] = std::move(kept);
        }
    }

    std::vector<AlarmRowChange> changes;
    changes.reserve(removed.size() + inserted.size() + changed.size());
    // Removed from the last up, so that each position holds as the one before goes.
    std::sort(removed.begin(), removed.end(), std::greater<>());
    // With 2 and 5 to go, 5 is reported first and 2 still names the same row afterwards.
    for (int pos : removed) changes.push_back({AlarmRowChange::Removed, pos});
    if (removed.size() <= kOneByOne) {
        for (int pos : removed) rows_.erase(rows_.begin() + pos);
    } else {
        // Closes all gaps in one pass; the changes reported above are the same either way.
        std::vector<bool> gone(rows_.size());
        for (int pos : removed) gone[std::size_t(pos)] = true;
        std::size_t left = 0;
        for (std::size_t k = 0; k < rows_.size(); ++k)
            if (!gone[k]) rows_[left++] = std::move(rows_[k]);
        rows_.resize(left);
    }
    // Inserted in their order, so that each lands where it stays.
    std::sort(inserted.begin(), inserted.end(), before);
    if (inserted.size() <= kOneByOne) {
        for (AlarmRow& r : inserted) {
            const int pos = find(r);
            rows_.insert(rows_.begin() + pos, r);
            changes.push_back({AlarmRowChange::Inserted, pos, std::move(r)});
        }
    } else {
        // The size of `merged` is the position a single insertion would have had, as all rows
        // before it are already in. Rows at times 50 and 30 taking in 40 and 20 report positions 1
        // and 3.
        std::vector<AlarmRow> merged;
        merged.reserve(rows_.size() + inserted.size());
        auto old = rows_.begin();
        for (AlarmRow& r : inserted) {
            while (old != rows_.end() && before(*old, r)) merged.push_back(std::move(*old++));
            changes.push_back({AlarmRowChange::Inserted, int(merged.size()), r});
            merged.push_back(std::move(r));
        }
        std::move(old, rows_.end(), std::back_inserter(merged));
        rows_ = std::move(merged);
    }
    // Done last, so the positions are those of the finished list. The sort key of a changed row is
    // the same as before, so find() lands on the row itself.
    for (AlarmRow& r : changed) {
        const int pos = find(r);
        rows_[std::size_t(pos)] = r;
        changes.push_back({AlarmRowChange::Changed, pos, std::move(r)});
    }
    return changes;
}

// `rows` must equal the list as it was before these changes, and no batch may be skipped:
// positions are used unchecked.
void applyAlarmRowChanges(std::vector<AlarmRow>& rows, const std::vector<AlarmRowChange>& changes) {
    for (const AlarmRowChange& c : changes) {
        const auto at = rows.begin() + c.row;
        switch (c.kind) {
            case AlarmRowChange::Removed: rows.erase(at); break;
            case AlarmRowChange::Inserted: rows.insert(at, c.value); break;
            case AlarmRowChange::Changed: *at = c.value; break;
        }
    }
}

std::vector<AlarmRow> alarmRows(const AlarmBook& book, const std::function<QString(int)>& title,
                                const std::function<QDateTime(qint64)>& wall) {
    // No events are noted in this short-lived list, so it has no flood rows and marks no alarm as
    // inside a flood.
    AlarmRowList list(title, wall);
    list.rebuild(book);
    return list.rows();
}

}  // namespace tolvar::view

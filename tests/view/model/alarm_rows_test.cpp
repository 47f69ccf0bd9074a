// The alarm list kept from the alarms' events: after any sequence of
// readings, acknowledgements, shelves, modes and lost sources it lists what a
// list made from every channel lists, in the same order, and a copy doing
// the changes it hands out ends the same.
#include <gtest/gtest.h>

#include <QTimeZone>

#include <random>

#include "AlarmRows.h"

namespace tolvar::view {
namespace {

QString titleOf(int i) { return QStringLiteral("ind%1").arg(i); }
QDateTime wallOf(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); }

// A row as the comparison reads it: its place and every cell, or every cell
// but those that move on without an event (the value, and the state, which
// says when the value is not measured now).
QString describe(const AlarmRow& r, bool whole) {
    QStringList cells = r.cells;
    if (!whole && cells.size() == 7) cells[4] = cells[6] = QStringLiteral("-");
    return QStringLiteral("%1/%2 at %3%4: %5")
        .arg(r.indicator)
        .arg(r.channel)
        .arg(r.at)
        .arg(r.flood ? " flood" : r.inFlood ? " in flood" : "")
        .arg(cells.join(QLatin1Char('|')));
}
QStringList describe(const std::vector<AlarmRow>& rows, bool whole) {
    QStringList out;
    for (const AlarmRow& r : rows) out << describe(r, whole);
    return out;
}

// Three indicators of six channels: threshold (150 warns, 180 alarms), tolerance (20 to 80) and threshold again.
std::vector<AlarmSettings> panel() {
    std::vector<AlarmSettings> out(3);
    out[0].mode = out[2].mode = Mode::Threshold;
    out[0].limits = out[2].limits = ChannelLimits{150, 180};
    out[1].mode = Mode::Tolerance;
    out[1].limits = ChannelLimits{20, 80};
    return out;
}

// The events are followed at once, or noted over several steps and their
// rows made in one settling (as a view that shows the list at its own pace).
TEST(AlarmRowList, KeptFromEventsListsWhatEveryChannelMakes) {
    for (const int settleEvery : {1, 7})
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", settled every " << settleEvery << " steps");
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        AlarmBook book(panel());
        AlarmRowList list(titleOf, wallOf, FloodRule{1 << 30, 1});  // no flood: a list made from the channels has none
        std::vector<AlarmRow> copy;
        const QStringList names{"a", "b", "c", "d", "e", "f"};
        qint64 now = 1000;
        for (int step = 0; step < 400; ++step) {
            now += 1 + pick(400);
            const int i = pick(3);
            switch (pick(12)) {
                case 0: book.acknowledge(i, pick(7) - 1, QStringLiteral("op"), now); break;
                case 1: book.acknowledgeAll(QStringLiteral("op"), now); break;
                case 2: book.shelve(i, pick(6), 1 + pick(3000), QStringLiteral("op"), now); break;
                case 3: book.unshelve(i, pick(6), QStringLiteral("op"), now); break;
                case 4: book.setMode(i, pick(2) ? Mode::Off : book.settings(i).mode == Mode::Off ? Mode::Threshold : book.settings(i).mode,
                                     QStringLiteral("op"), now); break;
                case 5: book.setSourceLost(i, pick(2) == 0, QStringLiteral("src"), now); break;
                default: {
                    QVector<double> values(6);
                    QVector<Quality> qualities(6, Quality::Good);
                    for (int c = 0; c < 6; ++c) {
                        values[c] = pick(20) * 10.0;
                        if (pick(8) == 0) qualities[c] = Quality::NoData;
                    }
                    book.update(i, values, qualities, names, now);
                }
            }
            book.tick(now);
            if (settleEvery == 1) {
                applyAlarmRowChanges(copy, list.follow(book, book.takeEvents()));
            } else {
                list.note(book.takeEvents());
                if (step % settleEvery != 0) continue;
                applyAlarmRowChanges(copy, list.settle(book));
                ASSERT_FALSE(list.unsettled());
            }
            const std::vector<AlarmRow> fresh = alarmRows(book, titleOf, wallOf);
            ASSERT_EQ(describe(list.rows(), false), describe(fresh, false)) << "step " << step;
            ASSERT_EQ(describe(copy, true), describe(list.rows(), true)) << "step " << step;
            // Once refreshed, the values and states too.
            applyAlarmRowChanges(copy, list.refresh(book, now));
            ASSERT_EQ(describe(list.rows(), true), describe(fresh, true)) << "step " << step;
            ASSERT_EQ(describe(copy, true), describe(fresh, true)) << "step " << step;
            // The book's own tally of what waits for an operator agrees with its rows.
            int waiting = 0;
            for (int k = 0; k < 3; ++k) {
                int rows = 0;
                for (const AlarmRow& r : fresh)
                    rows += r.indicator == k && r.channel >= 0 &&
                            (r.cells[6].startsWith("unacknowledged") || r.cells[6].startsWith("cleared-unacknowledged"));
                ASSERT_EQ(book.unacknowledged(k), rows) << "step " << step << ", indicator " << k;
                waiting += rows;
            }
            ASSERT_EQ(book.anyUnacknowledged(), waiting > 0) << "step " << step;
        }
    }
}

// An event touches the rows of its own channel and of no other: a channel
// raised in a panel whose other alarms stand is one row inserted, at the
// top, and its acknowledgement one row changed.
TEST(AlarmRowList, AnEventChangesItsOwnRowsOnly) {
    std::vector<AlarmSettings> settings(50, panel()[0]);
    AlarmBook book(settings);
    AlarmRowList list(titleOf, wallOf);
    const QStringList names{"a", "b"};
    for (int i = 0; i < 50; ++i) book.update(i, {190, 100}, {Quality::Good, Quality::Good}, names, 1000 + i);
    list.follow(book, book.takeEvents());
    ASSERT_EQ(list.rows().size(), 50u);
    book.update(7, {190, 195}, {Quality::Good, Quality::Good}, names, 5000);
    std::vector<AlarmRowChange> changes = list.follow(book, book.takeEvents());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, AlarmRowChange::Inserted);
    EXPECT_EQ(changes[0].row, 0);
    EXPECT_EQ(describe(changes[0].value, true), "7/1 at 5000: 1970-01-01 00:00:05|ind7|b|alarm|195|high 180|unacknowledged");
    book.acknowledge(3, 0, QStringLiteral("op"), 6000);
    changes = list.follow(book, book.takeEvents());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, AlarmRowChange::Changed);
    EXPECT_EQ(changes[0].row, 1 + 46) << "the fourth oldest of the fifty, under the new one";
    EXPECT_EQ(changes[0].value.cells.value(6), "acknowledged");
}

// A flood: more than 10 alarms raised by one indicator within 10 minutes.
// 200 channels of one indicator raised one every 300 ms (a minute of them)
// and 5 of another: the first gets a flood row over its alarms from the
// eleventh on, newest first, with their count and span; the other none. Once
// its window holds no more than ten, the flood row goes and its alarms stand
// on their own. Every raise is an event, for the journal, flood or not.
TEST(AlarmRowList, AFloodIsOneRowOverItsAlarms) {
    std::vector<AlarmSettings> settings(2, panel()[0]);
    AlarmBook book(settings);
    AlarmRowList list(titleOf, wallOf);
    std::vector<AlarmRow> copy;
    QVector<double> values(200, 100);
    const QVector<Quality> good(200, Quality::Good);
    const QStringList names;
    int raisedEvents = 0;
    const auto follow = [&] {
        const std::vector<AlarmEvent> events = book.takeEvents();
        for (const AlarmEvent& e : events) raisedEvents += e.kind == AlarmEventKind::Raised;
        applyAlarmRowChanges(copy, list.follow(book, events));
    };
    const auto floodRows = [&] {
        QStringList out;
        for (const AlarmRow& r : list.rows())
            if (r.flood) out << describe(r, true);
        return out;
    };
    qint64 at = 1000;
    for (int c = 0; c < 200; ++c, at += 300) {
        values[c] = 190;
        book.update(0, values, good, names, at);
        if (c < 5) book.update(1, {c % 2 ? 100.0 : 190.0}, {Quality::Good}, names, at);
        follow();
        if (c == 9) {
            EXPECT_TRUE(floodRows().isEmpty()) << "ten is no flood";
        }
        if (c == 10) {
            EXPECT_EQ(floodRows(), QStringList{"0/-1 at 4000 flood: 1970-01-01 00:00:01|ind0||flood|||flood: 11 raised, 00:00:01 to 00:00:04"});
        }
    }
    EXPECT_EQ(raisedEvents, 200 + 3);
    EXPECT_EQ(floodRows(), QStringList{"0/-1 at 60700 flood: 1970-01-01 00:00:01|ind0||flood|||flood: 200 raised, 00:00:01 to 00:01:00"});
    ASSERT_EQ(list.rows().size(), 1u + 200 + 1);
    EXPECT_TRUE(list.rows().front().flood) << "the flood's row over its newest alarm";
    for (const AlarmRow& r : list.rows()) {
        SCOPED_TRACE(describe(r, true).toStdString());
        EXPECT_EQ(r.inFlood, r.indicator == 0 && !r.flood);
    }
    EXPECT_EQ(describe(copy, true), describe(list.rows(), true));

    // Ten minutes after its 190th raise, ten are left in the window: no flood.
    applyAlarmRowChanges(copy, list.refresh(book, 1000 + 189 * 300 + 600000));
    EXPECT_TRUE(floodRows().isEmpty());
    EXPECT_EQ(list.rows().size(), 200u + 1);
    for (const AlarmRow& r : list.rows()) EXPECT_FALSE(r.inFlood) << describe(r, true).toStdString();
    EXPECT_EQ(describe(copy, true), describe(list.rows(), true));
}

}  // namespace
}  // namespace tolvar::view

// What each bar shows: the values as the history keeps them and the
// recording writes them, and the extras the alarms and the history give it
// together.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "BarShow.h"

namespace tolvar::view {
namespace {

// NaN compares unequal to itself: compared as "no data" here.
std::vector<std::optional<double>> Readable(const QVector<double>& v) {
    std::vector<std::optional<double>> out;
    // An empty optional equals another empty one, so a whole list with gaps can be checked with
    // one EXPECT_EQ.
    for (double x : v) out.push_back(std::isnan(x) ? std::nullopt : std::optional<double>(x));
    return out;
}

TEST(BarShow, ValuesWithoutAMeasurementAreNaN) {
    struct Case {
        const char* name;
        QVector<double> values;
        QVector<bool> measured;
        std::vector<std::optional<double>> shown;
    };
    // The flag decides, not the number: 99 with a false flag comes out empty, while a NaN flagged
    // as measured stays NaN. A flag list shorter than the values counts as false for the rest, so
    // three values with one flag still give three entries, the last two empty.
    const Case cases[] = {
        {"all measured", {1, -2.5, 0}, {true, true, true}, {1, -2.5, 0}},
        {"no data keeps no number", {1, 99, 3}, {true, false, true}, {1, std::nullopt, 3}},
        {"a measured NaN stays NaN", {std::nan(""), 2}, {true, true}, {std::nullopt, 2}},
        {"past the flags: no data", {1, 2, 3}, {true}, {1, std::nullopt, std::nullopt}},
        {"none", {}, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Frame f;
        f.values = k.values;
        f.measured = k.measured;
        EXPECT_EQ(Readable(shownValues(f)), k.shown);
    }
}

TEST(BarShow, TheAlarmsExtrasJoinTheHistorysChannelByChannel) {
    // The initializers go by position: name, note, shelved, low and high end of the band, peak. A
    // new or moved field in BarExtras shifts them here and in the cases below.
    const BarExtras named{"pump", {}, false, {}, {}, {}};
    const BarExtras noData{{}, "source ended", true, {}, {}, {}};
    const BarExtras window{{}, "last 10 s: min 1, max 5", false, 1.0, 5.0, 5.0};
    const BarExtras noWindow{{}, "no data in the last 10 s", false, {}, {}, {}};
    struct Case {
        const char* name;
        std::vector<BarExtras> alarms, history;
        std::vector<BarExtras> shown;
    };
    // The result is as long as the longer list, and a channel found in one list only passes
    // unchanged. The "; " stands only between two notes: "pump" has none from the alarms, so its
    // joined note is the window's alone.
    const Case cases[] = {
        {"alarms only", {named, noData}, {}, {named, noData}},
        {"history only", {}, {window, noWindow}, {window, noWindow}},
        {"both: the name and shelving kept, band and peak added, notes joined",
         {named, noData},
         {window, noWindow},
         {{"pump", "last 10 s: min 1, max 5", false, 1.0, 5.0, 5.0},
          {{}, "source ended; no data in the last 10 s", true, {}, {}, {}}}},
        {"more channels in the history", {named}, {window, window}, {{"pump", window.note, false, 1.0, 5.0, 5.0}, window}},
        {"more channels in the alarms", {named, noData}, {window}, {{"pump", window.note, false, 1.0, 5.0, 5.0}, noData}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<BarExtras> shown = joinExtras(k.alarms, k.history);
        // A fatal check, because the loop indexes the expected list by the result's size.
        ASSERT_EQ(shown.size(), k.shown.size());
        for (std::size_t c = 0; c < shown.size(); ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(shown[c].name, k.shown[c].name);
            EXPECT_EQ(shown[c].note, k.shown[c].note);
            EXPECT_EQ(shown[c].shelved, k.shown[c].shelved);
            // Band and peak are optionals: a channel without a window must have them empty, and a
            // 0 would fail.
            EXPECT_EQ(shown[c].bandLow, k.shown[c].bandLow);
            EXPECT_EQ(shown[c].bandHigh, k.shown[c].bandHigh);
            EXPECT_EQ(shown[c].peak, k.shown[c].peak);
        }
    }
}

}  // namespace
}  // namespace tolvar::view

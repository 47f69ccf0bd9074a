// The window of shown values behind each bar: its edges, gaps, a reset,
// the peak of a negative full scale, bounded memory.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include <QLocale>

#include "History.h"
#include "HistoryCell.h"
#include "Source.h"

namespace tolvar::view {
namespace {

constexpr double N = std::numeric_limits<double>::quiet_NaN();

struct Push {
    qint64 at;
    double value;   // channel 0; NaN: the picture had no data
};

struct Expected {
    int count;
    double min, max, mean;
    qint64 newestAt;
};

struct StatsCase {
    const char* name;
    qint64 windowMs;
    std::vector<Push> pushes;
    qint64 now;                      // expire(now) before the statistics are read
    std::optional<Expected> expected;
};

class HistoryStats : public ::testing::TestWithParam<StatsCase> {};

TEST_P(HistoryStats, OfTheRowsInTheWindow) {
    const StatsCase& c = GetParam();
    History h(c.windowMs, 1000);
    for (const Push& p : c.pushes) h.push(p.at, {p.value});
    h.expire(c.now);
    const auto s = h.stats(0);
    ASSERT_EQ(s.has_value(), c.expected.has_value());
    if (!s) return;
    EXPECT_EQ(s->count, c.expected->count);
    EXPECT_DOUBLE_EQ(s->min, c.expected->min);
    EXPECT_DOUBLE_EQ(s->max, c.expected->max);
    EXPECT_DOUBLE_EQ(s->mean, c.expected->mean);
    EXPECT_EQ(s->newestAt, c.expected->newestAt);
}

const StatsCase kStats[] = {
    {"Empty", 1000, {}, 0, std::nullopt},
    {"OneRow", 1000, {{0, 5}}, 0, Expected{1, 5, 5, 5, 0}},
    // A row at t is in the window of 1000 ms until now reaches t + 1000.
    {"RowJustInsideTheWindow", 1000, {{0, 9}, {500, 1}}, 999, Expected{2, 1, 9, 5, 500}},
    {"RowJustOutsideTheWindow", 1000, {{0, 9}, {500, 1}}, 1000, Expected{1, 1, 1, 1, 500}},
    {"EveryRowOutside", 1000, {{0, 9}, {500, 1}}, 1500, std::nullopt},
    {"PushExpiresTheOld", 1000, {{0, 9}, {400, 3}, {1400, 5}}, 1400, Expected{1, 5, 5, 5, 1400}},
    // The greatest leaves: the next greatest, which came after it, takes its place.
    {"GreatestLeavesFirst", 1000, {{0, 9}, {100, 2}, {200, 7}, {300, 4}}, 1050, Expected{3, 2, 7, 13.0 / 3, 300}},
    {"LeastLeavesFirst", 1000, {{0, -9}, {100, 2}, {200, -7}, {300, 4}}, 1050, Expected{3, -7, 4, -1.0 / 3, 300}},
    {"EqualValuesLeaveOneByOne", 1000, {{0, 3}, {100, 3}, {200, 3}}, 1150, Expected{1, 3, 3, 3, 200}},
    // Gaps are kept, never counted: not as 0, not in the mean, not as the newest.
    {"GapsAreNotCounted", 1000, {{0, 4}, {100, N}, {200, 8}, {300, N}}, 300, Expected{2, 4, 8, 6, 200}},
    {"OnlyGaps", 1000, {{0, N}, {100, N}}, 100, std::nullopt},
    {"GapOutlivesTheData", 1000, {{0, 4}, {600, N}}, 1200, std::nullopt},
    {"NegativeValues", 1000, {{0, -1}, {100, -30}, {200, -12}}, 200, Expected{3, -30, -1, -43.0 / 3, 200}},
};
INSTANTIATE_TEST_SUITE_P(Cases, HistoryStats, ::testing::ValuesIn(kStats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(History, ThePeakOfANegativeFullScaleIsTheMostNegative) {
    History h(1000, 10);
    for (double v : {-3.0, -40.0, 12.0, -7.0}) h.push(0, {v});
    const auto s = h.stats(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->extreme(100), 12);
    EXPECT_EQ(s->extreme(-50), -40);
}

TEST(History, AResetForgetsTheWindowAndStartsItAnew) {
    History h(1000, 100);
    h.push(0, {1, 50});
    h.push(100, {2, N});
    h.reset();
    EXPECT_FALSE(h.stats(0));
    EXPECT_FALSE(h.stats(1));
    EXPECT_EQ(h.rows(), 0u);
    h.push(200, {7, 8});
    h.push(300, {3, 9});
    // The rows from before the reset are gone: they neither come back into
    // the statistics nor leave the window again later.
    h.expire(1150);
    auto s = h.stats(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->min, 3);
    EXPECT_EQ(s->max, 7);
    h.expire(1250);
    s = h.stats(1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count, 1);
    EXPECT_EQ(s->max, 9);
}

TEST(History, ChannelsThatComeAndGo) {
    History h(10000, 10);
    h.push(0, {1});
    h.push(100, {2, 20, 200});
    // A new channel had no data before: gaps, not zeros.
    std::vector<double> seen;
    h.forEach(2, [&](qint64, double v) { seen.push_back(v); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(std::isnan(seen[0]));
    EXPECT_EQ(seen[1], 200);
    EXPECT_EQ(h.stats(1)->count, 1);
    h.push(200, {3});
    EXPECT_EQ(h.channels(), 1);
    EXPECT_FALSE(h.stats(1));
    EXPECT_EQ(h.stats(0)->max, 3);
}

// More rows than the pacing allows never grow the window past its bound:
// the oldest row goes first.
TEST(History, RowsPastTheBoundLeaveFromTheOldEnd) {
    History h(1000, 10);  // 10 rows a second: 12 rows at most
    ASSERT_EQ(h.capacity(), 12u);
    for (int k = 0; k < 20; ++k) h.push(k, {double(k)});
    EXPECT_EQ(h.rows(), 12u);
    EXPECT_EQ(h.stats(0)->min, 8);
    EXPECT_EQ(h.stats(0)->max, 19);
}

// A window longer than kMaxRows rows at the rate asked holds no more than
// that: an hour at 1000 a second keeps the rows an hour at 10 keeps (one per
// 100 ms), and a spike between two kept rows still sets the band and the
// peak; a gap joined to a value leaves the value.
TEST(History, AnHourAtAThousandASecondHoldsWhatAnHourAtTenHolds) {
    constexpr qint64 kHourMs = 3600 * 1000;
    History h(kHourMs, 1000);
    EXPECT_EQ(h.capacity(), History::kMaxRows + 2);
    for (qint64 t = 0; t < kHourMs + 60 * 1000; ++t) {
        const double v = t == kHourMs + 30 * 1000 + 50 ? 1000 : t == kHourMs + 30 * 1000 + 51 ? N : double(t % 7);
        h.push(t, {v});
    }
    EXPECT_LE(h.rows(), History::kMaxRows + 2);
    EXPECT_GE(h.rows(), History::kMaxRows - 1);
    const auto s = h.stats(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->max, 1000) << "the spike, joined to the row before it";
    EXPECT_EQ(s->min, 0);
    EXPECT_EQ(s->count, int(h.rows())) << "no row became a gap";
    std::size_t rows = 0;
    h.forEach(0, [&](qint64, double v) { rows += std::isnan(v) ? 0 : 1; });
    EXPECT_EQ(rows, h.rows());
}

// The running sums are counted afresh as rows go, so a huge value that left
// does not leave its rounding behind in the mean.
TEST(History, TheMeanForgetsAHugeValueThatLeft) {
    History h(1000, 1000);
    h.push(0, {1e17});
    for (int k = 1; k <= 3000; ++k) h.push(k, {0.5});
    EXPECT_EQ(h.stats(0)->mean, 0.5);
    EXPECT_EQ(h.stats(0)->max, 0.5);
}

// Against a plain recount over the window, on a random walk with gaps.
TEST(History, MatchesARecountOfTheWindow) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> step(-1, 1);
    History h(2000, 50);
    std::vector<std::pair<qint64, double>> all;
    double v = 0;
    for (qint64 t = 0; t < 20000; t += 20) {
        v += step(random);
        const double shown = random() % 10 == 0 ? N : v;
        h.push(t, {shown});
        all.push_back({t, shown});
        double lo = INFINITY, hi = -INFINITY, sum = 0;
        int n = 0;
        for (const auto& [at, x] : all)
            if (at > t - 2000 && !std::isnan(x)) lo = std::min(lo, x), hi = std::max(hi, x), sum += x, ++n;
        const auto s = h.stats(0);
        ASSERT_EQ(bool(s), n > 0) << "at " << t;
        if (!s) continue;
        ASSERT_EQ(s->count, n) << "at " << t;
        ASSERT_EQ(s->min, lo) << "at " << t;
        ASSERT_EQ(s->max, hi) << "at " << t;
        ASSERT_NEAR(s->mean, sum / n, 1e-9) << "at " << t;
    }
}

// The figure in History.h: a 1-hour window at 10 rows a second for 64
// channels, in the worst case for the queues (values that only rise), as
// the allocator counts it.
TEST(History, AnHourAtTenASecondOf64ChannelsFitsItsFigure) {
    constexpr qint64 kHourMs = 3600 * 1000;
    // A sanitizer's allocator stands in for glibc's, whose count then stays still.
    {
        const std::size_t start = mallinfo2().uordblks;
        std::vector<char> probe(64 * 1024, 1);
        if (mallinfo2().uordblks < start + probe.size())
            GTEST_SKIP() << "the allocator in use is not counted by mallinfo2 (a sanitizer's)";
    }
    const std::size_t before = mallinfo2().uordblks;
    {
        History h(kHourMs, 10);
        QVector<double> row(64);
        for (qint64 k = 0; k < 36002 + 1000; ++k) {
            for (int c = 0; c < 64; ++c) row[c] = double(k + c);
            h.push(k * 100, row);
        }
        EXPECT_EQ(h.rows(), 36000u);  // the rows at t - 1 h and before have left
        const std::size_t used = mallinfo2().uordblks - before;
        EXPECT_LE(used, std::size_t(41e6)) << "bytes: " << used;
        EXPECT_LE(h.bytes(), used);
    }
    // And a random signal keeps the queues short: the values and the times alone.
    const std::size_t again = mallinfo2().uordblks;
    {
        History h(kHourMs, 10);
        std::mt19937 random(1);
        QVector<double> row(64);
        for (qint64 k = 0; k < 36002; ++k) {
            for (int c = 0; c < 64; ++c) row[c] = double(random() % 1000);
            h.push(k * 100, row);
        }
        const std::size_t used = mallinfo2().uordblks - again;
        EXPECT_LE(used, std::size_t(21e6)) << "bytes: " << used;
    }
}

// The readout's figures: the mean one digit finer than the extremes, in the
// locale's numbers.
TEST(WindowFigures, TheMeanIsOneDigitFinerThanTheExtremes) {
    struct Case {
        QLocale::Language language;
        double min, max, mean;
        const char* text;
    } const cases[] = {
        {QLocale::C, 42, 79, 58.703333, "min 42, max 79, mean 58.7"},
        {QLocale::C, 0.5, 1.25, 0.8766, "min 0.5, max 1.25, mean 0.877"},
        {QLocale::C, -3, 3, 0, "min -3, max 3, mean 0.0"},
        {QLocale::C, 1e-9, 2e-9, 1.5e-9, "min 1e-09, max 2e-09, mean 1.5e-09"},
        {QLocale::German, 0.5, 1.25, 0.8766, "min 0,5, max 1,25, mean 0,877"},
        // Swedish writes e-notation as ×10^ and its minus as U+2212.
        {QLocale::Swedish, 1e-9, 2e-9, 1.5e-9, "min 1×10^−09, max 2×10^−09, mean 1,5×10^−09"},
        // Chakma digits (U+11136 for 0 on) take two UTF-16 units each.
        {QLocale::Chakma, 0.5, 1.25, 0.8766, "min 𑄶.𑄻, max 𑄷.𑄸𑄻, mean 𑄶.𑄾𑄽𑄽"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowFigures(QLocale(c.language), c.min, c.max, c.mean), QString::fromUtf8(c.text)) << c.text;
}

// Only the bars whose readout shows, clicked in the window or selected by a
// viewer elsewhere, get a note: the window's figures and the value's age.
// Every bar with data gets its band and peak.
TEST(HistoryCell, NotesOnlyTheBarsWhoseReadoutShows) {
    struct DefaultLocale {
        QLocale was;
        DefaultLocale() { QLocale::setDefault(QLocale::c()); }
        ~DefaultLocale() { QLocale::setDefault(was); }
    } c;
    HistoryOptions options;
    options.windowMs = 600000;
    HistoryCell cell(options, "tank", 10, 100);
    // Later than the program's start: a last good time below 0 reads as none.
    const qint64 now = nowMs() + 100000;
    Frame f;
    f.values = {80, 10, 30};
    f.qualities = {Quality::Good, Quality::Good, Quality::NoData};
    f.lastGood = {now - 5000, now - 90000, -1};
    cell.shown(f);

    const QString notes[] = {
        "last 10 min: min 80, max 80, mean 80.0; value 5 s old",
        "last 10 min: min 10, max 10, mean 10.0; value 90 s old",
        "no data in the last 10 min; no good value yet",
    };
    struct Case {
        int clicked;
        std::set<int> viewed;
    } const cases[] = {{-1, {}}, {1, {}}, {-1, {2}}, {1, {0, 2}}, {0, {0}}};
    for (const Case& k : cases) {
        cell.setClicked(k.clicked);
        cell.setViewed(k.viewed);
        const std::vector<BarExtras> x = cell.extras(now);
        ASSERT_EQ(x.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "clicked " << k.clicked << ", viewed " << k.viewed.size() << ", bar " << i);
            const bool shows = i == k.clicked || k.viewed.contains(i);
            EXPECT_EQ(x[std::size_t(i)].note.toStdString(), shows ? notes[i].toStdString() : "");
            EXPECT_EQ(x[std::size_t(i)].peak, i < 2 ? std::optional<double>(f.values[i]) : std::nullopt);
            EXPECT_EQ(x[std::size_t(i)].bandLow, i < 2 ? std::optional<double>(f.values[i]) : std::nullopt);
        }
    }
}

// A value from before the program started (a file's last line) has a time
// below 0: it is a good value with an age, not none.
TEST(HistoryCell, AValueFromBeforeTheStartHasItsAge) {
    HistoryOptions options;
    options.windowMs = 600000;
    HistoryCell cell(options, "tank", 10, 100);
    Frame f;
    f.values = {std::nan(""), std::nan("")};
    f.qualities = {Quality::NoData, Quality::NoData};
    f.lastGood = {-20000, -1};
    cell.shown(f);
    cell.setViewed({0, 1});
    const std::vector<BarExtras> x = cell.extras(10000);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[0].note.toStdString(), "no data in the last 10 min; value 30 s old");
    EXPECT_EQ(x[1].note.toStdString(), "no data in the last 10 min; no good value yet");
}

}  // namespace
}  // namespace tolvar::view

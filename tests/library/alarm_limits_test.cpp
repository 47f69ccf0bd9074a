// The four alarm limits and the set-point of the indicator's core, through
// the public API: the class of a value as the counts and classifyValue give
// it, and where the picture draws them.
//
// Picture 596 x 360: baseline b = 324, plot rows 60 to 323 (264 rows); full
// scale 200, so Y(v) = 324 - trunc(v * 264 / 200). Bar i has columns
// 72 + 16 i to 79 + 16 i, and a bar's marks reach 2 columns past each side.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>
#include <vector>

#include <tolvar/TolvarCore.h>

#include "TestSupport.h"

namespace tolvar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr QRgb kBlack = qRgb(0, 0, 0), kLime = qRgb(0, 255, 0), kYellow = qRgb(255, 255, 0), kRed = qRgb(255, 0, 0),
               kCyan = qRgb(0, 255, 255);

constexpr auto M = LimitRule::Magnitudes, S = LimitRule::Signed;
constexpr auto N = ValueClass::Normal, W = ValueClass::Warning, A = ValueClass::Alarm, U = ValueClass::Uncounted;

// Full scale 200. The magnitudes' four limits 20, 40, 160, 180 and the
// signed ones -180, -160, 160, 180, with lower and upper limits that leave
// them to judge alone (0 to 200; signed -200 to 200) unless a row says.
struct ZoneRow {
    LimitRule rule;
    Mode mode;
    double value;
    ValueClass want;
    ZeroRule zeros = ZeroRule::Judged;
    std::optional<double> lower{}, upper{};
};

const ZoneRow kZoneRows[] = {
    {M, Mode::Tolerance, 100, N},
    {M, Mode::Tolerance, 159.99, N},
    {M, Mode::Tolerance, 160, W},  // a high limit itself is out
    {M, Mode::Tolerance, 179.99, W},
    {M, Mode::Tolerance, 180, A},
    {M, Mode::Tolerance, 40, N},  // a low limit itself is in
    {M, Mode::Tolerance, 39.99, W},
    {M, Mode::Tolerance, 20, W},
    {M, Mode::Tolerance, 19.99, A},
    {M, Mode::Tolerance, -170, W},  // a magnitude
    {M, Mode::Tolerance, -10, A},
    {M, Mode::Tolerance, 0, A},  // a zero judged: below lolo
    {M, Mode::Tolerance, -0.0, A},
    {M, Mode::Tolerance, 0, U, ZeroRule::Uncounted},  // the indicator's own rule for zeros stands
    {M, Mode::Tolerance, kNaN, A},
    {M, Mode::Tolerance, kInf, A},
    {M, Mode::Tolerance, -kInf, A},
    {S, Mode::Tolerance, 100, N},
    {S, Mode::Tolerance, -170, W},
    {S, Mode::Tolerance, -160, N},
    {S, Mode::Tolerance, -160.01, W},
    {S, Mode::Tolerance, -180, W},
    {S, Mode::Tolerance, -180.01, A},
    {S, Mode::Tolerance, 170, W},
    {S, Mode::Tolerance, 180, A},
    {S, Mode::Tolerance, 0, N},  // a zero judged: between lo and hi
    {S, Mode::Tolerance, 0, U, ZeroRule::Uncounted},
    {S, Mode::Tolerance, kNaN, A},
    {S, Mode::Tolerance, kInf, A},
    {S, Mode::Tolerance, -kInf, A},
    // Beside the lower and upper limits: the worse of the two judgements.
    {M, Mode::Tolerance, 170, A, ZeroRule::Judged, 50, 150},   // past upper, hi too
    {M, Mode::Tolerance, 45, A, ZeroRule::Judged, 50, 150},    // below lower, only lo's warning
    {M, Mode::Tolerance, 100, N, ZeroRule::Judged, 50, 150},
    {M, Mode::Threshold, 100, N, ZeroRule::Judged, 170, 190},
    {M, Mode::Threshold, 165, W, ZeroRule::Judged, 170, 190},  // hi before the lower limit
    {M, Mode::Threshold, 175, W, ZeroRule::Judged, 170, 190},
    {M, Mode::Threshold, 185, A, ZeroRule::Judged, 170, 190},  // hihi before the upper limit
    {M, Mode::Threshold, 10, A, ZeroRule::Judged, 170, 190},   // lolo, under threshold control too
    {M, Mode::Off, 10, N, ZeroRule::Judged, 170, 190},         // control off judges nothing
    {M, Mode::Off, 195, N, ZeroRule::Judged, 170, 190},
    {S, Mode::Threshold, -170, W, ZeroRule::Judged, 170, 190},
    {S, Mode::Threshold, -190, A, ZeroRule::Judged, 170, 190},
};

AlarmLimits fourOf(LimitRule rule) {
    AlarmLimits a;
    a.lolo = rule == S ? -180 : 20;
    a.lo = rule == S ? -160 : 40;
    a.hi = 160;
    a.hihi = 180;
    return a;
}

TEST(AlarmLimits, EachValueIsInTheZoneItsRowSays) {
    for (const ZoneRow& r : kZoneRows) {
        SCOPED_TRACE(::testing::Message() << (r.rule == S ? "signed" : "magnitudes") << ", mode " << int(r.mode)
                                          << ", value " << r.value << (r.lower ? ", with lower and upper" : ""));
        const double lower = r.lower.value_or(r.rule == S ? -200 : 0), upper = r.upper.value_or(200);
        const auto set = [&](TolvarCore& core) {
            core.setLimitRule(r.rule);
            core.setZeroRule(r.zeros);
            core.setFullScale(200);
            core.setUpperLimit(upper);
            core.setLowerLimit(lower);
            core.setMode(r.mode);
        };
        TolvarCore core;
        set(core);
        core.setAlarmLimits(fourOf(r.rule));
        core.setValues(std::vector<double>{r.value});
        ASSERT_TRUE(core.redraw());
        EXPECT_EQ(core.normalCount(), r.want == N ? 1 : 0);
        EXPECT_EQ(core.warningCount(), r.want == W ? 1 : 0);
        EXPECT_EQ(core.alarmCount(), r.want == A ? 1 : 0);
        // A host's own judging says the same.
        const ControlInForce control = reconcileControl(r.mode, 200, lower, upper, r.rule);
        EXPECT_EQ(classifyValue(control.mode, control.limits, fourOf(r.rule), r.value, Quality::Good, r.zeros, r.rule),
                  r.want);
        // A value's own four limits judge it the same way.
        TolvarCore own;
        set(own);
        const std::optional<AlarmLimits> mine[] = {fourOf(r.rule)};
        own.setValueAlarmLimits(mine);
        own.setValues(std::vector<double>{r.value, 100});
        ASSERT_TRUE(own.redraw());
        EXPECT_EQ(own.alarmCount(), r.want == A ? 1 : 0) << "as its own";
        EXPECT_EQ(own.warningCount(), r.want == W ? 1 : 0) << "as its own";
    }
}

TEST(AlarmLimits, AreKeptAsGivenAndANonNumberIsNone) {
    TolvarCore core;
    core.setFullScale(100);
    AlarmLimits a;
    a.hihi = 250;  // past the full scale: kept
    a.lo = kNaN;
    a.setpoint = -40;
    core.setAlarmLimits(a);
    const AlarmLimits got = core.alarmLimits();
    EXPECT_EQ(got.hihi, 250);
    EXPECT_FALSE(got.lo);
    EXPECT_FALSE(got.hi);
    EXPECT_EQ(got.setpoint, -40);
}

// Tolerance control 0 to 200 on two bars of 110: hi 160 on Y = 113, hihi 180
// on 87, lo 40 on 272, lolo 20 on 298; lines from column 72 to 103 (two
// bars). The set-point 100 on Y = 192, across bar 0 on columns 70 to 81;
// bar 1 has its own lo 120 (Y = 166) and set-point 50 (Y = 258), marks on
// columns 86 to 97. The bars of 110 fill rows Y(110) = 179 to 323.
TEST(AlarmLimits, TheirLinesAndMarksLieWhereTheGeometrySays) {
    TolvarCore core;
    core.setFullScale(200);
    core.setUpperLimit(200);
    core.setLowerLimit(0);
    core.setMode(Mode::Tolerance);
    AlarmLimits a = fourOf(M);
    a.setpoint = 100;
    core.setAlarmLimits(a);
    AlarmLimits own;
    own.lo = 120;
    own.setpoint = 50;
    const std::optional<AlarmLimits> perBar[] = {std::nullopt, own};
    core.setValueAlarmLimits(perBar);
    core.setValues(std::vector<double>{110, 110});
    ASSERT_TRUE(core.redraw());
    EXPECT_EQ(core.normalCount(), 1);
    EXPECT_EQ(core.warningCount(), 1) << "bar 1 below its own lo";
    const QImage p = core.picture(QSize(596, 360));
    struct {
        int x, y;
        QRgb colour;
        const char* what;
    } const pixels[] = {
        {84, 113, kYellow, "hi's line"},      {84, 87, kRed, "hihi's line"},     {84, 272, kYellow, "lo's line"},
        {84, 298, kRed, "lolo's line"},       {103, 113, kYellow, "to column 103"}, {104, 113, kBlack, "and no further"},
        {84, 112, kBlack, "one row"},         {75, 300, kLime, "bar 0 normal"},   {90, 300, kYellow, "bar 1 a warning"},
        {70, 192, kCyan, "the set-point"},    {81, 192, kCyan, "the set-point"},  {75, 192, kCyan, "over the bar"},
        {82, 192, kBlack, "a mark, not a line"}, {86, 166, kYellow, "bar 1's own lo"}, {97, 166, kYellow, "bar 1's own lo"},
        {98, 166, kBlack, "a mark"},          {85, 166, kBlack, "a mark"},        {90, 258, kCyan, "bar 1's own set-point"},
        {90, 192, kYellow, "not the indicator's set-point"},
    };
    for (const auto& px : pixels)
        EXPECT_EQ(p.pixel(px.x, px.y), px.colour) << px.what << " at (" << px.x << ", " << px.y << ")";

    // Control off: no limit is drawn, the set-point still is.
    core.setMode(Mode::Off);
    const QImage off = core.picture(QSize(596, 360));
    EXPECT_EQ(off.pixel(84, 113), kBlack);
    EXPECT_EQ(off.pixel(86, 166), kBlack);
    EXPECT_EQ(off.pixel(75, 192), kCyan);
    EXPECT_EQ(core.warningCount(), 0);
}

}  // namespace
}  // namespace tolvar

// Bars that lie right of the picture are not drawn, but they are classified
// and counted exactly as the bars inside it, and leave no trace in the
// picture. The values below are chosen
// around the limits at the last bits of the extended type, where a quick
// comparison and the exact one could part ways.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

using Limits = std::numeric_limits<long double>;
const long double kInf = Limits::infinity();
const long double kNaN = Limits::quiet_NaN();
const long double kTiny = std::ldexp(1.0L, -50);  // below the 48 mantissa bits a quick key could hold at 170

// A 596-pixel picture shows bars 0 to 33 (bar 33 starts at x 600 - 8 for its
// number's overhang); 34 zero bars fill it, so every value after them lies
// right of the picture.
constexpr int kBarsInPicture = 34;

// The magnitudes past the picture, in order; the last one is the last bar.
const std::vector<long double> kPastPicture = {
    Limits::denorm_min(),                                   // tiny, positive
    Limits::min(),                                          // smallest normal
    100,
    std::nextafter(170.0L, 0.0L),
    170,
    170 + kTiny,
    -170,
    std::nextafter(190.0L, 0.0L),
    190,
    190 + kTiny,
    -1e4000L,
    kInf,
    -kInf,
    kNaN,
    -kNaN,
    175,                                                    // the last bar
};

TArrValue Values(const std::vector<long double>& past) {
    TArrValue a;
    a.SetLength(kBarsInPicture + int(past.size()));
    for (std::size_t i = 0; i < past.size(); ++i) a[kBarsInPicture + int(i)] = past[i];
    return a;
}

// Shows the values under the limits 170 and 190, full scale 200, in the
// mode of the menu item `tag`.
void ShowAt170And190(PanelIndicator& ind, int tag, const TArrValue& values) {
    ind.t->SetFullScale(200);
    ind.t->SetLowerLimit(170);
    ind.t->SetUpperLimit(190);
    ind.PickMode(tag);
    ind.Show(values);
}

// The same values in a 596-pixel picture, where the bars after bar 33 lie
// past it, and in one wide enough to draw every bar: the same rules, bar by bar.
struct NarrowAndWide {
    NarrowAndWide(const TArrValue& values, int tag) : wide(72 + 16 * values.Length() + 4 + 16, kPanelHeight) {
        ShowAt170And190(narrow, tag, values);
        ShowAt170And190(wide, tag, values);
    }
    PanelIndicator narrow, wide;
};

struct CountCase {
    const char* name;
    long double lower, upper, fullScale;
    int modeTag;
    std::uint32_t normal, warning, alarm;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class BarsPastPictureTest : public ::testing::TestWithParam<CountCase> {};

// The zones of kPastPicture under each pair of limits, counted by the mode's
// rules: threshold control counts zones 1, 2 and 3 as normal, warning and
// alarm; tolerance control counts zone 2 as normal and zones 1 and 3 as
// alarm; no control counts every bar, the zero bars included, as normal.
const CountCase kCountCases[] = {
    // zones 1: tiny, min, 100, below 170 | 2: 170, 170+, -170, below 190, 175 | 3: the rest
    {"ThresholdAt170And190", 170, 190, 200, kTagDam, 4, 5, 7},
    {"ToleranceAt170And190", 170, 190, 200, kTagLimit, 5, 0, 11},
    {"NoControl", 170, 190, 200, kTagOff, kBarsInPicture + 16, 0, 0},
    // Equal limits: nothing lies between; below 190 is now above.
    {"EqualLimits", 180, 180, 200, kTagDam, 8, 0, 8},
    // A zero lower limit: every positive magnitude is at least the lower limit.
    {"ZeroLowerLimit", 0, 190, 200, kTagDam, 0, 9, 7},
    // A denormal lower limit and an infinite upper one (infinite full scale):
    // only the infinities and NaNs are above.
    {"DenormalAndInfiniteLimits", Limits::denorm_min(), kInf, kInf, kTagDam, 0, 12, 4},
    // A lower limit a hair above 170: 170 falls below it, 170 + 2^-50 does not.
    {"LowerLimitBetweenNeighbours", 170 + std::ldexp(1.0L, -52), 190, 200, kTagDam, 6, 3, 7},
};

TEST_P(BarsPastPictureTest, CountedAsIfDrawn) {
    const CountCase& c = GetParam();
    PanelIndicator narrow;  // 596 pixels: everything after bar 33 lies past the picture
    // Wide enough to draw every bar: the same rules, bar by bar.
    PanelIndicator wide(72 + 16 * (kBarsInPicture + int(kPastPicture.size())) + 4 + 16, kPanelHeight);
    for (PanelIndicator* ind : {&narrow, &wide}) {
        ind->t->SetFullScale(c.fullScale);
        ind->t->SetLowerLimit(c.lower);
        ind->t->SetUpperLimit(c.upper);
        ind->PickMode(c.modeTag);
        ind->Show(Values(kPastPicture));
    }
    ASSERT_EQ(narrow.probe.Buffer()->Width(), 596);
    for (PanelIndicator* ind : {&narrow, &wide}) {
        SCOPED_TRACE(ind == &narrow ? "narrow" : "wide");
        EXPECT_EQ(ind->probe.NormalCount(), c.normal);
        EXPECT_EQ(ind->probe.WarningCount(), c.warning);
        EXPECT_EQ(ind->probe.AlarmCount(), c.alarm);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, BarsPastPictureTest, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return info.param.name; });

// Extended values the x87 loads in its own way: an unnormal (integer bit
// clear) and a pseudo-NaN are invalid operands, a pseudo-denormal (zero
// exponent, integer bit set) counts as a tiny positive number. Past the
// picture they must land where the bar-by-bar loop puts them.
long double FromBits(std::uint64_t mantissa, std::uint16_t signExponent) {
    long double x = 0;
    std::memcpy(&x, &mantissa, sizeof mantissa);
    std::memcpy(reinterpret_cast<char*>(&x) + sizeof mantissa, &signExponent, sizeof signExponent);
    return x;
}

TEST(BarsPastPicture, OddEncodingsCountedAsIfDrawn) {
    const std::vector<long double> odd = {
        FromBits(0x2A00000000000000u, 0x4006),  // unnormal near 170
        FromBits(0x8000000000000001u, 0x0000),  // pseudo-denormal
        FromBits(0x4000000000000000u, 0x7FFF),  // pseudo-NaN
        FromBits(0x0000000000000000u, 0x7FFF),  // pseudo-infinity
        175,
    };
    const NarrowAndWide both(Values(odd), kTagDam);
    const PanelIndicator &narrow = both.narrow, &wide = both.wide;
    EXPECT_EQ(narrow.probe.NormalCount(), wide.probe.NormalCount());
    EXPECT_EQ(narrow.probe.WarningCount(), wide.probe.WarningCount());
    EXPECT_EQ(narrow.probe.AlarmCount(), wide.probe.AlarmCount());
    EXPECT_EQ(narrow.probe.NormalCount() + narrow.probe.WarningCount() + narrow.probe.AlarmCount(), odd.size());
}

// Skipping the bars past the picture leaves no trace in it: the narrow
// picture is, pixel for pixel, the left 596 columns of a picture wide enough
// to draw every bar (nothing selected, so that nothing in it depends on the
// plot's width). Under each mode, so that the limit lines, the legend rows
// and the colour of the last bar all differ.
TEST(BarsPastPicture, PictureIsTheLeftPartOfOneThatDrawsEveryBar) {
    const int last = kBarsInPicture + int(kPastPicture.size()) - 1;
    for (int tag : {kTagOff, kTagDam, kTagLimit}) {
        SCOPED_TRACE(tag);
        NarrowAndWide both(Values(kPastPicture), tag);
        PanelIndicator &narrow = both.narrow, &wide = both.wide;
        const QImage left = wide.probe.Buffer()->Image()->copy(0, 0, 596, 360);
        ASSERT_EQ(narrow.probe.Buffer()->Image()->size(), left.size());
        EXPECT_TRUE(*narrow.probe.Buffer()->Image() == left);
        // The last bar (175, between the limits) is drawn in the wide one.
        EXPECT_NE(wide.BufferPixel(72 + 16 * last + 4, kBaseline - 1), clBlack);
    }
}

// A million values, nearly all past the picture: the counts are exact.
TEST(BarsPastPicture, MillionValuesCounted) {
    constexpr int n = 1 << 20;
    TArrValue a;
    a.SetLength(n);
    for (int i = 0; i < n; ++i) a[i] = 100 + i % 100;  // 100..199: 70 below 170, 20 from 170 to 189, 10 from 190
    PanelIndicator ind;
    ShowAt170And190(ind, kTagDam, a);
    const std::uint32_t per100 = n / 100, rest = n % 100;  // the rest are 100..100+rest-1, all below 170
    EXPECT_EQ(ind.probe.NormalCount(), 70 * per100 + std::min<std::uint32_t>(rest, 70));
    EXPECT_EQ(ind.probe.WarningCount(), 20 * per100 + (rest > 70 ? std::min<std::uint32_t>(rest - 70, 20) : 0));
    EXPECT_EQ(ind.probe.AlarmCount(), 10 * per100 + (rest > 90 ? rest - 90 : 0));
}

}  // namespace

}  // namespace tolvar

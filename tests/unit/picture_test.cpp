// The picture: the layout of the buffer, the bars read back from real
// pixels, their numbers, the redraw cycle and Clear.
//
// Geometry used throughout, for a 596 x 360 buffer (a 600 x 400 panel):
// bar i covers columns 72 + 16 i to 72 + 16 i + 7; the baseline is row 324;
// with a full scale of 200 a bar of value v starts at row
// 324 - trunc(v * 264 / 200).
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

#include <tolvar/SysUtils.h>
#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

// Sets only the full scale; tests that depend on zones set the limits and the mode themselves.
class PictureTest : public ::testing::Test, public PanelIndicator {
protected:
    PictureTest() { t->SetFullScale(200); }
};

// ---- Layout ----------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    int width, height;  // of the buffer
    TLayoutRegion header, footer, scale, plot;
    int plotBottom;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, RegionsOfTheBuffer) {
    const LayoutCase& c = GetParam();
    // The window is 4 wider and 40 higher than its buffer. The asserts stop the test if that
    // relation changes, as each region below would then differ for the wrong reason.
    PanelIndicator host(c.width + 4, c.height + 40);
    ASSERT_EQ(host.probe.Buffer()->Width(), c.width);
    ASSERT_EQ(host.probe.Buffer()->Height(), c.height);
    // The regions are computed by a redraw, and a redraw needs at least one value.
    host.Show({1});
    auto expect = [](const char* what, const TLayoutRegion& got, const TLayoutRegion& want) {
        EXPECT_EQ(got.Left, want.Left) << what;
        EXPECT_EQ(got.Top, want.Top) << what;
        EXPECT_EQ(got.Height, want.Height) << what;
        EXPECT_EQ(got.Width, want.Width) << what;
    };
    expect("header", host.probe.Header(), c.header);
    expect("footer", host.probe.Footer(), c.footer);
    expect("scale", host.probe.ScaleRegion(), c.scale);
    expect("plot", host.probe.Plot(), c.plot);
    EXPECT_EQ(host.probe.PlotBottom(), c.plotBottom);
}

// Regions are (left, top, height, width).
const LayoutCase kLayoutCases[] = {
    {"Window600x400", 596, 360, {8, 4, 56, 580}, {8, 324, 32, 580}, {8, 60, 264, 64}, {72, 60, 264, 516}, 324},
    {"DemoPanel641x345", 637, 305, {8, 4, 56, 621}, {8, 269, 32, 621}, {8, 60, 209, 64}, {72, 60, 209, 557}, 269},
    {"SmallestWindow", 376, 260, {8, 4, 56, 360}, {8, 224, 32, 360}, {8, 60, 164, 64}, {72, 60, 164, 296}, 224},
};

INSTANTIATE_TEST_SUITE_P(Picture, LayoutTest, ::testing::ValuesIn(kLayoutCases),
                         ByName());

// Between a resize and the next redraw the stored regions still describe the old buffer: 324 stays
// until Redraw makes it 200 - 36 = 164.
TEST_F(PictureTest, LayoutFollowsTheBufferAtTheNextRedrawOnly) {
    Show({1});
    probe.Buffer()->SetSize(500, 200);
    EXPECT_EQ(probe.PlotBottom(), 324) << "a resize alone computes nothing";
    t->Redraw();
    EXPECT_EQ(probe.PlotBottom(), 164);
    EXPECT_EQ(probe.Plot().Width, 420);
    // Nothing is clamped: a buffer too small for the bands gives negative sizes.
    probe.Buffer()->SetSize(50, 60);
    t->Redraw();
    EXPECT_EQ(probe.ScaleRegion().Height, -36);
    EXPECT_EQ(probe.Plot().Width, -30);
}

// ---- ValueToY -------------------------------------------------------------------------

struct ValueToYCase {
    const char* name;
    long double fullScale;
    long double value;
    std::int32_t y;
};

class ValueToYTest : public PictureTest, public ::testing::WithParamInterface<ValueToYCase> {};

TEST_P(ValueToYTest, Row) {
    const ValueToYCase& c = GetParam();
    Show({1});  // computes the layout of the 596 x 360 buffer
    // Set after Show and without another redraw: ValueToY reads the full scale when it is called,
    // while the layout comes from the last redraw.
    t->SetFullScale(c.fullScale);
    EXPECT_EQ(probe.ValueToY(c.value), c.y);
}

// Rows grow downwards, so a huge positive value is held at the minimum and a huge negative one at
// the maximum.
constexpr std::int32_t kMinY = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxY = std::numeric_limits<std::int32_t>::max();

// The height is truncated, so 199.999 * 1.32 = 263.998 gives 263 rows and row 61, one short of the
// plot top. Only the magnitude of the full scale counts, but the value keeps its sign here, as the
// two cases of 1e12 show. Results beyond 32 bits are held at the range; those beyond 64 bits, like
// values that are not finite, fall back to the baseline.
const ValueToYCase kValueToYCases[] = {
    {"Zero", 200, 0, 324},
    {"Hundred", 200, 100, 192},
    {"HundredFifty", 200, 150, 126},
    {"OneNinetyTruncatedNotRounded", 200, 190, 74},  // 250.8 -> 250
    {"JustBelowFullScale", 200, 199.999L, 61},
    {"FullScaleReachesPlotTop", 200, 200, 60},
    {"AboveFullScaleRunsPastTheTop", 200, 250, -6},
    {"NegativeFullScaleZero", -200, 0, 324},
    {"NegativeFullScaleHundred", -200, 100, 192},
    {"NegativeFullScaleOneNinety", -200, 190, 74},
    {"NegativeFullScaleFull", -200, 200, 60},
    {"NegativeFullScaleAbove", -200, 250, -6},
    {"LowerLimitOfTheDemo", 200, 170, 100},
    {"ZeroFullScaleGivesBaseline", 0, 150, 324},
    {"TinyFullScaleGivesBaseline", 9.9e-11L, 150, 324},
    {"FullScaleOfExactlyTenToTheMinusTenIsUsed", 1e-10L, 1e-10L, 60},
    {"NotANumberValueGivesBaseline", 200, kNaN, 324},
    {"InfiniteValueGivesBaseline", 200, kInf, 324},
    {"InfiniteFullScaleFlattens", kInf, 150, 324},
    {"HugeValueIsHeldAtTheInt32Range", 200, 1e12L, kMinY},
    {"HugeNegativeValueIsHeldAtTheInt32Range", 200, -1e12L, kMaxY},
    // 324 - trunc(3253763273 * 1.32) is 100 modulo 2^32: a wrap would put
    // this bar's top, or a limit line, on a visible row.
    {"WouldWrapToRow100IsHeldInstead", 200, 3253763273.0L, kMinY},
    {"BeyondInt64GivesBaseline", 200, 1e30L, 324},
};

INSTANTIATE_TEST_SUITE_P(Picture, ValueToYTest, ::testing::ValuesIn(kValueToYCases),
                         ByName());

// ---- Bars from pixels ----------------------------------------------------------------------

struct BarCase {
    const char* name;
    int index;  // the bar stands alone at this index; zeros before it
    long double value;
    int top;    // first row of the bar; kBaseline for none
};

class BarTest : public PictureTest, public ::testing::WithParamInterface<BarCase> {};

// Reads the bar's columns and rows, and one pixel past each edge, from the
// picture the image shows.
TEST_P(BarTest, CoversItsColumnsFromTopRowToBaseline) {
    const BarCase& c = GetParam();
    TArrValue values;
    // New elements are zero and zero bars have no height, so the one bar stands free on both sides
    // and the edge checks cannot hit a neighbour.
    values.SetLength(c.index + 1);
    values[c.index] = c.value;
    Show(values);
    TCanvas& shown = Shown();
    const int left = BarLeft(c.index), right = left + 7;
    // A top of -6 lies outside the buffer, so reading starts at row 0. Such a bar has no row above
    // it to check.
    const int top = std::max(c.top, 0);
    if (c.top == kBaseline) {
        EXPECT_FALSE(AnyPixel(shown, Rect(left, 60, right + 1, kBaseline), clLime)) << "no bar at all";
        return;
    }
    EXPECT_TRUE(AllPixels(shown, Rect(left, top, right + 1, kBaseline), clLime));
    if (c.top > 0) {
        EXPECT_EQ(shown.Pixel(left, c.top - 1), clBlack) << "row above the top";
        EXPECT_EQ(shown.Pixel(right, c.top - 1), clBlack) << "row above the top";
    }
    EXPECT_FALSE(AnyPixel(shown, Rect(left - 1, top, left, kBaseline), clLime)) << "column left of the bar";
    EXPECT_FALSE(AnyPixel(shown, Rect(right + 1, top, right + 2, kBaseline), clLime)) << "column right of it";
    EXPECT_FALSE(AnyPixel(shown, Rect(left, kBaseline, right + 1, kBaseline + 1), clLime)) << "baseline row";
}

// A bar needs a height of at least one after truncation: 0.75 * 1.32 = 0.99 draws nothing. Index
// 24 starts at column 72 + 16 * 24 = 456, past the readout area that ends at 439. Index 30 covers
// columns 552 to 559, still inside the plot.
const BarCase kBarCases[] = {
    {"HundredAtBar0", 0, 100, 192},
    {"OneNinetyAtBar1", 1, 190, 74},
    {"JustBelowFullScaleAtBar2", 2, 199.999L, 61},
    {"FullScaleAtBar3", 3, 200, 60},
    {"NegativeDrawsLikeItsMagnitude", 4, -150, 126},
    {"SmallestVisibleHeight", 5, 0.76L, 323},  // 0.76 * 1.32 = 1.0032 -> one row
    {"BelowOnePixelHasNoHeight", 6, 0.75L, kBaseline},
    {"FarRightBar", 30, 150, 126},
    // 250 runs past the top of the buffer and is cut off there; its columns
    // lie right of the header's readout area, which would cover them.
    {"AboveFullScaleCutAtTheTop", 24, 250, -6},
    {"ZeroHasNoHeight", 7, 0, kBaseline},
    {"NotANumberHasNoHeight", 8, kNaN, kBaseline},
};

INSTANTIATE_TEST_SUITE_P(Picture, BarTest, ::testing::ValuesIn(kBarCases),
                         ByName());

TEST_F(PictureTest, NegativeValueIsClassifiedByItsMagnitudeButKeptSigned) {
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    PickMode(2);
    Show({-180});
    EXPECT_EQ(BufferPixel(75, 300), clYellow);
    EXPECT_EQ(probe.WarningCount(), 1u);
    // The readout of the selected bar: its zone's square at (240, 24) to
    // (248, 32), and its value with the sign, at (256, 22).
    ClickImage(BarLeft(0) + 4, 200);
    EXPECT_TRUE(AllPixels(Buffer(), Rect(240, 24, 248, 32), clYellow));
    EXPECT_TRUE(TextAt(Buffer(), 256, 22, "Текущее значение : -180 ", clWhite));
}

// Height and zone are independent: the scale decides only how tall a bar is, so both values are
// counted and numbered although neither can be seen. Columns 72 to 95 span both bars.
TEST_F(PictureTest, ZeroFullScaleDrawsNoHeightButStillClassifiesAndNumbers) {
    t->SetFullScale(0);
    Show({100, 150});
    EXPECT_FALSE(AnyPixel(Buffer(), Rect(72, 0, 96, kBaseline), clLime));
    EXPECT_EQ(probe.NormalCount(), 2u);
    EXPECT_TRUE(TextAt(Buffer(), 72, kBaseline, "0", clWhite));
    EXPECT_TRUE(TextAt(Buffer(), 88, kBaseline, "1", clWhite));
}

// ---- Colours by mode -----------------------------------------------------------------------

struct ColourCase {
    const char* name;
    int modeTag;
    TColor normal, at100, at180, at195, at0;
    unsigned normalCount, warningCount, alarmCount;
};

class BarColourTest : public PictureTest, public ::testing::WithParamInterface<ColourCase> {};

// Bars of 100, 180, 195 and 0 under limits 170 and 190.
TEST_P(BarColourTest, BarsTakeTheColourOfTheirZone) {
    const ColourCase& c = GetParam();
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    // The host's colour replaces only the normal one; the table expects yellow and red to stay as
    // they are.
    t->FNormalColor = c.normal;
    PickMode(c.modeTag);
    Show({100, 180, 195, 0});
    // Row 300 lies inside every bar but the zero one and away from the lines.
    EXPECT_EQ(BufferPixel(BarLeft(0) + 4, 300), c.at100);
    EXPECT_EQ(BufferPixel(BarLeft(1) + 4, 300), c.at180);
    EXPECT_EQ(BufferPixel(BarLeft(2) + 4, 300), c.at195);
    EXPECT_EQ(BufferPixel(BarLeft(3) + 4, 323), c.at0) << "a zero bar has no height whatever its colour";
    EXPECT_EQ(probe.NormalCount(), c.normalCount);
    EXPECT_EQ(probe.WarningCount(), c.warningCount);
    EXPECT_EQ(probe.AlarmCount(), c.alarmCount);
}

constexpr TColor kLightBlue = RGB(128, 128, 255);

// With control off each value counts as normal, zero included, which makes 4. The other two modes
// leave zero out, so their counts add up to 3. Under tolerance control both 100 and 195 lie
// outside the limits and are alarms, and no warning exists.
const ColourCase kColourCases[] = {
    {"ControlOff", 1, clLime, clLime, clLime, clLime, clBlack, 4, 0, 0},
    {"ControlOffHostColour", 1, kLightBlue, kLightBlue, kLightBlue, kLightBlue, clBlack, 4, 0, 0},
    {"Threshold", 2, clLime, clLime, clYellow, clRed, clBlack, 1, 1, 1},
    {"Tolerance", 3, clLime, clRed, clLime, clRed, clBlack, 1, 0, 2},
    {"ToleranceHostColour", 3, kLightBlue, clRed, kLightBlue, clRed, clBlack, 1, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Picture, BarColourTest, ::testing::ValuesIn(kColourCases),
                         ByName());

// NaN compares false with both limits, so plain comparisons place it in no zone. The rule held
// here is that it must raise the alarm and never pass as normal, even though there is no bar to
// see.
TEST_F(PictureTest, NotANumberIsAnAlarmDrawnAtZeroHeight) {
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    PickMode(2);
    Show({100, kNaN});
    EXPECT_EQ(probe.AlarmCount(), 1u);
    EXPECT_EQ(probe.NormalCount(), 1u);
    // Below the lower limit line (row 100) nothing of bar 1 may show.
    EXPECT_FALSE(AnyPixel(Buffer(), Rect(BarLeft(1), 101, BarLeft(1) + 8, kBaseline), clRed));
    EXPECT_TRUE(TextAt(Buffer(), BarLeft(1), kBaseline, "1", clWhite));
}

// ---- Many bars, numbers ------------------------------------------------------------------------

TEST_F(PictureTest, BarsBeyondTheRightEdgeAreCutOffButCounted) {
    TArrValue values;
    values.SetLength(64);
    for (int i = 0; i < 64; ++i) values[i] = 150;
    Show(values);
    EXPECT_EQ(probe.NormalCount(), 64u);
    // Bar 32 covers columns 584 to 591; 592 to 595 stay background.
    EXPECT_TRUE(AllPixels(Buffer(), Rect(584, 126, 592, kBaseline), clLime));
    EXPECT_FALSE(AnyPixel(Buffer(), Rect(592, 0, 596, kBaseline), clLime));
}

// The numbers are the zero-based indexes. Indexes 0, 12 and 32 hold zero values, which shows that
// a number does not depend on its bar being visible.
TEST_F(PictureTest, EachBarIsNumberedInWhiteOnTheBaselineUnderItsLeftEdge) {
    TArrValue values;
    values.SetLength(33);
    for (int i = 0; i < 33; ++i) values[i] = i % 2 ? 150 : 0;  // numbers also under zero bars
    Show(values);
    for (int i : {0, 1, 5, 12, 32}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(TextAt(Buffer(), BarLeft(i), kBaseline, IntToStr(i), clWhite));
    }
}

// ---- Redraw and Clear -----------------------------------------------------------------------------

TEST_F(PictureTest, RedrawWithoutValuesChangesNothing) {
    test::RecordedTones tones;
    t->SetGroupName("Group");
    probe.CaptionLabel()->SetCaption("left by the host");
    Shown().SetPixel(10, 10, clRed);
    Buffer().SetPixel(11, 11, clRed);
    t->SetUpperLimit(0);
    probe.SetMode(cmDam);
    probe.CountBar(vzAboveUpper);  // an alarm left over from an earlier count

    t->Redraw();

    EXPECT_EQ(probe.CaptionLabel()->Caption(), "left by the host") << "no caption update";
    EXPECT_EQ(Shown().Pixel(10, 10), clRed) << "nothing copied to the image";
    EXPECT_EQ(BufferPixel(11, 11), clRed) << "nothing drawn";
    EXPECT_EQ(BufferPixel(0, 0), clBlack);
    EXPECT_EQ(probe.Mode(), cmDam) << "limits are not reconciled";
    EXPECT_EQ(probe.AlarmCount(), 1u) << "counters are kept";
    test::RunEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(tones->Count(), 0) << "the beeper is not woken";
}

TEST_F(PictureTest, ClearBlanksPictureAndCountersAndKeepsEverythingElse) {
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    PickMode(2);
    Show({100, 180, 195});
    ClickImage(88, 200);
    ASSERT_EQ(probe.Selected(), 1);
    probe.CaptionLabel()->SetCaption("left by the host");
    const TColor navy = RGB(0, 0, 80);
    probe.SetColor(&TTolvarColors::Back, navy);

    t->Clear();

    EXPECT_TRUE(AllPixels(Shown(), Rect(0, 0, 596, 360), navy));
    EXPECT_EQ(probe.NormalCount() + probe.WarningCount() + probe.AlarmCount(), 0u);
    EXPECT_EQ(probe.CaptionLabel()->Caption(), probe.GroupName());
    EXPECT_EQ(probe.Selected(), 1);
    EXPECT_EQ(probe.Mode(), cmDam);
    EXPECT_EQ(probe.LowerLimit(), 170);
    EXPECT_EQ(probe.UpperLimit(), 190);

    t->Redraw();
    EXPECT_EQ(BufferPixel(BarLeft(1) + 4, 300), clYellow) << "the values are still there";
    EXPECT_EQ(BufferPixel(BarLeft(1), 340), clAqua) << "and so is the selection";
}

// Unlike Redraw, Clear works without values: it wipes the image and sets the caption. The spaces
// around the default group name are part of the text.
TEST_F(PictureTest, ClearWithoutValuesShowsTheBackground) {
    Shown().SetPixel(5, 5, clRed);
    t->Clear();
    EXPECT_TRUE(AllPixels(Shown(), Rect(0, 0, 596, 360), clBlack));
    EXPECT_EQ(probe.CaptionLabel()->Caption(), " Наименование группы индикаторов ");
}

TEST_F(PictureTest, TheImageShowsTheFinishedBufferPixelForPixel) {
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    PickMode(3);
    Show({100, 180, 195, 0, -150.5L});
    // (136 - 72) / 16 = 4 selects the last bar. Image and buffer must match after the partial
    // repaint of a click as well as after a full redraw.
    ClickImage(136, 100);
    const QImage* shown = probe.Image()->Picture()->Image();
    const QImage* buffer = probe.Buffer()->Image();
    ASSERT_TRUE(shown && buffer);
    EXPECT_EQ(shown->size(), buffer->size());
    EXPECT_TRUE(*shown == *buffer);
}

}  // namespace

}  // namespace tolvar

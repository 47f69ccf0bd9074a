// Everything over the bars: limit lines, legend, scale, the selection
// marker and readout, and the click that selects a bar.
//
// Geometry for a 596 x 360 buffer: plot from column 72, baseline 324,
// header top 4, footer top 324; legend square k at (40, 8 + 16 k) and its
// text at (56, 6 + 16 k); readout squares at (240, 8) and (240, 24), texts
// at (256, 6) and (256, 22); marker strip rows 340 to 347.
#include <gtest/gtest.h>

#include <QImage>

#include <limits>
#include <optional>

#include <tolvar/SysUtils.h>
#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

// The tests append a count, index or value directly after the trailing space, so the spacing
// around the colon is part of what is compared.
const String kCountText = "Число индикаторов : ";
const String kSelectedText = "Выбран индикатор : ";
const String kValueText = "Текущее значение : ";

// Full scale 200, limits 170 and 190.
class OverlayTest : public ::testing::Test, public PanelIndicator {
protected:
    // Full scale is set before the limits because limits are held to it; 170 and 190 then fit
    // inside the 200 range. Tests that need another scale change it afterwards, before they call
    // Show.
    OverlayTest() {
        t->SetFullScale(200);
        t->SetLowerLimit(170);
        t->SetUpperLimit(190);
    }
    // The decimal separator is set by a free function and outlasts the fixture. Some label and
    // readout cases switch it to a comma, and without this reset the tests that run after them
    // would expect a point and meet a comma.
    ~OverlayTest() override { SetDecimalSeparator('.'); }

    // Returns the image by value. QImage shares its data until one side is written to, so the copy
    // keeps the old pixels when the buffer is painted later, which is what the before and after
    // comparisons rely on.
    QImage Snapshot() { return *probe.Buffer()->Image(); }
};

// ---- Limit lines -----------------------------------------------------------------------

struct LinesCase {
    const char* name;
    int modeTag;
    long double fullScale;
    // A row is the baseline less the scaled limit with its fraction dropped. Over the 264 rows of
    // the scale, 170 of 200 is 224.4, so the lower line is at 324 - 224 = 100; 190 gives 250.8, so
    // the upper line is at 324 - 250 = 74.
    int lowerRow;
    std::optional<TColor> lowerColour;  // none: no line
    int upperRow;
    std::optional<TColor> upperColour;
};

class LimitLinesTest : public OverlayTest, public ::testing::WithParamInterface<LinesCase> {};

// Five bars of 100 (tops at row 192), so the lines run over background.
// They start at column 72 and the last painted column is 72 + 16 * 4 + 15.
TEST_P(LimitLinesTest, RowsColoursAndEnds) {
    const LinesCase& c = GetParam();
    t->SetFullScale(c.fullScale);
    PickMode(c.modeTag);
    Show({100, 100, 100, 100, 100});
    // Rect excludes its right and bottom edges, so row to row + 1 is a single row and 72 to 152 is
    // the 80 columns of five bars. Without a line that whole strip must still be black, which
    // works because the bars end well below the rows in the table.
    auto expectLine = [&](const char* which, int row, std::optional<TColor> colour) {
        SCOPED_TRACE(which);
        if (!colour) {
            EXPECT_TRUE(AllPixels(Buffer(), Rect(72, row, 152, row + 1), clBlack));
            return;
        }
        EXPECT_TRUE(AllPixels(Buffer(), Rect(72, row, 152, row + 1), *colour));
        EXPECT_NE(BufferPixel(71, row), *colour) << "column before the plot";
        EXPECT_NE(BufferPixel(152, row), *colour) << "the end point is not painted";
        EXPECT_NE(BufferPixel(100, row - 1), *colour) << "one pixel high";
        EXPECT_NE(BufferPixel(100, row + 1), *colour) << "one pixel high";
    };
    expectLine("lower", c.lowerRow, c.lowerColour);
    expectLine("upper", c.upperRow, c.upperColour);
}

// A negative full scale gives the same rows as its positive twin, since only its magnitude places
// the lines. In the last row both limits become 150 of 150, the full 264 rows, so 324 - 264 = 60.
const LinesCase kLinesCases[] = {
    {"ControlOffDrawsNone", kTagOff, 200, 100, std::nullopt, 74, std::nullopt},
    {"ThresholdLowerWarningUpperAlarm", kTagDam, 200, 100, clYellow, 74, clRed},
    {"ToleranceBothAlarm", kTagLimit, 200, 100, clRed, 74, clRed},
    {"NegativeFullScale", kTagDam, -200, 100, clYellow, 74, clRed},
    // Full scale 150 holds both limits to 150: the upper line covers the lower.
    {"LimitsHeldToFullScale", kTagDam, 150, 60, clRed, 60, clRed},
};

INSTANTIATE_TEST_SUITE_P(Overlays, LimitLinesTest, ::testing::ValuesIn(kLinesCases),
                         ByName());

// With no scale to divide by, both limits fall to height 0. The red upper line is drawn after the
// yellow lower one, so red is what remains on the baseline, and nothing red may appear anywhere
// above it over the two bars.
TEST_F(OverlayTest, ZeroFullScalePutsBothLinesOnTheBaseline) {
    t->SetFullScale(0);
    PickMode(kTagDam);
    Show({100, 100});
    EXPECT_EQ(probe.Mode(), cmDam) << "the first redraw keeps the mode";
    EXPECT_TRUE(AllPixels(Buffer(), Rect(72, kBaseline, 72 + 32, kBaseline + 1), clRed));
    EXPECT_FALSE(AnyPixel(Buffer(), Rect(72, 60, 72 + 32, kBaseline), clRed));
}

// Bars of 195 reach 257 rows up, to about row 67, so rows 74 and 100 are both inside them. These
// bars are red, so yellow at row 100 can only come from the lower limit line painted on top.
TEST_F(OverlayTest, LinesLieOverTheBars) {
    PickMode(kTagDam);
    Show({195, 195});
    EXPECT_EQ(BufferPixel(BarLeft(0) + 3, 100), clYellow);
    EXPECT_EQ(BufferPixel(BarLeft(1) + 3, 74), clRed);
    EXPECT_EQ(BufferPixel(BarLeft(1) + 3, 75), clRed) << "the bar itself, an alarm";
}

// ---- Legend ------------------------------------------------------------------------------

struct LegendCase {
    const char* name;
    unsigned normal, warning, alarm;
    // Positions count from the top of the legend, 16 rows apart, so position 2 has its square at
    // row 40.
    int normalPosition, warningPosition, alarmPosition;  // -1: no row
};

class LegendTest : public OverlayTest, public ::testing::WithParamInterface<LegendCase> {};

// Under threshold control 100 counts normal, 180 warning, 195 alarm; a zero
// value counts nothing.
TEST_P(LegendTest, RowsStandInTheirPositions) {
    const LegendCase& c = GetParam();
    PickMode(kTagDam);
    TArrValue values;
    // The extra element holds the closing zero. It also keeps the array from being empty in the
    // NoneCounted case, where that zero is the only value.
    values.SetLength(int(c.normal + c.warning + c.alarm) + 1);
    int i = 0;
    for (unsigned k = 0; k < c.normal; ++k) values[i++] = 100;
    for (unsigned k = 0; k < c.warning; ++k) values[i++] = 180;
    for (unsigned k = 0; k < c.alarm; ++k) values[i++] = 195;
    values[i] = 0;
    Show(values);

    struct Row {
        int position;
        TColor colour;
        unsigned count;
    };
    const Row rows[] = {{c.normalPosition, clLime, c.normal},
                        {c.warningPosition, clYellow, c.warning},
                        {c.alarmPosition, clRed, c.alarm}};
    // The loop goes by position rather than by colour, so a place that no row claims is checked
    // too: its square must be black and its text area free of white.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(::testing::Message() << "position " << k);
        const Row* row = nullptr;
        for (const Row& r : rows)
            if (r.position == k) row = &r;
        const TRect square = Rect(40, 8 + 16 * k, 48, 16 + 16 * k);
        if (row) {
            EXPECT_TRUE(AllPixels(Buffer(), square, row->colour));
            EXPECT_EQ(BufferPixel(39, 8 + 16 * k), clBlack);
            EXPECT_EQ(BufferPixel(48, 8 + 16 * k), clBlack);
            EXPECT_EQ(BufferPixel(40, 7 + 16 * k), clBlack);
            EXPECT_TRUE(TextAt(Buffer(), 56, 6 + 16 * k, kCountText + IntToStr(row->count), clWhite));
        } else {
            EXPECT_TRUE(AllPixels(Buffer(), square, clBlack));
            EXPECT_FALSE(AnyPixel(Buffer(), Rect(56, 6 + 16 * k, 240, 20 + 16 * k), clWhite));
        }
    }
}

// Normal keeps position 0 and warning position 1 even when the row above is missing. Alarm moves:
// it takes position 2 when there are warnings and position 1 otherwise, so AlarmOnly leaves
// position 0 empty.
const LegendCase kLegendCases[] = {
    {"AllThree", 3, 2, 1, 0, 1, 2},
    {"NormalAndAlarm", 3, 0, 1, 0, -1, 1},
    {"WarningAndAlarm", 0, 2, 1, -1, 1, 2},
    {"AlarmOnly", 0, 0, 1, -1, -1, 1},
    {"NormalAndWarning", 3, 2, 0, 0, 1, -1},
    {"NormalOnly", 3, 0, 0, 0, -1, -1},
    {"WarningOnly", 0, 2, 0, -1, 1, -1},
    {"NoneCounted", 0, 0, 0, -1, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Overlays, LegendTest, ::testing::ValuesIn(kLegendCases),
                         ByName());

// The count has no thousands separator. It also covers the whole array, although at 16 columns a
// bar most of the 1500 bars lie beyond the 596 columns of the buffer.
TEST_F(OverlayTest, LegendCountIsPlainDecimal) {
    TArrValue values;
    values.SetLength(1500);
    for (int i = 0; i < 1500; ++i) values[i] = 100;
    Show(values);
    EXPECT_TRUE(TextAt(Buffer(), 56, 6, kCountText + "1500", clWhite));
}

// ---- Scale -------------------------------------------------------------------------------

struct TicksCase {
    const char* name;
    int bufferHeight;  // scale height is bufferHeight - 96
    // A tenth of the scale height, rounded to a whole row with ties going to the even number.
    int step;
};

class ScaleTicksTest : public OverlayTest, public ::testing::WithParamInterface<TicksCase> {};

TEST_P(ScaleTicksTest, ElevenTicksAtRoundedSteps) {
    const TicksCase& c = GetParam();
    // The size has to change before Show, whose redraw lays the scale out from the height of the
    // buffer.
    probe.Buffer()->SetSize(596, c.bufferHeight);
    Show({1});
    const int base = c.bufferHeight - 36;
    // The axis ends at the tenth tick, not at the exact scale height, so the rounding error of one
    // step is multiplied by ten here.
    const int top = base - 10 * c.step;
    for (int i = 0; i <= 10; ++i) {
        const int y = base - i * c.step;
        SCOPED_TRACE(::testing::Message() << "tick " << i << " at row " << y);
        EXPECT_TRUE(AllPixels(Buffer(), Rect(8, y, 16, y + 1), clWhite));
        EXPECT_EQ(BufferPixel(16, y), clBlack) << "ticks are 8 long";
    }
    EXPECT_TRUE(AllPixels(Buffer(), Rect(8, top, 9, base + 1), clWhite)) << "the axis";
    EXPECT_EQ(BufferPixel(8, top - 1), clBlack);
    EXPECT_EQ(BufferPixel(8, base + 1), clBlack);
    // With a step of 1 the row above the base would itself be a tick, and with a step of 0 there
    // is no gap between ticks to look at.
    if (c.step > 1) {
        EXPECT_EQ(BufferPixel(9, base - 1), clBlack) << "between ticks only the axis";
    }
}

const TicksCase kTicksCases[] = {
    {"Height264", 360, 26},
    {"Height344", 440, 34},
    {"Height345TieToEven", 441, 34},
    {"Height355TopTickAboveTheScale", 451, 36},
    {"Height4AllOnTheBase", 100, 0},
    {"Height5TieToZero", 101, 0},
};

INSTANTIATE_TEST_SUITE_P(Overlays, ScaleTicksTest, ::testing::ValuesIn(kTicksCases),
                         ByName());

struct LabelsCase {
    const char* name;
    long double fullScale;
    char separator;
    // Label i is i tenths of the full scale with two decimals, padded on the left to at least five
    // characters. That is why 0.00 has a leading space while 20.00 and longer texts have none.
    std::array<const char*, 11> labels;  // from the bottom tick up
};

class ScaleLabelsTest : public OverlayTest, public ::testing::WithParamInterface<LabelsCase> {};

// Ticks every 26 rows up from the baseline; each label 12 right of the
// scale's left edge and 4 above its tick.
TEST_P(ScaleLabelsTest, TenthsOfTheSignedFullScale) {
    const LabelsCase& c = GetParam();
    SetDecimalSeparator(c.separator);
    t->SetFullScale(c.fullScale);
    Show({1});
    for (int i = 0; i <= 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(TextAt(Buffer(), 20, kBaseline - 26 * i - 4, c.labels[std::size_t(i)], clWhite));
    }
}

// The sign of the full scale carries into the labels, so tick 3 of -200 reads -60.00, but the
// bottom label must not turn into a negative zero. A full scale of 0 repeats the zero label at
// every tick.
const LabelsCase kLabelsCases[] = {
    {"Positive", 200, '.',
     {" 0.00", "20.00", "40.00", "60.00", "80.00", "100.00", "120.00", "140.00", "160.00", "180.00", "200.00"}},
    {"NegativeWithUnsignedZero", -200, '.',
     {" 0.00", "-20.00", "-40.00", "-60.00", "-80.00", "-100.00", "-120.00", "-140.00", "-160.00", "-180.00",
      "-200.00"}},
    {"DecimalComma", 200, ',',
     {" 0,00", "20,00", "40,00", "60,00", "80,00", "100,00", "120,00", "140,00", "160,00", "180,00", "200,00"}},
    {"ZeroFullScale", 0, '.',
     {" 0.00", " 0.00", " 0.00", " 0.00", " 0.00", " 0.00", " 0.00", " 0.00", " 0.00", " 0.00", " 0.00"}},
    {"Fractions", 1, '.',
     {" 0.00", " 0.10", " 0.20", " 0.30", " 0.40", " 0.50", " 0.60", " 0.70", " 0.80", " 0.90", " 1.00"}},
};

INSTANTIATE_TEST_SUITE_P(Overlays, ScaleLabelsTest, ::testing::ValuesIn(kLabelsCases),
                         ByName());

// The bars of 100 start at row 192, so the grid rows from 194 down cross them and must still be
// grey: the grid lies over the bars. It ends with the last bar, at column 151, and does not
// recolour the ticks.
TEST_F(OverlayTest, GridLinesRunGreyAcrossTheBarsAtEveryTick) {
    probe.SetShowGrid(true);
    Show({100, 100, 100, 100, 100});
    for (int i = 0; i <= 10; ++i) {
        const int y = kBaseline - 26 * i;
        SCOPED_TRACE(y);
        EXPECT_TRUE(AllPixels(Buffer(), Rect(72, y, 152, y + 1), clGray));
        EXPECT_NE(BufferPixel(152, y), clGray);
        EXPECT_NE(BufferPixel(71, y), clGray);
        EXPECT_TRUE(AllPixels(Buffer(), Rect(8, y, 16, y + 1), clWhite)) << "the tick keeps the scale colour";
    }
}

TEST_F(OverlayTest, NoGridUnlessAskedFor) {
    Show({100, 100, 100, 100, 100});
    EXPECT_FALSE(AnyPixel(Buffer(), Rect(0, 0, 596, 360), clGray));
}

// ---- Selection ---------------------------------------------------------------------------

class SelectionTest : public OverlayTest {
protected:
    // Units and mode are in place before Show, so each selection test starts from a finished
    // drawing of eight bars with nothing selected.
    SelectionTest() {
        t->FUnits = "V";
        PickMode(kTagDam);
        Show(Eight());
    }
    static TArrValue Eight() { return {100, 180, -150.5L, 195, 0, 120, 130, 140}; }

    // The marker under bar i and nothing else in the strip.
    void ExpectMarkerAt(int i) {
        // The marker is 8 columns wide and starts at the left edge of its bar. The checks on both
        // sides of it catch an old marker left behind when the selection moves; for bar 0 the left
        // range is empty.
        const int m = BarLeft(i);
        EXPECT_TRUE(AllPixels(Buffer(), Rect(m, 340, m + 8, 348), clAqua));
        EXPECT_FALSE(AnyPixel(Buffer(), Rect(72, 340, m, 348), clAqua));
        EXPECT_FALSE(AnyPixel(Buffer(), Rect(m + 8, 340, 596, 348), clAqua));
        EXPECT_FALSE(AnyPixel(Buffer(), Rect(m, 339, m + 8, 340), clAqua));
        EXPECT_FALSE(AnyPixel(Buffer(), Rect(m, 348, m + 8, 349), clAqua));
    }
    // Aqua is looked for in the whole buffer because both the marker and the first readout square
    // use it. The readout texts are found by their white pixels.
    void ExpectNoSelectionShown() {
        EXPECT_FALSE(AnyPixel(Buffer(), Rect(0, 0, 596, 360), clAqua));
        EXPECT_FALSE(AnyPixel(Buffer(), Rect(240, 4, 440, 52), clWhite));
    }
};

TEST_F(SelectionTest, NothingIsSelectedAtFirst) {
    EXPECT_EQ(probe.Selected(), -1);
    ExpectNoSelectionShown();
}

TEST_F(SelectionTest, AClickDrawsMarkerAndReadoutAndShowsThem) {
    // Column 96 is (96 - 72) / 16 = 1.5 bars into the plot, a tie that goes to the even bar 2.
    ClickImage(96, 200);
    ASSERT_EQ(probe.Selected(), 2);
    ExpectMarkerAt(2);
    EXPECT_TRUE(AllPixels(Buffer(), Rect(240, 8, 248, 16), clAqua));
    EXPECT_TRUE(TextAt(Buffer(), 256, 6, kSelectedText + "2", clWhite));
    EXPECT_TRUE(AllPixels(Buffer(), Rect(240, 24, 248, 32), clLime)) << "150.5 lies below the lower limit";
    EXPECT_TRUE(TextAt(Buffer(), 256, 22, kValueText + "-150.5 V", clWhite));
    // The buffer is only the drawing surface; the visible picture must equal it straight after the
    // click, without a separate redraw.
    EXPECT_TRUE(*probe.Image()->Picture()->Image() == *probe.Buffer()->Image()) << "shown at once";
}

TEST_F(SelectionTest, AClickRepaintsOnlyTheMarkerStripAndTheReadout) {
    // Columns 120 and 184 are exactly bars 3 and 7. Going from one selection to another makes the
    // second click erase as well as draw, and both must stay inside the two areas.
    ClickImage(120, 200);
    const QImage before = Snapshot();
    ClickImage(184, 200);
    const QImage after = Snapshot();
    int changedOutside = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 596; ++x) {
            const bool strip = x >= 72 && x < 588 && y >= 340 && y < 348;
            const bool readout = x >= 240 && x < 440 && y >= 4 && y < 52;
            if (!strip && !readout && before.pixel(x, y) != after.pixel(x, y)) ++changedOutside;
        }
    EXPECT_EQ(changedOutside, 0);
    ExpectMarkerAt(7);
}

struct ReadoutCase {
    const char* name;
    int modeTag;
    long double value;
    const char* units;
    char separator;
    const char* text;
    TColor square;
};

class ReadoutTest : public SelectionTest, public ::testing::WithParamInterface<ReadoutCase> {};

// The value stands at index 1 and is selected with a click at x = 88.
TEST_P(ReadoutTest, SignedValueWithUnitsAndTheColourOfItsMagnitude) {
    const ReadoutCase& c = GetParam();
    SetDecimalSeparator(c.separator);
    t->FUnits = c.units;
    PickMode(c.modeTag);
    // The neighbours are both 100, so a readout taken from the wrong index would show a different
    // text in every case.
    Show({100, c.value, 100});
    ClickImage(88, 200);
    ASSERT_EQ(probe.Selected(), 1);
    EXPECT_TRUE(AllPixels(Buffer(), Rect(240, 24, 248, 32), c.square));
    EXPECT_TRUE(TextAt(Buffer(), 256, 22, kValueText + c.text, clWhite));
}

// The colour follows the magnitude: -150.5 counts as 150.5, below 170, and -195 as 195, above 190.
// Zero differs by mode, red under tolerance control and the black background under threshold
// control. The space before the units stays even when the units are empty.
const ReadoutCase kReadoutCases[] = {
    {"NegativeBelowLower", kTagDam, -150.5L, "V", '.', "-150.5 V", clLime},
    {"DecimalComma", kTagDam, -150.5L, "V", ',', "-150,5 V", clLime},
    {"Warning", kTagDam, 180, "кВт", '.', "180 кВт", clYellow},
    {"Alarm", kTagDam, -195, "V", '.', "-195 V", clRed},
    {"ZeroUnderToleranceShowsAlarmColour", kTagLimit, 0, "V", '.', "0 V", clRed},
    {"ZeroUnderThresholdShowsBackground", kTagDam, 0, "V", '.', "0 V", clBlack},
    {"NotANumber", kTagDam, kNaN, "V", '.', "NAN V", clRed},
    {"EmptyUnits", kTagOff, 42.25L, "", '.', "42.25 ", clLime},
};

INSTANTIATE_TEST_SUITE_P(Overlays, ReadoutTest, ::testing::ValuesIn(kReadoutCases),
                         ByName());

TEST_F(SelectionTest, SelectionSurvivesNewValuesAndRedrawsWithThem) {
    ClickImage(96, 200);
    // The selection is an index, not a value. Bar 2 now holds 185, between the limits of 170 and
    // 190, so the square turns from green to yellow.
    Show({10, 20, 185, 30, 40, 50, 60, 70});
    ExpectMarkerAt(2);
    EXPECT_TRUE(TextAt(Buffer(), 256, 22, kValueText + "185 V", clWhite));
    EXPECT_TRUE(AllPixels(Buffer(), Rect(240, 24, 248, 32), clYellow));
}

TEST_F(SelectionTest, SelectionBeyondAShorterArrayIsKeptHiddenAndShowsAgain) {
    ClickImage(152, 200);
    ASSERT_EQ(probe.Selected(), 5);
    // Index 5 has no bar among three values. The index is kept but neither marker nor readout is
    // drawn, and once eight values return it points at 120 again.
    Show({100, 100, 100});
    EXPECT_EQ(probe.Selected(), 5);
    ExpectNoSelectionShown();
    ClickImage(152, 200);  // beyond the array now: ignored
    EXPECT_EQ(probe.Selected(), 5);
    Show(Eight());
    ExpectMarkerAt(5);
    EXPECT_TRUE(TextAt(Buffer(), 256, 6, kSelectedText + "5", clWhite));
    EXPECT_TRUE(TextAt(Buffer(), 256, 22, kValueText + "120 V", clWhite));
}

TEST_F(SelectionTest, ALongReadoutRunsPastTheAreaUntilTheNextRedraw) {
    // Assigning the units draws nothing by itself; the click that follows builds the readout with
    // them. Thirty wide letters push the text past column 440, where the readout area ends.
    t->FUnits = String(30, 'W');
    ClickImage(88, 200);
    EXPECT_TRUE(TextAt(Buffer(), 256, 22, kValueText + "180 " + String(30, 'W'), clWhite));
    const TRect beyond = Rect(440, 22, 596, 36);
    ASSERT_TRUE(AnyPixel(Buffer(), beyond, clWhite));
    t->FUnits = "V";
    ClickImage(104, 200);
    EXPECT_TRUE(AnyPixel(Buffer(), beyond, clWhite)) << "a click clears the readout only up to column 439";
    // A full redraw repaints the whole buffer, so it also removes the tail that the click left to
    // the right of the readout area.
    t->Redraw();
    EXPECT_FALSE(AnyPixel(Buffer(), beyond, clWhite));
}

// ---- Click mapping ---------------------------------------------------------------------------

struct ClickCase {
    const char* name;
    int x, y;
    Qt::MouseButton button;
    // Because 3 stands for an ignored click, no case may aim at bar 3 itself; the test could not
    // tell that from a click without effect.
    int selected;  // 3 means the earlier selection stayed
};

class ClickTest : public SelectionTest, public ::testing::WithParamInterface<ClickCase> {};

// Bar 3 is selected first; then the click of the case.
TEST_P(ClickTest, SelectsTheNearestBarOrIsIgnored) {
    const ClickCase& c = GetParam();
    ClickImage(120, 200);
    ASSERT_EQ(probe.Selected(), 3);
    const QImage before = Snapshot();
    ClickImage(c.x, c.y, c.button);
    EXPECT_EQ(probe.Selected(), c.selected);
    ExpectMarkerAt(c.selected);
    // Comparing the whole buffer catches a stray repaint that the selected index alone would not
    // reveal.
    if (c.selected == 3) {
        EXPECT_TRUE(Snapshot() == before) << "an ignored click changes nothing";
    }
}

// The bar is (x - 72) / 16 rounded with ties to even, and a result outside 0 to 7 is ignored.
// Column 63 gives -0.56, so -1; 64 gives -0.5, so 0; 191 gives 7.44, so 7; 192 gives 7.5, so 8,
// one past the last bar. Rows 60 to 340 count, both ends included, and only for the left button.
const ClickCase kClickCases[] = {
    {"LeftOfTheHalfwayPoint", 63, 200, Qt::LeftButton, 3},
    {"MinusHalfRoundsToBar0", 64, 200, Qt::LeftButton, 0},
    {"Bar0LeftColumn", 72, 200, Qt::LeftButton, 0},
    {"EvenBarTakesItsRightTie", 80, 200, Qt::LeftButton, 0},
    {"Bar1", 88, 200, Qt::LeftButton, 1},
    {"OneAndAHalfRoundsToBar2", 96, 200, Qt::LeftButton, 2},
    {"Bar2Exact", 104, 200, Qt::LeftButton, 2},
    {"TwoAndAHalfRoundsToBar2", 112, 200, Qt::LeftButton, 2},
    {"LastBar", 184, 200, Qt::LeftButton, 7},
    {"RightOfLastBarStillIt", 191, 200, Qt::LeftButton, 7},
    {"SevenAndAHalfRoundsPastTheLastBar", 192, 200, Qt::LeftButton, 3},
    {"FarRight", 560, 200, Qt::LeftButton, 3},
    {"NegativeX", -40, 200, Qt::LeftButton, 3},
    {"TopRowOfThePlot", 88, 60, Qt::LeftButton, 1},
    {"AboveThePlot", 88, 59, Qt::LeftButton, 3},
    {"FirstRowOfTheMarkerStrip", 88, 340, Qt::LeftButton, 1},
    {"BelowThatRow", 88, 341, Qt::LeftButton, 3},
    {"RightButton", 88, 200, Qt::RightButton, 3},
    {"MiddleButton", 88, 200, Qt::MiddleButton, 3},
};

INSTANTIATE_TEST_SUITE_P(Overlays, ClickTest, ::testing::ValuesIn(kClickCases),
                         ByName());

// Uses PanelIndicator directly because the SelectionTest fixture would already have shown eight
// values. Column 72 would be bar 0 if there were one, so only the lack of values can make this
// click do nothing.
TEST(ClickWithoutValues, IsIgnored) {
    PanelIndicator host;
    host.ClickImage(72, 200);
    EXPECT_EQ(host.probe.Selected(), -1);
    EXPECT_FALSE(AnyPixel(host.Buffer(), Rect(0, 0, 596, 360), clAqua));
}

}  // namespace

}  // namespace tolvar

// Drawing rules of the platform canvas that the picture depends on: which
// pixels a fill, a rectangle, a line, a text and a copy touch.
#include <gtest/gtest.h>

#include <functional>

#include <tolvar/Graphics.h>
#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

// Each check draws on a small bitmap that already holds one known colour, then compares the pixels
// with a rule worked out beside the canvas. The parameterised suites run one test body over a
// table of cases, and gtest builds a new fixture for every case, so brush, pen and font settings
// do not carry over. The three colours must differ, since a pixel's colour is what shows whether
// it was left alone, filled or outlined. The text checks expect no fixed glyph shapes: they
// measure the text, or compare two drawings of it.
constexpr TColor kPaper = RGB(10, 20, 30);  // what the picture holds before a call
constexpr TColor kInk = RGB(200, 40, 90);
constexpr TColor kPen = RGB(30, 160, 250);

// Sizes a picture and fills it with kPaper.
void Paper(TBitmap& bitmap, int width, int height) {
    bitmap.SetSize(width, height);
    // The brush keeps this colour after the call. A check that fills has to set its own colour
    // first, or it would paint kPaper on kPaper and show nothing.
    bitmap.Canvas()->Brush.SetColor(kPaper);
    bitmap.Canvas()->FillRect(Rect(0, 0, width, height));
}

// A small picture filled with kPaper.
class CanvasTest : public ::testing::Test {
protected:
    // The case tables depend on this size: column 40 and row 30 are the first ones outside the
    // picture, so changing it shifts every clipped case.
    CanvasTest() { Paper(bitmap, 40, 30); }
    TCanvas& canvas() { return *bitmap.Canvas(); }

    // Compares every pixel of the picture with what `expected` says it holds.
    void ExpectPicture(const std::function<TColor(int x, int y)>& expected) {
        // Counts every mismatch, but only the first five are described: the counter is tested and
        // raised only for a pixel that differs. A wholly wrong picture gives five messages and a
        // final count of 1200.
        int wrong = 0;
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                if (canvas().Pixel(x, y) != expected(x, y) && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << canvas().Pixel(x, y)
                                  << ", want " << expected(x, y);
        EXPECT_EQ(wrong, 0);
    }

    TBitmap bitmap;
};

// Left and top belong to the rectangle, right and bottom do not: {5, 5, 6, 6} holds just the pixel
// (5, 5). A rectangle with equal or swapped sides holds no pixel, which is how the tables say that
// nothing is drawn.
bool Inside(int x, int y, const TRect& r) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

// ---- FillRect ----------------------------------------------------------------

struct FillCase {
    // Becomes part of the test's name through ByName, so it must be unique within its table and
    // made of letters and digits.
    const char* name;
    TRect rect;
    TRect painted;  // empty when nothing may change
};

// The parameter comes in through WithParamInterface because CanvasTest already derives from
// testing::Test; TestWithParam would add a second Test base.
class FillRectTest : public CanvasTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillRectTest, PaintsColumnsLeftToRightMinusOneAndRowsTopToBottomMinusOne) {
    const FillCase& c = GetParam();
    canvas().Brush.SetColor(kInk);
    canvas().FillRect(c.rect);
    ExpectPicture([&](int x, int y) { return Inside(x, y, c.painted) ? kInk : kPaper; });
}

// FillRect does not put swapped sides in order, unlike Rectangle below: from column 7 to column 2
// it paints nothing. Clipping keeps the part inside the picture, so {36, 27, 100, 100} paints 4
// columns by 3 rows.
const FillCase kFillCases[] = {
    {"Inside", {2, 3, 7, 9}, {2, 3, 7, 9}},
    {"SinglePixel", {5, 5, 6, 6}, {5, 5, 6, 6}},
    {"ZeroWidth", {5, 3, 5, 9}, {}},
    {"ZeroHeight", {2, 6, 7, 6}, {}},
    {"NegativeWidth", {7, 3, 2, 9}, {}},
    {"NegativeHeight", {2, 9, 7, 3}, {}},
    {"ClippedAtTopLeft", {-5, -4, 3, 2}, {0, 0, 3, 2}},
    {"ClippedAtBottomRight", {36, 27, 100, 100}, {36, 27, 40, 30}},
    {"WholePicture", {0, 0, 40, 30}, {0, 0, 40, 30}},
    {"EntirelyOutside", {40, 0, 50, 30}, {}},
};

INSTANTIATE_TEST_SUITE_P(Canvas, FillRectTest, ::testing::ValuesIn(kFillCases),
                         ByName());

// ---- Rectangle -----------------------------------------------------------------

struct RectangleCase {
    const char* name;
    int x1, y1, x2, y2;
    // Not clipped to the picture, because the outline is worked out from it. With the top at -6 no
    // visible row is the top edge; a top clipped to 0 would wrongly demand a pen line on row 0.
    TRect covered;  // normalised, right column and bottom row excluded; empty: nothing drawn
};

class RectangleTest : public CanvasTest, public ::testing::WithParamInterface<RectangleCase> {};

// Outline in the pen colour on the first and last covered column and row,
// brush inside; the right column and the bottom row themselves stay untouched.
TEST_P(RectangleTest, OutlinesInsideWithPenAndFillsWithBrush) {
    const RectangleCase& c = GetParam();
    canvas().Brush.SetColor(kInk);
    canvas().Pen.Color = kPen;
    canvas().Rectangle(c.x1, c.y1, c.x2, c.y2);
    const TRect r = c.covered;
    ExpectPicture([&](int x, int y) {
        if (!Inside(x, y, r)) return kPaper;
        // For {2, 3, 12, 9} the outline is columns 2 and 11 and rows 3 and 8, leaving 8 by 4
        // pixels to the brush. A rectangle one row high is all outline, as its top row is also its
        // last.
        const bool edge = x == r.Left || x == r.Right - 1 || y == r.Top || y == r.Bottom - 1;
        return edge ? kPen : kInk;
    });
}

const RectangleCase kRectangleCases[] = {
    {"TopLeftFirst", 2, 3, 12, 9, {2, 3, 12, 9}},
    {"BottomRightFirst", 12, 9, 2, 3, {2, 3, 12, 9}},
    {"TopRightFirst", 12, 3, 2, 9, {2, 3, 12, 9}},
    {"BottomLeftFirst", 2, 9, 12, 3, {2, 3, 12, 9}},
    // The indicator's bar: from the baseline up to the top y.
    {"BarFromBaselineUp", 8, 25, 16, 11, {8, 11, 16, 25}},
    {"OneRowHigh", 2, 5, 12, 6, {2, 5, 12, 6}},
    {"ZeroHeight", 2, 5, 12, 5, {}},
    {"ZeroWidth", 6, 3, 6, 20, {}},
    {"ClippedAbovePicture", 4, 20, 9, -6, {4, -6, 9, 20}},
};

INSTANTIATE_TEST_SUITE_P(Canvas, RectangleTest, ::testing::ValuesIn(kRectangleCases),
                         ByName());

TEST_F(CanvasTest, RectangleUnderClearBrushDrawsOnlyTheOutline) {
    canvas().Brush.SetStyle(bsClear);
    canvas().Pen.Color = kPen;
    canvas().Rectangle(2, 3, 12, 9);
    ExpectPicture([](int x, int y) {
        if (!Inside(x, y, {2, 3, 12, 9})) return kPaper;
        return (x == 2 || x == 11 || y == 3 || y == 8) ? kPen : kPaper;
    });
}

// ---- Lines ---------------------------------------------------------------------

struct LineCase {
    const char* name;
    int x0, y0, x1, y1;
    // Lists only points inside the picture, in any order; ExpectPicture never asks about the
    // others.
    std::vector<std::pair<int, int>> painted;
};

class LineTest : public CanvasTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, NeverPaintsTheEndPoint) {
    const LineCase& c = GetParam();
    canvas().Pen.Color = kPen;
    canvas().MoveTo(c.x0, c.y0);
    canvas().LineTo(c.x1, c.y1);
    ExpectPicture([&](int x, int y) {
        for (auto [px, py] : c.painted)
            if (px == x && py == y) return kPen;
        return kPaper;
    });
    // The pen moves to the end point although that pixel stays unpainted, even when it lies
    // outside the picture, as (45, 7) does. The next LineTo starts from there.
    EXPECT_EQ(canvas().PenPos.X, c.x1);
    EXPECT_EQ(canvas().PenPos.Y, c.y1);
}

// Direction matters, since the start is painted and the end is not: from 2 to 6 the columns are 2
// to 5, from 6 back to 2 they are 6 down to 3.
const LineCase kLineCases[] = {
    {"RightWards", 2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}}},
    {"LeftWards", 6, 5, 2, 5, {{6, 5}, {5, 5}, {4, 5}, {3, 5}}},
    {"DownWards", 4, 2, 4, 6, {{4, 2}, {4, 3}, {4, 4}, {4, 5}}},
    {"UpWards", 4, 6, 4, 2, {{4, 6}, {4, 5}, {4, 4}, {4, 3}}},
    {"OnePixelLong", 3, 3, 4, 3, {{3, 3}}},
    {"ZeroLength", 3, 3, 3, 3, {}},
    {"Diagonal", 1, 1, 5, 5, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
    {"StartsLeftOfPicture", -3, 7, 2, 7, {{0, 7}, {1, 7}}},
    {"EndsBeyondPicture", 37, 7, 45, 7, {{37, 7}, {38, 7}, {39, 7}}},
};

INSTANTIATE_TEST_SUITE_P(Canvas, LineTest, ::testing::ValuesIn(kLineCases),
                         ByName());

TEST_F(CanvasTest, ConnectedLinesShareTheirCornerOnce) {
    // The first line paints columns 2 to 4 and stops short of the corner; the second starts at (5,
    // 2) and paints it, then ends before (5, 5).
    canvas().Pen.Color = kPen;
    canvas().MoveTo(2, 2);
    canvas().LineTo(5, 2);
    canvas().LineTo(5, 5);
    ExpectPicture([](int x, int y) {
        const bool top = y == 2 && x >= 2 && x <= 5;
        const bool side = x == 5 && y >= 2 && y <= 4;
        return top || side ? kPen : kPaper;
    });
}

// ---- Brush coupling ---------------------------------------------------------------

TEST_F(CanvasTest, ClearBrushFillsNothingUntilAColourMakesItSolidAgain) {
    canvas().Brush.SetStyle(bsClear);
    canvas().FillRect(Rect(0, 0, 10, 10));
    ExpectPicture([](int, int) { return kPaper; });

    canvas().Brush.SetColor(kInk);  // solid again, without setting the style
    EXPECT_EQ(canvas().Brush.GetStyle(), bsSolid);
    canvas().FillRect(Rect(0, 0, 10, 10));
    ExpectPicture([](int x, int y) { return x < 10 && y < 10 ? kInk : kPaper; });
}

TEST_F(CanvasTest, ClearingTheBrushForgetsItsColour) {
    canvas().Brush.SetColor(kInk);
    // Clearing resets the colour to white, and going back to solid does not restore kInk. Code
    // that needs a colour after a clear brush must set it again.
    canvas().Brush.SetStyle(bsClear);
    canvas().Brush.SetStyle(bsSolid);
    canvas().FillRect(Rect(0, 0, 10, 10));
    ExpectPicture([](int x, int y) { return x < 10 && y < 10 ? clWhite : kPaper; });
}

// ---- TextOut ---------------------------------------------------------------------

TEST_F(CanvasTest, TextUnderSolidBrushFillsItsCellAndNothingOutside) {
    const int w = canvas().TextWidth("12"), h = canvas().TextHeight("12");
    // A zero size would make the cell empty, so the size is checked before it is used.
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    canvas().Font.Color = kPen;
    canvas().Brush.SetColor(kInk);
    canvas().TextOut(5, 4, "12");
    const TRect cell{5, 4, 5 + w, 4 + h};
    int glyph = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const TColor c = canvas().Pixel(x, y);
            if (Inside(x, y, cell)) {
                // Text is drawn without blended edge pixels: inside the cell there is the brush
                // colour or the font colour and nothing between. Finding glyphs by comparing with
                // kPen relies on this.
                EXPECT_TRUE(c == kInk || c == kPen) << x << ", " << y;
                glyph += c == kPen;
            } else {
                EXPECT_EQ(c, kPaper) << x << ", " << y;
            }
        }
    EXPECT_GT(glyph, 0);
}

TEST_F(CanvasTest, TextUnderClearBrushChangesOnlyGlyphPixels) {
    // The same text under a solid brush gives the glyph pixels to expect.
    TBitmap solid;
    // Same size, same text position and an untouched font, so the two pictures can be compared
    // pixel by pixel.
    Paper(solid, 40, 30);
    solid.Canvas()->Font.Color = kPen;
    solid.Canvas()->Brush.SetColor(kInk);
    solid.Canvas()->TextOut(5, 4, "12");

    canvas().Font.Color = kPen;
    canvas().Brush.SetStyle(bsClear);
    canvas().TextOut(5, 4, "12");
    int glyph = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool isGlyph = solid.Canvas()->Pixel(x, y) == kPen;
            glyph += isGlyph;
            EXPECT_EQ(canvas().Pixel(x, y), isGlyph ? kPen : kPaper) << x << ", " << y;
        }
    // Without this the check would also pass if neither picture showed any text.
    EXPECT_GT(glyph, 0);
}

TEST_F(CanvasTest, TextCornerIsTheTopLeftOfItsCell) {
    // Drawn at (0, 0), no glyph pixel may lie outside the picture's cell:
    // a baseline taken for the top would push the glyphs above row 0.
    canvas().Font.Color = kPen;
    canvas().Brush.SetStyle(bsClear);
    canvas().TextOut(0, 0, "0123456789");
    const int h = canvas().TextHeight("0");
    bool topHalf = false;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < 40; ++x) topHalf = topHalf || canvas().Pixel(x, y) == kPen;
    EXPECT_TRUE(topHalf) << "digits drawn at row 0 must reach into the upper half of the cell";
    EXPECT_FALSE(AnyPixel(canvas(), Rect(0, h, 40, 30), kPen));

    // The same text moved by (7, 9) moves every pixel by (7, 9).
    TBitmap moved;
    // Large enough for every shifted read: the furthest is (39 + 7, 29 + 9), which is (46, 38).
    Paper(moved, 60, 40);
    moved.Canvas()->Font.Color = kPen;
    moved.Canvas()->Brush.SetStyle(bsClear);
    moved.Canvas()->TextOut(7, 9, "0123456789");
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(canvas().Pixel(x, y) == kPen, moved.Canvas()->Pixel(x + 7, y + 9) == kPen) << x << ", " << y;
}

// ---- CopyRect ----------------------------------------------------------------------

struct CopyCase {
    const char* name;
    TRect dest;
    TRect source;
};

class CopyRectTest : public CanvasTest, public ::testing::WithParamInterface<CopyCase> {};

// Source pixels carry their own coordinates, so every copied pixel tells
// where it came from.
TEST_P(CopyRectTest, CopiesTheOverlapOfBothPicturesAndNothingElse) {
    const CopyCase& c = GetParam();
    TBitmap source;
    // The limits 20 and 16 in the expectation below repeat this size and must change with it. The
    // blue value 99 differs from kPaper's 30, so a copied pixel cannot pass for an untouched one.
    source.SetSize(20, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) source.Canvas()->SetPixel(x, y, RGB(x, y, 99));

    canvas().CopyRect(c.dest, *source.Canvas(), c.source);

    // Nothing is stretched: the smaller width and height win, and an empty destination gives 0, so
    // no pixel counts as copied.
    const int w = std::min(c.dest.Width(), c.source.Width());
    const int h = std::min(c.dest.Height(), c.source.Height());
    ExpectPicture([&](int x, int y) {
        // Offsets are taken from the unclipped corners, so clipping one side does not shift the
        // other. With the destination at (-3, -2) and the source at (5, 5), pixel (0, 0) has
        // offset (3, 2) and shows source pixel (8, 7).
        const int dx = x - c.dest.Left, dy = y - c.dest.Top;
        const int sx = c.source.Left + dx, sy = c.source.Top + dy;
        const bool copied = dx >= 0 && dy >= 0 && dx < w && dy < h && sx >= 0 && sy >= 0 && sx < 20 && sy < 16;
        return copied ? RGB(sx, sy, 99) : kPaper;
    });
}

const CopyCase kCopyCases[] = {
    {"SameRectangle", {0, 0, 20, 16}, {0, 0, 20, 16}},
    {"Offset", {10, 5, 18, 12}, {3, 2, 11, 9}},
    {"DestinationLeftOfPicture", {-3, -2, 7, 8}, {5, 5, 15, 15}},
    {"SourceLeftOfPicture", {4, 4, 14, 14}, {-4, -3, 6, 7}},
    {"SourceBeyondItsPicture", {0, 0, 30, 30}, {0, 0, 30, 30}},
    {"DestinationBeyondPicture", {34, 24, 54, 40}, {0, 0, 20, 16}},
    {"ImageLargerThanBuffer", {0, 0, 40, 30}, {0, 0, 40, 30}},
    {"EmptyDestination", {5, 5, 5, 15}, {0, 0, 10, 10}},
};

INSTANTIATE_TEST_SUITE_P(Canvas, CopyRectTest, ::testing::ValuesIn(kCopyCases),
                         ByName());

}  // namespace

}  // namespace tolvar

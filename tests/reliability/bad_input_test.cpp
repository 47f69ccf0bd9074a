// Bad input of every kind, and what the indicator makes of it. Each case
// here backs one row of the table "Bad input" in docs/reliability.md.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include <sys/resource.h>

#include <tolvar/Sound.h>

#include "TestSupport.h"

namespace tolvar {

namespace reliability {
namespace {

using namespace test;

constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr long double kInf = std::numeric_limits<long double>::infinity();

// Whether the picture shows `text` in white with its top-left corner at
// (x, y), the area from x up to column `right` (the picture's right edge
// when 0) and `rows` rows down holding nothing else: the same text drawn on
// a black picture of the same size must give the same pixels there.
::testing::AssertionResult ShowsText(TCanvas* picture, int x, int y, const String& text, int right = 0,
                                     int rows = 13) {
    TBitmap& shown = picture->Owner();
    TBitmap expected;
    expected.SetSize(shown.Width(), shown.Height());
    TCanvas* c = expected.Canvas();
    c->Brush.SetColor(clBlack);
    c->FillRect(Rect(0, 0, shown.Width(), shown.Height()));
    c->Font = picture->Font;
    c->Font.Color = clWhite;
    c->Brush.SetStyle(bsClear);
    c->TextOut(x, y, text);
    for (int row = y - 1; row < y + rows; ++row)
        for (int col = x; col < (right ? right : shown.Width()); ++col)
            if (picture->Pixel(col, row) != c->Pixel(col, row))
                return ::testing::AssertionFailure() << "\"" << text << "\" differs at (" << col << ", " << row << ")";
    return ::testing::AssertionSuccess();
}

// Readout of the selected bar's value: text at (256, header top 4 + 18),
// its zone's square at (240, 24) to (248, 32).
constexpr int kReadoutX = 256, kReadoutY = 22;
constexpr int kReadoutSquareX = 243, kReadoutSquareY = 27;
// A click on the plot at the left edge of bar 0.
constexpr int kClickX = BarLeft(0), kClickY = 200;

// ---- One bad value under the limits 170 / 190 and full scale 200 ------------

enum class Bar { Flat, ToTheTop };

// Cases print as their names in failure messages.
template <typename Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct ValueCase {
    const char* name;
    long double value;
    int tag;  // of the mode's menu item: kTagOff, kTagDam, kTagLimit
    std::uint32_t normal, warning, alarm;
    Bar bar;
    const char* readout;  // text after "Текущее значение : ", then " V"
    TColor square;        // colour of the readout's zone square
};

class BadValue : public IndicatorTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(BadValue, IsClassifiedDrawnAndReadOut) {
    const ValueCase& c = GetParam();
    t->FUnits = "V";
    t->SetFullScale(200);
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    t->SetValues({c.value});
    PickMode(c.tag);
    probe.Image()->MouseDown(mbLeft, 0, kClickX, kClickY);
    t->Redraw();

    EXPECT_EQ(probe.NormalCount(), c.normal);
    EXPECT_EQ(probe.WarningCount(), c.warning);
    EXPECT_EQ(probe.AlarmCount(), c.alarm);
    const int barColumn = BarLeft(0) + 3;
    if (c.bar == Bar::Flat) {
        EXPECT_EQ(Buffer().Pixel(barColumn, kBaseline - 1), clBlack) << "no bar above the baseline";
    } else {
        EXPECT_EQ(Buffer().Pixel(barColumn, kBaseline - 1), c.square);
        EXPECT_EQ(Buffer().Pixel(barColumn, 0), c.square) << "the bar is cut at the top edge";
    }
    EXPECT_TRUE(ShowsText(&Buffer(), kReadoutX, kReadoutY, String("Текущее значение : ") + c.readout + " V"));
    EXPECT_EQ(Buffer().Pixel(kReadoutSquareX, kReadoutSquareY), c.square);
}

const ValueCase kBadValues[] = {
    {"NanUnderThreshold", kNaN, kTagDam, 0, 0, 1, Bar::Flat, "NAN", clRed},
    {"NanUnderTolerance", kNaN, kTagLimit, 0, 0, 1, Bar::Flat, "NAN", clRed},
    {"NanControlOff", kNaN, kTagOff, 1, 0, 0, Bar::Flat, "NAN", clLime},
    {"PlusInfinity", kInf, kTagDam, 0, 0, 1, Bar::Flat, "INF", clRed},
    {"MinusInfinity", -kInf, kTagDam, 0, 0, 1, Bar::Flat, "-INF", clRed},
    {"NegativeZero", -0.0L, kTagDam, 0, 0, 0, Bar::Flat, "0", clBlack},
    {"Denormal", LDBL_TRUE_MIN, kTagDam, 1, 0, 0, Bar::Flat, "3.64519953188247E-4951", clLime},
    {"ProductBeyondInt64", 1e19L, kTagDam, 0, 0, 1, Bar::Flat, "1E19", clRed},
    {"LargestExtended", -LDBL_MAX, kTagDam, 0, 0, 1, Bar::Flat, "-1.18973149535723E4932", clRed},
    {"ProductBeyondInt32", 1e12L, kTagDam, 0, 0, 1, Bar::ToTheTop, "1000000000000", clRed},
};
INSTANTIATE_TEST_SUITE_P(Reliability, BadValue, ::testing::ValuesIn(kBadValues),
                         [](const auto& info) { return String(info.param.name); });

// ---- Bad settings: full scale and limits ------------------------------------

struct SettingCase {
    const char* name;
    long double fullScale, lower, upper;
    int redraws;
    long double upperAfter, lowerAfter;
    TControlMode modeAfter;
    const char* bottomLabel;  // tick 0
    const char* topLabel;     // tick 10
    bool barsFlat;
};

class BadSetting : public IndicatorTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(BadSetting, IsAbsorbedAtTheNextRedraw) {
    const SettingCase& c = GetParam();
    t->SetValues({100});
    t->SetFullScale(c.fullScale);
    t->SetLowerLimit(c.lower);
    t->SetUpperLimit(c.upper);
    PickMode(kTagDam);  // threshold control, before the limits are reconciled
    for (int i = 1; i < c.redraws; ++i) t->Redraw();

    EXPECT_EQ(probe.UpperLimit(), c.upperAfter);
    EXPECT_EQ(probe.LowerLimit(), c.lowerAfter);
    EXPECT_EQ(probe.Mode(), c.modeAfter);
    EXPECT_TRUE(probe.Menu()->Items(int(c.modeAfter))->Checked());
    // Scale of a 596 x 360 picture: base 324, step round(264 / 10) = 26,
    // label of tick i at (20, 324 - 26 i - 4).
    // Labels end before the plot's left edge at 72.
    EXPECT_TRUE(ShowsText(&Buffer(), 20, 320, c.bottomLabel, 72, 11));
    EXPECT_TRUE(ShowsText(&Buffer(), 20, 60, c.topLabel, 72, 11));
    const bool flat = Buffer().Pixel(BarLeft(0) + 3, kBaseline - 1) == clBlack;
    EXPECT_EQ(flat, c.barsFlat);
}

const SettingCase kBadSettings[] = {
    // A full scale that is not a number is taken as 0: the first redraw
    // lowers both limits to 0, the second switches control off.
    {"NanFullScale", kNaN, 170, 190, 2, 0, 0, cmNotUse, " 0.00", " 0.00", true},
    {"NanUpperLimit", 200, 170, kNaN, 1, 0, 0, cmNotUse, " 0.00", "200.00", false},
    {"NanLowerLimit", 200, kNaN, 190, 1, 190, 0, cmDam, " 0.00", "200.00", false},
    {"InfiniteFullScale", kInf, 170, 190, 1, 190, 170, cmDam, "  NAN", "  INF", true},
    {"MinusInfiniteFullScale", -kInf, 170, 190, 1, 190, 170, cmDam, "  NAN", " -INF", true},
    {"DenormalFullScale", LDBL_TRUE_MIN, 170, 190, 1, LDBL_TRUE_MIN, LDBL_TRUE_MIN, cmDam, " 0.00", " 0.00",
     true},
    {"InfiniteUpperLimit", 200, 170, kInf, 1, 200, 170, cmDam, " 0.00", "200.00", false},
    {"MinusInfiniteLowerLimit", 200, -kInf, 190, 1, 190, 190, cmDam, " 0.00", "200.00", false},
    {"NegativeZeroUpperLimit", 200, 170, -0.0L, 1, 0, 0, cmNotUse, " 0.00", "200.00", false},
};
INSTANTIATE_TEST_SUITE_P(Reliability, BadSetting, ::testing::ValuesIn(kBadSettings),
                         [](const auto& info) { return String(info.param.name); });

// ---- Clicks and menu picks that must change nothing -------------------------

struct IgnoredClick {
    const char* name;
    TMouseButton button;
    int x, y;
};

class IgnoredClicks : public IndicatorTest, public ::testing::WithParamInterface<IgnoredClick> {};

TEST_P(IgnoredClicks, LeaveSelectionAndPictureAlone) {
    TArrValue values;
    values.SetLength(20);
    for (int i = 0; i < 20; ++i) values[i] = 10 * i;
    t->SetFullScale(200);
    t->SetValues(values);
    t->Redraw();
    probe.Image()->MouseDown(mbLeft, 0, BarLeft(3), kClickY);
    ASSERT_EQ(probe.Selected(), 3);
    const QImage before = probe.Image()->Picture()->Image()->copy();

    const IgnoredClick& c = GetParam();
    probe.Image()->MouseDown(c.button, 0, c.x, c.y);
    EXPECT_EQ(probe.Selected(), 3);
    EXPECT_TRUE(*probe.Image()->Picture()->Image() == before);
}

const IgnoredClick kIgnoredClicks[] = {
    {"RightButton", mbRight, BarLeft(5), kClickY},
    {"MiddleButton", mbMiddle, BarLeft(5), kClickY},
    {"AbovePlot", mbLeft, BarLeft(5), 59},
    {"BelowMarkerRow", mbLeft, BarLeft(5), 360 - 19},
    {"LeftOfFirstBar", mbLeft, 63, kClickY},
    {"TiePastLastBar", mbLeft, BarLeft(20) - 8, kClickY},  // 19.5 rounds to 20, past index 19
    {"LargestX", mbLeft, INT_MAX, kClickY},
    {"SmallestX", mbLeft, INT_MIN, kClickY},
    {"LargestY", mbLeft, BarLeft(5), INT_MAX},
    {"SmallestY", mbLeft, BarLeft(5), INT_MIN},
};
INSTANTIATE_TEST_SUITE_P(Reliability, IgnoredClicks, ::testing::ValuesIn(kIgnoredClicks),
                         [](const auto& info) { return String(info.param.name); });

class UnknownMenuTag : public IndicatorTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnknownMenuTag, ChangesNothing) {
    t->SetFullScale(200);
    t->SetUpperLimit(190);
    t->SetValues({100});
    PickMode(kTagDam);
    const String status = probe.StatusLabel()->Caption();
    const QImage before = probe.Image()->Picture()->Image()->copy();

    TMenuItem* item = probe.Menu()->Items(2);
    const int tag = item->Tag;
    item->Tag = GetParam();
    item->Click();
    item->Tag = tag;

    EXPECT_EQ(probe.Mode(), cmDam);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(probe.Menu()->Items(i)->Checked(), i == 1) << "item " << i;
    EXPECT_EQ(probe.StatusLabel()->Caption(), status);
    EXPECT_TRUE(*probe.Image()->Picture()->Image() == before) << "no redraw";
}

INSTANTIATE_TEST_SUITE_P(Reliability, UnknownMenuTag, ::testing::Values(0, 4, -1, INT_MIN, INT_MAX));

// ---- Values arrays ----------------------------------------------------------

using BadArray = IndicatorTest;

// Bar i of the longer array holds 100 + i, so that the readout names the
// value of the bar it reads and no other.
TEST_F(BadArray, SelectionPastAShorterArrayIsKeptButNotReadOut) {
    TArrValue longer;
    longer.SetLength(20);
    for (int i = 0; i < 20; ++i) longer[i] = 100 + i;
    t->SetFullScale(200);
    t->SetValues(longer);
    t->Redraw();
    probe.Image()->MouseDown(mbLeft, 0, BarLeft(10), kClickY);
    ASSERT_EQ(probe.Selected(), 10);

    t->SetValues({50, 60, 70});
    t->Redraw();
    EXPECT_EQ(probe.Selected(), 10);
    for (int y = 4; y < 52; ++y)
        for (int x = 240; x < 440; ++x)
            ASSERT_EQ(Buffer().Pixel(x, y), clBlack) << "readout area not empty at (" << x << ", " << y << ")";
    EXPECT_FALSE(AnyPixel(Buffer(), Rect(72, 340, 596, 348), clAqua)) << "a marker under a bar of no array";
    EXPECT_EQ(probe.Image()->Widget()->accessibleDescription().indexOf("Выбран"), -1)
        << probe.Image()->Widget()->accessibleDescription().toStdString();

    t->SetValues(longer);
    t->Redraw();
    EXPECT_TRUE(ShowsText(&Buffer(), kReadoutX, 6, "Выбран индикатор : 10", 0, 11));
    EXPECT_TRUE(ShowsText(&Buffer(), kReadoutX, kReadoutY, "Текущее значение : 110 "));
    EXPECT_TRUE(AllPixels(Buffer(), Rect(BarLeft(10), 340, BarLeft(10) + 8, 348), clAqua));
}

TEST_F(BadArray, VeryLongArrayIsCountedWholeAndDrawnWherePictureReaches) {
    constexpr int kCount = 1 << 16;
    TArrValue values;
    values.SetLength(kCount);
    for (int i = 0; i < kCount; ++i) values[i] = 100;
    t->SetFullScale(200);
    t->SetValues(values);
    t->Redraw();
    EXPECT_EQ(probe.NormalCount(), std::uint32_t(kCount));
    // Legend row 0: text at (56, 4 + 2).
    EXPECT_TRUE(ShowsText(&Buffer(), 56, 6, "Число индикаторов : 65536", 240, 11));
    // Bar 32 (x 584..591) is the last inside the 596-pixel picture.
    EXPECT_EQ(Buffer().Pixel(BarLeft(32) + 7, kBaseline - 1), clLime);

    // A bar far outside the picture can still be selected and read out.
    probe.Image()->MouseDown(mbLeft, 0, BarLeft(40000), kClickY);
    EXPECT_EQ(probe.Selected(), 40000);
    EXPECT_TRUE(ShowsText(&Buffer(), kReadoutX, 6, "Выбран индикатор : 40000", 0, 11));
}

// ---- Colours written directly by the host -----------------------------------

struct ColourCase {
    const char* name;
    TColor assigned;
    TColor painted;
};

class OddNormalColour : public IndicatorTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(OddNormalColour, PaintsItsLow24Bits) {
    t->FNormalColor = GetParam().assigned;
    t->SetFullScale(200);
    t->SetValues({100});
    t->Redraw();
    EXPECT_EQ(Buffer().Pixel(BarLeft(0) + 3, kBaseline - 1), GetParam().painted);
}

const ColourCase kColours[] = {
    {"AllBitsSet", TColor(-1), clWhite},
    {"TopByteSet", TColor(0xFF00FF00u), clLime},
    {"SystemColourFlag", TColor(0x80000005u), RGB(5, 0, 0)},
};
INSTANTIATE_TEST_SUITE_P(Reliability, OddNormalColour, ::testing::ValuesIn(kColours),
                         [](const auto& info) { return String(info.param.name); });

// ---- Sizes ------------------------------------------------------------------

using BadSize = IndicatorTest;

// Lifts the limits CreateOnPanel put on the host's panel and gives it a size.
void ForcePanelSize(TPanel* panel, int width, int height) {
    panel->SetMinWidth(0);
    panel->SetMinHeight(0);
    panel->SetBounds(0, 0, width, height);
}

TEST_F(BadSize, PictureSmallerThanTheMarginsUsesTheLayoutUnchanged) {
    ForcePanelSize(&panel, 100, 60);
    probe.ResizeTimerFire();
    ASSERT_EQ(probe.Buffer()->Width(), 96);
    ASSERT_EQ(probe.Buffer()->Height(), 20);
    t->SetFullScale(76);
    t->SetValues({38});
    t->Redraw();
    // Plot height 20 - 96 = -76, baseline 60 - 76 = -16, above the picture;
    // the bar runs from there down to -16 - trunc(38 * (-76 / 76)) = 22, and
    // the legend area (x 40..239, from row 4) is cleared over it afterwards:
    // rows 0..3 of x 72..79 show the bar.
    EXPECT_EQ(probe.PlotBottom(), -16);
    for (int y = 0; y < 4; ++y)
        for (int x = BarLeft(0); x < BarLeft(0) + 8; ++x)
            EXPECT_EQ(Buffer().Pixel(x, y), clLime) << "(" << x << ", " << y << ")";
    EXPECT_EQ(Buffer().Pixel(BarLeft(0) + 8, 2), clBlack);
    EXPECT_EQ(Buffer().Pixel(BarLeft(0) + 3, 4), clBlack);
    // The click band from the plot's top (60) to the baseline + 16 (0) is empty.
    for (int y = -20; y < 80; ++y) probe.Image()->MouseDown(mbLeft, 0, BarLeft(0), y);
    EXPECT_EQ(probe.Selected(), -1);
}

TEST_F(BadSize, EmptyPictureDrawsNothingButStillCounts) {
    ForcePanelSize(&panel, 4, 40);
    probe.ResizeTimerFire();
    EXPECT_EQ(probe.Buffer()->Width(), 0);
    EXPECT_EQ(probe.Buffer()->Height(), 0);
    t->SetFullScale(200);
    t->SetValues({100, 0});
    t->Redraw();
    probe.Image()->MouseDown(mbLeft, 0, BarLeft(0), 60);
    t->Clear();
    t->Redraw();
    EXPECT_EQ(probe.NormalCount(), 2u);
    EXPECT_EQ(probe.Buffer()->Image(), nullptr);
}

TEST_F(BadSize, NegativePanelSizeStopsAtTheMinimum) {
    panel.SetBounds(0, 0, -50, -50);
    probe.ResizeTimerFire();
    EXPECT_EQ(probe.Buffer()->Width(), 376);
    EXPECT_EQ(probe.Buffer()->Height(), 260);
}

// Holds the address space of this process to what it uses now plus
// `headroom` (the soft limit only, so it can be lifted again).
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t headroom) {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = rlim_t(VirtualKiB()) * 1024 + headroom;
        ok_ = setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    bool ok() const { return ok_; }

private:
        rlimit saved_{};
    bool ok_ = false;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(BadSize, APictureThatCannotBeAllocatedKeepsItsLastSize) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing an allocation";
    t->SetFullScale(200);
    t->SetValues({100});
    t->Redraw();
    {
        // 200 MB more; a 16000 x 16000 picture takes 977 MB.
        AddressSpaceLimit limit(200u << 20);
        ASSERT_TRUE(limit.ok());
        ForcePanelSize(&panel, 16000, 16000);
        probe.ResizeTimerFire();
    }
    EXPECT_EQ(probe.Buffer()->Width(), 596);
    EXPECT_EQ(probe.Buffer()->Height(), 360);
    EXPECT_EQ(probe.Image()->Picture()->Width(), 596);
    EXPECT_EQ(probe.Image()->Picture()->Height(), 360);
    EXPECT_EQ(probe.Image()->Width(), 596);
    EXPECT_TRUE(probe.Image()->Visible()) << "shown again at its last size";
    // Bar 0 of 100 on 200: rows 324 - 132 = 192 to 323.
    EXPECT_EQ(probe.Image()->Picture()->Canvas()->Pixel(BarLeft(0), 192), clLime);
    // And it goes on: the next size that fits is taken.
    ForcePanelSize(&panel, 700, 500);
    probe.ResizeTimerFire();
    EXPECT_EQ(probe.Buffer()->Width(), 696);
    EXPECT_EQ(probe.Image()->Picture()->Height(), 460);
}

TEST(BadWindowSize, NegativeClientSizeGivesTheMinimum) {
    TTolvar* t = TTolvar::Create(-100, INT_MIN);
    TTolvarProbe p(t);
    EXPECT_EQ(p.Form()->ClientWidth(), 380);
    EXPECT_EQ(p.Form()->ClientHeight(), 300);
    EXPECT_EQ(p.Buffer()->Width(), 376);
    EXPECT_EQ(p.Buffer()->Height(), 260);
    t->Release();
}

// ---- Lifecycle --------------------------------------------------------------

TEST(AfterRelease, HostPanelResizeReachesNoFreedIndicator) {
    TPanel host;
    host.SetBounds(0, 0, 600, 400);
    TTolvar::CreateOnPanel(&host)->Release();
    host.SetMinWidth(0);
    host.SetBounds(0, 0, 700, 500);  // AddressSanitizer reports any use of the freed indicator
    host.SetBounds(0, 0, 10, 10);
    EXPECT_EQ(host.Width(), 10);
}

TEST(AfterRelease, PendingResizeTimerNeverFires) {
    TPanel host;
    host.SetBounds(0, 0, 600, 400);
    TTolvar* t = TTolvar::CreateOnPanel(&host);
    t->SetValues({1});
    host.SetBounds(0, 0, 700, 500);  // picture hidden, timer started
    t->Release();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    SUCCEED() << "no tick reached the freed indicator";
}

}  // namespace
}  // namespace reliability

}  // namespace tolvar

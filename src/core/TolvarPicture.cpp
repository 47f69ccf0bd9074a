// The picture: layout of the off-screen buffer, the bars with their numbers
// and the background.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <tolvar/SysUtils.h>
#include "TolvarEngine.h"
#include "TolvarGeometry.h"
#include "TolvarPainter.h"

namespace tolvar {

using detail::ClampToInt32;
using detail::kBarPitch;
using detail::kBarWidth;
using detail::kHatchPitch;
using detail::TruncExactly;

namespace {

constexpr int kMargin = 8;         // left and right; 4 at top and bottom
constexpr int kHeaderHeight = 56;
constexpr int kFooterHeight = 32;
constexpr int kScaleWidth = 64;
constexpr int kPlotTop = 60;
constexpr int kPlotLeft = 72;
// How far the band and the peak tick reach past each side of the bar.
constexpr int kExtraOverhang = 2;
// The shelved mark's top, below the footer's top (under the bar's number
// and the selection strip).
constexpr int kShelvedMarkTop = 24;
// Widest reach of a bar number to the left of its cell: a bar whose left
// edge lies this far past the right edge of the picture shows nothing.
constexpr int kTextOverhang = 8;

// Whether a bar with its left edge at x can put any pixel into a picture of
// the given width: the bar and its number start at x, and the number may
// reach kTextOverhang to the left of it.
bool ReachesPicture(std::int64_t x, int width) { return x - kTextOverhang < width; }

// The index of the first bar that cannot reach the picture; every later bar
// lies further right and cannot either.
int FirstBarPastPicture(int width, int plotLeft) {
    const std::int64_t reach = std::int64_t(width) + kTextOverhang - plotLeft;  // x offsets below this reach it
    if (reach <= 0) return 0;
    return int(std::min<std::int64_t>((reach + kBarPitch - 1) / kBarPitch, std::numeric_limits<int>::max()));
}


// The rows of magnitudes under a full scale and a layout, with the factor
// worked out once for a bar's several rows. A magnitude v lies at row
// b - trunc(v * (plot height / |full scale|)): factor first, then the
// product, since this order decides the last bit, and so the truncated pixel
// where the product lies at a whole number. A row far above the picture is
// held at the int32 range rather than wrapping around (the canvas clips it);
// a full scale of about zero or a product past the int64 range gives b.
class TRowScale {
public:
    TRowScale(const TTolvarLayout& Layout, long double FullScale) : FBottom(Layout.PlotBottom) {
        const long double fullScale = std::fabs(FullScale);
        FFlat = fullScale < 1e-10L;
        if (!FFlat) FFactor = Layout.Plot.Height / fullScale;
    }
    std::int32_t operator()(long double X) const {
        if (FFlat) return FBottom;
        const long double product = X * FFactor;
        constexpr long double kInt64Limit = 9223372036854775808.0L;  // 2^63
        if (!std::isfinite(product) || product >= kInt64Limit || product < -kInt64Limit) return FBottom;
        return ClampToInt32(std::int64_t(FBottom) - TruncExactly(product));
    }

private:
    std::int32_t FBottom;
    bool FFlat = true;
    long double FFactor = 0;
};

// Fills rows Top to Bottom - 1 of the columns X - 2 to X + 9 around the bar
// at column X in Color, leaving out what the bar covers from row BarTop down
// (it is drawn over them anyway): whole rows above the bar, the two sides
// beside it. Written straight into the picture's rows, clipped to it: the
// sides are two pixels wide, and a canvas fill per side and row costs more
// than the pixels. A bar wholly inside the picture (every one but the last
// that shows) takes fills of fixed widths.
void FillBehindBar(TBitmap& B, std::int32_t X, std::int32_t BarTop, int Top, int Bottom, TColor Color) {
    constexpr int kSpan = kBarWidth + 2 * kExtraOverhang;
    std::uint32_t* const bits = B.Bits();
    const int top = std::max(Top, 0), bottom = std::min(Bottom, B.Height());
    if (!bits || top >= bottom) return;
    const std::uint32_t pixel = 0xFF000000u | (std::uint32_t(GetRValue(Color)) << 16) |
                                (std::uint32_t(GetGValue(Color)) << 8) | std::uint32_t(GetBValue(Color));
    const std::ptrdiff_t stride = B.Stride();
    const int split = std::clamp(BarTop, top, bottom);
    std::uint32_t* row = bits + std::ptrdiff_t(top) * stride;
    const std::int64_t left = std::int64_t(X) - kExtraOverhang;
    if (left >= 0 && left + kSpan <= B.Width()) {
        std::uint32_t* at = row + left;
        for (int y = top; y < split; ++y, at += stride) std::fill_n(at, kSpan, pixel);
        for (int y = split; y < bottom; ++y, at += stride) {
            std::fill_n(at, kExtraOverhang, pixel);
            std::fill_n(at + kExtraOverhang + kBarWidth, kExtraOverhang, pixel);
        }
        return;
    }
    const auto clip = [&](std::int64_t x) { return std::clamp<std::int64_t>(x, 0, B.Width()); };
    const std::int64_t l = clip(left), bl = clip(X), br = clip(std::int64_t(X) + kBarWidth), r = clip(left + kSpan);
    for (int y = top; y < split; ++y, row += stride) std::fill(row + l, row + r, pixel);
    for (int y = split; y < bottom; ++y, row += stride) {
        std::fill(row + l, row + bl, pixel);
        std::fill(row + br, row + r, pixel);
    }
}

}  // namespace

void HatchInside(TCanvas& c, int Left, int Top, int Right, int Bottom, TColor Color) {
    for (int y = Top + 1; y < Bottom - 1; ++y)
        for (int x = Left + 1; x < Right - 1; ++x)
            if ((x - Left + y - Top) % kHatchPitch == 0) c.SetPixel(x, y, Color);
}

TTolvarLayout TTolvarLayout::Of(int W, int H) {
    TTolvarLayout l;
    l.Header = {kMargin, 4, kHeaderHeight, W - 2 * kMargin};
    l.Footer = {kMargin, H - 4 - kFooterHeight, kFooterHeight, W - 2 * kMargin};
    l.Scale = {kMargin, kPlotTop, H - 8 - kHeaderHeight - kFooterHeight, kScaleWidth};
    l.Plot = {kPlotLeft, kPlotTop, l.Scale.Height, (W - 2 * kMargin) - kScaleWidth};
    l.PlotBottom = l.Plot.Top + l.Plot.Height;
    return l;
}

std::int32_t TTolvarLayout::ValueToY(long double FullScale, long double X) const {
    return TRowScale(*this, FullScale)(X);
}

TTolvarPainter::TTolvarPainter(const TTolvarEngine& Engine, TBitmap& Buffer, std::int32_t Selected,
                               const TTolvarLayout& Layout)
    : FEngine(Engine), FColors(Engine.Colors()), FBuffer(&Buffer), FSelected(Selected), FLayout(Layout) {}

void TTolvarPainter::DrawBar() {
    const TTolvarLayout& L = FLayout;
    FCurX = ClampToInt32(std::int64_t(FCurIndex) * kBarPitch + L.Plot.Left);
    TCanvas* c = FBuffer->Canvas();
    const bool visible = ReachesPicture(FCurX, FBuffer->Width());
    const TBarExtras* extras = visible ? FEngine.ExtrasOf(FCurIndex) : nullptr;
    const bool noData = FCurZone == vzNoData;
    const std::int32_t top = visible && !noData ? ValueToY(std::fabs(FCurValue)) : L.Plot.Top;
    if (visible && !noData && FEngine.Settings().Isa101 && FEngine.Settings().Mode != cmNotUse) DrawRangeBand(top);
    if (extras) DrawBand(*extras, top);
    if (visible && noData) {
        DrawNoDataCell();
    } else {
        c->Brush.SetStyle(bsSolid);
        c->Brush.SetColor(FCurColor);
        c->Pen.Color = c->Brush.GetColor();
        if (visible) c->Rectangle(FCurX, L.PlotBottom, FCurX + kBarWidth, top);
    }
    c->Font.Color = RGB(255, 255, 255);
    c->Brush.SetStyle(bsClear);
    if (visible) c->TextOut(FCurX, L.Footer.Top, IntToStr(FCurIndex));
    if (extras && extras->Shelved) DrawShelvedMark();
}

void TTolvarPainter::DrawBand(const TBarExtras& X, std::int32_t BarTop) {
    // Rows of the plot only; a magnitude equal to the bar's has the bar's row.
    const TTolvarLayout& L = FLayout;
    const TRowScale scale(L, FEngine.Settings().FullScale);
    const bool hasBar = FCurZone != vzNoData;
    const long double barMagnitude = std::fabs(FCurValue);
    const auto rowOf = [&](long double magnitude, int lastRow) {
        return std::clamp(hasBar && magnitude == barMagnitude ? BarTop : scale(magnitude), L.Plot.Top, lastRow);
    };
    const int barTop = std::clamp(BarTop, L.Plot.Top, L.PlotBottom);
    if (X.BandLow && X.BandHigh && !std::isnan(*X.BandLow) && !std::isnan(*X.BandHigh)) {
        // The magnitudes the signed range covers: from zero when it holds
        // zero, else between the magnitudes of its ends.
        const long double a = std::fabs(*X.BandLow), b = std::fabs(*X.BandHigh);
        const bool holdsZero = (*X.BandLow <= 0) != (*X.BandHigh <= 0) || *X.BandLow == 0 || *X.BandHigh == 0;
        const long double low = holdsZero ? 0.0L : std::min(a, b), high = std::max(a, b);  // no NaN here
        FillBehindBar(*FBuffer, FCurX, barTop, rowOf(high, L.PlotBottom), rowOf(low, L.PlotBottom), FColors.Band);
    }
    if (X.Peak && !std::isnan(*X.Peak)) {
        const int y = rowOf(std::fabs(*X.Peak), L.PlotBottom - 1);
        FillBehindBar(*FBuffer, FCurX, barTop, y, y + 1, FColors.Peak);
    }
}

void TTolvarPainter::DrawRangeBand(std::int32_t BarTop) {
    // The values judged normal, from low up to high: between the lower and
    // upper limits under tolerance control, below the lower one under
    // threshold control; within lo and hi.
    const TTolvarSettings& s = FEngine.Settings();
    const bool sign = s.SignedLimits;
    const auto& own = FEngine.BarLimits();
    const bool hasOwn = std::size_t(FCurIndex) < own.size() && own[std::size_t(FCurIndex)];
    const long double lower = hasOwn ? own[std::size_t(FCurIndex)]->Lower : s.LowerLimit;
    const long double upper = hasOwn ? own[std::size_t(FCurIndex)]->Upper : s.UpperLimit;
    const long double floor = sign ? -std::fabs(s.FullScale) : 0.0L;
    long double low = s.Mode == cmLimit ? lower : floor, high = s.Mode == cmLimit ? upper : lower;
    const TAlarmLimits four = FEngine.AlarmLimitsOf(FCurIndex);
    const auto at = [&](long double l) { return sign ? l : std::fabs(l); };
    if (four.Lo) low = std::max(low, at(*four.Lo));
    if (four.Hi) high = std::min(high, at(*four.Hi));
    if (!(low < high)) return;
    // The magnitudes that range covers, as for the history band.
    const long double a = std::fabs(low), b = std::fabs(high);
    const bool holdsZero = (low <= 0) != (high <= 0) || low == 0 || high == 0;
    const long double from = holdsZero ? 0.0L : std::min(a, b), to = std::max(a, b);
    const TTolvarLayout& L = FLayout;
    const auto row = [&](long double m) { return std::clamp(ValueToY(m), L.Plot.Top, L.PlotBottom); };
    FillBehindBar(*FBuffer, FCurX, std::clamp(BarTop, L.Plot.Top, L.PlotBottom), row(to), row(from), FColors.RangeBand);
}

void TTolvarPainter::DrawNoDataCell() {
    TCanvas* c = FBuffer->Canvas();
    const int top = FLayout.Plot.Top, bottom = FLayout.PlotBottom;
    c->Brush.SetColor(FColors.Back);
    c->Pen.Color = FColors.NoData;
    c->Rectangle(FCurX, top, FCurX + kBarWidth, bottom);
    HatchInside(*c, FCurX, top, FCurX + kBarWidth, bottom, FColors.NoData);
}

void TTolvarPainter::DrawShelvedMark() {
    TCanvas* c = FBuffer->Canvas();
    const int top = FLayout.Footer.Top + kShelvedMarkTop;
    c->Brush.SetStyle(bsClear);
    c->Pen.Color = FColors.Shelved;
    c->Rectangle(FCurX, top, FCurX + kBarWidth, top + kBarWidth);
}

void TTolvarPainter::LoadCurrentBar(int Index) {
    FCurIndex = Index;
    FCurValue = FEngine.Values()[Index];
    FCurZone = FEngine.ZoneOf(Index);
    FCurColor = FEngine.ZoneColor(FCurZone);
}

void TTolvarPainter::DrawBars() {
    FLayout = TTolvarLayout::Of(FBuffer->Width(), FBuffer->Height());
    FCounts = {};
    const TControlMode mode = FEngine.Settings().Mode;
    const int last = FEngine.Values().Length() - 1;
    if (last >= 0) {
        // Bars from firstHidden on cannot show. All of them but the last are
        // only classified and counted, in bulk; the last goes through DrawBar
        // like any other, so that the current-bar fields and the canvas end
        // as a loop over every bar leaves them.
        const int firstHidden = std::min(FirstBarPastPicture(FBuffer->Width(), FLayout.Plot.Left), last);
        for (int i = 0; i < firstHidden; ++i) {
            LoadCurrentBar(i);
            DrawBar();
            FCounts.Count(mode, FCurZone);
        }
        FEngine.ClassifyAndCount(firstHidden, last, FCounts);
        LoadCurrentBar(last);
        DrawBar();
        FCounts.Count(mode, FCurZone);
    }
    DrawLimitLines();
    DrawSetPoints();
    DrawPriorityShapes();
    DrawLegend();
    DrawSelection();
}

void TTolvarPainter::FillBackground(TColor Color) {
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetColor(Color);
    c->Brush.SetStyle(bsSolid);
    c->FillRect(Rect(0, 0, FBuffer->Width(), FBuffer->Height()));
}

}  // namespace tolvar

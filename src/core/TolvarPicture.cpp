// The picture: layout of the off-screen buffer, the bars with their numbers
// and the background.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <tolvar/SysUtils.h>
#include "TolvarEngine.h"
#include "TolvarGeometry.h"

namespace tolvar {

using detail::ClampToInt32;
using detail::kBarPitch;

namespace {

constexpr int kMargin = 8;         // left and right; 4 at top and bottom
constexpr int kHeaderHeight = 56;
constexpr int kFooterHeight = 32;
constexpr int kScaleWidth = 64;
constexpr int kPlotTop = 60;
constexpr int kPlotLeft = 72;
constexpr int kBarWidth = 8;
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


}  // namespace

void TTolvarEngine::ComputeLayout() { ComputeLayout(FBuffer->Width(), FBuffer->Height()); }

void TTolvarEngine::ComputeLayout(int W, int H) {
    FHeader = {kMargin, 4, kHeaderHeight, W - 2 * kMargin};
    FFooter = {kMargin, H - 4 - kFooterHeight, kFooterHeight, W - 2 * kMargin};
    FScale = {kMargin, kPlotTop, H - 8 - kHeaderHeight - kFooterHeight, kScaleWidth};
    FPlot = {kPlotLeft, kPlotTop, FScale.Height, (W - 2 * kMargin) - kScaleWidth};
    FPlotBottom = FPlot.Top + FPlot.Height;
}

std::int32_t TTolvarEngine::ValueToY(long double X) const {
    const long double fullScale = std::fabs(FFullScale);
    if (fullScale < 1e-10L) return FPlotBottom;
    // Factor first, then the product: this order decides the last bit, and so
    // the truncated pixel where the product lies at a whole number.
    const long double factor = FPlot.Height / fullScale;
    const long double product = X * factor;
    constexpr long double kInt64Limit = 9223372036854775808.0L;  // 2^63
    if (!std::isfinite(product) || product >= kInt64Limit || product < -kInt64Limit) return FPlotBottom;
    const std::int64_t t = Trunc(product);
    // A bar far taller than the picture is held at the int32 range rather
    // than wrapping around; the canvas clips it at the top.
    return ClampToInt32(std::int64_t(FPlotBottom) - t);
}

void TTolvarEngine::DrawBar() {
    FCurX = ClampToInt32(std::int64_t(FCurIndex) * kBarPitch + FPlot.Left);
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetStyle(bsSolid);
    c->Brush.SetColor(FCurColor);
    c->Pen.Color = c->Brush.GetColor();
    const bool visible = ReachesPicture(FCurX, FBuffer->Width());
    if (visible) c->Rectangle(FCurX, FPlotBottom, FCurX + kBarWidth, ValueToY(std::fabs(FCurValue)));
    c->Font.Color = RGB(255, 255, 255);
    c->Brush.SetStyle(bsClear);
    if (visible) c->TextOut(FCurX, FFooter.Top, IntToStr(FCurIndex));
}

void TTolvarEngine::LoadCurrentBar(int Index) {
    FCurIndex = Index;
    FCurValue = FValues[Index];
    FCurZone = ZoneOf(Index);
    FCurColor = ZoneColor(FCurZone);
}

void TTolvarEngine::DrawBars() {
    ComputeLayout();
    const int last = FValues.Length() - 1;
    if (last >= 0) {
        // Bars from firstHidden on cannot show. All of them but the last are
        // only classified and counted, in bulk; the last goes through DrawBar
        // like any other, so that the current-bar fields and the canvas end
        // as a loop over every bar leaves them.
        const int firstHidden = std::min(FirstBarPastPicture(FBuffer->Width(), FPlot.Left), last);
        for (int i = 0; i < firstHidden; ++i) {
            LoadCurrentBar(i);
            DrawBar();
            CountBar(FCurZone);
        }
        ClassifyAndCount(firstHidden, last);
        LoadCurrentBar(last);
        DrawBar();
        CountBar(FCurZone);
    }
    DrawLimitLines();
    DrawLegend();
    DrawSelection();
}

void TTolvarEngine::FillBackground(TColor Color) {
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetColor(Color);
    c->Brush.SetStyle(bsSolid);
    c->FillRect(Rect(0, 0, FBuffer->Width(), FBuffer->Height()));
}

}  // namespace tolvar

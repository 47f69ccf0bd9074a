// Everything drawn over the bars: limit lines, the legend of counts, the
// readout and marker of the selected bar, the scale; and the bar a click hits.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <tolvar/Language.h>
#include <tolvar/SysUtils.h>
#include "TolvarEngine.h"
#include "TolvarGeometry.h"

namespace tolvar {

using detail::ClampToInt32;
using detail::kBarPitch;

namespace {

// Fixed places in the header band, independent of the picture's size.
constexpr int kLegendLeft = 40;
constexpr int kReadoutLeft = 240;
constexpr int kReadoutRight = 440;
constexpr int kSquare = 8;
constexpr int kRowPitch = 16;
constexpr int kTextIndent = 16;  // from a square's left edge to its text
constexpr int kClickPlotLeft = 72;  // the plot's left edge as clicks see it
constexpr int kScaleDivisions = 10;
constexpr int kTickLength = 8;
constexpr int kLabelIndent = 12;

const char* const kCountText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Число индикаторов : ");
const char* const kSelectedText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Выбран индикатор : ");
const char* const kValueText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Текущее значение : ");

// Joins the parts of a text in a buffer that keeps its capacity, so that
// composing the texts of a redraw or a click allocates nothing. The result
// lasts until the next call with parts of the same types.
template <class... Pieces>
std::string_view Joined(const Pieces&... pieces) {
    static String text;
    text.clear();
    (text.append(pieces), ...);
    return text;
}


}  // namespace

// Right end (exclusive) of the limit lines and grid lines: 8 pixels past the
// last bar's right edge.
static int LinesEnd(const TLayoutRegion& plot, std::int32_t highIndex) {
    return ClampToInt32(plot.Left + std::int64_t(kBarPitch) * (std::int64_t(highIndex) + 1));
}

void TTolvarEngine::DrawLimitLine(long double Limit) {
    TCanvas* c = FBuffer->Canvas();
    const int y = ValueToY(Limit);
    c->MoveTo(FPlot.Left, y);
    c->LineTo(LinesEnd(FPlot, FHighIndex), y);
}

void TTolvarEngine::DrawLimitLines() {
    TColor lowerColor;
    if (FMode == cmDam)
        lowerColor = FWarningColor;
    else if (FMode == cmLimit)
        lowerColor = FAlarmColor;
    else
        return;
    TCanvas* c = FBuffer->Canvas();
    c->Pen.Color = lowerColor;
    DrawLimitLine(FLowerLimit);
    c->Pen.Color = FAlarmColor;
    DrawLimitLine(FUpperLimit);
}

void TTolvarEngine::DrawLegendRow(int Position, TColor Color, std::uint32_t Count) {
    TCanvas* c = FBuffer->Canvas();
    const int top = FHeader.Top + 4 + kRowPitch * Position;
    c->Brush.SetColor(Color);
    c->FillRect(Rect(kLegendLeft, top, kLegendLeft + kSquare, top + kSquare));
    c->Brush.SetStyle(bsClear);
    c->TextOut(kLegendLeft + kTextIndent, top - 2, Joined(translate(kTextContext, kCountText), IntToStr(Count)));
}

void TTolvarEngine::DrawLegend() {
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetStyle(bsSolid);
    c->Brush.SetColor(FBackColor);
    c->FillRect(Rect(kLegendLeft, FHeader.Top, kReadoutLeft, FHeader.Top + FHeader.Height - 8));
    if (FNormalCount != 0) DrawLegendRow(0, FNormalColor, FNormalCount);
    if (FWarningCount != 0) DrawLegendRow(1, FWarningColor, FWarningCount);
    if (FAlarmCount != 0) DrawLegendRow(FWarningCount != 0 ? 2 : 1, FAlarmColor, FAlarmCount);
}

void TTolvarEngine::DrawSelection() {
    // A selection left beyond a shorter array is kept but not shown; it
    // shows again once the array is long enough.
    if (FSelected < 0 || FSelected >= FValues.Length()) return;
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetStyle(bsSolid);

    const int stripTop = FFooter.Top + 16, stripBottom = FFooter.Top + 24;
    c->Brush.SetColor(FBackColor);
    c->FillRect(Rect(FPlot.Left, stripTop, ClampToInt32(std::int64_t(FPlot.Left) + FPlot.Width), stripBottom));
    const int m = ClampToInt32(FPlot.Left + std::int64_t(kBarPitch) * FSelected);
    c->Brush.SetColor(clAqua);
    c->FillRect(Rect(m, stripTop, ClampToInt32(std::int64_t(m) + kSquare), stripBottom));

    c->Brush.SetColor(FBackColor);
    c->FillRect(Rect(kReadoutLeft, FHeader.Top, kReadoutRight, FHeader.Top + FHeader.Height - 8));
    c->Brush.SetColor(clAqua);
    c->FillRect(Rect(kReadoutLeft, FHeader.Top + 4, kReadoutLeft + kSquare, FHeader.Top + 12));
    c->Brush.SetStyle(bsClear);
    c->TextOut(kReadoutLeft + kTextIndent, FHeader.Top + 2, Joined(translate(kTextContext, kSelectedText), IntToStr(FSelected)));

    LoadCurrentBar(FSelected);

    c->Brush.SetColor(FCurColor);
    c->FillRect(Rect(kReadoutLeft, FHeader.Top + 20, kReadoutLeft + kSquare, FHeader.Top + 28));
    c->Brush.SetStyle(bsClear);
    c->TextOut(kReadoutLeft + kTextIndent, FHeader.Top + 18, Joined(translate(kTextContext, kValueText), FloatToStr(FCurValue), " ", FUnits));
}

void TTolvarEngine::DrawScale() {
    TCanvas* c = FBuffer->Canvas();
    const TLayoutRegion& S = FScale;
    const int base = S.Top + S.Height;
    const int step = int(Round(S.Height / (long double)kScaleDivisions));
    const long double tenth = FFullScale / kScaleDivisions;

    c->Pen.Color = FScaleColor;
    c->MoveTo(S.Left, base - kScaleDivisions * step);
    c->LineTo(S.Left, base);
    for (int i = 0; i <= kScaleDivisions; ++i) {
        c->Pen.Color = FScaleColor;
        const int y = base - i * step;
        c->MoveTo(S.Left, y);
        c->LineTo(S.Left + kTickLength, y);
        c->TextOut(S.Left + kLabelIndent, y - 4, Format("%5.2f", tenth * i));
        if (FShowGrid) {
            c->Pen.Color = clGray;
            c->MoveTo(FPlot.Left, y);
            c->LineTo(LinesEnd(FPlot, FHighIndex), y);
        }
    }
}

std::optional<int> TTolvarEngine::BarAt(int X, int Y) const {
    if (Y < FPlot.Top || std::int64_t(Y) > std::int64_t(FPlotBottom) + 16) return std::nullopt;
    const std::int64_t i = Round((std::int64_t(X) - kClickPlotLeft) / (long double)kBarPitch);
    if (i < 0 || i > std::int64_t(FValues.Length()) - 1) return std::nullopt;
    return int(i);
}

}  // namespace tolvar
